#pragma once

#include <QByteArray>
#include <QDate>

#include "IPolicy.h"

class INIArgument;

// Builds the 16-byte one-time-programmable record from a serial number, a
// MAC address and the date of the burn. The attribute holds serial "|" MAC
// "|" count; serial + 1, MAC + 1 and count - 1 are written back before the
// board receives the record.
class PolicyYJ_OTP : public IPolicy {
 public:
  explicit PolicyYJ_OTP(INIArgument *board);
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  // Builds the record anew with today's local date.
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  // The record: u32 serial, u32 date as the decimal number YYYYMMDD, the
  // letters 'Y' 'J', the MAC's six octets most significant first.
  static QByteArray build_record(quint32 serial, const QDate &date, quint64 mac);
  static KindMutex &kind_mutex();

 private:
  CounterAdvance advance() const override;
  int readCounter() override;

  QString m_read;  // the counter as its file held it when the value was worked out

  INIArgument *m_board;
  bool m_ready = false;
  qint32 m_serial = 0;
  quint64 m_mac = 0;
  quint64 m_count = 0;
};
