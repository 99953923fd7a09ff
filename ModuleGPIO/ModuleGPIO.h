#pragma once

#include "ModuleBase.h"

// The "gpio" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleGPIO : public ModuleBase {
 public:
  ModuleGPIO();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
