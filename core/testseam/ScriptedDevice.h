#pragma once

#include <QThread>

#include <atomic>

#include "IDevice.h"

class ScriptedProtocol;

// A burn thread for tests: runs its board's script (see ScriptedBoard)
// through the same paths a real burn uses: events to the controller, value
// requests to the front-end link, and the stop flag.
class ScriptedDevice : public QThread, public IDevice {
  Q_OBJECT
 public:
  explicit ScriptedDevice(IProtocol *protocol, QObject *parent = nullptr);
  ~ScriptedDevice() override;

  int get_slot() override { return m_slot; }
  IProtocol *get_protocol() override { return m_protocol; }
  int start_burn() override;
  bool stop() override;
  void request_stop() override { m_stop = true; }
  bool is_running() override { return isRunning(); }

 protected:
  void run() override;

 private:
  bool ask(QChar step, int seq);

  IProtocol *m_protocol;
  ScriptedProtocol *m_scripted;
  int m_slot;
  std::atomic<bool> m_stop{false};
};
