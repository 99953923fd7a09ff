#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The order of the modules' blocks in the stage-2 configuration
// (ModuleInterface::core_get_stage2_config): the second stage reads the
// blocks one after another in this order. Every configuration module has
// its place here; a module that builds no stage-2 block (its data travels
// in global_info) is listed with has_block false and is not asked.
//
// A module of the registry that has a group in the board file but no place
// here fails the stage-2 configuration: its block must not be left out, nor
// put anywhere the second stage does not expect it.
struct Stage2Place {
  QLatin1String module;
  bool has_block;
};

inline constexpr Stage2Place kStage2Order[] = {
    {module_keys::ddr::kGroup, true},     //
    {module_keys::debug::kGroup, true},   //
    {module_keys::efuse::kGroup, true},   //
    {module_keys::gpio::kGroup, false},   // stage-1 only
    {module_keys::info::kGroup, false},   // stage-1 only
    {module_keys::mmc::kGroup, true},     //
    {module_keys::nand::kGroup, true},    //
    {module_keys::policy::kGroup, true},  // also sent alone, before the flash information
    {module_keys::sfc::kGroup, true},     //
};

// The place of `module` in kStage2Order, or null when it has none.
inline const Stage2Place *stage2_place(const QString &module) {
  for (const Stage2Place &place : kStage2Order)
    if (module == place.module) return &place;
  return nullptr;
}
