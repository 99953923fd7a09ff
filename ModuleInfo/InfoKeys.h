#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the board-info settings, in one place for the module's
// reader, its page's load and its page's change-tracker declarations. The
// names that the burn or other modules read too are spelled in
// ModuleKeys.h and named here.
namespace info_keys {

// Group "info" of the board file, owned by this module.
using module_keys::info::kGroup;
// info_param_block: the clocks (Hz), the console UART (an entry number of
// the firmware configuration's "uart_gpio") and its baud rate.
inline constexpr QLatin1String kExtal{"extal"_l1};
inline constexpr QLatin1String kCpuFreq{"cpufreq"_l1};
using module_keys::info::kDdrFreq;
using module_keys::info::kUartGpio;
inline constexpr QLatin1String kBaudRate{"baud_rate"_l1};
// The CPU-speed entry chosen (it gives cpufreq and ddrfreq).
inline constexpr QLatin1String kFreqLimitIndex{"cpu_and_ddr_freq_limit_index"_l1};
// The finishing steps of a burn; absent reads as on.
using module_keys::info::kForceReset;
using module_keys::info::kPowerOff;
using module_keys::info::kSyncTime;
// The burn counters, advanced by the core.
using module_keys::info::kComplete;
using module_keys::info::kCount;

// The platform's firmware configuration: the lists the page offers.
using module_keys::firmware::kUartGroup;  // "<name>,<uart>,<port>,<func>,<pins>"
using module_keys::firmware::uart_entry_key;
inline constexpr QLatin1String kBaudRateGroup{"uart"_l1};
inline QString baud_rate_key(int i) { return QStringLiteral("rate%1").arg(i); }
inline constexpr QLatin1String kExtClkGroup{"extclk"_l1};
inline QString ext_clk_key(int i) { return QStringLiteral("clk%1").arg(i); }
inline constexpr QLatin1String kListCount{"count"_l1};  // entries of the three groups above
inline constexpr QLatin1String kFreqLimitGroup{"freq_limit"_l1};
// "<cpu Hz>,<ddr Hz>", from 0 up to the first absent, at most kFreqLimits.
inline QString freq_limit_key(int i) { return QStringLiteral("cpu_and_ddr_freq_limit%1").arg(i); }
inline constexpr int kFreqLimits = 10;

// The selection file ("configs/platforms.cfg"), which the page edits: the
// series and platform lists, the platform and board open, the burn way.
using module_keys::selection::kPlatformsGroup;
using module_keys::selection::kSeries;         // "<series>,<series>,..."
using module_keys::selection::kSeriesCurrent;  // the series chosen
using module_keys::selection::platform_key;    // without series
using module_keys::selection::series_platform_key;
using module_keys::selection::kPlatforms;
using module_keys::selection::kCurrentGroup;
using module_keys::selection::kPlatform;  // "<position>,<platform>"
using module_keys::selection::kBoard;
using module_keys::selection::kBurnWay;

}  // namespace info_keys
