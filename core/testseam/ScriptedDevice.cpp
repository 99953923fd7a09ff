/*
 * Plays one scripted board's steps on its own thread as burn events. start_burn clears the stop
 * flag and starts run, and stop sets the flag and blocks until run returns. run numbers the steps
 * from 1 and reports through the event manager. It ends with a finish event, and boards marked to
 * leave then ask their listener for removal.
 */
#include "ScriptedDevice.h"


#include "IEventManager.h"
#include "IInteraction.h"
#include "ScriptedListener.h"
#include "ScriptedProtocol.h"

ScriptedDevice::ScriptedDevice(IProtocol *protocol, QObject *parent)
    : QThread(parent),
      m_protocol(protocol),
      m_scripted(dynamic_cast<ScriptedProtocol *>(protocol)),
      m_slot(protocol->slot) {}

ScriptedDevice::~ScriptedDevice() = default;

int ScriptedDevice::start_burn() {
  m_stop = false;
  start(QThread::InheritPriority);
  return 0;
}

bool ScriptedDevice::stop() {
  m_stop = true;
  // Waiting on a 'w' step returns only after the flag set here is seen.
  return wait();
}

bool ScriptedDevice::ask(QChar step, int seq) {
  bool got = false;
  QString value;
  if (step == QLatin1Char('i')) {
    value = interaction_instance->input_policy(m_protocol, &got);
    value = QStringLiteral("input=") + value;
  } else {
    value = interaction_instance->scanner_policy(m_protocol, seq, &got);
    value = QStringLiteral("scanner=") + value;
  }
  // A value that was not given fails the burn at this step: status "INIT ERR", then finish with
  // -1.
  if (!got) {
    event_manager->notify(m_protocol, EVENT_STATUS, seq, QStringLiteral("INIT ERR"));
    event_manager->notify(m_protocol, EVENT_FINISH, seq, -1);
    return false;
  }
  event_manager->notify(m_protocol, EVENT_STATUS, seq, value);
  return true;
}

void ScriptedDevice::run() {
  const QString steps = m_scripted != nullptr ? m_scripted->board().steps : QString();
  bool finished = true;
  for (int i = 0; i < steps.size() && finished; ++i) {
    if (m_stop) return;  // stopped between steps: no report
    const int seq = i + 1;
    const QChar step = steps.at(i);
    if (step == QLatin1Char('i') || step == QLatin1Char('s')) {
      finished = ask(step, seq);
      if (!finished) break;
    } else if (step == QLatin1Char('f')) {
      event_manager->notify(m_protocol, EVENT_FLASH_NAME, -1, QStringLiteral("TEST:FLASH"));
    } else if (step == QLatin1Char('w')) {
      while (!m_stop) QThread::msleep(5);
      event_manager->notify(m_protocol, EVENT_FINISH, seq, -1);
      return;  // a stopped burn ends here; the board stays
    }
  }
  // After a failed ask no success is reported, since ask already sent the failure, but a leaving
  // board is still removed.
  if (finished) event_manager->notify(m_protocol, EVENT_FINISH, 0, 0);
  if (m_scripted != nullptr && m_scripted->board().leave && m_scripted->listener() != nullptr)
    m_scripted->listener()->request_removal(m_slot, m_scripted);
}
