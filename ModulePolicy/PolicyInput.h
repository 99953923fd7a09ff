#pragma once

#include <QByteArray>
#include <QString>

#include "IPolicy.h"

// Burns a value the operator types, asked for once per burn through the
// input callback. The board receives the value in UTF-8; size() counts its
// bytes.
class PolicyInput : public IPolicy {
 public:
  PolicyInput();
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
