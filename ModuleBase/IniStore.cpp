#include "IniStore.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <memory>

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

// ---- the snapshot and its index --------------------------------------------

bool Snapshot::parse(const QByteArray &bytes, const QString &fallback_path, Snapshot *out, QString *error) {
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

void Snapshot::add(const QString &path, const QVariant &value) {
  const int first = path.indexOf(QLatin1Char('/'));
  if (first > 0) {
    const QString group = path.left(first);
    ++m_groups[fold(group)][group];
  }
  const int last = path.lastIndexOf(QLatin1Char('/'));
  const QString parent = last < 0 ? QString() : path.left(last);
  const QString key = last < 0 ? path : path.mid(last + 1);
  ++m_keys[parent][fold(key)][key];
  m_values.insert(path, value);
}

void Snapshot::drop(const QString &path) {
  if (m_values.remove(path) == 0) return;
  auto unlist = [](QHash<QString, QMap<QString, int>> &names, const QString &name) {
    auto by_fold = names.find(fold(name));
    if (by_fold == names.end()) return;
    auto it = by_fold->find(name);
    if (it != by_fold->end() && --*it <= 0) by_fold->erase(it);
    if (by_fold->isEmpty()) names.erase(by_fold);
  };
  const int first = path.indexOf(QLatin1Char('/'));
  if (first > 0) unlist(m_groups, path.left(first));
  const int last = path.lastIndexOf(QLatin1Char('/'));
  const QString parent = last < 0 ? QString() : path.left(last);
  auto keys = m_keys.find(parent);
  if (keys != m_keys.end()) {
    unlist(*keys, last < 0 ? path : path.mid(last + 1));
    if (keys->isEmpty()) m_keys.erase(keys);
  }
}

void Snapshot::set(const QString &path, const QVariant &value) {
  if (m_values.contains(path))
    m_values.insert(path, value);
  else
    add(path, value);
}

void Snapshot::remove(const QString &path) {
  QStringList gone;
  if (m_values.contains(path)) gone << path;
  const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
  // The keys under the path; every key when the path is the root.
  if (prefix.isEmpty()) {
    clear();
    return;
  }
  for (auto it = m_values.lowerBound(prefix); it != m_values.end() && it.key().startsWith(prefix); ++it)
    gone << it.key();
  for (const QString &p : qAsConst(gone)) drop(p);
}

void Snapshot::clear() { *this = Snapshot(); }

QString Snapshot::resolveGroup(const QString &group) const {
  const auto it = m_groups.constFind(fold(group));
  if (it == m_groups.constEnd() || it->isEmpty() || it->contains(group)) return group;
  return it->firstKey();  // the first in the settings library's order
}

QString Snapshot::resolve(const QString &group, const QString &key) const {
  const QString g = resolveGroup(group);
  QString k = key;
  const auto keys = m_keys.constFind(normalized(g));
  if (keys != m_keys.constEnd()) {
    const auto names = keys->constFind(fold(key));
    if (names != keys->constEnd() && !names->isEmpty() && !names->contains(key)) k = names->firstKey();
  }
  return normalized(g + QLatin1Char('/') + k);
}

QString Snapshot::resolvePath(const QString &given) const {
  const QString path = given.startsWith(QLatin1Char('/')) ? given.mid(1) : given;
  const int slash = path.indexOf(QLatin1Char('/'));
  if (slash < 0) return normalized(resolveGroup(path));
  return resolve(path.left(slash), path.mid(slash + 1));
}

bool Snapshot::hasGroup(const QString &group) const {
  const auto it = m_groups.constFind(fold(group));
  return it != m_groups.constEnd() && !it->isEmpty();
}

QStringList Snapshot::groups() const {
  QStringList out;
  for (const QMap<QString, int> &names : m_groups)
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) out << it.key();
  std::sort(out.begin(), out.end());
  return out;
}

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

  int pos = 0;
  for (;;) {
    int start = pos;
    while (start < n && is_space(d[start])) ++start;
    int i = start;
    int equals = -1;
    bool quoted = false;
    while (i < n) {
      const char c = d[i++];
      if (c == '=') {
        if (!quoted && equals < 0) equals = i - 1;
      } else if (c == '\n' || c == '\r') {
        if (i == start + 1) {
          ++start;
        } else if (!quoted) {
          --i;
          break;
        }
      } else if (c == '\\') {
        if (i < n) {
          const char e = d[i++];
          if (i < n && ((e == '\n' && d[i] == '\r') || (e == '\r' && d[i] == '\n'))) ++i;
        }
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ';') {
        if (i == start + 1) {
          while (i < n && !is_terminator(d[i])) ++i;
          while (i < n && (is_space(d[i]) || is_terminator(d[i]))) ++i;
          start = i;
        } else if (!quoted) {
          --i;
          break;
        }
      }
    }
    pos = i;
    if (i - start <= 0) break;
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
