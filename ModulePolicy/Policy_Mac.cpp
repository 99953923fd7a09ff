/*
 * Counts MAC addresses kept in a "MAC|count" counter attribute. workOut parses and checks the
 * attribute, handOut copies the address to the board, and next gives the attribute that follows.
 * stepTo and macRange let the caller jump to, or bound, a particular address within what the count
 * allows.
 */
#include "Policy_Mac.h"

#include "CounterAttributes.h"
#include "PolicyText.h"

KindMutex &Policy_Mac::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

Policy_Mac::Policy_Mac(INIArgument *board) : CounterPolicy(&kind_mutex()), m_board(board) {}

CounterPolicy::Counter Policy_Mac::counter() const { return attributeCounter(m_board); }

int Policy_Mac::workOut(const QString &attr) {
  counter_attribute::Mac parts;
  if (!counter_attribute::read(attr, &parts, &m_mac)) {
    fail(QStringLiteral("attribute \"%1\" is not xx:xx:xx:xx:xx:xx|count").arg(attr));
    return -1;
  }
  if (!counter_attribute::count_left(parts.count, &m_count)) {
    fail(QStringLiteral("no MAC addresses left (count \"%1\")").arg(parts.count));
    return -1;
  }
  // The last address has no successor within 48 bits; the counter would
  // start again at 00:00:00:00:00:00.
  if (!counter_attribute::has_next(m_mac)) {
    fail(QStringLiteral("MAC %1 has no successor").arg(parts.mac));
    return -1;
  }
  return 0;
}

quint64 Policy_Mac::size() { return 12; }

namespace {
QString attribute_text(quint64 mac, quint64 count) {
  return counter_attribute::Mac{policy_text::mac_colon(mac), QString::number(count)}.text();
}
}  // namespace

// For example, "00:11:22:33:44:ff|3" is followed by "00:11:22:33:45:00|2".
QString Policy_Mac::next() const { return attribute_text(m_mac + 1, m_count - 1); }

QStringList Policy_Mac::valueTexts() const { return {policy_text::mac_colon(m_mac)}; }

QVector<quint64> Policy_Mac::macs() const { return {m_mac}; }

bool Policy_Mac::stepTo(const QString &text, quint64 mac, Step *step) const {
  counter_attribute::Mac parts;
  quint64 first = 0;
  quint64 count = 0;
  if (!counter_attribute::read(text, &parts, &first) || !counter_attribute::count_left(parts.count, &count) ||
      mac < first || mac - first >= count || !counter_attribute::has_next(mac))
    return false;
  const quint64 left = count - (mac - first);
  *step = {attribute_text(mac, left), attribute_text(mac + 1, left - 1), {policy_text::mac_colon(mac)}, mac - first};
  return true;
}

bool Policy_Mac::macRange(const QString &text, quint64 *first, quint64 *end) const {
  counter_attribute::Mac parts;
  if (!counter_attribute::read(text, &parts, first)) return false;
  quint64 count = 0;  // none left, also for a count the burn refuses
  counter_attribute::count_left(parts.count, &count);
  // The last address is never given: it has no successor.
  *end = *first + qMin(count, policy_text::kMacMax - *first);
  return true;
}

int Policy_Mac::handOut(char *buf, quint64 len) { return copyMac(m_mac, buf, len); }
