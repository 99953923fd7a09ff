/*
 * Watches udev for USB device additions and removals and turns each into a signal carrying the
 * device's interface path. start opens a monitor on the kept udev context and a socket notifier on
 * its descriptor. read_events drains the queued events, and describe turns each event's properties
 * into a path and an arrival. The arrival stays in UsbArrivals while the device is present, so the
 * device can be opened by its path.
 */
#include "UdevHotplugSource.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStringList>

#include <libudev.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcUsbHotplug, "kilnar.usb.hotplug")

namespace platform {

UdevHotplugSource::UdevHotplugSource(QObject *parent) : UsbHotplugSource(parent) {}

UdevHotplugSource::~UdevHotplugSource() {
  stop();
  // The udev context outlives stop and is reused by the next start; only the destructor releases
  // it.
  if (m_udev != nullptr) udev_unref(m_udev);
}

bool UdevHotplugSource::start() {
  if (m_monitor != nullptr) return true;
  if (m_udev == nullptr) m_udev = udev_new();
  if (m_udev == nullptr) return false;
  // "udev": events after the rules ran, so the device node already has the
  // owner and mode the rules give it.
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor == nullptr) return false;
  if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    // errno is kept across the unref so the caller sees why the filter or receiving failed.
    const int saved = errno;
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    errno = saved;
    return false;
  }
  m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { read_events(); });
  return true;
}

void UdevHotplugSource::stop() {
  delete m_notifier;
  m_notifier = nullptr;
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  m_monitor = nullptr;
}

bool UdevHotplugSource::describe(const char *product, const char *busnum, const char *devnum,
                                 const char *sysname, QString *path, UsbArrival *arrival) {
  if (product == nullptr || busnum == nullptr || devnum == nullptr || sysname == nullptr || *sysname == 0)
    return false;
  const QStringList parts = QString::fromLatin1(product).split(QLatin1Char('/'));
  // PRODUCT needs at least a vendor and a product: "1d6b/2/404" gives vendor 0x1D6B and product
  // 0x2, and the third part is not read.
  if (parts.size() < 2) return false;
  bool ok_vendor = false, ok_product = false, ok_bus = false, ok_dev = false;
  UsbArrival a;
  a.vendor = parts.at(0).toUInt(&ok_vendor, 16);
  a.product = parts.at(1).toUInt(&ok_product, 16);
  // BUSNUM and DEVNUM are decimal, so "003" reads as 3.
  a.bus = QString::fromLatin1(busnum).toInt(&ok_bus, 10);
  a.device = QString::fromLatin1(devnum).toInt(&ok_dev, 10);
  if (!ok_vendor || !ok_product || !ok_bus || !ok_dev || a.vendor > 0xFFFF || a.product > 0xFFFF) return false;
  *path = make_usb_interface_path(a.vendor, a.product, QString::fromLatin1(sysname));
  *arrival = a;
  return true;
}

void UdevHotplugSource::read_events() {
  if (m_monitor == nullptr) return;
  // The notifier fires once per readable socket; read what is there.
  while (struct udev_device *device = udev_monitor_receive_device(m_monitor)) {
    const char *action = udev_device_get_action(device);
    QString path;
    UsbArrival arrival;
    const bool known = action != nullptr &&
                       describe(udev_device_get_property_value(device, "PRODUCT"),
                                udev_device_get_property_value(device, "BUSNUM"),
                                udev_device_get_property_value(device, "DEVNUM"),
                                udev_device_get_sysname(device), &path, &arrival);
    // Events without an action, or with missing or malformed properties, are only logged.
    if (!known) {
      qCDebug(lcUsbHotplug, "ignored uevent %s of %s", action != nullptr ? action : "(none)",
              udev_device_get_syspath(device));
    } else if (std::strcmp(action, "add") == 0) {
      // The arrival is remembered before the signal, so a handler can already open the device by
      // its path.
      UsbArrivals::remember(path, arrival);
      emit arrived(path);
    } else if (std::strcmp(action, "remove") == 0) {
      // The arrival is forgotten only after the signal, so handlers can still find it. Other
      // actions of a known device are passed over.
      emit removed(path);
      UsbArrivals::forget(path);
    }
    udev_device_unref(device);
  }
}

}  // namespace platform
