#pragma once

#include "ModuleBase.h"

// The "policy" configuration module. Its requests are answered once the module
// is built; until then it answers every request as not available.
class ModulePolicy : public ModuleBase {
 public:
  ModulePolicy();
  void init() override {}
  int getInfo(void *out, int type, void *arg) override;
};
