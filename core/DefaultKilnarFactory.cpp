/*
 * Supplies no USB or serial listener (null for both) and wraps each given protocol in a new
 * Device.
 */
#include "DefaultKilnarFactory.h"

#include "Device.h"

IDeviceListener *DefaultKilnarFactory::create_usb_listener() { return nullptr; }

IDeviceListener *DefaultKilnarFactory::create_serial_listener() { return nullptr; }

IDevice *DefaultKilnarFactory::create_device(IProtocol *protocol) { return new Device(protocol); }
