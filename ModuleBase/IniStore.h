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
//
// A text whose lines all have a plain meaning (names without escapes,
// values that are bare text, a comma list or one quoted string) is read
// here without the settings library: one pass over the bytes finds the
// keys, a hash of their paths answers exact lookups, and a value is decoded
// when it is asked for. Any other text is read by the settings library.
// The index that matches names ignoring case is built only when an exact
// lookup misses, and only for the group or parent asked for.
class Snapshot {
 public:
  // Parses `bytes`. A private copy in the temporary folder is what the
  // settings library reads; when none can be made, `fallback_path` (the
  // file itself, when not empty) is read instead. False with *error when
  // neither could be read.
  static bool parse(const QByteArray &bytes, const QString &fallback_path, Snapshot *out, QString *error);
  // Reads `bytes` without the settings library; false (and *out empty)
  // when some line needs it.
  static bool parseText(const QByteArray &bytes, Snapshot *out);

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
  bool contains(const QString &path) const;
  QVariant value(const QString &path) const;
  // Every key path with its value, in order.
  const QMap<QString, QVariant> &values() const;

  // Index upkeep while changes are applied.
  void set(const QString &path, const QVariant &value);
  void remove(const QString &path);  // the key and every key under it
  void clear();

 private:
  // A key line of the text: its section, the bytes of its name and of its
  // value, and how the value reads.
  struct Entry {
    int section;
    int key_begin, key_end;
    int value_begin, value_end;
    uint hash;  // of the key path's bytes
    char kind;  // see decode()
  };
  struct Section {
    QByteArray name;  // as the reader makes it; empty at the top level
    uint hash;        // of "name/" ("" at the top level)
    int keys = 0;     // distinct keys in it
  };

  bool fromText() const { return m_text_form; }
  int find(const QString &path) const;  // entry index, -1 when absent
  QByteArray pathOf(const Entry &e) const;
  QVariant decode(const Entry &e) const;
  void toMap();  // before a change: the values become the map
  const QStringList &folded_groups(const QString &folded) const;
  const QHash<QString, QString> &keyIndex(const QString &parent) const;

  // Read from text.
  bool m_text_form = false;
  QByteArray m_text;
  QVector<Section> m_sections;
  QVector<Entry> m_entries;
  QVector<int> m_slots;  // open addressing over m_entries: index + 1, 0 = free
  QStringList m_text_groups;
  QHash<QByteArray, int> m_section_ids;  // by name
  // The keys read of each section: m_section_keys[m_section_first[s] ..
  // m_section_first[s + 1]) are entry indexes.
  QVector<int> m_section_first;
  QVector<int> m_section_keys;

  // The values as a map: the form after changes, and built on demand from
  // the text.
  mutable bool m_mapped = true;
  mutable QMap<QString, QVariant> m_values;

  // Names ignoring case, built when first needed: top-level groups by
  // folded name (spellings in order), and per parent path the first
  // spelling of each folded key name.
  mutable bool m_groups_built = false;
  mutable QHash<QString, QStringList> m_groups;
  mutable QHash<QString, QHash<QString, QString>> m_keys;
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
