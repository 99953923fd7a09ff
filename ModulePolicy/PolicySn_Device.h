#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "CounterPolicy.h"

class INIArgument;

// Burns a whole file named by the attribute, or, with an empty attribute,
// the next serial number of the list in sn_device.cfg: group "device" holds
// the `index` of the next entry and an optional `length` prefix, groups
// "device%1" the entries' `value`. The index is advanced before the board
// receives the entry.
class PolicySn_Device : public CounterPolicy {
 public:
  explicit PolicySn_Device(INIArgument *sn_device_config);
  ~PolicySn_Device() override;
  quint64 size() override;
  bool refusesBurn() override;

  static KindMutex &kind_mutex();

 private:
  // File mode opens the file; list mode refuses a list that holds one
  // value twice and reads the list's next entry.
  int prepare() override;
  Counter counter() const override;
  int workOut(const QString &counter_text) override;
  QString next() const override;
  QStringList valueTexts() const override;
  // File mode: the file's next bytes, up to len; list mode: the entry.
  int handOut(char *buf, quint64 len) override;

  bool fileMode() const { return !attribute.isEmpty(); }

  INIArgument *m_config;
  QFile m_file;
  QString m_entry;
  QByteArray m_bytes;  // list mode: what the board receives
  quint32 m_length = 0;
  quint64 m_index = 0;
};
