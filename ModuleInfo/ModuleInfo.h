#pragma once

#include "ModuleBase.h"

// The "info" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModuleInfo : public ModuleBase {
 public:
  ModuleInfo();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
