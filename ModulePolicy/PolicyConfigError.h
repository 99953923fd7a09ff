#pragma once

#include "IPolicy.h"

// Stands in the burn list for a policy group that cannot be burned as
// configured (a malformed ops or offset, an unknown type, a kind this build
// does not carry). Its init logs the reason and fails, so the burn stops at
// this item instead of skipping it or writing wrong data.
class PolicyConfigError : public IPolicy {
 public:
  explicit PolicyConfigError(const QString &reason) : m_reason(reason) {}
  int init(policy_value_callback, policy_value_callback, void *) override;
  quint64 size() override { return 0; }
  int read(char *, quint64) override { return -1; }
  int close(bool) override { return 0; }
  QString reason() const { return m_reason; }

 private:
  QString m_reason;
};
