#pragma once

class IDevice;
class IDeviceListener;
class IProtocol;

// What the controller builds for boards: its two board listeners and one
// burn thread per arrived board. The process passes the real parts; tests
// pass their own listeners and devices, so the whole command and event flow
// runs without hardware.
class KilnarFactory {
 public:
  virtual ~KilnarFactory() = default;
  // The controller owns the listeners it gets and deletes them.
  virtual IDeviceListener *create_usb_listener() = 0;
  virtual IDeviceListener *create_serial_listener() = 0;
  // A burn thread for the board behind `protocol`, not started yet; the
  // controller owns it. Null when this build has no burn thread.
  virtual IDevice *create_device(IProtocol *protocol) = 0;
};
