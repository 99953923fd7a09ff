#pragma once

#include <QByteArray>

#include "IPolicy.h"

class INIArgument;

// Counts MAC addresses. The attribute holds MAC "|" count: the next address
// as six hexadecimal octets separated by ":" and how many are left. The
// board receives the address as 12 lower-case hexadecimal characters;
// the following address is written back to the board file before the board
// receives this one.
class Policy_Mac : public IPolicy {
 public:
  explicit Policy_Mac(INIArgument *board);
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  static KindMutex &kind_mutex();

 private:
  CounterAdvance advance() const override;
  int readCounter() override;

  QString m_read;  // the counter as its file held it when the value was worked out

  INIArgument *m_board;
  bool m_ready = false;
  quint64 m_mac = 0;
  quint64 m_count = 0;
};
