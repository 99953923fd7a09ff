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

QString Policy_SN::build_serial_regex(INIArgument *rules, const QString &key_prefix) {
  if (key_prefix.isEmpty()) return QString();
  QString pattern(QLatin1String(""));
  if (rules == nullptr) return pattern;
  for (int d = 0; d < 100; ++d) {
    const QVariant v = rules->value(QStringLiteral("sn"), QStringLiteral("%1%2").arg(key_prefix).arg(d));
    if (ini::to_int(v) < 0) break;
    const QStringList parts = ini::to_text(v).split(QLatin1Char(':'));
    if (parts.size() >= 2) pattern += QStringLiteral("[%1]{%2}").arg(parts.at(0), parts.at(1));
  }
  return pattern;
}

int Policy_SN::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  m_ready = false;
  if (m_board == nullptr || m_rules == nullptr) {
    fail(QStringLiteral("the board file or rules.cfg is not open"));
    return -1;
  }
  const QString attr = freshAttribute(m_board);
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
    fail(QStringLiteral("serial \"%1\" is not a base-%2 number").arg(serial).arg(m_base));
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

int Policy_SN::read(char *buf, quint64 len) {
  if (!m_ready) return -1;
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "*****************buf:" << m_serial_text;
  return n;
}

int Policy_SN::close(bool ok) {
  int result = 0;
  if (ok && m_ready) {
    const QString next =
        QString::number(m_serial + 1, m_base).toLower().rightJustified(m_width, QLatin1Char('0'));
    const QString value =
        QStringLiteral("%1;%2;%3|%4").arg(m_prefix, next, m_postfix, QString::number(m_count - 1));
    result = commit(m_board, group(), QStringLiteral("attribute"), value);
  }
  m_ready = false;
  unlockKind();
  return result;
}
