#pragma once

#include "CounterPolicy.h"

class INIArgument;

// Hands out the MAC addresses listed in mac_device.cfg: group "device"
// holds the `index` of the next entry, groups "device%1" the addresses'
// `value`. The board receives 12 lower-case hexadecimal characters;
// the index is advanced before the board receives the address.
class PolicyMac_Device : public CounterPolicy {
 public:
  explicit PolicyMac_Device(INIArgument *mac_device_config);
  quint64 size() override;
  bool refusesBurn() override;

  static KindMutex &kind_mutex();

 private:
  // Refuses a list that names one address twice.
  int prepare() override;
  Counter counter() const override;
  int workOut(const QString &counter_text) override;
  QString next() const override;
  QStringList valueTexts() const override;
  QVector<quint64> macs() const override;
  int handOut(char *buf, quint64 len) override;

  INIArgument *m_config;
  quint64 m_mac = 0;
  quint64 m_index = 0;
};
