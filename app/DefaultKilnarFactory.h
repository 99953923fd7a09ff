#pragma once

#include "KilnarFactory.h"

// The parts of the real process: the USB and serial board listeners and the
// burn thread. A part this build does not have yet is null; the controller
// then logs that no listener (or no burn thread) is available.
class DefaultKilnarFactory : public KilnarFactory {
 public:
  IDeviceListener *create_usb_listener() override;
  IDeviceListener *create_serial_listener() override;
  IDevice *create_device(IProtocol *protocol) override;
};
