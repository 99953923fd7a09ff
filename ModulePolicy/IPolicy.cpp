#include "IPolicy.h"

#include <QByteArray>

#include <cstring>

#include "INIArgument.h"
#include "PolicyText.h"

IPolicy::IPolicy(KindMutex *kind_mutex) : m_kind_lock(kind_mutex) {}

IPolicy::~IPolicy() = default;

int IPolicy::forceStop() {
  qCDebug(lcPolicy, "default function\n");
  m_force_stop = true;
  return 0;
}

void IPolicy::storeCallbacks(policy_value_callback input, policy_value_callback scanner, void *context) {
  input_callback = input;
  scanner_callback = scanner;
  callback_context = context;
}

QString IPolicy::group() const { return QStringLiteral("policy%1").arg(index); }

QString IPolicy::freshAttribute(INIArgument *board) const {
  if (board == nullptr) return QString();
  return policy_text::of(board->value(group(), QStringLiteral("attribute")));
}

int IPolicy::copyOut(const QByteArray &data, char *buf, quint64 len, bool zero_terminated) const {
  if (buf == nullptr || quint64(data.size()) > len) {
    fail(QStringLiteral("%1 bytes do not fit the buffer of %2").arg(data.size()).arg(len));
    return -1;
  }
  if (!data.isEmpty()) std::memcpy(buf, data.constData(), size_t(data.size()));
  if (zero_terminated && quint64(data.size()) < len) buf[data.size()] = '\0';
  return data.size();
}

int IPolicy::copyMac(quint64 mac, char *buf, quint64 len) const {
  const QByteArray text = policy_text::mac_plain(mac);
  const int n = copyOut(text, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "mac:" << text;
  return n;
}

int IPolicy::commit(INIArgument *file, const QString &group_name, const QString &key,
                    const QString &value) const {
  if (file == nullptr || file->setValue(group_name, key, value) != 0 || !file->sync()) {
    fail(QStringLiteral("could not write %1/%2=%3 to %4")
             .arg(group_name, key, value, file != nullptr ? file->fileName() : QString()));
    return -1;
  }
  return 0;
}

void IPolicy::fail(const QString &reason) const {
  qCWarning(lcPolicy).noquote() << QStringLiteral("policy%1 (%2):").arg(index).arg(label) << reason;
}
