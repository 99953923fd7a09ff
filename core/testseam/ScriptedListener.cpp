/*
 * Plays the arrival of scripted boards for the controller and removes them on request.
 * start_thread posts arrive_all to the event loop, tagged with a new generation. arrive_all makes
 * a ScriptedProtocol per board under m_table_lock and reports EVENT_DEVICE_ADD. request_removal
 * queues remove, which reports EVENT_DEVICE_DEL and deletes the protocol only while it still holds
 * its slot.
 */
#include "ScriptedListener.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include "CoreLog.h"
#include "IEventManager.h"
#include "ScriptedProtocol.h"

ScriptedListener::ScriptedListener(const QString &kind, const QList<ScriptedBoard> &boards, QObject *parent)
    : QObject(parent), m_kind(kind), m_boards(boards) {}

ScriptedListener::~ScriptedListener() {
  for (ScriptedProtocol *&protocol : m_table) {
    delete protocol;
    protocol = nullptr;
  }
}

int ScriptedListener::start_thread() {
  if (event_manager == nullptr) return -1;
  m_started = true;
  // Each start and stop bumps the generation. After a start (1) and a stop (2) before the loop
  // runs, the queued arrive_all(1) does nothing; after two starts, only the second arrival runs.
  const quint64 generation = ++m_generation;
  qCDebug(lcCore).noquote() << QStringLiteral("scripted %1 listener started with %2 board(s)")
                                   .arg(m_kind)
                                   .arg(m_boards.size());
  QTimer::singleShot(0, this, [this, generation] { arrive_all(generation); });
  return 1;
}

int ScriptedListener::stop_thread() {
  m_started = false;
  ++m_generation;
  return 0;
}

void ScriptedListener::arrive_all(quint64 generation) {
  if (!m_started || generation != m_generation) return;
  for (const ScriptedBoard &board : qAsConst(m_boards)) {
    QMutexLocker locker(&m_table_lock);
    // The replaced protocol is deleted without a removal being reported.
    delete m_table[board.slot];
    auto *protocol = new ScriptedProtocol(board, this);
    protocol->id = m_next_id++;
    protocol->slot = board.slot;
    m_table[board.slot] = protocol;
    event_manager->notify(protocol, EVENT_DEVICE_ADD, 0, 0);
  }
}

void ScriptedListener::request_removal(int slot, const ScriptedProtocol *protocol) {
  QMetaObject::invokeMethod(this, [this, slot, protocol] { remove(slot, protocol); }, Qt::QueuedConnection);
}

void ScriptedListener::remove(int slot, const ScriptedProtocol *protocol) {
  // A stopped listener reports no removal.
  if (!m_started || slot < 0 || slot >= 32) return;
  QMutexLocker locker(&m_table_lock);
  ScriptedProtocol *present = m_table[slot];
  // A request for a protocol that was already replaced or removed fails this pointer comparison
  // and is dropped.
  if (present == nullptr || present != protocol) return;
  // The controller stops and deletes the burn thread before the protocol
  // goes away.
  event_manager->notify(present, EVENT_DEVICE_DEL, 0, slot);
  delete present;
  m_table[slot] = nullptr;
}
