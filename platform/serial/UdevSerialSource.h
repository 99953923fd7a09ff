#pragma once

#include "SerialPortSource.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace platform {

// Serial ports of the system: those present come from QSerialPortInfo,
// arrivals and removals from a udev monitor on the "tty" subsystem read
// through a socket notifier on the main thread. Names are the kernel's
// ("ttyUSB0"), as QSerialPortInfo gives them.
class UdevSerialSource : public SerialPortSource {
  Q_OBJECT
 public:
  explicit UdevSerialSource(QObject *parent = nullptr);
  ~UdevSerialSource() override;

  QStringList present_ports() override;
  bool start() override;
  void stop() override;

 private:
  void receive();

  struct udev *m_udev = nullptr;
  struct udev_monitor *m_monitor = nullptr;
  QSocketNotifier *m_notifier = nullptr;
};

}  // namespace platform
