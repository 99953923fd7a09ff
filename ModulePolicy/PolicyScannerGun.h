#pragma once

#include <QByteArray>
#include <QString>

#include "IPolicy.h"

// Burns a value read with a bar-code scanner, asked for once per burn
// through the scanner callback. Every ":" with the blanks after it and every
// other white space is removed ("00:11:22:33:44:55" gives "001122334455").
// The board receives the value in UTF-8; size() counts its bytes.
class PolicyScannerGun : public IPolicy {
 public:
  PolicyScannerGun();
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  static KindMutex &kind_mutex();

 private:
  bool m_ready = false;
  QString m_value;
  QByteArray m_bytes;
};
