#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

// The INI store under INIArgument and the chip-database rewrite.
//
// Reading: the settings library parses the file (from a private copy), so
// values mean exactly what it makes of them; the result is indexed once per
// version of the file, so a lookup - names matched ignoring case, an exact
// match first - costs no listing of groups or keys.
//
// Writing: changes are spliced into the file's own text. A changed key's
// value is replaced on its line, a new key goes at the end of its group, a
// new group at the end of the file, a removed key or group loses its lines;
// every other byte (comments, blank lines, order, spelling) stays. Values
// and new names are encoded by the settings library (in a scratch file), and
// the new text is parsed again: it is refused unless it reads as exactly the
// old values plus the changes.
namespace ini_store {

// One version of an INI file as the settings library reads it.
class Snapshot {
 public:
  // Parses `bytes`. A private copy in the temporary folder is what the
  // settings library reads; when none can be made, `fallback_path` (the
  // file itself, when not empty) is read instead. False with *error when
  // neither could be read.
  static bool parse(const QByteArray &bytes, const QString &fallback_path, Snapshot *out, QString *error);

  // The key path that group/key names: the group as the file spells it
  // (exact match first, then the first that equals it ignoring case), the
  // same for the key inside it; names that match nothing stay as given.
  QString resolve(const QString &group, const QString &key) const;
  QString resolveGroup(const QString &group) const;
  // A key path given as "group/key" or "group" (see INIArgument::remove).
  QString resolvePath(const QString &path) const;
  // True when a top-level group of that name has keys, ignoring case.
  bool hasGroup(const QString &group) const;
  // The top-level groups that hold keys, in the settings library's order.
  QStringList groups() const;
  bool contains(const QString &path) const { return m_values.contains(path); }
  QVariant value(const QString &path) const { return m_values.value(path); }
  const QMap<QString, QVariant> &values() const { return m_values; }

  // Index upkeep while changes are applied.
  void set(const QString &path, const QVariant &value);
  void remove(const QString &path);  // the key and every key under it
  void clear();

 private:
  void add(const QString &path, const QVariant &value);
  void drop(const QString &path);

  QMap<QString, QVariant> m_values;  // key path -> value, in order
  // Top-level groups by folded name: the spellings with their key counts
  // (a group is listed while it holds a key).
  QHash<QString, QMap<QString, int>> m_groups;
  // Direct keys under each parent path, by folded name.
  QHash<QString, QHash<QString, QMap<QString, int>>> m_keys;
};

// A change to apply. Set: group/key = value. Remove: `group` holds the key
// path as given ("group/key" or "group"). Clear: every key.
struct Change {
  enum Kind { Set, Remove, Clear } kind;
  QString group;
  QString key;
  QString value;
};

// Applies `changes` (in order) onto `bytes`, which `before` is the parse
// of. On success *out holds the new text and *after its parse. False with
// *error when a value could not be encoded or the new text would not read
// as the old values plus the changes; nothing is written either way.
bool apply(const QByteArray &bytes, const Snapshot &before, const QList<Change> &changes, QByteArray *out,
           Snapshot *after, QString *error);

// The key path as the settings library normalises it: no leading,
// trailing or doubled "/".
QString normalized(const QString &path);

}  // namespace ini_store
