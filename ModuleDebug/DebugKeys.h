#pragma once

#include <QLatin1String>

// The names and defaults of the debug settings, spelled once for the
// module's reader, its page's load and its page's change-tracker
// declarations.
namespace debug_keys {

// Group "debug" of the board file, owned by this module.
inline constexpr QLatin1String kGroup{"debug"};
// The second stage's switches (debug_param_block); absent reads -1, which
// the firmware takes as on.
inline constexpr QLatin1String kLog{"log"};
inline constexpr QLatin1String kTransferDataChk{"transfer_data_chk"};
inline constexpr QLatin1String kReadBackChk{"read_back_chk"};
// Settings of the burn itself.
inline constexpr QLatin1String kStage2InitTimeout{"stage2_init_timeout"};
inline constexpr QLatin1String kTransferSize{"transfer_size"};
inline constexpr QLatin1String kUartTransferSize{"uart_transfer_size"};
inline constexpr QLatin1String kUartBurnBaudrate{"uart_burn_baudrate"};

// What the burn uses for an absent transfer size, UART transfer size and
// UART baud rate (bytes, bytes, baud).
inline constexpr int kDefaultTransferSize = 1048576;
inline constexpr int kDefaultUartTransferSize = 4096;
inline constexpr int kDefaultUartBurnBaudrate = 115200;

// Group "adb" of the selection file ("configs/platforms.cfg"): the ADB erase
// switch that the debug page shows.
inline constexpr QLatin1String kAdbGroup{"adb"};
inline constexpr QLatin1String kEraseUboot{"erase_uboot"};

}  // namespace debug_keys
