/*
 * Counts serial numbers stored in the board attribute as "prefix;serial;postfix|count", under
 * rules read from the rules configuration. The rule pieces give both a character-class pattern,
 * whose base decides decimal or hexadecimal counting, and a total width past which the counter is
 * used up. workOut parses the attribute, reads the serial under that rule and prepares the Latin-1
 * bytes. next increments the serial in the same base and width and decrements the count, and
 * handOut copies the bytes.
 */
#include "Policy_SN.h"

#include <QStringList>

#include "INIArgument.h"
#include "PolicyKeys.h"
#include "PolicyText.h"

KindMutex &Policy_SN::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

Policy_SN::Policy_SN(INIArgument *board, INIArgument *rules)
    : CounterPolicy(&kind_mutex()), m_board(board), m_rules(rules) {}

namespace {
// The pieces "chars:count" of the keys <key_prefix>0 ... <key_prefix>99 of
// the group "sn" of rules.cfg, up to the first key that reads as a negative
// number (an absent key); a value without ":" is no piece.
QList<QStringList> rule_pieces(INIArgument *rules, const QString &key_prefix) {
  QList<QStringList> pieces;
  if (rules == nullptr) return pieces;
  for (int d = 0; d < policy_keys::kRulePieces; ++d) {
    const QVariant v = rules->value(policy_keys::kRulesGroup, policy_keys::rule_key(key_prefix, d));
    // A key reading below 0 ends the scan, so pieces after a gap are never read.
    if (ini::to_int(v) < 0) break;
    const QStringList parts = ini::to_text(v).split(QLatin1Char(':'));
    // Only parts 0 and 1 are used later, so "0-9:4:x" gives chars "0-9" and count "4".
    if (parts.size() >= 2) pieces.append(parts);
  }
  return pieces;
}
}  // namespace

QString Policy_SN::build_serial_regex(INIArgument *rules, const QString &key_prefix) {
  if (key_prefix.isEmpty()) return QString();
  // Empty rather than null, so a non-empty key prefix with no pieces still yields a non-null
  // pattern.
  QString pattern(QLatin1String(""));
  for (const QStringList &parts : rule_pieces(rules, key_prefix))
    pattern += QStringLiteral("[%1]{%2}").arg(parts.at(0), parts.at(1));
  return pattern;
}

int Policy_SN::serial_rule_width(INIArgument *rules) {
  quint64 width = 0;
  for (const QStringList &parts : rule_pieces(rules, policy_keys::kRuleSerial)) {
    quint64 count = 0;
    // A count that is not plain decimal, or that exceeds 1000, makes the whole width 0; the cap
    // keeps the sum of at most kRulePieces counts small.
    if (!policy_text::dec_u64(parts.at(1), &count) || count > 1000) return 0;
    width += count;
  }
  return int(width);
}

counter_attribute::SerialRule Policy_SN::serial_rule(INIArgument *rules) {
  return {counter_attribute::serial_base(build_serial_regex(rules, policy_keys::kRuleSerial)),
          serial_rule_width(rules)};
}

CounterPolicy::Counter Policy_SN::counter() const { return attributeCounter(m_board); }

int Policy_SN::workOut(const QString &attr) {
  if (m_rules == nullptr) {
    fail(QStringLiteral("rules.cfg is not open"));
    return -1;
  }
  qCDebug(lcPolicy).noquote() << "attribute:" << attr;
  if (!counter_attribute::read(attr, &m_attribute)) {
    fail(QStringLiteral("attribute \"%1\" is not prefix;serial;postfix|count").arg(attr));
    return -1;
  }
  qCDebug(lcPolicy).noquote() << "tmp[0]:" << attr.section(QLatin1Char('|'), 0, 0);
  // The count is checked only after the serial, so a bad serial is reported ahead of an exhausted
  // count.
  const bool left = counter_attribute::count_left(m_attribute.count, &m_count);
  const QString &serial = m_attribute.serial;
  // The stored serial's length fixes the width that next pads to.
  m_width = serial.size();
  m_serial_text = m_attribute.prefix + serial + m_attribute.postfix;
  const counter_attribute::SerialRule rule = serial_rule(m_rules);
  m_base = rule.base;
  switch (counter_attribute::read_serial(m_attribute, rule, &m_serial)) {
    case counter_attribute::SerialReading::Counts:
      break;
    case counter_attribute::SerialReading::NotANumber:
      fail(QStringLiteral("serial \"%1\" is not a base-%2 number").arg(serial, QString::number(m_base)));
      return -1;
    case counter_attribute::SerialReading::UsedUp:
      fail(QStringLiteral("serial numbers used up: \"%1\" is wider than the %2 characters of rules.cfg")
               .arg(serial, QString::number(rule.width)));
      return -1;
    case counter_attribute::SerialReading::Last:
      fail(QStringLiteral("serial \"%1\" has no successor").arg(serial));
      return -1;
    case counter_attribute::SerialReading::NotLatin1:
      fail(QStringLiteral("serial text \"%1\" has characters outside Latin-1").arg(m_serial_text));
      return -1;
  }
  // This line is reached only when read_serial answered Counts.
  m_bytes = m_serial_text.toLatin1();
  qCDebug(lcPolicy).noquote() << "serial:" << m_serial_text;
  if (!left) {
    fail(QStringLiteral("no serial numbers left (count \"%1\")").arg(m_attribute.count));
    return -1;
  }
  return 0;
}

quint64 Policy_SN::size() { return ready() ? quint64(m_bytes.size()) : 0; }

QString Policy_SN::next() const {
  counter_attribute::Serial next = m_attribute;
  // Padding keeps the width: base 16, width 4 and serial "00ff" give "0100"; the letters are
  // lower-case.
  next.serial = QString::number(m_serial + 1, m_base).toLower().rightJustified(m_width, QLatin1Char('0'));
  next.count = QString::number(m_count - 1);
  return next.text();
}

QStringList Policy_SN::valueTexts() const { return {m_serial_text}; }

int Policy_SN::handOut(char *buf, quint64 len) {
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "*****************buf:" << m_serial_text;
  return n;
}
