#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "IPolicy.h"

class INIArgument;

// Burns a whole file named by the attribute, or, with an empty attribute,
// the next serial number of the list in sn_device.cfg: group "device" holds
// the `index` of the next entry and an optional `length` prefix, groups
// "device%1" the entries' `value`. The index is advanced before the board
// receives the entry.
class PolicySn_Device : public IPolicy {
 public:
  explicit PolicySn_Device(INIArgument *sn_device_config);
  ~PolicySn_Device() override;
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

  bool fileMode() const { return !attribute.isEmpty(); }

  INIArgument *m_config;
  QFile m_file;
  bool m_ready = false;
  QString m_entry;
  QByteArray m_bytes;  // list mode: what the board receives
  quint32 m_length = 0;
  quint64 m_index = 0;
};
