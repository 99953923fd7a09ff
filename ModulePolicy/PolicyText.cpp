/*
 * Implements the strict number and MAC readers declared for policy settings, plus the policy
 * logging category. digits_u64 does the work: dec_u64, dec_i32 and hex strip a sign or "0x" and
 * delegate to it, and mac calls hex once per octet. mac_colon and mac_plain go the other way and
 * print the low 48 bits.
 */
#include "PolicyText.h"

#include <QStringList>

#include <limits>

Q_LOGGING_CATEGORY(lcPolicy, "kilnar.policy")

namespace policy_text {

QString of(const QVariant &value) {
  if (is_absent(value)) return QString();
  const QString text = value.toString();
  // A stored text "-1" is treated the same as an absent key.
  return text == QLatin1String("-1") ? QString() : text;
}

bool is_absent(const QVariant &value) { return value.type() == QVariant::Int && value.toInt() == -1; }

bool digits_u64(const QString &text, int base, quint64 *out) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  quint64 n = 0;
  for (const QChar c : t) {
    int d = -1;
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
      d = u - '0';
    else if (base == 16 && u >= 'a' && u <= 'f')
      d = u - 'a' + 10;
    else if (base == 16 && u >= 'A' && u <= 'F')
      d = u - 'A' + 10;
    if (d < 0 || d >= base) return false;
    // Overflow is checked before multiplying: in base 10 the last step accepts
    // "18446744073709551615" but refuses "18446744073709551616", because n = 1844674407370955161
    // exceeds (max - 6) / 10.
    if (n > (std::numeric_limits<quint64>::max() - quint64(d)) / quint64(base)) return false;
    n = n * quint64(base) + quint64(d);
  }
  *out = n;
  return true;
}

bool dec_u64(const QString &text, quint64 *out) { return digits_u64(text, 10, out); }

bool dec_i32(const QString &text, qint32 *out) {
  QString t = text.trimmed();
  bool negative = false;
  if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
    negative = t.at(0) == QLatin1Char('-');
    t = t.mid(1);
  }
  quint64 n = 0;
  if (!digits_u64(t, 10, &n)) return false;
  // The negative limit is one larger, so "-2147483648" fits; negating through qint64 keeps the
  // arithmetic from overflowing qint32.
  if (negative ? n > 0x80000000ull : n > 0x7FFFFFFFull) return false;
  *out = negative ? qint32(-qint64(n)) : qint32(n);
  return true;
}

bool hex(const QString &text, quint64 max, quint64 *out) {
  QString t = text.trimmed();
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) t = t.mid(2);
  quint64 n = 0;
  if (!digits_u64(t, 16, &n) || n > max) return false;
  *out = n;
  return true;
}

bool mac(const QString &text, quint64 *out) {
  const QStringList octets = text.split(QLatin1Char(':'));
  if (octets.size() != 6) return false;
  quint64 value = 0;
  for (const QString &octet : octets) {
    quint64 n = 0;
    if (!hex(octet, 0xFF, &n)) return false;
    // Each octet pushes the earlier ones up 8 bits, so "00:11:22:33:44:55" gives 0x001122334455;
    // hex also lets an octet carry blanks or "0x".
    value = (value << 8) | n;
  }
  *out = value;
  return true;
}

QString mac_colon(quint64 mac) {
  QStringList octets;
  for (int shift = 40; shift >= 0; shift -= 8)
    octets << QStringLiteral("%1").arg(uint((mac >> shift) & 0xFF), 2, 16, QLatin1Char('0'));
  return octets.join(QLatin1Char(':'));
}

QByteArray mac_plain(quint64 mac) {
  QByteArray text;
  for (int shift = 40; shift >= 0; shift -= 8)
    text += QByteArray::number(uint((mac >> shift) & 0xFF), 16).rightJustified(2, '0');
  return text;
}

}  // namespace policy_text
