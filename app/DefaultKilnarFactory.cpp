/*
 * Builds the real process's parts: each listener over the source that BoardSources picks from the
 * environment, and a Device for each protocol.
 */
#include "DefaultKilnarFactory.h"

#include "BoardSources.h"
#include "Device.h"
#include "SerialDevListener.h"
#include "libusbDevListener.h"

IDeviceListener *DefaultKilnarFactory::create_usb_listener() {
  return new libusbDevListener(nullptr, create_usb_hotplug_source());
}

IDeviceListener *DefaultKilnarFactory::create_serial_listener() {
  return new SerialDevListener(create_serial_port_source());
}

IDevice *DefaultKilnarFactory::create_device(IProtocol *protocol) { return new Device(protocol); }
