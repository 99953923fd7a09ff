#pragma once

#include "IPolicy.h"

// Burns one 32-bit value, the attribute in hexadecimal, as four
// little-endian bytes.
class PolicyRegister : public IPolicy {
 public:
  PolicyRegister() = default;
  // Refuses an attribute that is not a hexadecimal number of 32 bits.
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

 private:
  bool m_ready = false;
  quint32 m_value = 0;
};
