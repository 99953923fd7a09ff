#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the GPIO settings, in one place for the module's reader, its
// page's load and its page's change-tracker declarations. The names of
// other owners it reads are spelled in ModuleKeys.h and named here.
namespace gpio_keys {

// Group "gpio": in the board file, owned by this module, the choice of
// configuration per device; in the platform's firmware configuration the
// devices' pin settings, the port list and the pin functions.
using module_keys::gpio::kGroup;
// Board file: one item per device, each ended by ",": the configuration
// chosen, or -1 for a device that is not used.
inline constexpr QLatin1String kConfig{"config"_l1};
// Firmware configuration: entry k of configuration c of device d,
// "<device>,<configuration>,<port>,<func>,<pins>".
inline QString device_entry_key(int d, int c, int k) {
  return QStringLiteral("dev%1_config%2_%3").arg(d).arg(c).arg(k);
}
// The ports ("<name>,<name>,..."), and the pin functions "func<i>",
// "<code>,<name>", from 0 up to the first absent.
inline constexpr QLatin1String kPorts{"ports"_l1};
inline QString function_key(int i) { return QStringLiteral("func%1").arg(i); }
inline constexpr int kFunctions = 20;

// The console UART's pins: the firmware configuration's entry "config<i>"
// of group "uart_gpio", chosen by the board-info module's key uart_gpio.
using module_keys::firmware::kUartGroup;
using module_keys::firmware::uart_entry_key;
inline constexpr QLatin1String kInfoGroup = module_keys::info::kGroup;
inline constexpr QLatin1String kInfoUartGpio = module_keys::info::kUartGpio;

}  // namespace gpio_keys
