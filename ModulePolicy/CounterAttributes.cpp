/*
 * Reads and writes the attribute texts of the three counting kinds. Each struct's text() joins its
 * pieces with ";" and "|" without escaping, and the matching read() splits them back, checking
 * piece counts and, through policy_text, the numbers. For serials, read_serial() runs the burn's
 * checks in a fixed order and returns the first that fails. has_next() tells whether a value
 * written back plus one still has a successor.
 */
#include "CounterAttributes.h"

#include <QStringList>

#include <limits>

#include "PolicyText.h"

namespace counter_attribute {

namespace {
constexpr QLatin1Char kCountSeparator('|');
constexpr QLatin1Char kSerialSeparator(';');
}  // namespace

bool count_left(const QString &count, quint64 *value) {
  quint64 number = 0;
  // "0" and unreadable text both mean that no values are left, and *value is then 0.
  const bool left = policy_text::dec_u64(count, &number) && number > 0;
  if (value != nullptr) *value = left ? number : 0;
  return left;
}

// 18446744073709551615, the largest count, has 20 digits.
QString count_pattern() { return QStringLiteral("[0-9]{1,20}"); }

QString Serial::text() const {
  return prefix + kSerialSeparator + serial + kSerialSeparator + postfix + kCountSeparator + count;
}

bool read(const QString &text, Serial *out) {
  // Empty pieces are kept, so "a;1;b|" reads with an empty count, while "a;1;b|2|3" fails.
  const QStringList parts = text.split(kCountSeparator);
  if (parts.size() != 2) return false;
  const QStringList pieces = parts.at(0).split(kSerialSeparator);
  // Example: "SN;0042;X|10" gives prefix "SN", serial "0042", postfix "X" and count "10".
  if (pieces.size() != 3 || pieces.at(1).isEmpty()) return false;
  *out = {pieces.at(0), pieces.at(1), pieces.at(2), parts.at(1)};
  return true;
}

int serial_base(const QString &pattern) {
  // One letter anywhere decides: "[0-9A-F]{4}" gives 16 and "[0-9]{4}" gives 10.
  for (const QChar c : pattern)
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))
      return 16;
  return 10;
}

bool serial_value(const QString &serial, const SerialRule &rule, quint64 *value) {
  quint64 number = 0;
  if (!policy_text::digits_u64(serial, rule.base, &number)) return false;
  if (value != nullptr) *value = number;
  return true;
}

SerialReading read_serial(const Serial &pieces, const SerialRule &rule, quint64 *value) {
  quint64 number = 0;
  // A serial that does not read in its base would restart the counter at 0.
  if (!serial_value(pieces.serial, rule, &number)) return SerialReading::NotANumber;
  // The value is handed out before the remaining checks, so callers also see it for UsedUp, Last
  // and NotLatin1.
  if (value != nullptr) *value = number;
  // The rules say how many characters a serial has; a number that outgrew
  // them is past the last serial, not a longer one.
  if (rule.width > 0 && pieces.serial.size() > rule.width) return SerialReading::UsedUp;
  if (number == std::numeric_limits<quint64>::max()) return SerialReading::Last;
  const QString joined = pieces.prefix + pieces.serial + pieces.postfix;
  // toLatin1() turns characters outside Latin-1 into '?', so a changed round trip means the text
  // holds such a character.
  if (QString::fromLatin1(joined.toLatin1()) != joined) return SerialReading::NotLatin1;
  return SerialReading::Counts;
}

bool Serial::operator==(const Serial &other) const {
  return prefix == other.prefix && serial == other.serial && postfix == other.postfix && count == other.count;
}

bool Serial::readsBack() const {
  Serial back;
  // A serial of "a;b" makes text() hold three ";", so read() fails and the answer is false.
  return read(text(), &back) && back == *this;
}

QString Mac::text() const { return mac + kCountSeparator + count; }

bool read(const QString &text, Mac *out, quint64 *value) {
  const QStringList parts = text.split(kCountSeparator);
  quint64 address = 0;
  // The count is not checked here; count_left() judges it.
  if (parts.size() != 2 || !policy_text::mac(parts.at(0), &address)) return false;
  *out = {parts.at(0), parts.at(1)};
  if (value != nullptr) *value = address;
  return true;
}

QString Otp::text() const { return serial + kCountSeparator + mac + kCountSeparator + count; }

bool read(const QString &text, Otp *out, qint32 *serial, quint64 *mac) {
  const QStringList parts = text.split(kCountSeparator);
  qint32 number = 0;
  quint64 address = 0;
  if (parts.size() != 3 || !policy_text::dec_i32(parts.at(0), &number) || !policy_text::mac(parts.at(1), &address))
    return false;
  *out = {parts.at(0), parts.at(1), parts.at(2)};
  if (serial != nullptr) *serial = number;
  if (mac != nullptr) *mac = address;
  return true;
}

bool has_next(quint64 mac) { return mac != policy_text::kMacMax; }

bool has_next(qint32 serial, quint64 mac) { return serial != std::numeric_limits<qint32>::max() && has_next(mac); }

}  // namespace counter_attribute
