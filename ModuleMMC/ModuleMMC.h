#pragma once

#include "ModuleBase.h"

// The "mmc" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleMMC : public ModuleBase {
 public:
  ModuleMMC();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
