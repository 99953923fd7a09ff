#include "PolicySn_Device.h"

#include <climits>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "PolicyText.h"

KindMutex &PolicySn_Device::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicySn_Device::PolicySn_Device(INIArgument *sn_device_config)
    : IPolicy(&kind_mutex()), m_config(sn_device_config) {}

PolicySn_Device::~PolicySn_Device() {
  if (m_file.isOpen()) m_file.close();
}

namespace {
bool has_length_prefix(quint32 length) { return length != 0 && length != 0xFFFFFFFFu; }
}  // namespace

int PolicySn_Device::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  m_ready = false;
  if (fileMode()) {
    QString error;
    if (!openRegularFile(m_file, attribute, QIODevice::ReadOnly, &error)) {
      fail(error);
      return 1;
    }
    m_ready = true;
    return 0;
  }
  return readCounter();
}

int PolicySn_Device::readCounter() {
  m_ready = false;
  if (m_config == nullptr) {
    fail(QStringLiteral("sn_device.cfg is not open"));
    return -1;
  }
  m_length = ini::to_hex(m_config->value(QStringLiteral("device"), QStringLiteral("length")));
  const QString index_text = policy_text::of(m_config->value(QStringLiteral("device"), QStringLiteral("index")));
  m_read = index_text;
  if (!policy_text::dec_u64(index_text, &m_index) || m_index == ULLONG_MAX) {
    fail(QStringLiteral("sn_device.cfg index \"%1\" is not a number").arg(index_text));
    return -1;
  }
  m_entry = policy_text::of(m_config->value(QStringLiteral("device%1").arg(m_index), QStringLiteral("value")));
  if (m_entry.isEmpty()) {
    fail(QStringLiteral("sn_device.cfg has no entry device%1: the list is used up").arg(m_index));
    return -1;
  }
  m_bytes.clear();
  if (has_length_prefix(m_length)) {
    BlockWriter(m_bytes).u32(m_length);
    m_bytes += m_entry.toUtf8();
  } else {
    m_bytes = m_entry.toLatin1();
    if (QString::fromLatin1(m_bytes) != m_entry) {
      fail(QStringLiteral("entry \"%1\" has characters outside Latin-1").arg(m_entry));
      return -1;
    }
  }
  m_ready = true;
  return 0;
}

quint64 PolicySn_Device::size() {
  if (!m_ready) return 0;
  return fileMode() ? quint64(m_file.size()) : quint64(m_bytes.size());
}

int PolicySn_Device::read(char *buf, quint64 len) {
  if (!m_ready || buf == nullptr) return -1;
  if (fileMode()) {
    const qint64 n = m_file.read(buf, qint64(qMin<quint64>(len, INT_MAX)));
    return n < 0 ? -1 : int(n);
  }
  if (!fits(quint64(m_bytes.size()), buf, len) || takeValue() != 0) return -1;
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

IPolicy::CounterAdvance PolicySn_Device::advance() const {
  return {m_config, QStringLiteral("device"), QStringLiteral("index"), m_read, QString::number(m_index + 1)};
}

int PolicySn_Device::close(bool ok) {
  const int result = ok && m_ready && !fileMode() ? takeValue() : 0;
  m_ready = false;
  forgetValue();
  unlockKind();
  return result;
}
