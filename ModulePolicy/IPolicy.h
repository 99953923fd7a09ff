#pragma once

#include <atomic>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <cstring>

#include "KindMutex.h"
#include "PolicyOps.h"

class INIArgument;

// A value callback of the burning core: asks the operator (typed or scanned
// value) for the board whose burn thread is `context` and blocks until the
// answer comes. `seq` is the policy's running number.
using policy_value_callback = QString (*)(qint32 seq, void *context);
// Told by a kind that works in a database, with the init's callback
// context, when the burn thread enters (true) and leaves (false) that work:
// a statement there may wait for another station's lock for as long as the
// database lets it. Inside it the kind calls no value callback.
using database_work_callback = void (*)(bool inside, void *context);

// One burn item's data source, built from a "policy%1" group of the board
// file by the policy module's scan. One object serves one burn:
//   init -> size -> read ... -> close(ok)
// close must follow every init exactly once, a failed init included; the
// kinds that hand out successive values hold their kind's lock from init to
// close, and deleting the object gives that lock back as well.
class IPolicy {
 public:
  // Prepares the data of this burn; 0 = ready, anything else = failure.
  virtual int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
                   void *callback_context) = 0;
  // Bytes the policy produces (0 for the read-back kind).
  virtual quint64 size() = 0;
  // Places the policy's next bytes in buf and returns how many, never more
  // than len; -1 when they do not fit or cannot be read. The read-back kind
  // instead stores the len bytes of buf.
  // The SQL kind (type 10) is read once, with len 0 and a zeroed value area
  // of 64 bytes: it returns 0 and leaves at the start of the area a pointer
  // to its list of selected values (read it with sql_policy_values()), or
  // -1 (area untouched) when the select failed, found no row, or the row
  // could not be claimed for this burn. A value it hands over for the board
  // is already committed as used. The list holds, per row, the first
  // named column's value and then the second's, so values 0 and 1 belong to
  // the first row; it stays valid until that policy's next read, close or
  // deletion. See PolicySQL.h.
  virtual int read(char *buf, quint64 len) = 0;
  virtual ~IPolicy();
  // Ends this burn's use: ok = true commits (counters advance and reach the
  // disk; the SQL kind commits a claim still open), false commits nothing
  // more (the SQL kind rolls a claim still open back); a counter value or a
  // database row that read() handed out for the board stays used either
  // way. Always gives back the kind's lock.
  // Returns 0, or -1 when a commit could not be written (for the SQL kind:
  // nothing was claimed, or the claim could not be committed): the policy
  // failed, and the burn must not be reported as a success.
  virtual int close(bool ok) = 0;
  // Asked from another thread to abandon the work: an init still waiting
  // for its kind's lock gives up and fails.
  virtual int forceStop();
  // The absolute path of the file this policy burns (for a package entry:
  // the package's absolute path, "|" and the entry), or an empty text for
  // kinds that burn no file. Relative paths are taken from the process's
  // current directory, which need not be the work directory.
  virtual QString source_path() const;
  // The status text of a burn whose close(true) failed: "COMMIT ERR" (a
  // counter was not written back); a kind whose close checks the data it
  // handed out names that failure instead.
  virtual QString closeFailureStatus() const;
  // Asked of every enabled item before the burn's first item starts: true
  // (logged) when this item would refuse the burn whatever comes before it
  // (a device list that holds one value twice, a read-back target that is
  // not written, a MAC counter whose range shares addresses with another
  // counter of the burn that does not stand alike with it), so the burn
  // fails on this item before any item takes a value. False by default.
  virtual bool refusesBurn();
  // Told when the burn fails or is stopped after this policy's close(true)
  // succeeded: a kind whose data stays used although the burn failed says
  // so in the log (the SQL kind names the row). Does nothing by default.
  virtual void burnFailedAfterClose();
  // Told by the burn thread once a byte of the value that read() handed
  // over went to the board (the SQL kind's log tells a row whose value went
  // out from one committed for a burn that ended before any of it did).
  // Does nothing by default.
  virtual void valueSent();

  qint32 seq = -1;     // running number among the enabled policies; -1 when disabled
  qint32 index = -1;   // N of the group "policy%1"
  bool enabled = false;
  QString label;
  qint32 type = -1;    // PolicyType
  quint32 ops = 0;     // PolicyOps value: medium << 16 | sub
  quint64 offset = 0;  // where on the medium the data goes
  QString attribute;   // the kind's setting
  policy_value_callback input_callback = nullptr;
  policy_value_callback scanner_callback = nullptr;
  void *callback_context = nullptr;
  // Set by the core before init; called with callback_context. Null: nobody
  // asks.
  database_work_callback database_work = nullptr;
  // The burn this object serves: the policy scan gives the items of one
  // list one token; an object made otherwise is a burn of its own. A MAC
  // address that one burn took may go out again in the same burn only.
  quint64 burn_token;

  // A token no burn of this process had yet.
  static quint64 new_burn_token();

 protected:
  // `kind_mutex` is the kind's shared lock, or null for a kind without one.
  explicit IPolicy(KindMutex *kind_mutex = nullptr);

  // Takes the kind's lock; false when forceStop came while another board
  // held it (the init then fails).
  bool lockKind() { return m_kind_lock.lock(&m_force_stop); }
  // Whether forceStop came (the burn is being stopped).
  bool forceStopped() const { return m_force_stop.load(); }
  // The flag forceStop sets, for waits that a stop ends.
  const std::atomic<bool> *stopFlag() const { return &m_force_stop; }
  void unlockKind() { m_kind_lock.unlock(); }
  void storeCallbacks(policy_value_callback input, policy_value_callback scanner, void *context);

  // "policy%1" with this policy's index.
  QString group() const;
  // The attribute as the board file holds it now (counters change between
  // the scan and this burn).
  QString freshAttribute(INIArgument *board) const;
  // True when `size` bytes fit in buf of len bytes; otherwise logs.
  bool fits(quint64 size, const char *buf, quint64 len) const;
  // Copies data to the start of buf when it fits in len, with a zero byte
  // after it when `zero_terminated` and there is room; otherwise logs and
  // answers -1.
  int copyOut(const QByteArray &data, char *buf, quint64 len, bool zero_terminated) const;
  // Copies a MAC address as the board receives it: 12 lower-case
  // hexadecimal characters and a zero byte. Logged; 12, or -1 as copyOut.
  int copyMac(quint64 mac, char *buf, quint64 len) const;
  // The counter kinds hand out one value per burn. The value is taken - its
  // counter advanced on disk - before the first of its bytes leaves read(),
  // so a value that may have reached a board is never handed out again:
  // not after a failed write, a stop, or the process being killed. A burn
  // that ends before its value was read leaves the counter as it was, and
  // the next board gets the same value. A crash can only skip a value.
  struct CounterAdvance {
    INIArgument *file;
    QString group;
    QString key;
    QString read;   // what the key held when this burn's value was worked out
    QString value;  // what the key holds once this burn's value is taken
    QStringList handed;  // the texts of what this burn hands out (see takeValue)
    QVector<quint64> macs;  // the MAC addresses among them, as 48-bit values
    // This burn's value was taken already, in the write of another counter
    // of the same file (see CounterPolicy): nothing is written again.
    bool taken = false;
  };
  // The advance that takes this burn's value (the counter kinds).
  virtual CounterAdvance advance() const;
  // Works this burn's value out again from its counter as the file holds it
  // now; 0, or -1 (logged) when it cannot be. The counter kinds.
  virtual int readCounter();
  // Commits advance() once per burn: under the station lock and the
  // counter file's own lock, the key is set to its new text only when it
  // still holds what the value was worked out from. When another writer
  // moved it meanwhile (another station sharing the file through a link
  // took that value), the value is worked out again from the file
  // (readCounter(); its size may not change) and taken. A value this
  // process already handed out from the same counter (advance().handed;
  // another program put the counter back) is not taken again: the counter
  // stays as it is. 0, or -1 (logged) when it could not be written or was
  // refused: the value must then not be handed out. A MAC address among
  // them (advance().macs) that another burn of this process took, from
  // whatever file, is refused likewise (handed_out::claim_macs). A value
  // taken already (advance().taken) is only marked taken. A MAC counter
  // whose address another burn took from a database row (the row's address
  // lies ahead of the counter) steps past it instead (stepPast()), within
  // the same turn, and takes the first value after it that no other burn
  // holds; the one write moves the counter past the skipped addresses.
  int takeValue();
  // The counter kinds of MAC addresses: works this burn's value out again
  // as the value after the one that gives `mac`; false (the value stays)
  // when the counter has none. False by default.
  virtual bool stepPast(quint64 mac);
  // Inside the counter's turn, right before takeValue() writes the counter,
  // and right after the write reached the disk: a kind that keeps what it
  // learnt of the counter's file carries it over its own write. Nothing by
  // default.
  virtual void beforeCounterWrite();
  virtual void afterCounterWrite();
  bool valueTaken() const { return m_value_taken; }
  // Ends the burn's use of the value: the next burn takes its own.
  void forgetValue() { m_value_taken = false; }
  // Logs a configuration or data error of this policy.
  void fail(const QString &reason) const;
  // Opens `path` in `mode` (read-only, or write-only with Append or
  // Truncate, created when missing unless ExistingOnly) into `file`, only
  // when it is a regular file: a FIFO, a device, a socket or a folder is
  // refused before anything could block on it. With `LinkRule::Refuse` no symbolic link below the
  // work directory is followed: a path is refused when any step of it below
  // the work directory is a link (the work directory itself may be one; a
  // link on the way outside it is followed, and where its target leads
  // below the work directory, the steps there are held to the same rule),
  // and when its last step is a link, dangling or not; so a written file is
  // never created or changed where a link points. A file opened for writing
  // is refused when it has more than one hard link (checked on the opened
  // file before Truncate empties it).
  // False with the reason in *error.
  enum class LinkRule { Follow, Refuse };
  static bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error,
                              LinkRule links = LinkRule::Follow);

 private:
  Q_DISABLE_COPY(IPolicy)
  KindLock m_kind_lock;
  std::atomic<bool> m_force_stop{false};
  bool m_value_taken = false;
};

// The list a scan fills (INFO_SCAN_POLICYS). The list's owner deletes the
// objects.
using PolicyList = QList<IPolicy *>;

// The values an SQL policy's read(area, 0) handed over: a copy of the list
// the pointer at the start of `area` points to (empty for a null pointer,
// which a zeroed area holds when nothing was handed over).
inline QList<QByteArray> sql_policy_values(const char *area) {
  const QList<QByteArray> *values = nullptr;
  std::memcpy(&values, area, sizeof values);
  return values != nullptr ? *values : QList<QByteArray>();
}
