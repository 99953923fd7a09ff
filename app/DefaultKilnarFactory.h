#pragma once

#include "KilnarFactory.h"

// The parts of the real process: the USB and serial board listeners, over
// the sources the environment chooses (BoardSources.h), and the burn thread.
class DefaultKilnarFactory : public KilnarFactory {
 public:
  IDeviceListener *create_usb_listener() override;
  IDeviceListener *create_serial_listener() override;
  IDevice *create_device(IProtocol *protocol) override;
};
