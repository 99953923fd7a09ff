#include "Policy_SN.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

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
    if (ini::to_int(v) < 0) break;
    const QStringList parts = ini::to_text(v).split(QLatin1Char(':'));
    if (parts.size() >= 2) pieces.append(parts);
  }
  return pieces;
}
}  // namespace

QString Policy_SN::build_serial_regex(INIArgument *rules, const QString &key_prefix) {
  if (key_prefix.isEmpty()) return QString();
  QString pattern(QLatin1String(""));
  for (const QStringList &parts : rule_pieces(rules, key_prefix))
    pattern += QStringLiteral("[%1]{%2}").arg(parts.at(0), parts.at(1));
  return pattern;
}

int Policy_SN::serial_rule_width(INIArgument *rules) {
  quint64 width = 0;
  for (const QStringList &parts : rule_pieces(rules, policy_keys::kRuleSerial)) {
    quint64 count = 0;
    if (!policy_text::dec_u64(parts.at(1), &count) || count > 1000) return 0;
    width += count;
  }
  return int(width);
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
  if (!policy_text::dec_u64(m_attribute.count, &m_count)) m_count = 0;
  const QString &serial = m_attribute.serial;
  m_width = serial.size();
  m_serial_text = m_attribute.prefix + serial + m_attribute.postfix;
  m_pattern = build_serial_regex(m_rules, policy_keys::kRuleSerial);
  m_base = m_pattern.contains(QRegularExpression(QStringLiteral("[a-fA-F]"))) ? 16 : 10;
  // A serial that does not read in its base would restart the counter at 0;
  // the last 64-bit value has no successor.
  if (!policy_text::digits_u64(serial, m_base, &m_serial)) {
    fail(QStringLiteral("serial \"%1\" is not a base-%2 number").arg(serial, QString::number(m_base)));
    return -1;
  }
  // The rules say how many characters a serial has; a number that outgrew
  // them is past the last serial, not a longer one.
  const int rule_width = serial_rule_width(m_rules);
  if (rule_width > 0 && serial.size() > rule_width) {
    fail(QStringLiteral("serial numbers used up: \"%1\" is wider than the %2 characters of rules.cfg")
             .arg(serial, QString::number(rule_width)));
    return -1;
  }
  if (m_serial == std::numeric_limits<quint64>::max()) {
    fail(QStringLiteral("serial \"%1\" has no successor").arg(serial));
    return -1;
  }
  m_bytes = m_serial_text.toLatin1();
  if (QString::fromLatin1(m_bytes) != m_serial_text) {
    fail(QStringLiteral("serial text \"%1\" has characters outside Latin-1").arg(m_serial_text));
    return -1;
  }
  qCDebug(lcPolicy).noquote() << "serial:" << m_serial_text;
  if (m_count == 0) {
    fail(QStringLiteral("no serial numbers left (count \"%1\")").arg(m_attribute.count));
    return -1;
  }
  return 0;
}

quint64 Policy_SN::size() { return ready() ? quint64(m_bytes.size()) : 0; }

QString Policy_SN::next() const {
  counter_attribute::Serial next = m_attribute;
  next.serial = QString::number(m_serial + 1, m_base).toLower().rightJustified(m_width, QLatin1Char('0'));
  next.count = QString::number(m_count - 1);
  return next.text();
}

int Policy_SN::handOut(char *buf, quint64 len) {
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "*****************buf:" << m_serial_text;
  return n;
}
