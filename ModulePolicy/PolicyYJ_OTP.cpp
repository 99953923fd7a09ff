#include "PolicyYJ_OTP.h"

#include <cstdio>

#include "BlockWriter.h"
#include "CounterAttributes.h"
#include "PolicyText.h"
#include "ConsoleOutput.h"

KindMutex &PolicyYJ_OTP::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyYJ_OTP::PolicyYJ_OTP(INIArgument *board) : CounterPolicy(&kind_mutex()), m_board(board) {}

QByteArray PolicyYJ_OTP::build_record(quint32 serial, const QDate &date, quint64 mac) {
  const QString day = QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
  QByteArray record;
  BlockWriter w(record);
  w.u32(serial);
  w.u32(day.toUInt());
  w.u8('Y');
  w.u8('J');
  for (int shift = 40; shift >= 0; shift -= 8) w.u8(quint8(mac >> shift));
  return record;
}

CounterPolicy::Counter PolicyYJ_OTP::counter() const { return attributeCounter(m_board); }

int PolicyYJ_OTP::workOut(const QString &attr) {
  counter_attribute::Otp parts;
  if (!counter_attribute::read(attr, &parts, &m_serial, &m_mac)) {
    fail(QStringLiteral("attribute \"%1\" is not serial|xx:xx:xx:xx:xx:xx|count").arg(attr));
    return -1;
  }
  if (!counter_attribute::count_left(parts.count, &m_count)) {
    fail(QStringLiteral("no OTP records left (count \"%1\")").arg(parts.count));
    return -1;
  }
  if (!counter_attribute::has_next(m_serial, m_mac)) {
    fail(QStringLiteral("attribute \"%1\": serial or MAC has no successor").arg(attr));
    return -1;
  }
  return 0;
}

quint64 PolicyYJ_OTP::size() { return 16; }

QString PolicyYJ_OTP::next() const {
  return counter_attribute::Otp{QString::number(m_serial + 1), policy_text::mac_colon(m_mac + 1),
                                QString::number(m_count - 1)}
      .text();
}

// The record's serial and its MAC address each name a board; the date
// changes from day to day.
QStringList PolicyYJ_OTP::valueTexts() const {
  return {QStringLiteral("serial ") + QString::number(quint32(m_serial)),
          QStringLiteral("MAC ") + policy_text::mac_colon(m_mac)};
}

QVector<quint64> PolicyYJ_OTP::macs() const { return {m_mac}; }

int PolicyYJ_OTP::handOut(char *buf, quint64 len) {
  const QDate today = QDate::currentDate();
  platform::console_printf("timenow:%04d%02d%02d\n", today.year(), today.month(), today.day());
  std::fflush(stdout);
  return copyOut(build_record(quint32(m_serial), today, m_mac), buf, len, false);
}
