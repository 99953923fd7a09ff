#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

class INIArgument;

// The state of one key in a file: its text, or absent.
struct StoredText {
  bool present = false;
  QString text;

  // From what INIArgument::value() answers (int -1 for an absent key).
  static StoredText of(const QVariant &value);
  static StoredText absent() { return StoredText(); }
  static StoredText with(const QString &text);
  // The text, or "(none)" for an absent key, for messages.
  QString describe() const;
  bool operator==(const StoredText &other) const {
    return present == other.present && (!present || text == other.text);
  }
  bool operator!=(const StoredText &other) const { return !(*this == other); }
};

// One key a save writes or removes.
struct KeyChange {
  INIArgument *ini = nullptr;
  QString group;
  QString key;
  StoredText loaded;   // the stored state the page was loaded from (or last saved)
  StoredText written;  // what the save writes; absent: the key is removed
  StoredText shown;    // what the page shows for it now
};

// Records, for one page, the stored text of every key it shows and decides
// which keys a save writes.
//
// The page reads its keys through read() between beginLoad() and endLoad(),
// so the stored text recorded is the one that filled its widgets. Its
// declare function states, for every key it owns, what it shows and what it
// would write (a text, or absent to remove the key); endLoad() runs it once
// to take what the page shows right after the load as unchanged. A save asks
// changes(): the keys whose shown state differs from that state (a key the
// page did not show at load: whose text differs from the stored one). A key
// the user did not change is never written, so counters that another program
// advances meanwhile keep that program's value. After a successful save,
// saved() makes the written text the stored text and what is shown the
// unchanged state; after a failed save nothing changes and the same edits
// are written again by the next save.
class ChangeTracker {
 public:
  using Declare = std::function<void(ChangeTracker &)>;

  ChangeTracker() = default;
  explicit ChangeTracker(Declare declare) : m_declare(std::move(declare)) {}
  void setDeclare(Declare declare) { m_declare = std::move(declare); }

  // Forgets every key: a load starts.
  void beginLoad();
  // Reads group/key for the page and records its stored text.
  QVariant read(INIArgument *ini, const QString &group, const QString &key);
  // Takes what the page shows now as its unchanged state.
  void endLoad();
  // The same for the keys of one file only, while the page's other keys
  // keep their state (a file the page shows was chosen anew): forgets what
  // was recorded for that file; the page reads its keys with read(), then
  // endLoad(ini) takes what it shows for them as unchanged.
  void beginLoad(INIArgument *ini);
  void endLoad(INIArgument *ini);

  // Declaration of a key (from the declare function): what the page shows
  // for it, which is the text a save writes.
  void text(INIArgument *ini, const QString &group, const QString &key, const QString &shown);
  // The same, with the text a save writes when it is not what is shown.
  void text(INIArgument *ini, const QString &group, const QString &key, const QString &shown,
            const QString &written);
  // A choice that is written whenever it differs from the stored text, also
  // when the page was reloaded after it was made (the board chosen).
  void choice(INIArgument *ini, const QString &group, const QString &key, const QString &text);
  // A check box stored as "1" / "0".
  void flag(INIArgument *ini, const QString &group, const QString &key, bool on);
  // The key must not exist (a row that was deleted).
  void absent(INIArgument *ini, const QString &group, const QString &key);
  // Keys declared between these two calls are written together: when one
  // changed, each of the others whose text differs from the stored one.
  void beginTogether();
  void endTogether();

  // The keys a save writes or removes now.
  QList<KeyChange> changes();
  bool hasChanges() { return !changes().isEmpty(); }
  // After a successful save of `written`: their texts are the stored texts.
  void saved(const QList<KeyChange> &written);
  // The stored state recorded for a key (absent when none was recorded).
  StoredText stored(INIArgument *ini, const QString &group, const QString &key) const;

 private:
  struct Address {
    INIArgument *ini;
    QString group;  // lower case
    QString key;    // lower case
    bool operator==(const Address &o) const { return ini == o.ini && group == o.group && key == o.key; }
  };
  friend uint qHash(const Address &a, uint seed);
  struct Entry {
    bool has_stored = false;
    StoredText stored;
    bool has_shown = false;
    StoredText shown;  // the unchanged state
  };
  struct Declared {
    Address address;
    QString group, key;  // as the page spells them
    StoredText shown, written;
    int together = 0;
    bool versus_stored = false;
  };
  enum Mode { Idle, Baseline, Collect };

  static Address addressOf(INIArgument *ini, const QString &group, const QString &key);
  void declare(INIArgument *ini, const QString &group, const QString &key, const StoredText &shown,
               const StoredText &written);
  QList<Declared> run(Mode mode);
  Entry &entry(const Declared &d);

  Declare m_declare;
  // Hashed: a page of a chip database records a key per chip.
  QHash<Address, Entry> m_entries;
  QList<Declared> m_declared;
  Mode m_mode = Idle;
  int m_together = 0;
  int m_next_together = 0;
  bool m_versus_stored = false;
};
