#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the efuse settings, in one place for the module's reader, its
// page's load and its page's change-tracker declarations. The names that
// the burn reads too are spelled in ModuleKeys.h and named here.
namespace efuse_keys {

// Group "efuse" of the board file, owned by this module.
using module_keys::efuse::kGroup;
// The efuse supply pin and its level (efuse_param_block). An absent pin is
// no pin (-1).
inline constexpr QLatin1String kEfuseGpio{"efuse_gpio"_l1};
inline constexpr QLatin1String kEfuseEnActive{"efuse_en_active"_l1};
// The level a new pin gets on the page: 0 (active low).
inline constexpr int kDefaultEfuseEnActive = 0;
// The secure-boot switches.
using module_keys::efuse::kSecurityBurnkey;
using module_keys::efuse::kSecurityEnable;
// The efuse segments: "efuse_segment<i>" from 0, "<name>,<from>,<to>", up
// to the first absent one.
inline QString segment_key(int i) { return QStringLiteral("efuse_segment%1").arg(i); }
inline constexpr int kSegments = 20;

}  // namespace efuse_keys
