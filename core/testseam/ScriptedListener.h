#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

#include "IDeviceListener.h"
#include "ScriptedBoard.h"

class ScriptedProtocol;

// A board listener for tests: every start lets the scripted boards arrive,
// in list order, from the main thread's event loop, as a real listener's
// notifications do. Ids count from 0 per listener; a board arriving on a
// slot that still holds a protocol replaces it, as on a real port.
class ScriptedListener : public QObject, public IDeviceListener {
  Q_OBJECT
 public:
  ScriptedListener(const QString &kind, const QList<ScriptedBoard> &boards, QObject *parent = nullptr);
  ~ScriptedListener() override;

  int start_thread() override;
  int stop_thread() override;

  // Reports the removal of the board behind `protocol` (if it is still the
  // slot's board) and deletes its protocol. Safe to call from any thread:
  // the work is queued to the listener's thread.
  void request_removal(int slot, const ScriptedProtocol *protocol);

 private:
  void arrive_all(quint64 generation);
  void remove(int slot, const ScriptedProtocol *protocol);

  QString m_kind;
  QList<ScriptedBoard> m_boards;
  QMutex m_table_lock;
  ScriptedProtocol *m_table[32] = {};
  int m_next_id = 0;
  bool m_started = false;
  quint64 m_generation = 0;
};
