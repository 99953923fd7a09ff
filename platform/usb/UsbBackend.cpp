/*
 * Holds the process's USB backend in an atomic pointer. While none is installed, the libusb-0.1
 * singleton serves, and the global open function goes through whichever backend is current.
 */
#include "UsbBackend.h"

#include <atomic>

#include "LibusbBackend.h"

namespace platform {
namespace {
std::atomic<UsbBackend *> g_installed{nullptr};
}

UsbBackend *usb_backend() {
  UsbBackend *installed = g_installed.load();
  return installed != nullptr ? installed : &LibusbBackend::instance();
}

void set_usb_backend(UsbBackend *backend) { g_installed.store(backend); }

}  // namespace platform

usb_dev_handle *usb_open_by_dbcc_name(const char *path) { return platform::usb_backend()->open_by_path(path); }
