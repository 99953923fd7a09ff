/*
 * Produces the one-time-programmable record from a counter attribute holding serial, MAC and
 * count. workOut parses the attribute and checks that records remain and that both the serial and
 * the MAC have successors. next writes all three advanced by one step. stepTo and macRange let the
 * caller jump to, or bound, a given MAC while moving the serial by the same distance. handOut
 * rebuilds the record with the current local date each time it is called.
 */
#include "PolicyYJ_OTP.h"

#include <cstdio>
#include <limits>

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
  // The eight digits YYYYMMDD are read back as one decimal number, which fits in the u32 field.
  const QString day = QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
  QByteArray record;
  BlockWriter w(record);
  w.u32(serial);
  w.u32(day.toUInt());
  w.u8('Y');
  w.u8('J');
  // The octets go out from bit 40 down, so 0x001122334455 is written 00 11 22 33 44 55; 4 + 4 + 2
  // + 6 bytes gives the 16 that size reports.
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

namespace {
QString attribute_text(qint64 serial, quint64 mac, quint64 count) {
  return counter_attribute::Otp{QString::number(serial), policy_text::mac_colon(mac), QString::number(count)}.text();
}

// The record's serial and its MAC address each name a board; the date
// changes from day to day.
QStringList value_texts(qint32 serial, quint64 mac) {
  // The serial is printed as unsigned 32-bit, matching how build_record stores it.
  return {QStringLiteral("serial ") + QString::number(quint32(serial)),
          QStringLiteral("MAC ") + policy_text::mac_colon(mac)};
}
}  // namespace

QString PolicyYJ_OTP::next() const { return attribute_text(qint64(m_serial) + 1, m_mac + 1, m_count - 1); }

QStringList PolicyYJ_OTP::valueTexts() const { return value_texts(m_serial, m_mac); }

QVector<quint64> PolicyYJ_OTP::macs() const { return {m_mac}; }

bool PolicyYJ_OTP::stepTo(const QString &text, quint64 mac, Step *step) const {
  counter_attribute::Otp parts;
  qint32 first_serial = 0;
  quint64 first = 0;
  quint64 count = 0;
  // The MAC must lie in [first, first + count): for example, first 0x10 with count 5 accepts 0x10
  // through 0x14.
  if (!counter_attribute::read(text, &parts, &first_serial, &first) ||
      !counter_attribute::count_left(parts.count, &count) || mac < first || mac - first >= count)
    return false;
  // Within 48 bits, the steps fit a 64-bit serial.
  const qint64 serial = qint64(first_serial) + qint64(mac - first);
  // The serial moves by the same offset as the MAC; a serial past the qint32 maximum, or a serial
  // or MAC without a successor, refuses the step.
  if (serial > std::numeric_limits<qint32>::max() || !counter_attribute::has_next(qint32(serial), mac)) return false;
  // left includes the record at mac itself: at offset 4 of count 5, left is 1 and the next
  // attribute holds 0.
  const quint64 left = count - (mac - first);
  *step = {attribute_text(serial, mac, left), attribute_text(serial + 1, mac + 1, left - 1),
           value_texts(qint32(serial), mac), mac - first};
  return true;
}

bool PolicyYJ_OTP::macRange(const QString &text, quint64 *first, quint64 *end) const {
  counter_attribute::Otp parts;
  qint32 serial = 0;
  if (!counter_attribute::read(text, &parts, &serial, first)) return false;
  quint64 count = 0;  // none left, also for a count the burn refuses
  counter_attribute::count_left(parts.count, &count);
  // Neither the last address nor the last serial number is ever given: they
  // have no successor.
  const quint64 serials = quint64(qint64(std::numeric_limits<qint32>::max()) - serial);
  *end = *first + qMin(qMin(count, serials), policy_text::kMacMax - *first);
  return true;
}

int PolicyYJ_OTP::handOut(char *buf, quint64 len) {
  const QDate today = QDate::currentDate();
  // The date used is printed, and stdout is flushed, before the record is copied out.
  platform::console_printf("timenow:%04d%02d%02d\n", today.year(), today.month(), today.day());
  std::fflush(stdout);
  return copyOut(build_record(quint32(m_serial), today, m_mac), buf, len, false);
}
