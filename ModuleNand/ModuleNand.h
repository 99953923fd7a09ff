#pragma once

#include "ModuleBase.h"

// The "nand" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleNand : public ModuleBase {
 public:
  ModuleNand();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
