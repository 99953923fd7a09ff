#pragma once

#include "ModuleBase.h"

// The "sfc" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleSFC : public ModuleBase {
 public:
  ModuleSFC();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
