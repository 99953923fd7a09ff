#pragma once

#include <QByteArray>

#include "IPolicy.h"

class INIArgument;

// Burns an I2C script for the second stage: which register values to write
// to a device on an I2C bus. The attribute holds clock pin "|" data pin "|"
// device "|" pairs, the pins decimal, the device and each "register,value"
// pair hexadecimal, pairs separated by ";".
class PolicyI2C : public IPolicy {
 public:
  explicit PolicyI2C(INIArgument *board);
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  // The script of an attribute: u32 clock pin, data pin, device, n, then n
  // words (register << 16 | value). Empty, with the reason in `error`, when
  // the attribute is malformed or a number does not fit its field.
  static QByteArray build_script(const QString &attribute, QString *error);
  static KindMutex &kind_mutex();

 private:
  INIArgument *m_board;
  QByteArray m_script;
};
