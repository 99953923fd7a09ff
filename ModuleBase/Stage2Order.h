#pragma once

#include <QString>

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
  const char *module;
  bool has_block;
};

inline constexpr Stage2Place kStage2Order[] = {
    {"ddr", true},     //
    {"debug", true},   //
    {"efuse", true},   //
    {"gpio", false},   // stage-1 only
    {"info", false},   // stage-1 only
    {"mmc", true},     //
    {"nand", true},    //
    {"policy", true},  // also sent alone, before the flash information
    {"sfc", true},     //
};

// The place of `module` in kStage2Order, or null when it has none.
inline const Stage2Place *stage2_place(const QString &module) {
  for (const Stage2Place &place : kStage2Order)
    if (module == QLatin1String(place.module)) return &place;
  return nullptr;
}
