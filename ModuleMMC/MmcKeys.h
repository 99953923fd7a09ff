#pragma once

#include <QLatin1String>

#include "ModuleKeys.h"

// The names of the MMC settings, in one place for the module's reader, its
// page's load and its page's change-tracker declarations. The group's name,
// which is the module's name that others ask for, is spelled in
// ModuleKeys.h.
namespace mmc_keys {

// Group "mmc" of the board file, owned by this module.
using module_keys::mmc::kGroup;
inline constexpr QLatin1String kOpenCard{"open_card"_l1};
// Erase before burning: kEraseAll the whole device, kEraseRanges the ranges
// of erase_list ("<start>,<end>;" each, hexadecimal), anything else nothing.
inline constexpr QLatin1String kForceErase{"force_erase"_l1};
inline constexpr QLatin1String kEraseList{"erase_list"_l1};
inline constexpr int kEraseAll = 1;
inline constexpr int kEraseRanges = 2;
// The enhanced user data area: kEnhancedMax the largest the device allows,
// kEnhancedArea the area of uda_form ("<start_kib>,<length_kib>;").
inline constexpr QLatin1String kUdaEnhArea{"uda_enh_area"_l1};
inline constexpr QLatin1String kUdaForm{"uda_form"_l1};
inline constexpr int kEnhancedMax = 1;
inline constexpr int kEnhancedArea = 2;
// The general purpose partitions of gpp_form
// ("<length_kib>,<type>,<attribute>;" each).
inline constexpr QLatin1String kCreateGppArea{"create_gpp_area"_l1};
inline constexpr QLatin1String kGppForm{"gpp_form"_l1};

}  // namespace mmc_keys
