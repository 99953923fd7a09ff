#pragma once

#include "ModuleBase.h"

// The "debug" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleDebug : public ModuleBase {
 public:
  ModuleDebug();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
