#include "IniStore.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QVarLengthArray>
#include <QVector>

#include <cstring>
#include <string.h>

#include <algorithm>

#include "StationLock.h"

namespace ini_store {

QString normalized(const QString &path) {
  if (!path.startsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('/')) &&
      !path.contains(QLatin1String("//")))
    return path;
  QString out;
  out.reserve(path.size());
  for (int i = 0; i < path.size(); ++i) {
    const QChar c = path.at(i);
    if (c == QLatin1Char('/') && (out.isEmpty() || out.endsWith(QLatin1Char('/')))) continue;
    out += c;
  }
  if (out.endsWith(QLatin1Char('/'))) out.chop(1);
  return out;
}

namespace {

QString fold(const QString &name) { return name.toCaseFolded(); }

bool fail(QString *error, const QString &text) {
  if (error != nullptr) *error = text;
  return false;
}

// Copies in the temporary folder for the settings library to read or
// write; copies that killed processes left there are swept once.
QString scratch_base() { return QDir::tempPath() + QStringLiteral("/kilnar_ini"); }

void sweep_scratch_once() {
  static QMutex lock;
  static bool swept = false;
  QMutexLocker locker(&lock);
  if (swept) return;
  swept = true;
  platform::sweep_left_copies(scratch_base());
}

// A new empty scratch file; empty name when none can be made.
QString new_scratch(const QByteArray &bytes) {
  sweep_scratch_once();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const QString name = platform::left_copy_name(scratch_base());
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) continue;
    if (f.write(bytes) != bytes.size() || !f.flush()) {
      f.close();
      QFile::remove(name);
      return QString();
    }
    return name;
  }
  return QString();
}

// Removes a scratch file and the settings library's own copies beside it.
void drop_scratch(const QString &name) {
  QFile::remove(name);
  QFile::remove(name + QStringLiteral(".lock"));
}

void read_into(QSettings &settings, Snapshot *out) {
  const QStringList keys = settings.allKeys();
  for (const QString &k : keys) out->set(k, settings.value(k));
}

}  // namespace

// ---- reading a text without the settings library ----------------------------

namespace {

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

// One logical line as the settings library reads it: [line_start,
// line_start + line_len), with the first "=" outside quotes at `equals`
// (-1 when none). A line ends at a line end outside quotes or at a ";"
// after its start; "\" takes the next byte along; a line that starts with
// ";" is a comment. False at the end of the text.
bool read_line(const char *d, int n, int &pos, int &line_start, int &line_len, int &equals) {
  const unsigned char *of = kTraits.of;
  bool in_quotes = false;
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
      }
    } else if (ch == '\\') {
      if (i < n) {
        const char e = d[i++];
        if (i < n && ((e == '\n' && d[i] == '\r') || (e == '\r' && d[i] == '\n'))) ++i;
      }
    } else if (ch == '"') {
      in_quotes = !in_quotes;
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
  pos = i;
  line_len = i - line_start;
  return line_len > 0;
}

// How a value's bytes read when their meaning is plain: bare text (blanks
// around it dropped), a comma list of bare texts, or one quoted string
// taken as it stands. -1 for anything else (escapes, several quotes, a
// text starting with "@"), which only the settings library reads.
enum ValueKind : char { kText, kList, kQuoted };

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int value_kind(const char *d, int b, int e) {
  int i = b;
  while (i < e && is_blank(d[i])) ++i;
  if (i < e && d[i] == '"') {
    int close = i + 1;
    while (close < e && d[close] != '"' && d[close] != '\\') ++close;
    if (close >= e || d[close] != '"') return -1;
    if (close > i + 1 && d[i + 1] == '@') return -1;
    for (int j = close + 1; j < e; ++j)
      if (!is_blank(d[j])) return -1;
    return kQuoted;
  }
  bool list = false;
  bool at_start = true;
  for (int j = i; j < e; ++j) {
    const char c = d[j];
    if (c == '"' || c == '\\') return -1;
    if (c == ',') {
      list = true;
      at_start = true;
    } else if (at_start && !is_blank(c)) {
      if (c == '@') return -1;
      at_start = false;
    }
  }
  return list ? kList : kText;
}

QString bare_text(const char *d, int b, int e) {
  while (b < e && is_blank(d[b])) ++b;
  while (e > b && is_blank(d[e - 1])) --e;
  return QString::fromLatin1(d + b, e - b);
}

// FNV-1a over the bytes of a key path, continued from `h`.
constexpr uint kHashBasis = 2166136261u;
uint hash_more(uint h, const char *p, int n) {
  for (int i = 0; i < n; ++i) h = (h ^ uchar(p[i])) * 16777619u;
  return h;
}

// A name the reader keeps as it stands and that names one key path: no
// escapes ("\" and "%"), no NUL, no empty part between "/".
bool plain_name(const char *p, int n) {
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '\\' || c == '%' || c == '\0') return false;
    if (c == '/' && (i == 0 || i == n - 1 || p[i + 1] == '/')) return false;
  }
  return true;
}

}  // namespace

bool Snapshot::parseText(const QByteArray &bytes, Snapshot *out) {
  *out = Snapshot();
  if (bytes.startsWith("\xef\xbb\xbf")) return false;  // the reader then decodes UTF-8
  Snapshot s;
  s.m_text_form = true;
  s.m_mapped = false;
  s.m_text = bytes;
  const char *d = s.m_text.constData();
  const int n = s.m_text.size();

  QHash<QByteArray, int> &section_ids = s.m_section_ids;
  auto section_of = [&](const QByteArray &name) {
    const auto it = section_ids.constFind(name);
    if (it != section_ids.constEnd()) return *it;
    Section sec;
    sec.name = name;
    sec.hash = name.isEmpty() ? kHashBasis : hash_more(hash_more(kHashBasis, name.constData(), name.size()), "/", 1);
    s.m_sections.append(sec);
    section_ids.insert(name, s.m_sections.size() - 1);
    return s.m_sections.size() - 1;
  };
  int section = section_of(QByteArray());

  int pos = 0, start = 0, len = 0, equals = -1;
  while (read_line(d, n, pos, start, len, equals)) {
    if (d[start] == '[') {
      const char *close = static_cast<const char *>(std::memchr(d + start, ']', size_t(len)));
      QByteArray name = close == nullptr ? QByteArray(d + start + 1, len - 1)
                                         : QByteArray(d + start + 1, int(close - d) - start - 1);
      name = name.trimmed();
      if (name.contains('\0')) return false;
      if (qstricmp(name.constData(), "general") == 0) {
        name.clear();
      } else if (qstricmp(name.constData(), "%general") == 0) {
        name.remove(0, 1);
      } else if (!plain_name(name.constData(), name.size())) {
        return false;
      }
      section = section_of(name);
      continue;
    }
    if (equals < 0) continue;  // skipped by the reader
    int key_end = equals;
    while (key_end > start && is_blank(d[key_end - 1])) --key_end;
    if (!plain_name(d + start, key_end - start)) return false;
    const int kind = value_kind(d, equals + 1, start + len);
    if (kind < 0) return false;
    const uint hash = hash_more(s.m_sections[section].hash, d + start, key_end - start);
    s.m_entries.append(Entry{section, start, key_end, equals + 1, start + len, hash, char(kind)});
  }

  // The index: the last line of a key path is the one read.
  int size = 8;
  while (size < 2 * s.m_entries.size()) size *= 2;
  s.m_slots.fill(0, size);
  const uint mask = uint(size - 1);
  int *table = s.m_slots.data();
  const Entry *entries = s.m_entries.constData();
  QSet<QString> top_groups;
  for (int x = 0; x < s.m_entries.size(); ++x) {
    const Entry &e = entries[x];
    uint i = e.hash & mask;
    bool again = false;
    for (; table[i] != 0; i = (i + 1) & mask) {
      const Entry &o = entries[table[i] - 1];
      if (o.hash != e.hash || s.pathOf(o) != s.pathOf(e)) continue;
      // The same path from two sections ("a/b" at the top, "b" in [a]):
      // which one the reader keeps depends on its order of sections.
      if (o.section != e.section) return false;
      again = true;
      break;
    }
    table[i] = x + 1;
    if (again) continue;
    ++s.m_sections[e.section].keys;
    if (s.m_sections[e.section].name.isEmpty()) {
      const char *slash = static_cast<const char *>(std::memchr(d + e.key_begin, '/', size_t(e.key_end - e.key_begin)));
      if (slash != nullptr) top_groups.insert(QString::fromLatin1(d + e.key_begin, int(slash - d) - e.key_begin));
    }
  }
  for (const Section &sec : qAsConst(s.m_sections)) {
    if (sec.keys == 0 || sec.name.isEmpty()) continue;
    const int slash = sec.name.indexOf('/');
    top_groups.insert(QString::fromLatin1(slash < 0 ? sec.name : sec.name.left(slash)));
  }
  // Each section's keys, for the names-ignoring-case index of a parent.
  s.m_section_first.fill(0, s.m_sections.size() + 1);
  for (int x = 0; x < s.m_sections.size(); ++x) s.m_section_first[x + 1] = s.m_section_first[x] + s.m_sections[x].keys;
  s.m_section_keys.resize(s.m_section_first.last());
  {
    QVector<int> next = s.m_section_first;
    for (int slot : qAsConst(s.m_slots))
      if (slot != 0) s.m_section_keys[next[entries[slot - 1].section]++] = slot - 1;
  }
  s.m_text_groups = top_groups.values();
  std::sort(s.m_text_groups.begin(), s.m_text_groups.end());
  *out = s;
  return true;
}

QByteArray Snapshot::pathOf(const Entry &e) const {
  const QByteArray &section = m_sections[e.section].name;
  QByteArray path;
  path.reserve(section.size() + 1 + e.key_end - e.key_begin);
  if (!section.isEmpty()) path += section + '/';
  path.append(m_text.constData() + e.key_begin, e.key_end - e.key_begin);
  return path;
}

QVariant Snapshot::decode(const Entry &e) const {
  const char *d = m_text.constData();
  switch (e.kind) {
    case kQuoted: {
      const int open = int(static_cast<const char *>(std::memchr(d + e.value_begin, '"', size_t(e.value_end - e.value_begin))) - d);
      const int close = int(static_cast<const char *>(std::memchr(d + open + 1, '"', size_t(e.value_end - open - 1))) - d);
      return QString::fromLatin1(d + open + 1, close - open - 1);
    }
    case kList: {
      QStringList list;
      int b = e.value_begin;
      for (int i = b; i <= e.value_end; ++i)
        if (i == e.value_end || d[i] == ',') {
          list << bare_text(d, b, i);
          b = i + 1;
        }
      return list;
    }
    default:
      return bare_text(d, e.value_begin, e.value_end);
  }
}

int Snapshot::find(const QString &path) const {
  if (m_slots.isEmpty()) return -1;
  const int len = path.size();
  QVarLengthArray<char, 256> latin(len);
  const QChar *c = path.constData();
  for (int i = 0; i < len; ++i) {
    const ushort u = c[i].unicode();
    if (u > 0xff) return -1;  // every name read from the text is Latin-1
    latin[i] = char(u);
  }
  const char *p = latin.constData();
  const uint h = hash_more(kHashBasis, p, len);
  const uint mask = uint(m_slots.size() - 1);
  const int *table = m_slots.constData();
  const Entry *entries = m_entries.constData();
  const char *d = m_text.constData();
  for (uint i = h & mask; table[i] != 0; i = (i + 1) & mask) {
    const Entry &e = entries[table[i] - 1];
    if (e.hash != h) continue;
    const QByteArray &section = m_sections[e.section].name;
    const int kl = e.key_end - e.key_begin;
    const int sl = section.isEmpty() ? 0 : section.size() + 1;
    if (sl + kl != len) continue;
    if (sl > 0 && (std::memcmp(section.constData(), p, size_t(sl - 1)) != 0 || p[sl - 1] != '/')) continue;
    if (std::memcmp(d + e.key_begin, p + sl, size_t(kl)) == 0) return table[i] - 1;
  }
  return -1;
}

// ---- the snapshot and its index --------------------------------------------

bool Snapshot::parse(const QByteArray &bytes, const QString &fallback_path, Snapshot *out, QString *error) {
  if (parseText(bytes, out)) return true;
  *out = Snapshot();
  const QString copy = new_scratch(bytes);
  if (!copy.isEmpty()) {
    {
      QSettings settings(copy, QSettings::IniFormat);
      read_into(settings, out);
    }
    drop_scratch(copy);
    return true;
  }
  if (fallback_path.isEmpty()) return fail(error, QStringLiteral("no room for a copy in %1").arg(QDir::tempPath()));
  QSettings settings(fallback_path, QSettings::IniFormat);
  if (settings.status() == QSettings::AccessError)
    return fail(error, QStringLiteral("could not read %1").arg(fallback_path));
  read_into(settings, out);
  return true;
}

bool Snapshot::contains(const QString &path) const {
  return fromText() ? find(path) >= 0 : m_values.contains(path);
}

QVariant Snapshot::value(const QString &path) const {
  if (!fromText()) return m_values.value(path);
  const int e = find(path);
  return e < 0 ? QVariant() : decode(m_entries[e]);
}

const QMap<QString, QVariant> &Snapshot::values() const {
  if (m_mapped) return m_values;
  // Every key read, in order.
  QVector<QPair<QString, int>> paths;
  paths.reserve(m_entries.size());
  for (int slot : m_slots)
    if (slot != 0) paths.append({QString::fromLatin1(pathOf(m_entries[slot - 1])), slot - 1});
  std::sort(paths.begin(), paths.end(),
            [](const QPair<QString, int> &a, const QPair<QString, int> &b) { return a.first < b.first; });
  m_values.clear();
  for (const auto &p : qAsConst(paths)) m_values.insert(m_values.cend(), p.first, decode(m_entries[p.second]));
  m_mapped = true;
  return m_values;
}

void Snapshot::toMap() {
  if (!m_text_form) return;
  values();
  m_text_form = false;
  m_text.clear();
  m_sections.clear();
  m_entries.clear();
  m_slots.clear();
  m_text_groups.clear();
  m_section_ids.clear();
  m_section_first.clear();
  m_section_keys.clear();
}

void Snapshot::set(const QString &path, const QVariant &value) {
  toMap();
  auto it = m_values.find(path);
  if (it != m_values.end()) {
    *it = value;
    return;
  }
  m_values.insert(path, value);
  // The name indexes built so far learn the new key.
  const int first = path.indexOf(QLatin1Char('/'));
  if (m_groups_built && first > 0) {
    QStringList &names = m_groups[fold(path.left(first))];
    const QString group = path.left(first);
    const auto at = std::lower_bound(names.begin(), names.end(), group);
    if (at == names.end() || *at != group) names.insert(at, group);
  }
  const int last = path.lastIndexOf(QLatin1Char('/'));
  const auto keys = m_keys.find(last < 0 ? QString() : path.left(last));
  if (keys != m_keys.end()) {
    const QString leaf = last < 0 ? path : path.mid(last + 1);
    const auto known = keys->find(fold(leaf));
    if (known == keys->end())
      keys->insert(fold(leaf), leaf);
    else if (leaf < *known)
      *known = leaf;
  }
}

void Snapshot::remove(const QString &path) {
  toMap();
  if (path.isEmpty()) {
    clear();
    return;
  }
  QStringList gone;
  if (m_values.contains(path)) gone << path;
  const QString prefix = path + QLatin1Char('/');
  for (auto it = m_values.lowerBound(prefix); it != m_values.end() && it.key().startsWith(prefix); ++it)
    gone << it.key();
  for (const QString &p : qAsConst(gone)) {
    m_values.remove(p);
    // The name indexes that held it are built again when next needed.
    m_groups_built = false;
    const int last = p.lastIndexOf(QLatin1Char('/'));
    m_keys.remove(last < 0 ? QString() : p.left(last));
  }
}

void Snapshot::clear() { *this = Snapshot(); }

QStringList Snapshot::groups() const {
  if (fromText()) return m_text_groups;
  // Each group's keys are one run of the map: one step per group.
  QStringList out;
  auto it = m_values.constBegin();
  while (it != m_values.constEnd()) {
    const int slash = it.key().indexOf(QLatin1Char('/'));
    if (slash <= 0) {
      ++it;
      continue;
    }
    const QString group = it.key().left(slash);
    out << group;
    it = m_values.lowerBound(group + QLatin1Char('/' + 1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

const QStringList &Snapshot::folded_groups(const QString &folded) const {
  if (!m_groups_built) {
    m_groups.clear();
    for (const QString &g : groups()) m_groups[fold(g)].append(g);
    m_groups_built = true;
  }
  static const QStringList none;
  const auto it = m_groups.constFind(folded);
  return it == m_groups.constEnd() ? none : *it;
}

const QHash<QString, QString> &Snapshot::keyIndex(const QString &parent) const {
  const auto cached = m_keys.constFind(parent);
  if (cached != m_keys.constEnd()) return *cached;
  // Folded name -> the first spelling in order, for the direct keys of
  // `parent`.
  QHash<QString, QString> index;
  auto note = [&index](const QString &leaf) {
    const QString folded = fold(leaf);
    const auto known = index.find(folded);
    if (known == index.end())
      index.insert(folded, leaf);
    else if (leaf < *known)
      *known = leaf;
  };
  if (fromText()) {
    const QByteArray wanted = parent.toLatin1();
    if (QString::fromLatin1(wanted) == parent) {
      const char *d = m_text.constData();
      // The sections that can hold keys directly under `parent`: the one
      // of that name, and the top level and each section named by a
      // leading part of it (through keys whose names hold "/").
      QVector<int> sections;
      auto consider = [&](const QByteArray &name) {
        const int id = m_section_ids.value(name, -1);
        if (id >= 0 && !sections.contains(id)) sections << id;
      };
      consider(wanted);
      consider(QByteArray());
      for (int i = wanted.indexOf('/'); i > 0; i = wanted.indexOf('/', i + 1)) consider(wanted.left(i));
      QVector<int> keys;
      for (int id : qAsConst(sections))
        for (int x = m_section_first[id]; x < m_section_first[id + 1]; ++x) keys << m_section_keys[x];
      for (int k : qAsConst(keys)) {
        const Entry &e = m_entries[k];
        const QByteArray &section = m_sections[e.section].name;
        const char *key = d + e.key_begin;
        const int kl = e.key_end - e.key_begin;
        const char *slash = static_cast<const char *>(memrchr(key, '/', size_t(kl)));
        if (slash == nullptr) {
          if (section == wanted) note(QString::fromLatin1(key, kl));
          continue;
        }
        const int sub = int(slash - key);  // the key's own parent part
        const int sl = section.isEmpty() ? 0 : section.size() + 1;
        if (sl + sub != wanted.size()) continue;
        if (sl > 0 && (std::memcmp(section.constData(), wanted.constData(), size_t(sl - 1)) != 0 ||
                       wanted.at(sl - 1) != '/'))
          continue;
        if (std::memcmp(key, wanted.constData() + sl, size_t(sub)) == 0)
          note(QString::fromLatin1(slash + 1, kl - sub - 1));
      }
    }
  } else if (parent.isEmpty()) {
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
      if (!it.key().contains(QLatin1Char('/'))) note(it.key());
  } else {
    const QString prefix = parent + QLatin1Char('/');
    for (auto it = m_values.lowerBound(prefix); it != m_values.constEnd() && it.key().startsWith(prefix); ++it) {
      const QString leaf = it.key().mid(prefix.size());
      if (!leaf.contains(QLatin1Char('/'))) note(leaf);
    }
  }
  return *m_keys.insert(parent, index);
}

QString Snapshot::resolveGroup(const QString &group) const {
  const QStringList &names = folded_groups(fold(group));
  if (names.isEmpty() || names.contains(group)) return group;
  return names.first();  // the first in the settings library's order
}

QString Snapshot::resolve(const QString &group, const QString &key) const {
  // A path spelled as the file spells it is its own answer.
  const QString exact = normalized(group + QLatin1Char('/') + key);
  if (contains(exact)) return exact;
  const QString g = resolveGroup(group);
  const QString parent = normalized(g);
  const QString spelled = normalized(parent + QLatin1Char('/') + key);
  if (contains(spelled)) return spelled;
  const QHash<QString, QString> &keys = keyIndex(parent);
  const auto found = keys.constFind(fold(key));
  return normalized(parent + QLatin1Char('/') + (found == keys.constEnd() ? key : *found));
}

QString Snapshot::resolvePath(const QString &given) const {
  const QString path = given.startsWith(QLatin1Char('/')) ? given.mid(1) : given;
  const int slash = path.indexOf(QLatin1Char('/'));
  if (slash < 0) return normalized(resolveGroup(path));
  return resolve(path.left(slash), path.mid(slash + 1));
}

bool Snapshot::hasGroup(const QString &group) const { return !folded_groups(fold(group)).isEmpty(); }

// ---- the file's lines --------------------------------------------------------

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool is_terminator(char c) { return c == '\n' || c == '\r'; }

// A name as the settings library writes it in a section header or before
// "=": "\" stands for "/", "%XX" and "%UXXXX" for characters; other bytes
// are Latin-1.
QString unescaped_name(const QByteArray &text) {
  QString out;
  out.reserve(text.size());
  auto hex = [&](int from, int count, uint *value) {
    if (from + count > text.size()) return false;
    bool ok = false;
    *value = text.mid(from, count).toUInt(&ok, 16);
    return ok;
  };
  for (int i = 0; i < text.size(); ++i) {
    const char c = text.at(i);
    uint v = 0;
    if (c == '\\') {
      out += QLatin1Char('/');
    } else if (c == '%' && i + 1 < text.size() && text.at(i + 1) == 'U' && hex(i + 2, 4, &v)) {
      out += QChar(ushort(v));
      i += 5;
    } else if (c == '%' && hex(i + 1, 2, &v)) {
      out += QChar(ushort(v));
      i += 2;
    } else {
      out += QLatin1Char(c);
    }
  }
  return out;
}

// One physical piece of the file: a section header or a key with the whole
// lines it spans, or one other line (comment, blank, text the settings
// library skips).
struct Unit {
  enum Kind { Other, Blank, Header, Key } kind = Other;
  int begin = 0, end = 0;   // bytes [begin, end), whole lines with their line ends
  QString section;          // Header: the section's prefix ("" for the top level); Key: its section's
  QString path;             // Key: the key path
  int key_end = 0;          // Key: end of the name part (before "=", untrimmed)
  int value_begin = 0;      // Key: the value's bytes [value_begin, value_end)
  int value_end = 0;
  int header = -1;          // the header unit of the section this unit is in; -1 at the top
};

// Splits `data` into units, finding the lines the settings library reads as
// section headers and keys as it does: a line ends at a line end outside
// quotes, "\" escapes the next character (a line end too), ";" starts a
// comment.
QVector<Unit> scan(const QByteArray &data) {
  QVector<Unit> units;
  const int n = data.size();
  const char *d = data.constData();
  int covered = 0;
  int header = -1;
  QString section;

  auto line_end_after = [&](int i) {  // past the line end at or after i
    while (i < n && !is_terminator(d[i])) ++i;
    if (i < n && d[i] == '\r') {
      ++i;
      if (i < n && d[i] == '\n') ++i;
    } else if (i < n) {
      ++i;
    }
    return i;
  };
  auto fill_to = [&](int to) {  // other lines up to `to`
    while (covered < to) {
      Unit u;
      u.begin = covered;
      u.end = qMin(line_end_after(covered), to);
      u.kind = Unit::Blank;
      for (int i = u.begin; i < u.end; ++i)
        if (!is_space(d[i]) && !is_terminator(d[i])) u.kind = Unit::Other;
      u.header = header;
      u.section = section;
      units.append(u);
      covered = u.end;
    }
  };

  // The logical lines as the reader finds them.
  int pos = 0, start = 0, len = 0, equals = -1;
  while (read_line(d, n, pos, start, len, equals)) {
    const int i = start + len;
    const bool is_header = d[start] == '[';
    if (!is_header && equals < 0) continue;  // skipped by the reader
    // The unit: from the start of the line to the end of the line the
    // entry ends on (a comment after it included).
    int begin = start;
    while (begin > covered && !is_terminator(d[begin - 1])) --begin;
    fill_to(begin);
    Unit u;
    u.begin = begin;
    u.end = line_end_after(i);
    if (is_header) {
      const int close = data.indexOf(']', start);
      QByteArray name = (close < 0 || close >= i) ? data.mid(start + 1, i - start - 1)
                                                  : data.mid(start + 1, close - start - 1);
      name = name.trimmed();
      if (name.compare("general", Qt::CaseInsensitive) == 0)
        section.clear();
      else if (name.compare("%general", Qt::CaseInsensitive) == 0)
        section = QString::fromLatin1(name.mid(1));
      else
        section = unescaped_name(name);
      u.kind = Unit::Header;
      u.section = section;
      header = units.size();
    } else {
      u.kind = Unit::Key;
      u.section = section;
      const QString key = unescaped_name(data.mid(start, equals - start).trimmed());
      u.path = normalized(section.isEmpty() ? key : section + QLatin1Char('/') + key);
      u.key_end = equals;
      int vb = equals + 1;
      while (vb < i && is_space(d[vb])) ++vb;
      int ve = i;
      while (ve > vb && is_space(d[ve - 1])) --ve;
      u.value_begin = vb;
      u.value_end = ve;
    }
    u.header = is_header ? -1 : header;
    units.append(u);
    covered = u.end;
    pos = qMax(pos, covered);
  }
  fill_to(n);
  return units;
}

// What the settings library makes of one Set: the key's name and value as
// it writes them, and the value as it reads it back.
struct Encoded {
  QByteArray key;
  QByteArray value;
  QVariant decoded;
};

bool encode(const QList<QPair<QString, QString>> &entries, const QStringList &groups, QVector<Encoded> *out,
            QHash<QString, QByteArray> *group_names, QString *error) {
  const QString scratch = new_scratch(QByteArray());
  if (scratch.isEmpty()) return fail(error, QStringLiteral("no room for a copy in %1").arg(QDir::tempPath()));
  auto entry_key = [](int i, const QString &rest) { return QStringLiteral("n%1/%2").arg(i).arg(rest); };
  {
    QSettings settings(scratch, QSettings::IniFormat);
    for (int i = 0; i < entries.size(); ++i) settings.setValue(entry_key(i, entries[i].first), entries[i].second);
    for (int i = 0; i < groups.size(); ++i) settings.setValue(QStringLiteral("h%1/").arg(i) + groups[i], QString());
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      drop_scratch(scratch);
      return fail(error, QStringLiteral("could not encode the new values in %1").arg(scratch));
    }
  }
  QFile in(scratch);
  const QByteArray text = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  in.close();
  drop_scratch(scratch);
  Snapshot read;
  QString why;
  if (!Snapshot::parse(text, QString(), &read, &why)) return fail(error, why);
  QHash<QString, int> units_by_path;
  const QVector<Unit> units = scan(text);
  for (int u = 0; u < units.size(); ++u)
    if (units[u].kind == Unit::Key) units_by_path.insert(units[u].path, u);
  out->clear();
  out->reserve(entries.size());
  for (int i = 0; i < entries.size(); ++i) {
    const QString path = normalized(entry_key(i, entries[i].first));
    const auto found = units_by_path.constFind(path);
    if (found == units_by_path.constEnd() || !read.contains(path))
      return fail(error, QStringLiteral("could not encode the value of %1").arg(entries[i].first));
    const Unit &u = units[*found];
    const int name_begin = [&] {
      int b = u.begin;
      while (b < u.key_end && (is_space(text.at(b)) || is_terminator(text.at(b)))) ++b;
      return b;
    }();
    Encoded e;
    e.key = text.mid(name_begin, u.key_end - name_begin).trimmed();
    e.value = text.mid(u.value_begin, u.value_end - u.value_begin);
    e.decoded = read.value(path);
    out->append(e);
  }
  for (int i = 0; i < groups.size(); ++i) {
    const QString path = normalized(QStringLiteral("h%1/").arg(i) + groups[i]);
    const auto found = units_by_path.constFind(path);
    if (found == units_by_path.constEnd())
      return fail(error, QStringLiteral("could not encode the group name %1").arg(groups[i]));
    const Unit &u = units[*found];
    QByteArray name = text.mid(u.begin, u.key_end - u.begin).trimmed();
    // A group of the reserved name "general" (any case) is marked so that
    // it is not read as the top level.
    if (groups[i].compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) name.prepend('%');
    group_names->insert(groups[i], name);
  }
  return true;
}

// The text being changed: the file's units, each kept, replaced or removed,
// with new lines after them and new groups at the end.
class Document {
 public:
  explicit Document(const QByteArray &text) : m_text(text), m_units(scan(text)) {
    m_state.resize(m_units.size());
    m_last_key.fill(-1, m_units.size());
    // New lines end as the file's first line does.
    const int newline = text.indexOf('\n');
    m_eol = newline > 0 && text.at(newline - 1) == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    for (int u = 0; u < m_units.size(); ++u) {
      const Unit &unit = m_units[u];
      if (unit.kind == Unit::Key) {
        m_key_units[unit.path].append(u);
        if (unit.header >= 0) m_last_key[unit.header] = u;
        else m_last_top_key = u;
      } else if (unit.kind == Unit::Header) {
        m_headers[unit.section].append(u);
      }
    }
  }

  // group/rest = value, where `path` is known to exist or not.
  void set(const QString &path, const Encoded &e, const QByteArray &group_name) {
    // The key's last line (the one the reader takes) gets the new value.
    const QVector<int> units = m_key_units.value(path);
    for (int k = units.size() - 1; k >= 0; --k) {
      if (m_state[units[k]].removed) continue;
      replaceValue(units[k], e);
      return;
    }
    const auto added = m_new_line_of.constFind(path);
    if (added != m_new_line_of.constEnd() && !m_new_lines[*added].removed) {
      m_new_lines[*added].text = e.key + '=' + e.value;
      return;
    }
    // A key removed by this write and written again keeps its line.
    if (!units.isEmpty()) {
      const int u = units.last();
      m_state[u].removed = false;
      if (m_units[u].header >= 0) revive(m_units[u].header);
      replaceValue(u, e);
      return;
    }
    const int slash = path.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : path.left(slash);
    NewLine line{path, e.key + '=' + e.value, false};
    // A key written into a subsection's name ("group/sub/key") goes into
    // the section "group".
    const int anchor = anchorOf(section);
    m_new_lines.append(line);
    const int index = m_new_lines.size() - 1;
    m_new_line_of.insert(path, index);
    if (anchor >= 0) {
      m_state[anchor].after.append(index);
    } else if (section.isEmpty()) {
      m_top.append(index);
    } else {
      int g = 0;
      while (g < m_new_groups.size() && (m_new_groups[g].removed || m_new_groups[g].section != section)) ++g;
      if (g == m_new_groups.size()) m_new_groups.append({section, group_name, {}, false});
      m_new_groups[g].lines.append(index);
    }
  }

  // Removes the key or group at `path` with everything under it; `paths`
  // are the keys that go.
  void remove(const QString &path, const QStringList &paths) {
    for (const QString &p : paths) {
      for (int u : m_key_units.value(p)) m_state[u].removed = true;
      const auto added = m_new_line_of.constFind(p);
      if (added != m_new_line_of.constEnd()) m_new_lines[*added].removed = true;
    }
    const QString prefix = path + QLatin1Char('/');
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
      if (!(it.key() == path || it.key().startsWith(prefix)) || path.isEmpty()) continue;
      for (int h : it.value()) removeSection(h);
    }
    for (NewGroup &g : m_new_groups)
      if (g.section == path || g.section.startsWith(prefix)) g.removed = true;
  }

  // A section whose keys this write removed, one by one, goes with its
  // header as a removed group does (a row deleted from a list leaves no
  // empty "[name]" behind). A section that held no key stays as it is.
  void dropEmptiedSections() {
    for (int h = 0; h < m_units.size(); ++h) {
      if (m_units[h].kind != Unit::Header || m_state[h].removed || m_last_key[h] < 0) continue;
      bool emptied = !hasNewLines(h);
      for (int u = h + 1; emptied && u < m_units.size() && m_units[u].kind != Unit::Header; ++u)
        emptied = !(m_units[u].kind == Unit::Key && !m_state[u].removed) && !hasNewLines(u);
      if (emptied) removeSection(h);
    }
  }

  void clear() {
    for (State &s : m_state) s.removed = true;
    for (NewLine &l : m_new_lines) l.removed = true;
    for (NewGroup &g : m_new_groups) g.removed = true;
    m_cleared = true;
  }

  QByteArray text() const {
    QByteArray out;
    out.reserve(m_text.size() + 1024);
    auto end_line = [&] {
      if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r')) out += m_eol;
    };
    auto put_lines = [&](const QList<int> &lines) {
      for (int l : lines) {
        if (m_new_lines[l].removed) continue;
        end_line();
        out += m_new_lines[l].text + m_eol;
      }
    };
    put_lines(m_top);
    for (int u = 0; u < m_units.size(); ++u) {
      const State &s = m_state[u];
      if (!s.removed) out += s.replaced ? s.replacement : m_text.mid(m_units[u].begin, m_units[u].end - m_units[u].begin);
      put_lines(s.after);
    }
    for (const NewGroup &g : m_new_groups) {
      if (g.removed) continue;
      bool any = false;
      for (int l : g.lines) any = any || !m_new_lines[l].removed;
      if (!any) continue;
      end_line();
      // Groups are set apart by a blank line.
      if (!out.isEmpty() && !out.endsWith(m_eol + m_eol) && !out.endsWith("\n\n") && !out.endsWith("\r\r"))
        out += m_eol;
      out += '[' + g.name + ']' + m_eol;
      put_lines(g.lines);
    }
    return out;
  }

 private:
  struct State {
    bool removed = false;
    bool replaced = false;
    QByteArray replacement;
    QList<int> after;         // new lines that follow this unit
    QList<int> removed_with;  // Header: the lines its removal took along
  };
  struct NewLine {
    QString path;
    QByteArray text;  // without the line end
    bool removed;
  };
  struct NewGroup {
    QString section;
    QByteArray name;
    QList<int> lines;
    bool removed;
  };

  void replaceValue(int u, const Encoded &e) {
    const Unit &unit = m_units[u];
    State &s = m_state[u];
    s.replaced = true;
    s.replacement = m_text.mid(unit.begin, unit.value_begin - unit.begin) + e.value +
                    m_text.mid(unit.value_end, unit.end - unit.value_end);
  }

  // The unit after which a new key of `section` goes: the last key of the
  // section's last occurrence that stays (or its header), bringing back a
  // section removed by this write; -1 when there is none.
  int anchorOf(const QString &section) {
    if (section.isEmpty()) return m_cleared ? -1 : m_last_top_key;
    const QVector<int> headers = m_headers.value(section);
    for (int k = headers.size() - 1; k >= 0; --k)
      if (!m_state[headers[k]].removed) return m_last_key[headers[k]] >= 0 ? m_last_key[headers[k]] : headers[k];
    if (headers.isEmpty() || m_cleared) return -1;
    const int h = headers.last();
    revive(h);
    return m_last_key[h] >= 0 ? m_last_key[h] : h;
  }

  bool hasNewLines(int u) const {
    for (int l : m_state[u].after)
      if (!m_new_lines[l].removed) return true;
    return false;
  }

  void removeSection(int h) {
    State &s = m_state[h];
    if (s.removed) return;
    s.removed = true;
    s.removed_with.clear();
    const int last = m_last_key[h] >= 0 ? m_last_key[h] : h;
    int u = h + 1;
    // Comments and blank lines inside the section, and the blank lines
    // that set it apart from the next one.
    for (; u < last; ++u)
      if (m_units[u].kind != Unit::Key && !m_state[u].removed) {
        m_state[u].removed = true;
        s.removed_with.append(u);
      }
    for (u = last + 1; u < m_units.size() && m_units[u].kind == Unit::Blank; ++u)
      if (!m_state[u].removed) {
        m_state[u].removed = true;
        s.removed_with.append(u);
      }
  }

  void revive(int h) {
    State &s = m_state[h];
    if (!s.removed) return;
    s.removed = false;
    for (int u : qAsConst(s.removed_with)) m_state[u].removed = false;
    s.removed_with.clear();
  }

  QByteArray m_text;
  QVector<Unit> m_units;
  QVector<State> m_state;
  QVector<int> m_last_key;  // per header unit
  int m_last_top_key = -1;
  QHash<QString, QVector<int>> m_key_units;
  QMap<QString, QVector<int>> m_headers;
  QList<NewLine> m_new_lines;
  QHash<QString, int> m_new_line_of;
  QList<int> m_top;
  QList<NewGroup> m_new_groups;
  QByteArray m_eol;
  bool m_cleared = false;
};

QVariant joined(const QVariant &v) {
  if (v.type() == QVariant::StringList) return QVariant(v.toStringList().join(QLatin1Char(',')));
  return v;
}

}  // namespace

bool apply(const QByteArray &bytes, const Snapshot &before, const QList<Change> &changes, QByteArray *out,
           Snapshot *after, QString *error) {
  // Names are resolved in order against the keys as the changes before
  // them leave them.
  struct Step {
    Change::Kind kind;
    QString path;
    int entry = -1;  // Set: its index among the encoded entries
  };
  QVector<Step> steps;
  QList<QPair<QString, QString>> entries;
  QStringList groups;
  QSet<QString> listed;  // the groups already in `groups`: a long list is not searched per change
  // The copies below share the old values, decoded once.
  before.values();
  {
    Snapshot names = before;
    for (const Change &c : changes) {
      Step step{c.kind, QString()};
      if (c.kind == Change::Set) {
        step.path = names.resolve(c.group, c.key);
        if (step.path.isEmpty()) continue;
        const int slash = step.path.indexOf(QLatin1Char('/'));
        step.entry = entries.size();
        entries.append({slash < 0 ? step.path : step.path.mid(slash + 1), c.value});
        if (slash > 0 && !listed.contains(step.path.left(slash))) {
          listed.insert(step.path.left(slash));
          groups << step.path.left(slash);
        }
        names.set(step.path, QVariant());
      } else if (c.kind == Change::Remove) {
        step.path = names.resolvePath(c.group);
        names.remove(step.path);
      } else {
        names.clear();
      }
      steps.append(step);
    }
  }
  QVector<Encoded> encoded;
  QHash<QString, QByteArray> group_names;
  if (!entries.isEmpty() && !encode(entries, groups, &encoded, &group_names, error)) return false;

  Document doc(bytes);
  Snapshot expected = before;
  for (const Step &step : qAsConst(steps)) {
    switch (step.kind) {
      case Change::Set: {
        const Encoded &e = encoded[step.entry];
        // A key that already reads as the new value keeps its line.
        if (expected.contains(step.path) && expected.value(step.path) == e.decoded) break;
        const int slash = step.path.indexOf(QLatin1Char('/'));
        doc.set(step.path, e, slash > 0 ? group_names.value(step.path.left(slash)) : QByteArray());
        expected.set(step.path, e.decoded);
        break;
      }
      case Change::Remove: {
        QStringList paths;
        if (expected.contains(step.path)) paths << step.path;
        const QString prefix = step.path + QLatin1Char('/');
        const QMap<QString, QVariant> &values = expected.values();
        for (auto it = values.lowerBound(prefix); it != values.end() && it.key().startsWith(prefix); ++it)
          paths << it.key();
        if (step.path.isEmpty()) {
          doc.clear();
          expected.clear();
        } else {
          doc.remove(step.path, paths);
          expected.remove(step.path);
        }
        break;
      }
      case Change::Clear:
        doc.clear();
        expected.clear();
        break;
    }
  }
  doc.dropEmptiedSections();
  const QByteArray text = doc.text();
  Snapshot result;
  if (!Snapshot::parse(text, QString(), &result, error)) return false;
  // The new text must read as the old values plus the changes, nothing
  // else.
  if (result.values() != expected.values()) {
    QString differs;
    for (auto it = expected.values().constBegin(); it != expected.values().constEnd() && differs.isEmpty(); ++it)
      if (!result.contains(it.key()) || joined(result.value(it.key())) != joined(it.value())) differs = it.key();
    for (auto it = result.values().constBegin(); it != result.values().constEnd() && differs.isEmpty(); ++it)
      if (!expected.contains(it.key())) differs = it.key();
    return fail(error, QStringLiteral("the change would not read back as written (%1); the file is left as it is")
                           .arg(differs));
  }
  *out = text;
  *after = result;
  return true;
}

}  // namespace ini_store
