#pragma once

#include "IPolicy.h"

// Firmware selection: a row of the policy list that produces nothing at burn
// time.
class PolicyEPD : public IPolicy {
 public:
  PolicyEPD() = default;
  int init(policy_value_callback, policy_value_callback, void *) override { return 0; }
  quint64 size() override { return 0; }
  int read(char *, quint64) override { return 0; }
  int close(bool) override { return 0; }
};
