#include "CounterAttributes.h"

#include <QStringList>

#include <limits>

#include "PolicyText.h"

namespace counter_attribute {

namespace {
constexpr QLatin1Char kCountSeparator('|');
constexpr QLatin1Char kSerialSeparator(';');
}  // namespace

QString Serial::text() const {
  return prefix + kSerialSeparator + serial + kSerialSeparator + postfix + kCountSeparator + count;
}

bool read(const QString &text, Serial *out) {
  const QStringList parts = text.split(kCountSeparator);
  if (parts.size() != 2) return false;
  const QStringList pieces = parts.at(0).split(kSerialSeparator);
  if (pieces.size() != 3 || pieces.at(1).isEmpty()) return false;
  *out = {pieces.at(0), pieces.at(1), pieces.at(2), parts.at(1)};
  return true;
}

bool Serial::operator==(const Serial &other) const {
  return prefix == other.prefix && serial == other.serial && postfix == other.postfix && count == other.count;
}

bool Serial::readsBack() const {
  Serial back;
  return read(text(), &back) && back == *this;
}

QString Mac::text() const { return mac + kCountSeparator + count; }

bool read(const QString &text, Mac *out, quint64 *value) {
  const QStringList parts = text.split(kCountSeparator);
  quint64 address = 0;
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

bool has_next(qint32 serial, quint64 mac) {
  return serial != std::numeric_limits<qint32>::max() && mac != policy_text::kMacMax;
}

}  // namespace counter_attribute
