#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <QVector>

#include <memory>

// The INI store under INIArgument and the chip-database rewrite.
//
// One tokeniser reads a text as the settings library reads it - its rules
// for lines, comments, quotes, escapes, comma lists, section headers and
// the "%XX" / "%UXXXX" of names; after a UTF-8 byte-order mark values are
// UTF-8, else Latin-1 - and records where each section header and key line
// lies in the bytes. Reads and writes use that one record.
//
// Reading: an index of key paths answers lookups and values are decoded
// when asked for; names match ignoring case, an exact match first. A text
// holding a value whose meaning only the settings library can give (a
// serialised variant, a date, a rectangle, a size, a point) is read by the
// settings library as well, from the file itself, and its values count.
//
// Writing: changes are spliced into the file's own text. A changed key's
// value is replaced on its line, a new key goes at the end of its group, a
// new group at the end of the file, a removed key or group loses its lines;
// every other byte (comments, blank lines, order, spelling) stays. Values
// and new names are encoded here as the settings library encodes them with
// no codec set: ASCII only.
//
// A write that only gives existing keys new values is the bytes before each
// value, the new value and the bytes after it; its lines are checked alone.
// The reader starts every logical line afresh, so a spliced line that reads
// alone as its name and the new value, and ends where the old one ended
// (no line end, ";", open quote or trailing "\" in the value), leaves every
// other line as it read before; the new text's index is the old one with
// the later lines moved. Any other write reads the whole new text again and
// is refused unless it reads as exactly the old values plus the changes;
// when the settings library reads the text, it reads the copy that the
// durable write leaves beside the file, before that copy replaces the file.
namespace ini_store {

// A change to apply. Set: group/key = value. Remove: `group` holds the key
// path as given ("group/key" or "group"). Clear: every key.
struct Change {
  enum Kind { Set, Remove, Clear } kind;
  QString group;
  QString key;
  QString value;
};

class Names;

// One version of an INI file as the settings library reads it.
class Snapshot {
 public:
  // Reads `bytes`, the text of the file `path` (empty: no file). A text
  // that needs the settings library is read by it from `path`, which must
  // still hold `bytes`; false with *error when it cannot be.
  static bool parse(const QByteArray &bytes, const QString &path, Snapshot *out, QString *error);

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
  // Every key path the settings library lists, with its value, in order.
  const QMap<QString, QVariant> &values() const;
  // The key paths of values() that start with `prefix` (a group's name and
  // "/"), in order, found through the sections that can hold them.
  QStringList pathsStartingWith(const QString &prefix) const;
  // Where the first double quote is that is still open at the end of its
  // line or of the text (its byte offset), or -1. See open_quote().
  int openQuote() const { return m_open_quote; }
  void clear() { *this = Snapshot(); }

 private:
  friend class Splice;
  friend class Names;
  friend class ValueSplice;
  friend bool apply(const QByteArray &, const Snapshot &, const QList<Change> &, QByteArray *, Snapshot *, QString *);
  friend QString whole_text_difference(const Snapshot &, const QList<Change> &, const QByteArray &);
  friend QString whole_text_check(const Names &, const Snapshot &, const QByteArray &, Snapshot *);
  friend bool write(const QString &, const QByteArray &, Snapshot *, QString *);

  // A section header or a key line.
  struct Line {
    int begin, end;  // the whole physical lines, line ends included
    int name;        // key: where its name starts; header: the "["
    int equals;      // key: the "="; header: -1
    int stop;        // where the logical line ends
    int section;     // the section it opens or lies in
    int path;        // key: its key path's number; header: -1
    int earlier;     // key: the line before it with the same key path, or -1
  };
  // All sections of one name, merged as the reader merges them.
  struct Section {
    QString prefix;      // "" at the top level, else the name and "/"
    QVector<int> lines;  // its headers and key lines, in order
  };

  // Reads `bytes`; `like`, when given, is a text of about the same shape.
  void tokenise(const QByteArray &bytes, const Snapshot *like = nullptr);
  int sectionOf(const QString &prefix);
  int paths() const { return m_path_hash.size(); }
  QStringView path(int p) const { return QStringView(m_path_text).mid(m_path_at[p], m_path_at[p + 1] - m_path_at[p]); }
  int numberOf(QStringView path) const;  // -1 when absent
  int addPath(int from);                  // the path whose text m_path_text holds from `from` on
  bool decode(int line, QVariant *out) const;
  // The value the settings library gives for a key path it lists: a path
  // it cannot address reads as the one it normalises to ("/" as the key
  // with the empty name), the empty path as nothing.
  QVariant listedValue(const QString &path) const;
  QVector<int> pathsUnder(const QString &path) const;
  const QHash<QString, QStringList> &leaves(const QString &parent) const;

  QByteArray m_text;
  int m_body = 0;  // 3 after a byte-order mark
  int m_open_quote = -1;
  QVector<Line> m_lines;
  QVector<Section> m_sections;      // the top level first
  QMap<QString, int> m_section_of;  // by prefix
  // The key paths by number: their texts one after another, path p at
  // [m_path_at[p], m_path_at[p + 1]), found through an open-addressing
  // table of numbers + 1 (0: free) by their hash.
  QString m_path_text;
  QVector<int> m_path_at;
  QVector<uint> m_path_hash;
  QVector<int> m_table;
  QVector<int> m_read;  // per path: the line the reader takes
  QVector<int> m_last;  // per path: its last line in the file

  // Set when a value needs the settings library; its reading of every key,
  // and, for a write's new text, what it must read.
  bool m_library = false;
  QMap<QString, QVariant> m_library_values;
  QMap<QString, QVariant> m_expected;

  mutable bool m_values_built = false;
  mutable QMap<QString, QVariant> m_values;
  mutable bool m_groups_built = false;
  mutable QStringList m_groups;
  mutable QHash<QString, QStringList> m_folded_groups;
  mutable QHash<QString, QHash<QString, QStringList>> m_leaves;
};

// A reading with changes that are not written yet over it: it answers as
// the text those changes would make reads (names and values; see apply()).
// It holds its own copy of the reading, whose lookups fill only the copy's
// caches: the reading it was made from is not touched.
class Overlay {
 public:
  Overlay();
  explicit Overlay(const Snapshot &base);
  Overlay(Overlay &&) noexcept;
  Overlay &operator=(Overlay &&) noexcept;
  ~Overlay();
  // One more change, after those added before.
  void add(const Change &change);
  // The value at group/key, names matched as Snapshot::resolve() does;
  // false when the key is absent.
  bool value(const QString &group, const QString &key, QVariant *out) const;
  // True when a top-level group of that name has keys, ignoring case.
  bool hasGroup(const QString &group) const;
  // The top-level groups that hold keys, sorted.
  QStringList groups() const;
  // The keys of one group (matched as value() matches it), as spelled, with
  // "sub/key" for a key below a subsection; sorted.
  QStringList keys(const QString &group) const;

 private:
  struct State;
  std::unique_ptr<State> m;
};

// Applies `changes` (in order) onto `bytes`, which `before` is the parse
// of. On success *out holds the new text and *after its parse; when the
// changes leave the text as it was, *out is `bytes` itself (it shares their
// data). A buffer *out holds on entry that nobody else shares may be reused
// for the new text. False with *error when the new text would not read as
// the old values plus the changes; nothing is written either way.
bool apply(const QByteArray &bytes, const Snapshot &before, const QList<Change> &changes, QByteArray *out,
           Snapshot *after, QString *error);

// The check of a whole new text: `text` read from scratch against the keys
// of `before` plus `changes`. The first key path that reads otherwise, a
// null text when none does. (apply() checks a text that only gives keys new
// values line by line; this is what that check stands for.)
QString whole_text_difference(const Snapshot &before, const QList<Change> &changes, const QByteArray &text);

// True when the file open at `fd` holds exactly `bytes`, read in pieces.
bool file_holds(int fd, const QByteArray &bytes);

// Replaces the file `path` durably with `text`, the new text apply() made
// with *after. When the settings library reads that text, the copy beside
// the file is read by it first and must read as apply() expects, else the
// file stays as it was; *after then holds that reading.
bool write(const QString &path, const QByteArray &text, Snapshot *after, QString *error);

// The key path as the settings library normalises it: no leading,
// trailing or doubled "/".
QString normalized(const QString &path);

// Where the first double quote is that the reader still holds open at a
// line end it meets (not one escaped with "\\") or at the end of `text` (its
// byte offset), or -1 when there is none. The settings library reads every
// line after such a quote as part of one value, the groups and keys below
// it too, up to a later quote and a ";" or line end outside quotes. Its
// writer never writes a quoted value over a line end (it escapes the line
// ends of values), so a text holding one is never what its author meant.
int open_quote(const QByteArray &text);
// The line, counted from 1, that holds byte `offset` of `text` (lines end
// with "\n", "\r\n" or "\r").
int line_of(const QByteArray &text, int offset);

// Tests only: while set, every reading of a file by the settings library
// fails, as when the file changes while it is read.
void set_library_read_failure_for_tests(bool fail);

}  // namespace ini_store
