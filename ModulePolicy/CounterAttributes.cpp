#include "CounterAttributes.h"

#include <QStringList>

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

QString Mac::text() const { return mac + kCountSeparator + count; }

bool read(const QString &text, Mac *out, quint64 *value) {
  const QStringList parts = text.split(kCountSeparator);
  quint64 address = 0;
  if (parts.size() != 2 || !policy_text::mac(parts.at(0), &address)) return false;
  *out = {parts.at(0), parts.at(1)};
  if (value != nullptr) *value = address;
  return true;
}

}  // namespace counter_attribute
