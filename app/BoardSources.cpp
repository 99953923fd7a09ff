/*
 * Chooses where each board listener gets its boards: emulated boards when the environment
 * configures them, otherwise the system's devices through udev. A board list that is set but
 * malformed is reported with the variable's name and ends the process with code 2.
 */
#include "BoardSources.h"

#include <cstdio>
#include <cstdlib>

#include "EmulatedHotplugSource.h"
#include "EmulatedSerialSource.h"
#include "FatalReporter.h"
#include "ModuleInterface.h"
#include "UdevHotplugSource.h"
#include "UdevSerialSource.h"

platform::UsbHotplugSource *create_usb_hotplug_source() {
  // An emulated board whose entry names no ids takes the first configured
  // pair, read when it arrives.
  QString error;
  EmulatedHotplugSource *emulated = EmulatedHotplugSource::from_environment(
      [] {
        // Without a GMI or any configured ids, the pair is (0, 0).
        const UsbIdList ids = GMI != nullptr ? GMI->core_get_usb_ids() : UsbIdList();
        return ids.isEmpty() ? QPair<quint32, quint32>(0, 0) : QPair<quint32, quint32>(ids.first().first, ids.first().second);
      },
      &error);
  if (emulated != nullptr) return emulated;
  // A null source with an empty error means no emulated boards were asked for; a non-empty error
  // means the list could not be read.
  if (!error.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", EmulatedHotplugSource::kBoardsVariable, qUtf8Printable(error));
    std::exit(2);
  }
  return new platform::UdevHotplugSource;
}

std::unique_ptr<platform::SerialPortSource> create_serial_port_source() {
  QString error;
  std::unique_ptr<platform::SerialPortSource> emulated = platform::EmulatedSerialSource::from_environment(&error);
  if (emulated) return emulated;
  if (!error.isEmpty()) {
    platform::fatal(QStringLiteral("Emulated UART boards"),
                    QStringLiteral("%1: %2").arg(QLatin1String(platform::EmulatedSerialSource::kBoardsVariable), error), 2);
    return nullptr;
  }
  return std::make_unique<platform::UdevSerialSource>();
}
