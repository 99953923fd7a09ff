#pragma once

#include <QLatin1String>

#include "ModuleKeys.h"

// The names and defaults of the debug settings, in one place for the
// module's reader, its page's load and its page's change-tracker
// declarations. The burn reads some of them itself (the module manager, the
// serial protocol), so they are spelled in ModuleKeys.h and named here.
namespace debug_keys {

// Group "debug" of the board file, owned by this module.
using module_keys::debug::kGroup;
// The second stage's switches (debug_param_block); absent reads -1, which
// the firmware takes as on.
using module_keys::debug::kLog;
using module_keys::debug::kReadBackChk;
using module_keys::debug::kTransferDataChk;
// Settings of the burn itself.
using module_keys::debug::kStage2InitTimeout;
using module_keys::debug::kTransferSize;
using module_keys::debug::kUartBurnBaudrate;
using module_keys::debug::kUartTransferSize;

// What the burn uses for an absent transfer size, UART transfer size and
// UART baud rate (bytes, bytes, baud).
using module_keys::debug::kDefaultTransferSize;
using module_keys::debug::kDefaultUartBurnBaudrate;
using module_keys::debug::kDefaultUartTransferSize;

// Group "adb" of the selection file ("configs/platforms.cfg"): the ADB erase
// switch that the debug page shows.
using module_keys::selection::kAdbGroup;
using module_keys::selection::kEraseUboot;

}  // namespace debug_keys
