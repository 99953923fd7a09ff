/*
 * Supplies the bytes for a device serial-number burn in one of two modes. With a non-empty
 * attribute it streams the named file. Otherwise it takes the list entry at the stored index and
 * hands it out either as a 32-bit length followed by UTF-8 text or as plain Latin-1 text. prepare
 * opens the file or checks the list, workOut builds the bytes, handOut copies them, and next gives
 * the index after the one used.
 */
#include "PolicySn_Device.h"

#include <climits>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "PolicyKeys.h"
#include "PolicyText.h"

KindMutex &PolicySn_Device::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicySn_Device::PolicySn_Device(INIArgument *sn_device_config)
    : CounterPolicy(&kind_mutex()), m_config(sn_device_config) {}

PolicySn_Device::~PolicySn_Device() {
  if (m_file.isOpen()) m_file.close();
}

namespace {
// Both 0 and 0xFFFFFFFF mean no prefix; any other length read from the device group is written as
// a 32-bit value ahead of the entry.
bool has_length_prefix(quint32 length) { return length != 0 && length != 0xFFFFFFFFu; }
}  // namespace

bool PolicySn_Device::refusesBurn() { return !fileMode() && checkList(DeviceListCheck::Compare::Text) != 0; }

int PolicySn_Device::prepare() {
  // List mode returns -1 when refusesBurn objects, before any counting; file mode returns 1 for a
  // file that cannot be opened.
  if (!fileMode()) return refusesBurn() ? -1 : CounterPolicy::prepare();
  QString error;
  if (!openRegularFile(m_file, attribute, QIODevice::ReadOnly, &error)) {
    fail(error);
    return 1;
  }
  return 0;
}

CounterPolicy::Counter PolicySn_Device::counter() const {
  return listCounter(m_config, QStringLiteral("sn_device.cfg"));
}

int PolicySn_Device::workOut(const QString &index_text) {
  m_length = ini::to_hex(m_config->value(policy_keys::kDeviceGroup, policy_keys::kDeviceLength));
  if (listEntry(index_text, &m_index, &m_entry) != 0) return -1;
  m_bytes.clear();
  if (has_length_prefix(m_length)) {
    BlockWriter(m_bytes).u32(m_length);
    m_bytes += m_entry.toUtf8();
  } else {
    m_bytes = m_entry.toLatin1();
    // Converting back from Latin-1 catches characters that toLatin1 could not represent, so an
    // altered entry never reaches the board.
    if (QString::fromLatin1(m_bytes) != m_entry) {
      fail(QStringLiteral("entry \"%1\" has characters outside Latin-1").arg(m_entry));
      return -1;
    }
  }
  return 0;
}

quint64 PolicySn_Device::size() {
  if (!ready()) return 0;
  return fileMode() ? quint64(m_file.size()) : quint64(m_bytes.size());
}

QString PolicySn_Device::next() const { return QString::number(m_index + 1); }

QStringList PolicySn_Device::valueTexts() const { return {m_entry}; }

int PolicySn_Device::handOut(char *buf, quint64 len) {
  if (fileMode()) {
    // The read is capped at INT_MAX because the byte count is returned as an int.
    const qint64 n = m_file.read(buf, qint64(qMin<quint64>(len, INT_MAX)));
    return n < 0 ? -1 : int(n);
  }
  const bool prefixed = has_length_prefix(m_length);
  const int n = copyOut(m_bytes, buf, len, !prefixed);
  if (n >= 0) {
    if (prefixed)
      qCDebug(lcPolicy, "%08x %s\n", m_length, qUtf8Printable(m_entry));
    else
      qCDebug(lcPolicy).noquote() << "buf:" << m_entry;
  }
  return n;
}
