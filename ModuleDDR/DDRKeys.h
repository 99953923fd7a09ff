#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the DDR settings, in one place for the module's reader, its
// page's load and its page's change-tracker declarations. The names that
// the burn reads too, and those of other owners, are spelled in
// ModuleKeys.h and named here.
namespace ddr_keys {

// Group "ddr" of the board file, owned by this module.
using module_keys::ddr::kGroup;
using module_keys::ddr::kCurrentType;  // "<type number>,<type name>"
inline constexpr QLatin1String kCurrentDdr{"current_ddr"_l1};  // the chip file's name
inline constexpr QLatin1String kCreatorVersion{"creator_version"_l1};
inline constexpr QLatin1String kBank8{"bank8"_l1};
inline constexpr QLatin1String kDw32{"dw32"_l1};
inline constexpr QLatin1String kCs0{"cs0"_l1};
inline constexpr QLatin1String kCs1{"cs1"_l1};
inline constexpr QLatin1String kAutoSr{"auto_sr"_l1};
inline constexpr QLatin1String kChipOdt{"ddr_chip_odt"_l1};
// The electrical mode-register settings.
inline constexpr QLatin1String kDriverStrength{"driver_strength"_l1};
inline constexpr QLatin1String kPowerDown{"power_down"_l1};
inline constexpr QLatin1String kDllDisable{"dll_disable"_l1};
inline constexpr QLatin1String kDllReset{"dll_reset"_l1};
inline constexpr QLatin1String kDic{"dic"_l1};
inline constexpr QLatin1String kRttNom{"rtt_nom"_l1};
inline constexpr QLatin1String kRttWr{"rtt_wr"_l1};

// creator_version: the chip family. Any other value (absent included) is
// the R3400 family.
inline constexpr int kCreatorKxx = 1;
inline constexpr int kCreatorR5200 = 2;
inline constexpr int kCreatorR5800 = 3;
// bank8: 0 is 4 banks, 1 is 8 banks, and this one the one-bank mode that
// only the KXX family has.
inline constexpr int kBank8OneBank = 2;

// A chip timing file: its group "ddr" holds the timings by name and the
// maker.
inline constexpr QLatin1String kChipGroup{"ddr"_l1};
inline constexpr QLatin1String kChipVendor{"vendor"_l1};

// "ddrs/ddr.cfg": the memory types, "ddr%1" from 0 up to the first absent.
inline constexpr QLatin1String kTypeListGroup{"ddrs"_l1};
inline QString type_list_key(int i) { return QStringLiteral("ddr%1").arg(i); }

// Settings of other owners that the DDR words depend on: the board-info
// module's DDR frequency and the selection file's chip model.
inline constexpr QLatin1String kInfoGroup = module_keys::info::kGroup;
inline constexpr QLatin1String kInfoDdrFreq = module_keys::info::kDdrFreq;
using module_keys::selection::kCurrentGroup;
inline constexpr QLatin1String kCurrentPlatform = module_keys::selection::kPlatform;

}  // namespace ddr_keys
