/*
 * Lists the system's serial ports through QSerialPortInfo and reports later tty arrivals and
 * removals from a udev monitor. start creates the udev context, the monitor and a socket notifier
 * on the monitor's descriptor. Each notification runs receive, which reads one device event and
 * emits the matching signal. stop and the destructor release all three, so start can be called
 * again afterwards.
 */
#include "UdevSerialSource.h"

#include <QLoggingCategory>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <libudev.h>

namespace platform {

namespace {
Q_LOGGING_CATEGORY(lcSerialSource, "kilnar.platform.serial")
}

UdevSerialSource::UdevSerialSource(QObject *parent) : SerialPortSource(parent) {}

UdevSerialSource::~UdevSerialSource() { stop(); }

QStringList UdevSerialSource::present_ports() {
  QStringList names;
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) names.append(info.portName());
  return names;
}

bool UdevSerialSource::start() {
  // A start while running keeps the existing monitor.
  if (m_monitor != nullptr) return true;
  m_udev = udev_new();
  if (m_udev != nullptr) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    qCWarning(lcSerialSource, "no udev monitor for serial ports: ports that arrive later are not seen");
    // stop releases whatever part was already made, so a later start begins again from nothing.
    stop();
    return false;
  }
  m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { receive(); });
  return true;
}

void UdevSerialSource::stop() {
  delete m_notifier;
  m_notifier = nullptr;
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  m_monitor = nullptr;
  if (m_udev != nullptr) udev_unref(m_udev);
  m_udev = nullptr;
}

void UdevSerialSource::receive() {
  struct udev_device *device = udev_monitor_receive_device(m_monitor);
  if (device == nullptr) return;
  const QString action = QString::fromLatin1(udev_device_get_action(device));
  const QString name = QString::fromLocal8Bit(udev_device_get_sysname(device));
  // Virtual terminals have no parent device; serial ports do. A removed
  // device has no parent left to ask, and the listener ignores names it
  // never gave a slot.
  const bool port = udev_device_get_devnode(device) != nullptr && udev_device_get_parent(device) != nullptr;
  // The name and the port test are taken before the device is released, so nothing reads it
  // afterwards.
  udev_device_unref(device);
  // An add that is not a port, such as a virtual terminal, emits nothing.
  if (action == QLatin1String("add") && port) {
    qCDebug(lcSerialSource).noquote() << "serial port arrived:" << name;
    emit port_arrived(name);
  } else if (action == QLatin1String("remove")) {
    qCDebug(lcSerialSource).noquote() << "serial port removed:" << name;
    emit port_removed(name);
  }
}

}  // namespace platform
