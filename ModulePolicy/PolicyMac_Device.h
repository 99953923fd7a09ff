#pragma once

#include "IPolicy.h"

class INIArgument;

// Hands out the MAC addresses listed in mac_device.cfg: group "device"
// holds the `index` of the next entry, groups "device%1" the addresses'
// `value`. The board receives 12 lower-case hexadecimal characters;
// the index is advanced before the board receives the address.
class PolicyMac_Device : public IPolicy {
 public:
  explicit PolicyMac_Device(INIArgument *mac_device_config);
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  static KindMutex &kind_mutex();

 private:
  CounterAdvance advance() const override;
  int readCounter() override;

  QString m_read;  // the counter as its file held it when the value was worked out

  INIArgument *m_config;
  bool m_ready = false;
  quint64 m_mac = 0;
  quint64 m_index = 0;
};
