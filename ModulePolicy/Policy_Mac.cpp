#include "Policy_Mac.h"

#include <QStringList>

#include "INIArgument.h"
#include "PolicyText.h"

KindMutex &Policy_Mac::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

Policy_Mac::Policy_Mac(INIArgument *board) : IPolicy(&kind_mutex()), m_board(board) {}

int Policy_Mac::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  return readCounter();
}

int Policy_Mac::readCounter() {
  m_ready = false;
  if (m_board == nullptr) {
    fail(QStringLiteral("the board file is not open"));
    return -1;
  }
  const QString attr = freshAttribute(m_board);
  m_read = attr;
  const QStringList parts = attr.split(QLatin1Char('|'));
  if (parts.size() != 2 || !policy_text::mac(parts.at(0), &m_mac)) {
    fail(QStringLiteral("attribute \"%1\" is not xx:xx:xx:xx:xx:xx|count").arg(attr));
    return -1;
  }
  if (!policy_text::dec_u64(parts.at(1), &m_count) || m_count == 0) {
    fail(QStringLiteral("no MAC addresses left (count \"%1\")").arg(parts.at(1)));
    return -1;
  }
  // The last address has no successor within 48 bits; the counter would
  // start again at 00:00:00:00:00:00.
  if (m_mac == policy_text::kMacMax) {
    fail(QStringLiteral("MAC %1 has no successor").arg(parts.at(0)));
    return -1;
  }
  m_ready = true;
  return 0;
}

quint64 Policy_Mac::size() { return 12; }

IPolicy::CounterAdvance Policy_Mac::advance() const {
  return {m_board, group(), QStringLiteral("attribute"), m_read,
          policy_text::mac_colon(m_mac + 1) + QLatin1Char('|') + QString::number(m_count - 1)};
}

int Policy_Mac::read(char *buf, quint64 len) {
  if (!m_ready || !fits(12, buf, len) || takeValue() != 0) return -1;
  return copyMac(m_mac, buf, len);
}

int Policy_Mac::close(bool ok) {
  const int result = ok && m_ready ? takeValue() : 0;
  m_ready = false;
  forgetValue();
  unlockKind();
  return result;
}
