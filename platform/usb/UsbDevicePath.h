#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Device-interface paths of USB devices, in the shape the listener expects:
//   \\?\usb#vid_%04x&pid_%04x#<port>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// The instance part <port> is the Linux port path (the udev sysname, such as
// "1-2.3"), so a slot that follows the instance part follows the physical
// port.
QString make_usb_interface_path(quint32 vendor, quint32 product, const QString &port);

// The vendor and product id a path names after "vid_" and "pid_" (any case),
// as numbers. False when either is missing or not 1 to 8 hexadecimal digits.
bool usb_path_ids(const QString &path, quint32 *vendor, quint32 *product);

// Where a USB device sat when it arrived: the library finds it by bus and
// device number, and its ids are checked again when it is opened.
struct UsbArrival {
  int bus = -1;
  int device = -1;
  quint32 vendor = 0;
  quint32 product = 0;
};

// The arrivals the hotplug source saw, by interface path, for opening a
// device by its path. Safe to use from any thread.
class UsbArrivals {
 public:
  static void remember(const QString &path, const UsbArrival &arrival);
  static bool lookup(const QString &path, UsbArrival *arrival);
  static void forget(const QString &path);
};

}  // namespace platform
