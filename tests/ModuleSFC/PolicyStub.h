#pragma once

#include <functional>

#include "ModuleBase.h"
#include "policy_param_info.h"

// Stands in for the policy module: registered as "policy", it hands out a
// media-use record that the test sets and counts its reloads.
class PolicyStub : public ModuleBase {
 public:
  PolicyStub() : ModuleBase(QStringLiteral("policy")) {}
  void init() override {}
  void reload() override {
    ++reloads;
    if (on_reload) on_reload();
  }
  int getInfo(void *out, int type, void *arg) override {
    Q_UNUSED(arg)
    if (type != INFO_POLICY_PARAM) return unknownRequest(type);
    *static_cast<void **>(out) = &record;
    return int(sizeof record);
  }

  policy_param_info record{};
  int reloads = 0;
  std::function<void()> on_reload;  // run by each reload
};

PolicyStub &policy_stub();
