#pragma once

#include "ModuleBase.h"

// The "ddr" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleDDR : public ModuleBase {
 public:
  ModuleDDR();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
