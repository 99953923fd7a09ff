#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// "text"_l1 is the QLatin1String of a string literal, its length taken from
// the literal itself. QLatin1String's constructor from a bare pointer counts
// with strlen, which not every compiler folds into a constant, so a
// `constexpr QLatin1String k{"text"}` builds with one compiler only; every key
// below is spelled with this suffix instead.
constexpr QLatin1String operator""_l1(const char *text, std::size_t size) noexcept {
  return QLatin1String(text, int(size));
}

// The names that more than one layer reads, spelled once: the modules'
// names (each the name of its group in the board file), the keys and
// defaults that the module manager or the core read on a module's behalf,
// the keys one module reads of another's group, and the selection file
// ("configs/platforms.cfg"), which no module owns. A module's own key
// header re-exports what it uses of these, so the module keeps one place
// for its names.
namespace module_keys {

// Group "info" of the board file.
namespace info {
inline constexpr QLatin1String kGroup{"info"_l1};
// The finishing steps of a burn; absent reads as on.
inline constexpr QLatin1String kForceReset{"force_reset"_l1};
inline constexpr QLatin1String kPowerOff{"power_off"_l1};
inline constexpr QLatin1String kSyncTime{"sync_time"_l1};
// The burn counters, advanced by the core after each burn.
inline constexpr QLatin1String kComplete{"complete"_l1};
inline constexpr QLatin1String kCount{"count"_l1};
// The DDR clock (Hz), which the DDR words depend on.
inline constexpr QLatin1String kDdrFreq{"ddrfreq"_l1};
// The console UART: an entry number of the firmware configuration's
// "uart_gpio" (firmware::kUartGroup), whose pins the GPIO block sets.
inline constexpr QLatin1String kUartGpio{"uart_gpio"_l1};
}  // namespace info

// Group "gpio" of the board file.
namespace gpio {
inline constexpr QLatin1String kGroup{"gpio"_l1};
}  // namespace gpio

// Group "debug" of the board file.
namespace debug {
inline constexpr QLatin1String kGroup{"debug"_l1};
// The second stage's switches.
inline constexpr QLatin1String kLog{"log"_l1};
inline constexpr QLatin1String kTransferDataChk{"transfer_data_chk"_l1};
inline constexpr QLatin1String kReadBackChk{"read_back_chk"_l1};
// Settings of the burn itself.
inline constexpr QLatin1String kStrToHex{"str_to_hex"_l1};
inline constexpr QLatin1String kStage2InitTimeout{"stage2_init_timeout"_l1};
inline constexpr QLatin1String kCpuInfoLength{"cpu_info_length"_l1};
inline constexpr QLatin1String kBootStageSendLength{"boot_stage_send_length"_l1};
inline constexpr QLatin1String kTransferSize{"transfer_size"_l1};
inline constexpr QLatin1String kUartTransferSize{"uart_transfer_size"_l1};
inline constexpr QLatin1String kUartBurnBaudrate{"uart_burn_baudrate"_l1};

// What the burn uses for an absent (or unusable) CPU information length,
// transfer size, UART transfer size and UART baud rate (bytes, bytes,
// bytes, baud).
inline constexpr int kDefaultCpuInfoLength = 8;
inline constexpr int kDefaultTransferSize = 1048576;
inline constexpr int kDefaultUartTransferSize = 4096;
inline constexpr int kDefaultUartBurnBaudrate = 115200;
}  // namespace debug

// Group "efuse" of the board file.
namespace efuse {
inline constexpr QLatin1String kGroup{"efuse"_l1};
// The secure-boot switches.
inline constexpr QLatin1String kSecurityBurnkey{"security_burnkey"_l1};
inline constexpr QLatin1String kSecurityEnable{"security_enable"_l1};
// The chip generation of the key file: above 0 the newer one.
inline constexpr QLatin1String kSecurityVersion{"security_version"_l1};
// The boot ROM address of the efuse state word, hexadecimal; absent, 0 or
// 0xFFFFFFFF is kDefaultEfuseStatusAddress.
inline constexpr QLatin1String kEfuseStatusAddress{"efuse_status_address"_l1};
inline constexpr quint32 kDefaultEfuseStatusAddress = 0xB3540008u;
}  // namespace efuse

// Group "policy" of the board file: the number of burn items.
namespace policy {
inline constexpr QLatin1String kGroup{"policy"_l1};
inline constexpr QLatin1String kPolicyCount{"policy_count"_l1};
// The lists beside the board files (in "configs/" of the work directory)
// that the counter kinds read, needed as soon as there are items.
inline constexpr QLatin1String kSnDeviceFile{"sn_device.cfg"_l1};
inline constexpr QLatin1String kMacDeviceFile{"mac_device.cfg"_l1};
inline constexpr QLatin1String kRulesFile{"rules.cfg"_l1};
}  // namespace policy

// Group "ddr" of the board file.
namespace ddr {
inline constexpr QLatin1String kGroup{"ddr"_l1};
// "<type number>,<type name>"; the number picks the first stage.
inline constexpr QLatin1String kCurrentType{"current_type"_l1};
}  // namespace ddr

// The storage media's groups of the board file.
namespace sfc {
inline constexpr QLatin1String kGroup{"sfc"_l1};
}  // namespace sfc
namespace mmc {
inline constexpr QLatin1String kGroup{"mmc"_l1};
}  // namespace mmc
namespace nand {
inline constexpr QLatin1String kGroup{"nand"_l1};
}  // namespace nand

// The platform's firmware configuration ("firmwares/<platform>/config.cfg"):
// the console UART entries, "config<i>" =
// "<name>,<uart>,<port>,<func>,<pins>", chosen by info::kUartGpio.
namespace firmware {
inline constexpr QLatin1String kUartGroup{"uart_gpio"_l1};
inline QString uart_entry_key(int i) { return QStringLiteral("config%1").arg(i); }
}  // namespace firmware

// The selection file of the work directory.
namespace selection {
inline constexpr QLatin1String kFile{"configs/platforms.cfg"_l1};
// Group "current": the platform ("<position>,<platform>") and board file
// open, the burn way (0 USB, 1 serial), the editor's lock of its tabs
// (1 locked), and the package last imported.
inline constexpr QLatin1String kCurrentGroup{"current"_l1};
inline constexpr QLatin1String kPlatform{"platform"_l1};
inline constexpr QLatin1String kBoard{"board"_l1};
inline constexpr QLatin1String kBurnWay{"burnway"_l1};
inline constexpr QLatin1String kLock{"lock"_l1};
inline constexpr QLatin1String kZipPath{"zip_path"_l1};
// Group "platforms": the series ("<series>,<series>,..."), the series
// chosen, and the platforms per series or, without series, "dir<i>".
inline constexpr QLatin1String kPlatformsGroup{"platforms"_l1};
inline constexpr QLatin1String kSeries{"series"_l1};
inline constexpr QLatin1String kSeriesCurrent{"current"_l1};
inline QString platform_key(int i) { return QStringLiteral("dir%1").arg(i); }
inline QString series_platform_key(const QString &series, int i) {
  return QStringLiteral("%1series%2").arg(series, QString::number(i));
}
inline constexpr int kPlatforms = 100;
// [debug] value: the core's debug messages (0 off).
inline constexpr QLatin1String kDebugGroup{"debug"_l1};
inline constexpr QLatin1String kDebugValue{"value"_l1};
// [usb] count and "id<i>" = "<vendor>,<product>": the boot-mode boards'
// USB ids.
inline constexpr QLatin1String kUsbGroup{"usb"_l1};
inline constexpr QLatin1String kUsbCount{"count"_l1};
inline QString usb_id_key(int i) { return QStringLiteral("id%1").arg(i); }
// [adb]: the ADB board's USB id, whether ADB erases the boot loader
// partition (and looks for ADB boards at all), and the ADB tool to run.
inline constexpr QLatin1String kAdbGroup{"adb"_l1};
inline constexpr QLatin1String kAdbId{"id"_l1};
inline constexpr QLatin1String kEraseUboot{"erase_uboot"_l1};
inline constexpr QLatin1String kAdbTool{"tool"_l1};
// The editor's language ([language] current) and the station's version
// ([version] value).
inline constexpr QLatin1String kLanguageGroup{"language"_l1};
inline constexpr QLatin1String kLanguage{"current"_l1};
inline constexpr QLatin1String kVersionGroup{"version"_l1};
inline constexpr QLatin1String kVersion{"value"_l1};
}  // namespace selection

}  // namespace module_keys
