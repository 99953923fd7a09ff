/*
 * Implements the USB backend on libusb-0.1 as one process-wide instance. Claims, transfers and
 * closes go straight to the library, and keep_error records the library's error text when they
 * fail. Opening by path looks up the arrival the hotplug source remembered, then rescans the
 * library's buses under a lock. It finds the device by bus and device number, checks its ids and
 * write access, and then opens it. The last error text is shared by all threads behind its own
 * mutex.
 */
#include "LibusbBackend.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QString>

#include <usb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "UsbDevicePath.h"

namespace platform {

LibusbBackend &LibusbBackend::instance() {
  // Built on first use; the constructor is private, so this is the only instance.
  static LibusbBackend backend;
  return backend;
}

void LibusbBackend::set_error(const QByteArray &text) {
  QMutexLocker locker(&m_error_lock);
  m_error = text;
}

int LibusbBackend::keep_error(int result) {
  // Negative results pass through unchanged after the text is stored; 0 and byte counts leave the
  // last error as it was.
  if (result < 0) set_error(QByteArray(::usb_strerror()));
  return result;
}

QByteArray LibusbBackend::strerror() {
  QMutexLocker locker(&m_error_lock);
  return m_error;
}

usb_dev_handle *LibusbBackend::open_by_path(const char *path) {
  if (path == nullptr) {
    set_error(QByteArray("invalid device handle (nil)"));
    return nullptr;
  }
  usb_dev_handle *handle = nullptr;
  // The error text was already set by the call that failed.
  if (usb_os_open_by_dbcc_name(path, &handle) < 0) return nullptr;
  return handle;
}

int LibusbBackend::usb_os_open_by_dbcc_name(const char *path, usb_dev_handle **handle) {
  static std::once_flag init_once;
  // The library is initialised once per process, whichever thread opens first.
  std::call_once(init_once, [] { ::usb_init(); });

  const QString text = QString::fromLatin1(path);
  auto fail = [&](const QString &reason) {
    set_error(QStringLiteral("failed to open %1: %2").arg(text, reason).toLatin1());
    // Every failure of this open returns -2 with a message that names the path.
    return -2;
  };

  UsbArrival arrival;
  if (!UsbArrivals::lookup(text, &arrival)) return fail(QStringLiteral("no arrival seen for this path"));

  // Held until return, through the rescan, the search and the open.
  QMutexLocker locker(&m_open_lock);
  ::usb_find_busses();
  ::usb_find_devices();
  struct usb_device *found = nullptr;
  for (struct usb_bus *bus = ::usb_get_busses(); bus != nullptr && found == nullptr; bus = bus->next) {
    // Bus and device directory names are compared as numbers: bus "001" and device "007" match an
    // arrival of bus 1, device 7.
    if (std::atoi(bus->dirname) != arrival.bus) continue;
    for (struct usb_device *dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (std::atoi(dev->filename) == arrival.device) {
        found = dev;
        break;
      }
    }
  }
  if (found == nullptr) return fail(QString::fromLatin1(std::strerror(ENODEV)));
  // The bus and device number of a removed device can be given to the next
  // one: the ids must still be those of the arrival.
  if (found->descriptor.idVendor != arrival.vendor || found->descriptor.idProduct != arrival.product)
    return fail(QStringLiteral("the device at %1/%2 is no longer %3:%4")
                    .arg(arrival.bus)
                    .arg(arrival.device)
                    .arg(arrival.vendor, 4, 16, QLatin1Char('0'))
                    .arg(arrival.product, 4, 16, QLatin1Char('0')));

  // The library falls back to a read-only open, on which no transfer works;
  // a device this user may not write is refused here with the reason.
  const QString node = QStringLiteral("/dev/bus/usb/%1/%2")
                           .arg(QString::fromLatin1(found->bus->dirname), QString::fromLatin1(found->filename));
  // Only an existing node is checked, and the reason given is the errno that access left.
  if (QFileInfo::exists(node) && ::access(node.toLocal8Bit().constData(), R_OK | W_OK) != 0)
    return fail(QString::fromLocal8Bit(std::strerror(errno)));

  usb_dev_handle *opened = ::usb_open(found);
  if (opened == nullptr) return fail(QString::fromLatin1(::usb_strerror()));
  *handle = opened;
  return 0;
}

int LibusbBackend::claim_interface(usb_dev_handle *handle, int interface) {
  return keep_error(::usb_claim_interface(handle, interface));
}

int LibusbBackend::control_msg(usb_dev_handle *handle, int request_type, int request, int value,
                               int index, char *bytes, int size, int timeout_ms) {
  return keep_error(::usb_control_msg(handle, request_type, request, value, index, bytes, size, timeout_ms));
}

int LibusbBackend::bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                              int timeout_ms) {
  return keep_error(::usb_bulk_write(handle, endpoint, bytes, size, timeout_ms));
}

int LibusbBackend::bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms) {
  return keep_error(::usb_bulk_read(handle, endpoint, bytes, size, timeout_ms));
}

int LibusbBackend::close(usb_dev_handle *handle) { return keep_error(::usb_close(handle)); }

}  // namespace platform
