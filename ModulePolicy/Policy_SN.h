#pragma once

#include <QByteArray>
#include <QString>

#include "CounterAttributes.h"
#include "CounterPolicy.h"

class INIArgument;

// Counts serial numbers. The attribute holds prefix ";" serial ";" postfix
// "|" count: the next serial number and how many are left. The serial is
// decimal, or hexadecimal when the rules' pattern allows the letters a-f;
// its length is the width of every later number, and a number wider than
// the rules allow means the counter is used up. The following number is
// written back to the board file before the board receives this one.
class Policy_SN : public CounterPolicy {
 public:
  Policy_SN(INIArgument *board, INIArgument *rules);
  quint64 size() override;

  // The pattern of the keys <key_prefix>0 ... <key_prefix>99 of the group
  // "sn" of the rules file, each "chars:count" giving "[chars]{count}". It
  // ends at the first key that reads as a negative number (an absent key).
  // A null text for an empty key prefix.
  static QString build_serial_regex(INIArgument *rules, const QString &key_prefix);
  // The number of characters the serial pieces of the rules allow in all
  // (0-9:6 allows 6), or 0 when the rules give no count or a count that is
  // not a plain number.
  static int serial_rule_width(INIArgument *rules);
  // How the burn counts a serial under these rules: the base of the serial
  // pattern and the rules' width. The setting dialog reads typed and stored
  // serials with the same rule.
  static counter_attribute::SerialRule serial_rule(INIArgument *rules);
  static KindMutex &kind_mutex();

 private:
  Counter counter() const override;
  int workOut(const QString &counter_text) override;
  QString next() const override;
  QStringList valueTexts() const override;
  int handOut(char *buf, quint64 len) override;

  INIArgument *m_board;
  INIArgument *m_rules;
  counter_attribute::Serial m_attribute;
  QString m_serial_text;  // prefix, serial and postfix joined
  QByteArray m_bytes;     // what the board receives
  int m_base = 10;
  int m_width = 0;
  quint64 m_serial = 0;
  quint64 m_count = 0;
};
