#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include "KindMutex.h"
#include "PolicyOps.h"

class INIArgument;
class QByteArray;

// A value callback of the burning core: asks the operator (typed or scanned
// value) for the board whose burn thread is `context` and blocks until the
// answer comes. `seq` is the policy's running number.
using policy_value_callback = QString (*)(qint32 seq, void *context);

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
  virtual int read(char *buf, quint64 len) = 0;
  virtual ~IPolicy();
  // Ends this burn's use: ok = true commits (counters advance and reach the
  // disk), false commits nothing. Always gives back the kind's lock.
  // Returns 0, or -1 when a commit could not be written: the policy failed.
  virtual int close(bool ok) = 0;
  // Asked from another thread to abandon the work.
  virtual int forceStop();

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

 protected:
  // `kind_mutex` is the kind's shared lock, or null for a kind without one.
  explicit IPolicy(KindMutex *kind_mutex = nullptr);

  void lockKind() { m_kind_lock.lock(); }
  void unlockKind() { m_kind_lock.unlock(); }
  void storeCallbacks(policy_value_callback input, policy_value_callback scanner, void *context);

  // "policy%1" with this policy's index.
  QString group() const;
  // The attribute as the board file holds it now (counters change between
  // the scan and this burn).
  QString freshAttribute(INIArgument *board) const;
  // Copies data to the start of buf when it fits in len, with a zero byte
  // after it when `zero_terminated` and there is room; otherwise logs and
  // answers -1.
  int copyOut(const QByteArray &data, char *buf, quint64 len, bool zero_terminated) const;
  // Writes group/key = value and syncs the file; 0, or -1 (logged) when the
  // file could not be written.
  int commit(INIArgument *file, const QString &group, const QString &key, const QString &value) const;
  // Logs a configuration or data error of this policy.
  void fail(const QString &reason) const;

 private:
  Q_DISABLE_COPY(IPolicy)
  KindLock m_kind_lock;
};

// The list a scan fills (INFO_SCAN_POLICYS). The list's owner deletes the
// objects.
using PolicyList = QList<IPolicy *>;
