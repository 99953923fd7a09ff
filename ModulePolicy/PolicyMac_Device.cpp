/*
 * Hands out MAC addresses from mac_device.cfg through CounterPolicy. workOut reads the entry at
 * the counter's index and parses it. size, valueTexts, macs and handOut then all serve that one
 * parsed address.
 */
#include "PolicyMac_Device.h"

#include "PolicyText.h"

KindMutex &PolicyMac_Device::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyMac_Device::PolicyMac_Device(INIArgument *mac_device_config)
    : CounterPolicy(&kind_mutex()), m_config(mac_device_config) {}

// The duplicate check runs before the counter's own preparation. A list that fails it never
// reaches CounterPolicy::prepare.
int PolicyMac_Device::prepare() { return refusesBurn() ? -1 : CounterPolicy::prepare(); }

bool PolicyMac_Device::refusesBurn() { return checkList(DeviceListCheck::Compare::Mac) != 0; }

CounterPolicy::Counter PolicyMac_Device::counter() const {
  return listCounter(m_config, QStringLiteral("mac_device.cfg"));
}

int PolicyMac_Device::workOut(const QString &index_text) {
  QString entry;
  if (listEntry(index_text, &m_index, &entry) != 0) return -1;
  if (!policy_text::mac(entry, &m_mac)) {
    fail(QStringLiteral("mac_device.cfg entry device%1 \"%2\" is not xx:xx:xx:xx:xx:xx").arg(m_index).arg(entry));
    return -1;
  }
  return 0;
}

// Fixed at 12 for the twelve hexadecimal characters the board receives, whatever the entry.
quint64 PolicyMac_Device::size() { return 12; }

// The stored index after this burn is the one just used plus one.
QString PolicyMac_Device::next() const { return QString::number(m_index + 1); }

QStringList PolicyMac_Device::valueTexts() const { return {policy_text::mac_colon(m_mac)}; }

QVector<quint64> PolicyMac_Device::macs() const { return {m_mac}; }

int PolicyMac_Device::handOut(char *buf, quint64 len) { return copyMac(m_mac, buf, len); }
