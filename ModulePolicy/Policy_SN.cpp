#include "Policy_SN.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

#include "INIArgument.h"
#include "PolicyText.h"

KindMutex &Policy_SN::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

Policy_SN::Policy_SN(INIArgument *board, INIArgument *rules)
    : IPolicy(&kind_mutex()), m_board(board), m_rules(rules) {}

namespace {
// The pieces "chars:count" of the keys <key_prefix>0 ... <key_prefix>99 of
// the group "sn", up to the first key that reads as a negative number (an
// absent key); a value without ":" is no piece.
QList<QStringList> rule_pieces(INIArgument *rules, const QString &key_prefix) {
  QList<QStringList> pieces;
  if (rules == nullptr) return pieces;
  for (int d = 0; d < 100; ++d) {
    const QVariant v = rules->value(QStringLiteral("sn"), QStringLiteral("%1%2").arg(key_prefix).arg(d));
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
  for (const QStringList &parts : rule_pieces(rules, QStringLiteral("serial"))) {
    quint64 count = 0;
    if (!policy_text::dec_u64(parts.at(1), &count) || count > 1000) return 0;
    width += count;
  }
  return int(width);
}

int Policy_SN::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  return readCounter();
}

int Policy_SN::readCounter() {
  m_ready = false;
  if (m_board == nullptr || m_rules == nullptr) {
    fail(QStringLiteral("the board file or rules.cfg is not open"));
    return -1;
  }
  const QString attr = freshAttribute(m_board);
  m_read = attr;
  qCDebug(lcPolicy).noquote() << "attribute:" << attr;
  const QStringList tmp = attr.split(QLatin1Char('|'));
  if (tmp.size() != 2) {
    fail(QStringLiteral("attribute \"%1\" is not prefix;serial;postfix|count").arg(attr));
    return -1;
  }
  qCDebug(lcPolicy).noquote() << "tmp[0]:" << tmp.at(0);
  if (!policy_text::dec_u64(tmp.at(1), &m_count)) m_count = 0;
  const QStringList parts = tmp.at(0).split(QLatin1Char(';'));
  if (parts.size() != 3 || parts.at(1).isEmpty()) {
    fail(QStringLiteral("attribute \"%1\" is not prefix;serial;postfix|count").arg(attr));
    return -1;
  }
  m_prefix = parts.at(0);
  m_postfix = parts.at(2);
  const QString serial = parts.at(1);
  m_width = serial.size();
  m_serial_text = m_prefix + serial + m_postfix;
  m_pattern = build_serial_regex(m_rules, QStringLiteral("serial"));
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
    fail(QStringLiteral("no serial numbers left (count \"%1\")").arg(tmp.at(1)));
    return -1;
  }
  m_ready = true;
  return 0;
}

quint64 Policy_SN::size() { return m_ready ? quint64(m_bytes.size()) : 0; }

IPolicy::CounterAdvance Policy_SN::advance() const {
  const QString next = QString::number(m_serial + 1, m_base).toLower().rightJustified(m_width, QLatin1Char('0'));
  return {m_board, group(), QStringLiteral("attribute"), m_read,
          QStringLiteral("%1;%2;%3|%4").arg(m_prefix, next, m_postfix, QString::number(m_count - 1))};
}

int Policy_SN::read(char *buf, quint64 len) {
  if (!m_ready || !fits(quint64(m_bytes.size()), buf, len) || takeValue() != 0) return -1;
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "*****************buf:" << m_serial_text;
  return n;
}

int Policy_SN::close(bool ok) {
  const int result = ok && m_ready ? takeValue() : 0;
  m_ready = false;
  forgetValue();
  unlockKind();
  return result;
}
