#include "PolicyMac_Device.h"

#include <climits>

#include "INIArgument.h"
#include "PolicyText.h"

KindMutex &PolicyMac_Device::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyMac_Device::PolicyMac_Device(INIArgument *mac_device_config)
    : IPolicy(&kind_mutex()), m_config(mac_device_config) {}

int PolicyMac_Device::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  return readCounter();
}

int PolicyMac_Device::readCounter() {
  m_ready = false;
  if (m_config == nullptr) {
    fail(QStringLiteral("mac_device.cfg is not open"));
    return -1;
  }
  const QString index_text = policy_text::of(m_config->value(QStringLiteral("device"), QStringLiteral("index")));
  m_read = index_text;
  if (!policy_text::dec_u64(index_text, &m_index) || m_index == ULLONG_MAX) {
    fail(QStringLiteral("mac_device.cfg index \"%1\" is not a number").arg(index_text));
    return -1;
  }
  const QString entry =
      policy_text::of(m_config->value(QStringLiteral("device%1").arg(m_index), QStringLiteral("value")));
  if (entry.isEmpty()) {
    fail(QStringLiteral("mac_device.cfg has no entry device%1: the list is used up").arg(m_index));
    return -1;
  }
  if (!policy_text::mac(entry, &m_mac)) {
    fail(QStringLiteral("mac_device.cfg entry device%1 \"%2\" is not xx:xx:xx:xx:xx:xx").arg(m_index).arg(entry));
    return -1;
  }
  m_ready = true;
  return 0;
}

quint64 PolicyMac_Device::size() { return 12; }

IPolicy::CounterAdvance PolicyMac_Device::advance() const {
  return {m_config, QStringLiteral("device"), QStringLiteral("index"), m_read, QString::number(m_index + 1)};
}

int PolicyMac_Device::read(char *buf, quint64 len) {
  if (!m_ready || !fits(12, buf, len) || takeValue() != 0) return -1;
  return copyMac(m_mac, buf, len);
}

int PolicyMac_Device::close(bool ok) {
  const int result = ok && m_ready ? takeValue() : 0;
  m_ready = false;
  forgetValue();
  unlockKind();
  return result;
}
