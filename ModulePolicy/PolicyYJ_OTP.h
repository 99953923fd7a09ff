#pragma once

#include <QByteArray>
#include <QDate>

#include "CounterPolicy.h"

class INIArgument;

// Builds the 16-byte one-time-programmable record from a serial number, a
// MAC address and the date of the burn. The attribute holds serial "|" MAC
// "|" count; serial + 1, MAC + 1 and count - 1 are written back before the
// board receives the record.
class PolicyYJ_OTP : public CounterPolicy {
 public:
  explicit PolicyYJ_OTP(INIArgument *board);
  quint64 size() override;

  // The record: u32 serial, u32 date as the decimal number YYYYMMDD, the
  // letters 'Y' 'J', the MAC's six octets most significant first.
  static QByteArray build_record(quint32 serial, const QDate &date, quint64 mac);
  static KindMutex &kind_mutex();

 private:
  Counter counter() const override;
  int workOut(const QString &counter_text) override;
  QString next() const override;
  QStringList valueTexts() const override;
  QVector<quint64> macs() const override;
  // The serial number moves with the address: a record skipped for its
  // address skips its serial number too.
  bool stepTo(const QString &counter_text, quint64 mac, Step *step) const override;
  bool macRange(const QString &counter_text, quint64 *first, quint64 *end) const override;
  // Builds the record anew with today's local date.
  int handOut(char *buf, quint64 len) override;

  INIArgument *m_board;
  qint32 m_serial = 0;
  quint64 m_mac = 0;
  quint64 m_count = 0;
};
