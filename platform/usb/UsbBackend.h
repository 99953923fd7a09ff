#pragma once

#include <QByteArray>

// The USB library's opaque device handle (libusb-0.1). Emulated backends hand
// out handles of their own behind the same type; only the backend that made a
// handle looks inside it.
struct usb_dev_handle;

namespace platform {

// What the USB boot protocol needs of the USB library, in the library's own
// shapes (usb_claim_interface, usb_control_msg, usb_bulk_write,
// usb_bulk_read, usb_close, usb_strerror), plus opening a device by the
// interface path its arrival carried. Results are those of the library:
// a byte count or 0 for success, a negative errno value for failure.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // The handle of exactly the device behind `path`, or null; the reason of a
  // failure becomes the last error text.
  virtual usb_dev_handle *open_by_path(const char *path) = 0;
  virtual int claim_interface(usb_dev_handle *handle, int interface) = 0;
  virtual int control_msg(usb_dev_handle *handle, int request_type, int request, int value,
                          int index, char *bytes, int size, int timeout_ms) = 0;
  virtual int bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size,
                         int timeout_ms) = 0;
  virtual int bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size,
                        int timeout_ms) = 0;
  // Releases a claimed interface, closes the device and frees the handle.
  virtual int close(usb_dev_handle *handle) = 0;
  // The text of the last failure, as usb_strerror gives it. One text for the
  // whole process, like the library's.
  virtual QByteArray strerror() = 0;
};

// The process's backend: the libusb-0.1 one unless another was installed.
UsbBackend *usb_backend();
// Installs `backend` (not owned) for the protocol objects made from now on;
// null restores the libusb-0.1 backend.
void set_usb_backend(UsbBackend *backend);

}  // namespace platform

// Opens the device behind a device-interface path through the process's
// backend; null when it cannot be opened. Close it with the backend's close.
usb_dev_handle *usb_open_by_dbcc_name(const char *path);
