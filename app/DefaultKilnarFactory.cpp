#include "DefaultKilnarFactory.h"

#include <cstdio>
#include <cstdlib>

#include "Device.h"
#include "EmulatedHotplugSource.h"
#include "ModuleInterface.h"
#include "SerialDevListener.h"
#include "libusbDevListener.h"

IDeviceListener *DefaultKilnarFactory::create_usb_listener() {
  // KILNAR_EMULATED_USB_BOARDS puts emulated boards behind the USB listener
  // instead of the system's devices.
  QString error;
  EmulatedHotplugSource *emulated = EmulatedHotplugSource::from_environment(
      [] {
        const UsbIdList ids = GMI != nullptr ? GMI->core_get_usb_ids() : UsbIdList();
        return ids.isEmpty() ? QPair<quint32, quint32>(0, 0) : QPair<quint32, quint32>(ids.first().first, ids.first().second);
      },
      &error);
  if (emulated == nullptr && !error.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", EmulatedHotplugSource::kBoardsVariable, qUtf8Printable(error));
    std::exit(2);
  }
  return new libusbDevListener(nullptr, emulated);
}

IDeviceListener *DefaultKilnarFactory::create_serial_listener() { return new SerialDevListener(); }

IDevice *DefaultKilnarFactory::create_device(IProtocol *protocol) { return new Device(protocol); }
