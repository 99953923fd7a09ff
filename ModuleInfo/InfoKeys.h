#pragma once

#include <QLatin1String>
#include <QString>

// The names of the board-info settings, spelled once for the module's
// reader, its page's load and its page's change-tracker declarations.
namespace info_keys {

// Group "info" of the board file, owned by this module.
inline constexpr QLatin1String kGroup{"info"};
// info_param_block: the clocks (Hz), the console UART (an entry number of
// the firmware configuration's "uart_gpio") and its baud rate.
inline constexpr QLatin1String kExtal{"extal"};
inline constexpr QLatin1String kCpuFreq{"cpufreq"};
inline constexpr QLatin1String kDdrFreq{"ddrfreq"};
inline constexpr QLatin1String kUartGpio{"uart_gpio"};
inline constexpr QLatin1String kBaudRate{"baud_rate"};
// The CPU-speed entry chosen (it gives cpufreq and ddrfreq).
inline constexpr QLatin1String kFreqLimitIndex{"cpu_and_ddr_freq_limit_index"};
// The finishing steps of a burn; absent reads as on.
inline constexpr QLatin1String kForceReset{"force_reset"};
inline constexpr QLatin1String kPowerOff{"power_off"};
inline constexpr QLatin1String kSyncTime{"sync_time"};
// The burn counters, advanced by the core.
inline constexpr QLatin1String kComplete{"complete"};
inline constexpr QLatin1String kCount{"count"};

// The platform's firmware configuration: the lists the page offers.
inline constexpr QLatin1String kUartGroup{"uart_gpio"};  // "<name>,<uart>,<port>,<func>,<pins>"
inline QString uart_entry_key(int i) { return QStringLiteral("config%1").arg(i); }
inline constexpr QLatin1String kBaudRateGroup{"uart"};
inline QString baud_rate_key(int i) { return QStringLiteral("rate%1").arg(i); }
inline constexpr QLatin1String kExtClkGroup{"extclk"};
inline QString ext_clk_key(int i) { return QStringLiteral("clk%1").arg(i); }
inline constexpr QLatin1String kListCount{"count"};  // entries of the three groups above
inline constexpr QLatin1String kFreqLimitGroup{"freq_limit"};
// "<cpu Hz>,<ddr Hz>", from 0 up to the first absent, at most kFreqLimits.
inline QString freq_limit_key(int i) { return QStringLiteral("cpu_and_ddr_freq_limit%1").arg(i); }
inline constexpr int kFreqLimits = 10;

// The selection file ("configs/platforms.cfg"), which the page edits: the
// series and platform lists, the platform and board open, the burn way.
inline constexpr QLatin1String kPlatformsGroup{"platforms"};
inline constexpr QLatin1String kSeries{"series"};                              // "<series>,<series>,..."
inline constexpr QLatin1String kSeriesCurrent{"current"};                      // the series chosen
inline QString platform_key(int i) { return QStringLiteral("dir%1").arg(i); }  // without series
inline QString series_platform_key(const QString &series, int i) {
  return QStringLiteral("%1series%2").arg(series, QString::number(i));
}
inline constexpr int kPlatforms = 100;
inline constexpr QLatin1String kCurrentGroup{"current"};
inline constexpr QLatin1String kPlatform{"platform"};  // "<position>,<platform>"
inline constexpr QLatin1String kBoard{"board"};
inline constexpr QLatin1String kBurnWay{"burnway"};

}  // namespace info_keys
