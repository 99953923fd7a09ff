#pragma once

#include <QByteArray>
#include <QMutex>

#include "UsbBackend.h"

namespace platform {

// The USB backend of the real process: libusb-0.1. A device is opened by its
// interface path through the arrival the hotplug source remembered for it
// (bus and device number, vendor and product id).
class LibusbBackend : public UsbBackend {
 public:
  static LibusbBackend &instance();

  usb_dev_handle *open_by_path(const char *path) override;
  int claim_interface(usb_dev_handle *handle, int interface) override;
  int control_msg(usb_dev_handle *handle, int request_type, int request, int value, int index,
                  char *bytes, int size, int timeout_ms) override;
  int bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                 int timeout_ms) override;
  int bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout_ms) override;
  int close(usb_dev_handle *handle) override;
  QByteArray strerror() override;

 private:
  LibusbBackend() = default;
  // The system part of opening by path: 0 and the handle, or a negative
  // error after setting the error text.
  int usb_os_open_by_dbcc_name(const char *path, usb_dev_handle **handle);
  // Keeps the library's error text of a failed call (a negative result).
  int keep_error(int result);
  void set_error(const QByteArray &text);

  QMutex m_error_lock;
  QByteArray m_error;
  QMutex m_open_lock;  // the library's bus list is rebuilt while opening
};

}  // namespace platform
