#pragma once

#include <memory>

namespace platform {
class SerialPortSource;
class UsbHotplugSource;
}  // namespace platform

// Where the process's boards come from. The one place that chooses between
// the system's devices and emulated boards, from the environment:
//   KILNAR_EMULATED_USB_BOARDS   emulated USB boards (with
//                                KILNAR_EMULATED_USB_RECORD, where they
//                                record what they receive, and
//                                KILNAR_EMULATED_USB_UNPLUG, a file whose
//                                board numbers unplug those boards)
//   KILNAR_EMULATED_UART_BOARDS  emulated serial boards
//   KILNAR_SERIAL_PORTS          watch exactly these serial port paths
// Without them the listeners watch the system's devices through udev. A
// malformed board list ends the process with exit code 2 and a message
// naming the variable.

// The USB listener's hotplug source; the caller owns it.
platform::UsbHotplugSource *create_usb_hotplug_source();

// The serial listener's port source.
std::unique_ptr<platform::SerialPortSource> create_serial_port_source();
