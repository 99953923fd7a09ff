#include "IniStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QTextCodec>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

#include "DurableWrite.h"
#include "RegularFile.h"

namespace ini_store {

QString normalized(const QString &path) {
  if (!path.startsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')) &&
      !path.contains(QLatin1String("//")))
    return path;
  QString out;
  out.reserve(path.size());
  for (const QChar c : path)
    if (c != QLatin1Char('/') || !(out.isEmpty() || out.endsWith(QLatin1Char('/')))) out += c;
  if (out.endsWith(QLatin1Char('/'))) out.chop(1);
  return out;
}

namespace {

QString fold(const QString &name) { return name.toCaseFolded(); }

bool fail(QString *error, const QString &text) {
  if (error != nullptr) *error = text;
  return false;
}

// ---- how the settings library reads a text ----------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The reader's classes of bytes: blanks skipped before a line, and the
// bytes that end, quote, escape, split or comment a line.
enum : unsigned char { kSpace = 1, kSpecial = 2 };
struct Traits {
  unsigned char of[256] = {};
  Traits() {
    for (unsigned char c : {'\t', ' '}) of[c] |= kSpace;
    for (unsigned char c : {'\n', '\r'}) of[c] |= kSpace | kSpecial;
    for (unsigned char c : {'"', ';', '=', '\\'}) of[c] |= kSpecial;
  }
};
const Traits kTraits;

// One logical line: [line_start, line_start + line_len), with the first
// "=" outside quotes at `equals` (-1 when none). A line ends at a line end
// outside quotes or at a ";" after its start; "\" takes the next byte
// along; a line that starts with ";" is a comment, and the blanks and line
// ends after it are skipped. A line end inside quotes does not end the
// line: the first time one does in the text, or the text ends inside
// quotes, `open_quote` (while still -1) becomes where the quote is that
// opened the quoted part. False at the end.
bool read_line(const char *d, int n, int &pos, int &line_start, int &line_len, int &equals, int &open_quote) {
  const unsigned char *of = kTraits.of;
  bool in_quotes = false;
  int quote = -1, spanning = -1;
  equals = -1;
  line_start = pos;
  while (line_start < n && (of[uchar(d[line_start])] & kSpace)) ++line_start;
  int i = line_start;
  while (i < n) {
    char ch = d[i];
    while (!(of[uchar(ch)] & kSpecial)) {
      if (++i == n) goto done;
      ch = d[i];
    }
    ++i;
    if (ch == '=') {
      if (!in_quotes && equals == -1) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == line_start + 1) {
        ++line_start;
      } else if (!in_quotes) {
        --i;
        goto done;
      } else if (spanning < 0) {
        spanning = quote;
      }
    } else if (ch == '\\') {
      if (i < n) {
        const char e = d[i++];
        if (i < n && ((e == '\n' && d[i] == '\r') || (e == '\r' && d[i] == '\n'))) ++i;
      }
    } else if (ch == '"') {
      in_quotes = !in_quotes;
      quote = i - 1;
    } else {  // ';'
      if (i == line_start + 1) {
        while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
        while (i < n && (of[uchar(d[i])] & kSpace)) ++i;
        line_start = i;
      } else if (!in_quotes) {
        --i;
        goto done;
      }
    }
  }
done:
  if (open_quote < 0 && (spanning >= 0 || in_quotes)) open_quote = spanning >= 0 ? spanning : quote;
  pos = i;
  line_len = i - line_start;
  return line_len > 0;
}

// Past the line end at or after `i`: "\r\n", "\n" or "\r".
int past_line_end(const char *d, int n, int i) {
  while (i < n && !is_line_end(d[i])) ++i;
  if (i < n && d[i] == '\r' && i + 1 < n && d[i + 1] == '\n') ++i;
  return qMin(i + 1, n);
}

// A name as written in a section header or before "=": "\" stands for
// "/", "%XX" and "%UXXXX" for the character of that hexadecimal number (as
// QByteArray::toInt reads it), a "%" without one for itself; other bytes
// are Latin-1.
void append_name(const char *d, int from, int to, QString &out) {
  for (int i = from; i < to;) {
    const char c = d[i];
    const int digits = c == '%' && i + 1 < to ? (d[i + 1] == 'U' ? 4 : 2) : 0;
    const int first = i + (digits == 4 ? 2 : 1);
    bool ok = false;
    const int code = digits > 0 && first + digits <= to ? QByteArray(d + first, digits).toInt(&ok, 16) : 0;
    if (ok) {
      out += QChar(code);
      i = first + digits;
    } else {
      out += c == '\\' ? QLatin1Char('/') : QLatin1Char(c);
      ++i;
    }
  }
}

void chop_blanks(QString *text, int limit) {
  int n = text->size();
  while (n > limit && (text->at(n - 1) == QLatin1Char(' ') || text->at(n - 1) == QLatin1Char('\t'))) --n;
  text->truncate(n);
}

// A value's bytes [from, to) as the settings library unescapes them: blanks
// around an unquoted text dropped, quotes joining what they hold, C escapes
// (\xHH.. and octal of any length), "\" before a line end continuing the
// line, and, outside quotes, commas making a list (true, in *list). Bytes
// are UTF-8 after a byte-order mark (decoded as the library does, piece by
// piece), else Latin-1.
bool unescape_value(const char *d, int from, int to, bool utf8, QString *text, QStringList *list) {
  static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                     {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
  bool is_list = false, in_quotes = false;
  bool quoted = false;      // the current text had quotes
  bool chop_at_end = true;  // false when an escape runs to the end
  int i = from;
  while (i < to && is_blank(d[i])) ++i;
  int limit = 0;  // trailing blanks are dropped only after this
  while (i < to) {
    const char c = d[i];
    if (c == '\\') {
      if (++i >= to) {
        chop_at_end = false;
        break;
      }
      const char e = d[i++];
      const auto *mapped = std::find_if(std::begin(kEscapes), std::end(kEscapes), [e](const char *m) { return m[0] == e; });
      const bool hex = e == 'x';
      if (mapped != std::end(kEscapes)) {
        *text += QLatin1Char((*mapped)[1]);
      } else if ((hex && (i >= to || is_hex(d[i]))) || (e >= '0' && e <= '7')) {
        const int digits = i;
        uint code = hex ? 0 : uint(e - '0');
        for (; i < to && (hex ? is_hex(d[i]) : (d[i] >= '0' && d[i] <= '7')); ++i)
          code = hex ? code * 16 + uint(d[i] <= '9' ? d[i] - '0' : (d[i] | 0x20) - 'a' + 10) : code * 8 + uint(d[i] - '0');
        if (!hex || i > digits) *text += QChar(ushort(code));  // "\x" at the end adds nothing
        if (i >= to) {
          chop_at_end = false;
          break;
        }
      } else if (is_line_end(e) && i < to && is_line_end(d[i]) && d[i] != e) {
        ++i;
      }  // any other escaped byte is dropped
      limit = text->size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) {
        while (i < to && is_blank(d[i])) ++i;
        limit = text->size();
      }
    } else if (c == ',' && !in_quotes) {
      if (!quoted) chop_blanks(text, limit);
      if (!is_list) list->clear();
      is_list = true;
      list->append(*text);
      text->clear();
      quoted = false;
      for (++i; i < to && is_blank(d[i]);) ++i;
      limit = 0;
    } else {
      int j = i + 1;
      while (j < to && d[j] != '\\' && d[j] != '"' && d[j] != ',') ++j;
      *text += utf8 ? codec->toUnicode(d + i, j - i) : QString::fromLatin1(d + i, j - i);
      i = j;
    }
  }
  if (chop_at_end && !quoted) chop_blanks(text, limit);
  if (is_list) list->append(*text);
  return is_list;
}

// What the settings library makes of a value's text: "@ByteArray(...)",
// "@String(...)", "@Invalid()" and "@@..." are read here; false for the
// forms only it reads (a serialised variant, a date, a rectangle, a size,
// a point).
bool text_to_variant(const QString &s, QVariant *out) {
  *out = QVariant(s);
  if (!s.startsWith(QLatin1Char('@'))) return true;
  if (s.endsWith(QLatin1Char(')'))) {
    if (s.startsWith(QLatin1String("@ByteArray(")))
      *out = QVariant(s.midRef(11, s.size() - 12).toLatin1());
    else if (s.startsWith(QLatin1String("@String(")))
      *out = QVariant(s.mid(8, s.size() - 9));
    else if (s == QLatin1String("@Invalid()"))
      *out = QVariant();
    for (const char *form : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
      if (s.startsWith(QLatin1String(form))) return false;
    if (out->userType() != QMetaType::QString || out->toString() != s) return true;
  }
  if (s.startsWith(QLatin1String("@@"))) *out = QVariant(s.mid(1));
  return true;
}

// The value of the bytes [from, to) after a key's "="; false when only the
// settings library can read it. A list is a string list, unless one of its
// texts starts with a single "@": then a list of what each text reads as.
bool read_value(const char *d, int from, int to, bool utf8, QVariant *out) {
  QString text;
  QStringList list;
  if (!unescape_value(d, from, to, utf8, &text, &list)) return text_to_variant(text, out);
  QStringList texts = list;
  for (QString &t : texts) {
    if (!t.startsWith(QLatin1Char('@'))) continue;
    if (t.startsWith(QLatin1String("@@"))) {
      t.remove(0, 1);
      continue;
    }
    QVariantList variants;
    for (const QString &s : qAsConst(list)) {
      variants.append(QVariant());
      if (!text_to_variant(s, &variants.last())) return false;
    }
    *out = variants;
    return true;
  }
  *out = texts;
  return true;
}

// Equal values of equal types (a list's items too).
bool same_variant(const QVariant &a, const QVariant &b) {
  if (a.userType() != b.userType()) return false;
  if (a.userType() != QMetaType::QVariantList) return a == b;
  const QVariantList x = a.toList(), y = b.toList();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_variant);
}

bool is_text(const QVariant &v, const QString &text) {
  return v.userType() == QMetaType::QString && v.toString() == text;
}

// The key path prefix of the header line [start, start + len): "" for
// "general" in any case, the name after "%" for "%general", else the
// unescaped name; with "/" after it.
QString header_prefix(const char *d, int start, int len) {
  const char *close = static_cast<const char *>(std::memchr(d + start, ']', size_t(len)));
  const QByteArray name = QByteArray(d + start + 1, close == nullptr ? len - 1 : int(close - d) - start - 1).trimmed();
  if (qstricmp(name.constData(), "general") == 0) return QString();
  QString prefix;
  if (qstricmp(name.constData(), "%general") == 0)
    prefix = QLatin1String(name.constData() + 1);
  else
    append_name(name.constData(), 0, name.size(), prefix);
  return prefix + QLatin1Char('/');
}

// ---- how the settings library writes -----------------------------------------

// A group or key name: letters, digits, "_", "-" and "." as they are, "/"
// as "\", other characters as "%XX" or "%UXXXX".
QByteArray escaped_name(const QString &name) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  QByteArray out;
  for (const QChar qc : name) {
    const ushort c = qc.unicode();
    if (c == '/') {
      out += '\\';
    } else if (qc.isLetterOrNumber() && c < 0x80) {
      out += char(c);
    } else if (c == '_' || c == '-' || c == '.') {
      out += char(c);
    } else {
      out += c <= 0xFF ? "%" : "%U";
      for (int shift = c <= 0xFF ? 4 : 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 15];
    }
  }
  return out;
}

// A text value: a text holding NUL as "@String(...)", one starting with
// "@" with another "@" before it; C escapes for control characters, quotes
// and "\", "\x" escapes for every character above 0x7E (no codec: ASCII
// only), a hexadecimal digit after such an escape escaped too; in quotes
// when it holds ";", "," or "=" or starts or ends with a blank.
QByteArray escaped_value(const QString &value) {
  static const char kControls[] = "\a\b\f\n\r\t\v", kLetters[] = "abfnrtv";
  QString s = value;
  if (s.contains(QChar::Null))
    s = QStringLiteral("@String(") + s + QLatin1Char(')');
  else if (s.startsWith(QLatin1Char('@')))
    s.prepend(QLatin1Char('@'));
  QByteArray out;
  bool quotes = false;
  bool hex_next = false;  // a hexadecimal digit now would join the escape before it
  for (const QChar qc : qAsConst(s)) {
    const ushort c = qc.unicode();
    quotes = quotes || c == ';' || c == ',' || c == '=';
    const char *control = c > 0 && c < 0x20 ? std::strchr(kControls, char(c)) : nullptr;
    if ((hex_next && c < 0x80 && is_hex(char(c))) || (control == nullptr && c != 0 && (c <= 0x1F || c >= 0x7F))) {
      out += "\\x" + QByteArray::number(c, 16);
      hex_next = true;
    } else {
      hex_next = c == 0;
      if (c == 0) out += "\\0";
      else if (control != nullptr) out += QByteArray("\\") + kLetters[control - kControls];
      else if (c == '"' || c == '\\') out += QByteArray("\\") + char(c);
      else out += char(c);
    }
  }
  if (quotes || out.startsWith(' ') || out.endsWith(' ')) out = '"' + out + '"';
  return out;
}

// ---- the settings library as the reader of record ----------------------------

// Every key the settings library lists in the file `name`, with the value
// it reads for it.
bool settings_values(const QString &name, QMap<QString, QVariant> *out) {
  QSettings settings(name, QSettings::IniFormat);
  if (settings.status() == QSettings::AccessError) return false;
  for (const QString &k : settings.allKeys()) out->insert(k, settings.value(k));
  return true;
}

}  // namespace

bool file_holds(int fd, const QByteArray &bytes) {
  // Small pieces: memory the process reuses, where a fresh buffer of the
  // file's size would be mapped in page by page.
  QByteArray chunk(qMin(bytes.size() + 1, 64 << 10), Qt::Uninitialized);
  for (qint64 at = 0;;) {
    const ssize_t got = ::pread(fd, chunk.data(), size_t(chunk.size()), off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || at + got > bytes.size()) return got == 0 && at == bytes.size();
    if (std::memcmp(chunk.constData(), bytes.constData() + at, size_t(got)) != 0) return false;
    at += got;
  }
}

namespace {

// The settings library keeps what it read of a file name while the file's
// size and modification time (in milliseconds) stay: a rewrite within one
// millisecond, or one that puts the time back, would read as the bytes
// before. So the file is read through a name of a descriptor open on it
// ("/proc/self/fd/N"), and a name under which the library may hold other
// bytes of the same size and time is not used: the descriptor is copied to
// another number.
struct SeenName {
  qint64 size;
  QDateTime modified;
  QByteArray digest;  // of the bytes read; empty when not known
};
QMutex g_seen_lock;
QHash<QString, SeenName> g_seen;
std::atomic<bool> g_library_fails{false};

bool read_file_with_library(const QString &path, const QByteArray &bytes, QMap<QString, QVariant> *out,
                            QString *error) {
  if (g_library_fails.load()) return fail(error, QStringLiteral("%1 changed while it was read").arg(path));
  QString why;
  const int fd = platform::open_regular_file(path, &why, O_RDONLY);
  if (fd < 0) return fail(error, QStringLiteral("Could not read %1: %2").arg(path, why));
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
  QVector<int> copies;
  bool ok = file_holds(fd, bytes);
  if (ok) {
    QMutexLocker locker(&g_seen_lock);
    int use = fd;
    QString name;
    QFileInfo info;
    for (;;) {
      name = QStringLiteral("/proc/self/fd/%1").arg(use);
      info = QFileInfo(name);
      const auto seen = g_seen.constFind(name);
      if (seen == g_seen.constEnd() || seen->size != info.size() || seen->modified != info.lastModified() ||
          seen->digest == digest)
        break;
      use = ::fcntl(fd, F_DUPFD_CLOEXEC, use + 1);
      if (use < 0) break;
      copies << use;
    }
    ok = use >= 0 && settings_values(name, out) && file_holds(fd, bytes);
    if (use >= 0) g_seen.insert(name, SeenName{info.size(), info.lastModified(), ok ? digest : QByteArray()});
  }
  for (int copy : qAsConst(copies)) ::close(copy);
  ::close(fd);
  return ok || fail(error, QStringLiteral("%1 changed while it was read").arg(path));
}

}  // namespace

void set_library_read_failure_for_tests(bool fail) { g_library_fails = fail; }

// ---- the tokeniser -----------------------------------------------------------

int Snapshot::sectionOf(const QString &prefix) {
  const auto it = m_section_of.constFind(prefix);
  if (it != m_section_of.constEnd()) return *it;
  m_sections.append(Section{prefix, {}});
  return *m_section_of.insert(prefix, m_sections.size() - 1);
}

void Snapshot::tokenise(const QByteArray &bytes, const Snapshot *like) {
  *this = Snapshot();
  if (like != nullptr) {
    m_lines.reserve(like->m_lines.size() + 16);
    m_path_text.reserve(like->m_path_text.size() + 256);
    for (QVector<int> *v : {&m_path_at, &m_read, &m_last}) v->reserve(like->paths() + 16);
    m_path_hash.reserve(like->paths() + 16);
  }
  m_text = bytes;
  const char *d = m_text.constData();
  const int n = m_text.size();
  if (n >= 3 && uchar(d[0]) == 0xef && uchar(d[1]) == 0xbb && uchar(d[2]) == 0xbf) m_body = 3;
  m_path_at.append(0);
  m_table.fill(0, like != nullptr ? qMax(64, like->m_table.size()) : 64);
  int section = sectionOf(QString());
  int covered = m_body, pos = m_body, start = 0, len = 0, equals = -1;
  for (bool first = true; read_line(d, n, pos, start, len, equals, m_open_quote); first = false) {
    const bool header = d[start] == '[';
    if (!header && equals < 0) continue;  // skipped by the reader
    Line l{start, 0, start, header ? -1 : equals, start + len, 0, -1, -1};
    // The whole physical lines: a comment after the line goes with it.
    while (l.begin > covered && !is_line_end(d[l.begin - 1])) --l.begin;
    l.end = past_line_end(d, n, l.stop);
    const int index = m_lines.size();
    if (header) section = sectionOf(header_prefix(d, start, len));
    l.section = section;
    if (!header) {
      // After a byte-order mark the reader takes the top level's first line
      // from the start of the text: a key there starts with the mark.
      if (first && m_body > 0 && std::all_of(d + m_body, d + start, is_blank)) l.name = 0;
      int name_end = equals;
      while (name_end > l.name && is_blank(d[name_end - 1])) --name_end;
      const int from = m_path_text.size();
      m_path_text += m_sections[section].prefix;
      if (std::memchr(d + l.name, '%', size_t(name_end - l.name)) == nullptr &&
          std::memchr(d + l.name, '\\', size_t(name_end - l.name)) == nullptr)
        m_path_text += QLatin1String(d + l.name, name_end - l.name);
      else
        append_name(d, l.name, name_end, m_path_text);
      const int known = paths();
      l.path = addPath(from);
      if (l.path == known) {
        m_read.append(index);
        m_last.append(index);
      } else {
        l.earlier = m_last[l.path];
        m_last[l.path] = index;
        // The reader takes the sections in the order of their prefixes (the
        // top level first) and each in file order: the last line it reads
        // of a key path counts.
        if (!(m_sections[section].prefix < m_sections[m_lines[m_read[l.path]].section].prefix)) m_read[l.path] = index;
      }
      // Only a value holding "@", or an escape that could make one, may be
      // one that needs the settings library.
      QVariant v;
      if (!m_library && (std::memchr(d + equals, '@', size_t(l.stop - equals)) != nullptr ||
                         std::memchr(d + equals, '\\', size_t(l.stop - equals)) != nullptr))
        m_library = !read_value(d, equals + 1, l.stop, m_body > 0, &v);
    }
    m_lines.append(l);
    m_sections[section].lines.append(index);
    covered = l.end;
    pos = qMax(pos, covered);
  }
}

int open_quote(const QByteArray &text) {
  int pos = 0, start = 0, len = 0, equals = -1, quote = -1;
  while (read_line(text.constData(), text.size(), pos, start, len, equals, quote)) {
  }
  return quote;
}

int line_of(const QByteArray &text, int offset) {
  const char *d = text.constData();
  int line = 1;
  for (int i = 0; i < offset && i < text.size(); ++i)
    if (d[i] == '\n' || (d[i] == '\r' && (i + 1 == text.size() || d[i + 1] != '\n'))) ++line;
  return line;
}

bool Snapshot::parse(const QByteArray &bytes, const QString &path, Snapshot *out, QString *error) {
  Snapshot s;
  s.tokenise(bytes);
  if (s.m_library) {
    if (path.isEmpty()) return fail(error, QStringLiteral("a value needs the settings library, and there is no file"));
    if (!read_file_with_library(path, bytes, &s.m_library_values, error)) return false;
    // The keys the settings library lists are the lines placed here.
    const QStringList keys = s.m_library_values.keys();
    if (keys.size() != s.paths() || std::any_of(keys.begin(), keys.end(), [&](const QString &k) { return s.numberOf(k) < 0; }))
      return fail(error, QStringLiteral("the settings library reads the keys of %1 otherwise").arg(path));
  }
  *out = s;
  return true;
}

int Snapshot::numberOf(QStringView key) const {
  const uint mask = uint(m_table.size() - 1);
  for (uint i = qHash(key) & mask; !m_table.isEmpty() && m_table[int(i)] != 0; i = (i + 1) & mask)
    if (path(m_table[int(i)] - 1) == key) return m_table[int(i)] - 1;
  return -1;
}

int Snapshot::addPath(int from) {
  const QStringView key = QStringView(m_path_text).mid(from);
  const uint hash = qHash(key);
  uint mask = uint(m_table.size() - 1);
  uint i = hash & mask;
  for (; m_table[int(i)] != 0; i = (i + 1) & mask) {
    const int p = m_table[int(i)] - 1;
    if (m_path_hash[p] == hash && path(p) == key) {
      m_path_text.truncate(from);
      return p;
    }
  }
  const int p = paths();
  m_path_hash.append(hash);
  m_path_at.append(m_path_text.size());
  m_table[int(i)] = p + 1;
  if (2 * paths() > m_table.size()) {
    m_table.fill(0, 2 * m_table.size());
    mask = uint(m_table.size() - 1);
    for (int q = 0; q < paths(); ++q) {
      uint j = m_path_hash[q] & mask;
      while (m_table[int(j)] != 0) j = (j + 1) & mask;
      m_table[int(j)] = q + 1;
    }
  }
  return p;
}

bool Snapshot::decode(int line, QVariant *out) const {
  const Line &l = m_lines[line];
  return read_value(m_text.constData(), l.equals + 1, l.stop, m_body > 0, out);
}

// An empty key path names no key for the settings library.
bool Snapshot::contains(const QString &path) const { return !path.isEmpty() && numberOf(path) >= 0; }

QVariant Snapshot::value(const QString &path) const {
  if (m_library) return m_library_values.value(path);
  const int p = path.isEmpty() ? -1 : numberOf(path);
  QVariant v;
  if (p >= 0) decode(m_read[p], &v);
  return v;
}

const QMap<QString, QVariant> &Snapshot::values() const {
  if (m_values_built) return m_values;
  m_values_built = true;
  if (m_library) return m_values = m_library_values;
  QVector<int> order(paths());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [this](int a, int b) { return path(a) < path(b); });
  for (int p : qAsConst(order)) {
    const QString key = path(p).toString();
    m_values.insert(m_values.cend(), key, listedValue(key));
  }
  return m_values;
}

QVariant Snapshot::listedValue(const QString &path) const {
  if (m_library) return m_library_values.value(path);
  const int target = path.isEmpty() ? -1 : numberOf(normalized(path));
  QVariant v;
  if (target >= 0) decode(m_read[target], &v);
  return v;
}

QStringList Snapshot::groups() const {
  if (m_groups_built) return m_groups;
  m_groups_built = true;
  QSet<QString> names;
  for (const Section &s : m_sections) {
    for (int l : s.lines) {
      if (m_lines[l].path < 0) continue;
      const QStringView key = s.prefix.isEmpty() ? path(m_lines[l].path) : QStringView(s.prefix);
      const int slash = int(key.indexOf(QLatin1Char('/')));
      if (slash > 0) names.insert(key.left(slash).toString());
      if (!s.prefix.isEmpty()) break;  // one key tells for a named section
    }
  }
  m_groups = names.values();
  std::sort(m_groups.begin(), m_groups.end());
  for (const QString &g : qAsConst(m_groups)) m_folded_groups[fold(g)].append(g);
  return m_groups;
}

bool Snapshot::hasGroup(const QString &group) const {
  groups();
  return m_folded_groups.contains(fold(group));
}

QVector<int> Snapshot::pathsUnder(const QString &path) const {
  const QString below = path + QLatin1Char('/');
  QVector<int> out;
  auto take = [&](int section) {
    for (int l : m_sections[section].lines) {
      const int p = m_lines[l].path;
      // Each path once: at the line the reader takes.
      if (p >= 0 && m_read[p] == l && (this->path(p) == path || this->path(p).startsWith(below))) out << p;
    }
  };
  // The sections named by a leading part of the path can hold such keys
  // through names with "/"; those at or below it hold only such keys.
  if (m_sections.isEmpty()) return out;
  take(0);
  for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
    if (m_section_of.contains(path.left(slash + 1))) take(m_section_of.value(path.left(slash + 1)));
  for (auto it = m_section_of.lowerBound(below); it != m_section_of.constEnd() && it.key().startsWith(below); ++it)
    take(*it);
  return out;
}

QStringList Snapshot::pathsStartingWith(const QString &prefix) const {
  QStringList out;
  if (m_library) {
    for (auto it = m_library_values.lowerBound(prefix); it != m_library_values.constEnd() && it.key().startsWith(prefix);
         ++it)
      out << it.key();
    return out;
  }
  if (m_sections.isEmpty() || !prefix.endsWith(QLatin1Char('/'))) return out;
  for (int p : pathsUnder(prefix.left(prefix.size() - 1)))
    if (path(p).startsWith(prefix)) out << path(p).toString();
  std::sort(out.begin(), out.end());
  return out;
}

const QHash<QString, QStringList> &Snapshot::leaves(const QString &parent) const {
  const auto cached = m_leaves.constFind(parent);
  if (cached != m_leaves.constEnd()) return *cached;
  // Folded name -> the spellings of the keys right below `parent`, sorted.
  QHash<QString, QStringList> index;
  QVector<int> under;
  // A snapshot that read no text has no sections at all.
  if (!m_sections.isEmpty())
    for (int l : m_sections[0].lines)
    if (parent.isEmpty() && m_lines[l].path >= 0 && m_read[m_lines[l].path] == l) under << m_lines[l].path;
  for (int p : parent.isEmpty() ? under : pathsUnder(parent)) {
    const QString leaf = (parent.isEmpty() ? path(p) : path(p).mid(parent.size() + 1)).toString();
    if (path(p) == parent || leaf.contains(QLatin1Char('/'))) continue;
    QStringList &spellings = index[fold(leaf)];
    spellings.insert(std::lower_bound(spellings.begin(), spellings.end(), leaf), leaf);
  }
  return *m_leaves.insert(parent, index);
}

// ---- names while changes are applied -----------------------------------------

// The keys as the changes applied so far leave them: the file's keys, the
// ones written (with their text) and removed here. A group/key names the
// path the file spells so; else the group the file spells so, or the first
// in order that equals it ignoring case, and in it the key the same way;
// names that match nothing stay as given.
class Names {
 public:
  explicit Names(const Snapshot &base) : m_base(base) {}

  void set(const QString &path, const QString &text) {
    m_touched.insert(path, State{true, text});
    const int slash = path.indexOf(QLatin1Char('/'));
    if (slash > 0) m_written_groups[fold(path.left(slash))].insert(path.left(slash));
  }
  // The key at `path` and every key below it.
  void remove(const QString &path) {
    const QString below = path + QLatin1Char('/');
    for (auto it = m_touched.lowerBound(below); it != m_touched.end() && it.key().startsWith(below); ++it)
      it->present = false;
    m_touched.insert(path, State{false, QString()});
    m_removed.insert(path);
  }
  void clear() {
    m_touched.clear();
    m_removed.clear();
    m_cleared = true;
  }

  bool contains(const QString &path) const {
    const auto t = m_touched.constFind(path);
    return t != m_touched.constEnd() ? t->present : !gone(path) && m_base.contains(path);
  }
  // True when `path` reads as `text`, a text and nothing else.
  bool readsAs(const QString &path, const QString &text) const {
    const auto t = m_touched.constFind(path);
    if (t != m_touched.constEnd()) return t->present && t->text == text;
    return !gone(path) && m_base.contains(path) && is_text(m_base.value(path), text);
  }

  QString resolve(const QString &group, const QString &key) const {
    const QString exact = normalized(group + QLatin1Char('/') + key);
    if (contains(exact)) return exact;
    const QString parent = normalized(resolveGroup(group));
    const QString spelled = normalized(parent + QLatin1Char('/') + key);
    if (contains(spelled)) return spelled;
    // The first spelling in order, ignoring case, of a key right below.
    const QString folded = fold(key);
    const QString below = parent.isEmpty() ? QString() : parent + QLatin1Char('/');
    QString best;
    auto consider = [&](const QString &leaf) {
      if ((best.isNull() || leaf < best) && contains(below + leaf)) best = leaf;
    };
    for (const QString &leaf : m_base.leaves(parent).value(folded)) consider(leaf);
    for (auto it = m_touched.lowerBound(below); it != m_touched.constEnd() && it.key().startsWith(below); ++it) {
      const QString leaf = it.key().mid(below.size());
      if (!leaf.contains(QLatin1Char('/')) && fold(leaf) == folded) consider(leaf);
    }
    return normalized(below + (best.isNull() ? key : best));
  }
  QString resolveGroup(const QString &group) const {
    const QString folded = fold(group);
    m_base.groups();
    QStringList names = m_base.m_folded_groups.value(folded);
    for (const QString &g : m_written_groups.value(folded))
      if (!names.contains(g)) names << g;
    std::sort(names.begin(), names.end());
    names.erase(std::remove_if(names.begin(), names.end(), [this](const QString &g) { return !hasKeys(g); }),
                names.end());
    return names.isEmpty() || names.contains(group) ? group : names.first();
  }
  QString resolvePath(const QString &given) const {
    const QString path = given.startsWith(QLatin1Char('/')) ? given.mid(1) : given;
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? normalized(resolveGroup(path)) : resolve(path.left(slash), path.mid(slash + 1));
  }

  // What `path` reads as: its text when a change here wrote it, the
  // file's value when no change touched it; false when it is absent.
  bool lookup(const QString &path, QVariant *out) const {
    const auto t = m_touched.constFind(path);
    if (t != m_touched.constEnd()) {
      if (t->present) *out = QVariant(t->text);
      return t->present;
    }
    if (gone(path) || !m_base.contains(path)) return false;
    *out = m_base.value(path);
    return true;
  }
  bool changed() const { return m_cleared || !m_touched.isEmpty(); }
  // True when a top-level group of that name has keys, ignoring case.
  bool hasGroup(const QString &group) const { return hasKeys(resolveGroup(group)); }
  // The top-level groups that hold keys, sorted.
  QStringList groups() const {
    QStringList names = m_base.groups();
    for (const QSet<QString> &spellings : m_written_groups)
      for (const QString &g : spellings)
        if (!names.contains(g)) names << g;
    names.erase(std::remove_if(names.begin(), names.end(), [this](const QString &g) { return !hasKeys(g); }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The key paths that start with `prefix` (a group's name and "/"), sorted.
  QStringList pathsStartingWith(const QString &prefix) const {
    QStringList out;
    for (const QString &p : m_base.pathsStartingWith(prefix))
      if (contains(p)) out << p;
    for (auto it = m_touched.lowerBound(prefix); it != m_touched.constEnd() && it.key().startsWith(prefix); ++it)
      if (it->present && !m_base.contains(it.key())) out << it.key();
    std::sort(out.begin(), out.end());
    return out;
  }

  // Compares `after`, the new text's reading, with the old keys plus the
  // changes; the first key path that differs, or a null text.
  QString differs(const Snapshot &after) const {
    QVector<bool> touched(m_base.paths(), false);  // by the old numbers
    for (auto it = m_touched.constBegin(); it != m_touched.constEnd(); ++it)
      if (m_base.numberOf(it.key()) >= 0) touched[m_base.numberOf(it.key())] = true;
    // Keys are numbered in the order they first appear, mostly the same in
    // both texts: a key's number in `after` is looked for first where the
    // one before it was found. An untouched key keeps its value's bytes.
    int shift = 0;
    int kept = 0;  // keys of `after` that the old text has
    for (int p = 0; p < m_base.paths(); ++p) {
      const QStringView k = m_base.path(p);
      int q = p + shift;
      if (q < 0 || q >= after.paths() || after.path(q) != k) {
        q = after.numberOf(k);
        if (q >= 0) shift = q - p;
      }
      kept += q >= 0;
      if (touched[p]) continue;
      if ((m_cleared || !m_removed.isEmpty()) && gone(k.toString()) ? q >= 0 : q < 0 || !sameValue(p, after, q))
        return k.toString();
    }
    for (auto it = m_touched.constBegin(); it != m_touched.constEnd(); ++it) {
      const int q = after.numberOf(it.key());
      kept += q >= 0 && m_base.numberOf(it.key()) < 0;
      QVariant v;
      if (it->present ? q < 0 || !after.decode(after.m_read[q], &v) || !is_text(v, it->text) : q >= 0)
        return it.key();
    }
    for (int q = 0; kept != after.paths() && q < after.paths(); ++q)  // a key of neither
      if (!m_touched.contains(after.path(q).toString()) && m_base.numberOf(after.path(q)) < 0)
        return after.path(q).toString();
    return QString();
  }
  // What the settings library must read of `after`: the keys it lists with
  // the old values plus the changes; a key it cannot address reads as the
  // one it normalises to.
  // A path that normalises to nothing ("/") names the key with the empty
  // name, which no change can write: it reads as the library read it.
  QMap<QString, QVariant> expected(const Snapshot &after) const {
    QMap<QString, QVariant> out;
    for (int pass = 0; pass < 2; ++pass)
      for (int q = 0; q < after.paths(); ++q) {
        const QString k = after.path(q).toString();
        const QString target = normalized(k);
        const auto t = m_touched.constFind(k);
        if (pass == 1 && target != k) out.insert(k, target.isEmpty() ? m_base.listedValue(k) : out.value(target));
        if (pass == 0 && target == k) out.insert(k, t != m_touched.constEnd() ? QVariant(t->text) : m_base.value(k));
      }
    return out;
  }

 private:
  struct State {
    bool present;
    QString text;
  };

  // True when a remove or clear took `path` and nothing wrote it since.
  bool gone(const QString &path) const {
    if (m_cleared) return true;
    for (QString p = path; !m_removed.isEmpty(); p.truncate(p.lastIndexOf(QLatin1Char('/')))) {
      if (m_removed.contains(p)) return true;
      if (p.lastIndexOf(QLatin1Char('/')) <= 0) break;
    }
    return false;
  }
  bool hasKeys(const QString &group) const {
    const QString below = group + QLatin1Char('/');
    bool changed = m_cleared || m_touched.contains(group);
    for (auto it = m_touched.lowerBound(below); it != m_touched.constEnd() && it.key().startsWith(below); ++it) {
      if (it->present) return true;
      changed = true;
    }
    if (!changed) return m_base.m_folded_groups.value(fold(group)).contains(group);
    for (int p : m_base.pathsUnder(group))
      if (m_base.path(p) != group && contains(m_base.path(p).toString())) return true;
    return false;
  }
  // True when the value of old key `p` has the same bytes as that of key
  // `q` of `after`, with the same byte-order mark.
  bool sameValue(int p, const Snapshot &after, int q) const {
    const Snapshot::Line &a = m_base.m_lines[m_base.m_read[p]];
    const Snapshot::Line &b = after.m_lines[after.m_read[q]];
    return m_base.m_body == after.m_body && a.stop - a.equals == b.stop - b.equals &&
           std::memcmp(m_base.m_text.constData() + a.equals, after.m_text.constData() + b.equals,
                       size_t(a.stop - a.equals)) == 0;
  }

  const Snapshot &m_base;
  QMap<QString, State> m_touched;  // written or removed here, by key path
  QSet<QString> m_removed;         // removed here with everything below
  bool m_cleared = false;
  QHash<QString, QSet<QString>> m_written_groups;  // by folded name
};

QString Snapshot::resolve(const QString &group, const QString &key) const { return Names(*this).resolve(group, key); }
QString Snapshot::resolveGroup(const QString &group) const { return Names(*this).resolveGroup(group); }
QString Snapshot::resolvePath(const QString &path) const { return Names(*this).resolvePath(path); }

// ---- the splice --------------------------------------------------------------

// The text being changed: the snapshot's lines, each kept, given a new
// value or removed, the bytes between them kept or removed with a section,
// new lines after them and new groups at the end.
class Splice {
 public:
  explicit Splice(const Snapshot &s) : m_s(s), m_removed(s.m_lines.size(), 0), m_gap(s.m_lines.size() + 1, kKept) {
    // New lines end as the file's first line does.
    const int newline = s.m_text.indexOf('\n');
    m_eol = newline > 0 && s.m_text.at(newline - 1) == '\r' ? QByteArray("\r\n") : QByteArray("\n");
  }

  void set(const QString &path, const QByteArray &value) {
    const int p = m_s.numberOf(path);
    const QByteArray line = escaped_name(path.mid(path.indexOf(QLatin1Char('/')) + 1)) + '=' + value;
    const auto added = m_new_of.constFind(path);
    if (p >= 0) {
      // The line the reader takes gets the new value; a key removed by this
      // write and written again gets its line back.
      const int l = m_s.m_read[p];
      if (m_removed[l] && headerOf(l) >= 0) revive(headerOf(l));
      m_removed[l] = 0;
      m_values.insert(l, value);
    } else if (added != m_new_of.constEnd() && !m_new[*added].removed) {
      m_new[*added].text = line;
    } else {
      // A new line: at the end of its group, the group being the path's
      // first part (a key "group/sub/key" goes into the section "group").
      const QString group = path.left(qMax(0, path.indexOf(QLatin1Char('/'))));
      m_new.append(NewLine{line, false});
      m_new_of.insert(path, m_new.size() - 1);
      const int anchor = anchorOf(group);
      if (anchor >= 0) {
        m_after[anchor].append(m_new.size() - 1);
      } else if (group.isEmpty()) {
        m_top.append(m_new.size() - 1);
      } else {
        auto g = std::find_if(m_groups.begin(), m_groups.end(),
                              [&](const NewGroup &n) { return !n.removed && n.group == group; });
        if (g == m_groups.end()) {
          QByteArray header = escaped_name(group);
          // A group named "general" in any case is marked so that it is not
          // read as the top level.
          if (qstricmp(header.constData(), "general") == 0) header.prepend('%');
          g = m_groups.insert(g, NewGroup{group, header, {}, false});
        }
        g->lines.append(m_new.size() - 1);
      }
    }
  }

  // Removes the key or group at `path` with everything under it.
  void remove(const QString &path) {
    for (int p : m_s.pathsUnder(path))
      for (int l = m_s.m_last[p]; l >= 0; l = m_s.m_lines[l].earlier) m_removed[l] = 1;
    const QString below = path + QLatin1Char('/');
    for (auto it = m_new_of.constBegin(); it != m_new_of.constEnd(); ++it)
      if (it.key() == path || it.key().startsWith(below)) m_new[*it].removed = true;
    for (auto it = m_s.m_section_of.lowerBound(below); it != m_s.m_section_of.constEnd() && it.key().startsWith(below);
         ++it)
      for (int l : m_s.m_sections[*it].lines)
        if (m_s.m_lines[l].path < 0) removeSection(l);
    for (NewGroup &g : m_groups)
      if (g.group == path) g.removed = true;
  }

  // A section whose keys this write removed, one by one, goes with its
  // header as a removed group does (a row deleted from a list leaves no
  // empty "[name]" behind). A section that held no key stays as it is.
  void dropEmptiedSections() {
    for (int h = 0; h < m_s.m_lines.size(); ++h) {
      if (m_s.m_lines[h].path >= 0 || m_removed[h]) continue;
      const int last = lastOf(h);
      bool emptied = last > h && !hasNewLines(h);
      for (int l = h + 1; emptied && l <= last; ++l) emptied = m_removed[l] && !hasNewLines(l);
      if (emptied) removeSection(h);
    }
  }

  void clear() {
    std::fill(m_removed.begin(), m_removed.end(), 1);
    std::fill(m_gap.begin(), m_gap.end(), kRemoved);
    for (NewLine &l : m_new) l.removed = true;
    for (NewGroup &g : m_groups) g.removed = true;
    m_cleared = true;
  }

  QByteArray text() const {
    const char *d = m_s.m_text.constData();
    QByteArray out(d, m_s.m_body);
    out.reserve(m_s.m_text.size() + 1024);
    const int base = out.size();
    auto put = [&](const QList<int> &lines) {
      for (int l : lines) {
        if (m_new[l].removed) continue;
        if (out.size() > base && !out.endsWith('\n') && !out.endsWith('\r')) out += m_eol;
        out += m_new[l].text + m_eol;
      }
    };
    // New top-level lines go first; after a byte-order mark a line end
    // keeps them off the first line, whose key would start with the mark.
    if (hasLive(m_top) && m_s.m_body > 0) out += m_eol;
    put(m_top);
    for (int i = 0, prev = m_s.m_body; i <= m_s.m_lines.size(); prev = m_s.m_lines[i++].end) {
      putGap(&out, prev, i == m_s.m_lines.size() ? m_s.m_text.size() : m_s.m_lines[i].begin, m_gap[i]);
      if (i == m_s.m_lines.size()) break;
      const Snapshot::Line &l = m_s.m_lines[i];
      const auto value = m_values.isEmpty() ? m_values.constEnd() : m_values.constFind(i);
      if (!m_removed[i] && value == m_values.constEnd()) {
        out.append(d + l.begin, l.end - l.begin);
      } else if (!m_removed[i]) {
        // The value's bytes without the blanks around them.
        int vb = l.equals + 1, ve = l.stop;
        while (vb < ve && is_blank(d[vb])) ++vb;
        while (ve > vb && is_blank(d[ve - 1])) --ve;
        out.append(d + l.begin, vb - l.begin).append(*value).append(d + ve, l.end - ve);
      }
      if (!m_after.isEmpty() && m_after.contains(i)) put(m_after.value(i));
    }
    for (const NewGroup &g : m_groups) {
      if (g.removed || !hasLive(g.lines)) continue;
      if (out.size() > base && !out.endsWith('\n') && !out.endsWith('\r')) out += m_eol;
      // Groups are set apart by a blank line.
      if (out.size() > base && !out.endsWith(m_eol + m_eol) && !out.endsWith("\n\n") && !out.endsWith("\r\r"))
        out += m_eol;
      out += '[' + g.header + ']' + m_eol;
      put(g.lines);
    }
    return out;
  }

 private:
  enum Gap : char { kKept, kRemoved, kBlanksDropped };
  struct NewLine {
    QByteArray text;  // without the line end
    bool removed;
  };
  struct NewGroup {
    QString group;
    QByteArray header;
    QList<int> lines;
    bool removed;
  };

  // The last line of the section that header `h` opens: its last key, or
  // the header when it has none.
  int lastOf(int h) const {
    int l = h + 1;
    while (l < m_s.m_lines.size() && m_s.m_lines[l].path >= 0) ++l;
    return l - 1;
  }
  // The header whose section holds key line `l`; -1 at the top.
  int headerOf(int l) const {
    while (l >= 0 && m_s.m_lines[l].path >= 0) --l;
    return l;
  }

  // The line after which a new key of `group` goes: the last key line of
  // the top level, or of the group's last section that stays (else its
  // header), bringing back a section removed by this write; -1 when there
  // is none.
  int anchorOf(const QString &group) {
    const int s = m_s.m_section_of.value(group.isEmpty() ? QString() : group + QLatin1Char('/'), -1);
    if (m_cleared || s < 0) return -1;
    const QVector<int> &lines = m_s.m_sections[s].lines;
    int last_header = -1;
    for (int k = lines.size() - 1; k >= 0; --k) {
      const int l = lines[k];
      if (group.isEmpty() && m_s.m_lines[l].path >= 0) return l;
      if (group.isEmpty() || m_s.m_lines[l].path >= 0) continue;
      if (!m_removed[l]) return lastOf(l);
      if (last_header < 0) last_header = l;
    }
    if (last_header >= 0) revive(last_header);
    return last_header < 0 ? -1 : lastOf(last_header);
  }

  bool hasLive(const QList<int> &lines) const {
    return std::any_of(lines.begin(), lines.end(), [this](int l) { return !m_new[l].removed; });
  }
  bool hasNewLines(int line) const { return m_after.contains(line) && hasLive(m_after.value(line)); }

  // Removes header `h` with the comments and blank lines inside its section
  // and the blank lines that set it apart from the next one.
  void removeSection(int h) {
    if (m_removed[h]) return;
    m_removed[h] = 1;
    QVector<int> &taken = m_removed_with[h];
    taken.clear();
    const int last = lastOf(h);
    for (int g = h + 1; g <= last + 1; ++g)
      if (m_gap[g] == kKept || (g <= last && m_gap[g] == kBlanksDropped)) {
        m_gap[g] = g <= last ? kRemoved : kBlanksDropped;
        taken << g;
      }
  }

  void revive(int h) {
    if (!m_removed[h]) return;
    m_removed[h] = 0;
    for (int g : m_removed_with.take(h)) m_gap[g] = kKept;
  }

  // The bytes [from, to) between two lines, without the leading blank
  // lines when they are dropped.
  void putGap(QByteArray *out, int from, int to, char state) const {
    const char *d = m_s.m_text.constData();
    for (int line_end = from; state == kBlanksDropped && from < to; from = line_end) {
      line_end = past_line_end(d, to, from);
      if (!std::all_of(d + from, d + line_end, [](char c) { return c != 0 && std::strchr(" \t\f\v\r\n", c); })) break;
    }
    if (state != kRemoved) out->append(d + from, to - from);
  }

  const Snapshot &m_s;
  QVector<char> m_removed;                  // per line
  QVector<char> m_gap;                      // per line: the bytes before it; last: those after the last line
  QHash<int, QByteArray> m_values;          // per line: its new value
  QHash<int, QList<int>> m_after;           // per line: the new lines after it
  QHash<int, QVector<int>> m_removed_with;  // per removed header: the gaps its removal took
  QList<NewLine> m_new;
  QHash<QString, int> m_new_of;  // by key path
  QList<int> m_top;              // new top-level lines when the top level has no key line
  QList<NewGroup> m_groups;
  QByteArray m_eol;
  bool m_cleared = false;
};

namespace {

// A change with its key path resolved.
struct Step {
  Change::Kind kind;
  QString path;
  QString value;
};

// Resolves one change against the keys as the changes before it leave
// them, and makes `names` follow it; false for a set of a key that already
// reads as its new text (a text, not a byte array or a list that shows the
// same): it keeps its line and is left out.
bool resolve_change(Names &names, const Change &c, Step *step) {
  const QString path = c.kind == Change::Set      ? names.resolve(c.group, c.key)
                       : c.kind == Change::Remove ? names.resolvePath(c.group)
                                                  : QString();
  if (c.kind == Change::Set) {
    if (path.isEmpty() || names.readsAs(path, c.value)) return false;
    names.set(path, c.value);
    *step = Step{Change::Set, path, c.value};
  } else if (path.isEmpty()) {
    names.clear();
    *step = Step{Change::Clear, QString(), QString()};
  } else {
    names.remove(path);
    *step = Step{Change::Remove, path, QString()};
  }
  return true;
}

// The changes resolved in order (see resolve_change()).
QList<Step> resolve_changes(Names &names, const QList<Change> &changes) {
  QList<Step> steps;
  Step step;
  for (const Change &c : changes)
    if (resolve_change(names, c, &step)) steps.append(step);
  return steps;
}

}  // namespace

// New values of keys the text has: the bytes before each value, the new
// value and the bytes after it. Each spliced line is read alone: it must
// start and end where the old one did, have its "=" where it had it, not
// leave the reader inside quotes or an escape at the text's end, and read
// as the new text. The reader starts every logical line afresh from where
// the one before ended, so every other line then reads as before, and the
// new text's index is the old one with the later lines moved.
class ValueSplice {
 public:
  // True when every step gives a key of `s` a new value (and `s` needs no
  // settings library, and holds no quote open at a line end or at its end:
  // such a text is read again whole).
  static bool fits(const Snapshot &s, const QList<Step> &steps) {
    if (s.m_library || s.m_open_quote >= 0) return false;
    return std::all_of(steps.begin(), steps.end(),
                       [&](const Step &step) { return step.kind == Change::Set && s.numberOf(step.path) >= 0; });
  }

  // False when a spliced line would not read as intended alone; nothing
  // is changed then.
  static bool run(const Snapshot &before, const QList<Step> &steps, QByteArray *out, Snapshot *after) {
    // By line, in the text's order; the last value given counts.
    QMap<int, QString> texts;
    for (const Step &step : steps) texts.insert(before.m_read[before.numberOf(step.path)], step.value);
    const char *d = before.m_text.constData();
    const int n = before.m_text.size();
    struct Span {
      int line, from, to;  // the old value's bytes, without the blanks around them
      QByteArray value;
      QString text;
    };
    QVector<Span> spans;
    qint64 size = n;
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
      const Snapshot::Line &l = before.m_lines[it.key()];
      int from = l.equals + 1, to = l.stop;
      while (from < to && is_blank(d[from])) ++from;
      while (to > from && is_blank(d[to - 1])) --to;
      spans.append(Span{it.key(), from, to, escaped_value(it.value()), it.value()});
      size += spans.last().value.size() - (to - from);
    }
    if (size >= std::numeric_limits<int>::max()) return false;
    // Built in *out's memory when nobody shares it and it is large enough;
    // fresh memory leaves room for the next texts to grow.
    QByteArray text = std::move(*out);
    if (!text.isDetached() || text.capacity() < size) {
      text = QByteArray();
      text.reserve(int(qMin<qint64>(size + size / 64 + 4096, std::numeric_limits<int>::max() - 1)));
    }
    text.resize(int(size));
    char *w = text.data();
    int at = 0;
    const auto put = [&w](const char *from, int length) {
      std::memcpy(w, from, size_t(length));
      w += length;
    };
    for (const Span &span : qAsConst(spans)) {
      put(d + at, span.from - at);
      put(span.value.constData(), span.value.size());
      at = span.to;
    }
    put(d + at, n - at);

    Snapshot result = before;
    result.m_text = text;
    result.m_values_built = false;
    result.m_values.clear();
    // The lines after a value that grew or shrank move; the index is
    // copied only when one does.
    QVector<Snapshot::Line> &lines = result.m_lines;
    const auto move = [&lines](int from, int to, int shift) {
      for (int i = from; shift != 0 && i < to; ++i) {
        Snapshot::Line &l = lines[i];
        l.begin += shift;
        l.name += shift;
        if (l.equals >= 0) l.equals += shift;
        l.stop += shift;
        l.end += shift;
      }
    };
    int shift = 0;
    for (int k = 0; k < spans.size(); ++k) {
      const Span &span = spans[k];
      move(k == 0 ? span.line : spans[k - 1].line + 1, span.line, shift);
      const Snapshot::Line &old = before.m_lines[span.line];
      Snapshot::Line now = old;
      const int grow = span.value.size() - (span.to - span.from);
      now.begin += shift;
      if (span.line > 0) now.name += shift;
      now.equals += shift;
      if (!readsAlone(before, old, result, now, shift, grow, span.text)) return false;
      now.stop += shift + grow;
      now.end += shift + grow;
      if (shift != 0 || grow != 0) lines[span.line] = now;
      shift += grow;
    }
    move(spans.last().line + 1, lines.size(), shift);
    *out = text;
    *after = result;
    return true;
  }

 private:
  // Line `old` of `before`, given a value `grow` bytes longer as line `now`
  // of `after` (whose start is `shift` bytes later; its stop and end are not
  // moved yet): true when the new line reads alone as the old one did with
  // the value `text`.
  static bool readsAlone(const Snapshot &before, const Snapshot::Line &old, const Snapshot &after,
                         const Snapshot::Line &now, int shift, int grow, const QString &text) {
    int pos = old.begin, start = 0, len = 0, equals = -1, quote = -1;
    if (!read_line(before.m_text.constData(), before.m_text.size(), pos, start, len, equals, quote) ||
        equals != old.equals || start + len != old.stop)
      return false;
    const int old_start = start;
    pos = now.begin;
    quote = -1;
    const char *d = after.m_text.constData();
    if (!read_line(d, after.m_text.size(), pos, start, len, equals, quote) || quote >= 0 ||
        start != old_start + shift || equals != now.equals || start + len != old.stop + shift + grow)
      return false;
    // A lone "\" as the text's last byte would take along whatever is
    // added after it.
    int escapes = 0;
    for (int i = start + len; i > equals + 1 && d[i - 1] == '\\'; --i) ++escapes;
    if (start + len == after.m_text.size() && escapes % 2 != 0) return false;
    QVariant v;
    return read_value(d, equals + 1, start + len, after.m_body > 0, &v) && is_text(v, text);
  }
};

// Reads `text` whole into *result and says how it differs from `before`
// with the changes `names` holds (a null text when it reads as exactly
// that): a key read otherwise, or a value only the settings library reads
// where `before` had none.
QString whole_text_check(const Names &names, const Snapshot &before, const QByteArray &text, Snapshot *result) {
  result->tokenise(text, &before);
  const QString differs = names.differs(*result);
  if (differs.isNull() && result->m_library && !before.m_library)
    return QStringLiteral("a value only the settings library reads");
  return differs;
}

// ---- a reading with changes over it ------------------------------------------

struct Overlay::State {
  explicit State(const Snapshot &s) : base(s), names(base) {}
  Snapshot base;
  Names names;  // over `base`
};

Overlay::Overlay() : Overlay(Snapshot()) {}
Overlay::Overlay(const Snapshot &base) : m(new State(base)) {}
Overlay::Overlay(Overlay &&) noexcept = default;
Overlay &Overlay::operator=(Overlay &&) noexcept = default;
Overlay::~Overlay() = default;

void Overlay::add(const Change &change) {
  Step step;
  resolve_change(m->names, change, &step);
}

bool Overlay::value(const QString &group, const QString &key, QVariant *out) const {
  return m->names.lookup(m->names.resolve(group, key), out);
}

bool Overlay::hasGroup(const QString &group) const {
  return m->names.changed() ? m->names.hasGroup(group) : m->base.hasGroup(group);
}

QStringList Overlay::groups() const { return m->names.changed() ? m->names.groups() : m->base.groups(); }

QStringList Overlay::keys(const QString &group) const {
  const QString prefix = normalized(m->names.resolveGroup(group)) + QLatin1Char('/');
  QStringList out;
  if (prefix.size() == 1) return out;
  const QStringList paths =
      m->names.changed() ? m->names.pathsStartingWith(prefix) : m->base.pathsStartingWith(prefix);
  for (const QString &path : paths) out << path.mid(prefix.size());
  return out;
}

bool apply(const QByteArray &bytes, const Snapshot &before, const QList<Change> &changes, QByteArray *out,
           Snapshot *after, QString *error) {
  // The splice rebuilds the text from the reading's own text: a reading of
  // other bytes (one that could not be made, left empty) would put only the
  // changes into the file.
  if (before.m_text.constData() != bytes.constData() && before.m_text != bytes)
    return fail(error, QStringLiteral("the text was not read as it is; the file is left as it is"));
  Names names(before);
  const QList<Step> steps = resolve_changes(names, changes);
  if (steps.isEmpty()) {
    *out = bytes;
    *after = before;
    return true;
  }
  if (ValueSplice::fits(before, steps) && ValueSplice::run(before, steps, out, after)) return true;

  Splice splice(before);
  for (const Step &step : steps) {
    if (step.kind == Change::Set)
      splice.set(step.path, escaped_value(step.value));
    else if (step.kind == Change::Clear)
      splice.clear();
    else
      splice.remove(step.path);
  }
  splice.dropEmptiedSections();
  const QByteArray text = splice.text();
  if (text == bytes) {
    *out = bytes;
    *after = before;
    return true;
  }
  Snapshot result;
  const QString differs = whole_text_check(names, before, text, &result);
  if (!differs.isNull())
    return fail(error, QStringLiteral("the change would not read back as written (%1); the file is left as it is")
                           .arg(differs));
  if (result.m_library) result.m_expected = names.expected(result);
  *out = text;
  *after = result;
  return true;
}

QString whole_text_difference(const Snapshot &before, const QList<Change> &changes, const QByteArray &text) {
  Names names(before);
  resolve_changes(names, changes);
  Snapshot result;
  return whole_text_check(names, before, text, &result);
}

bool write(const QString &path, const QByteArray &text, Snapshot *after, QString *error) {
  if (!after->m_library) return platform::write_file_durably(path, text, error);
  // The settings library reads the text from the copy beside the file
  // before the copy replaces it.
  QMap<QString, QVariant> read;
  const auto check = [&](const QString &copy, QString *why) {
    read.clear();
    if (!settings_values(copy, &read)) return fail(why, QStringLiteral("Could not read %1").arg(copy));
    const QMap<QString, QVariant> &expected = after->m_expected;
    QString differs;
    for (auto it = read.constBegin(); it != read.constEnd() && differs.isNull(); ++it)
      if (!expected.contains(it.key()) || !same_variant(expected.value(it.key()), it.value())) differs = it.key();
    if (differs.isNull() && read.size() == expected.size()) return true;
    return fail(why, QStringLiteral("the change would not read back as written (%1); %2 is left as it is")
                         .arg(differs, path));
  };
  if (!platform::write_file_durably(path, text, error, check)) return false;
  after->m_library_values = read;
  after->m_expected.clear();
  after->m_values_built = false;
  return true;
}

}  // namespace ini_store
