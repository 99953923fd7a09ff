#pragma once

#include <QString>

#include "UsbDevicePath.h"
#include "UsbHotplugSource.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace platform {

// USB device arrivals and removals from the udev monitor (subsystem "usb",
// device type "usb_device"), read on the main thread through a socket
// notifier. Every arrival is remembered (bus, device number, ids) so that the
// device can be opened by its path.
class UdevHotplugSource : public UsbHotplugSource {
  Q_OBJECT
 public:
  explicit UdevHotplugSource(QObject *parent = nullptr);
  ~UdevHotplugSource() override;

  bool start() override;
  void stop() override;

  // The interface path and arrival of a uevent from its PRODUCT
  // ("vid/pid/bcd" in hexadecimal), BUSNUM, DEVNUM and the device's sysname;
  // false when a field is missing or malformed.
  static bool describe(const char *product, const char *busnum, const char *devnum,
                       const char *sysname, QString *path, UsbArrival *arrival);

 private:
  void read_events();

  struct udev *m_udev = nullptr;
  struct udev_monitor *m_monitor = nullptr;
  QSocketNotifier *m_notifier = nullptr;
};

}  // namespace platform
