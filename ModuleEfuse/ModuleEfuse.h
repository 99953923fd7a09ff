#pragma once

#include "ModuleBase.h"

// The "efuse" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleEfuse : public ModuleBase {
 public:
  ModuleEfuse();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
