#pragma once

#include "CounterPolicy.h"

class INIArgument;

// Counts MAC addresses. The attribute holds MAC "|" count: the next address
// as six hexadecimal octets separated by ":" and how many are left. The
// board receives the address as 12 lower-case hexadecimal characters;
// the following address is written back to the board file before the board
// receives this one.
class Policy_Mac : public CounterPolicy {
 public:
  explicit Policy_Mac(INIArgument *board);
  quint64 size() override;

  static KindMutex &kind_mutex();

 private:
  Counter counter() const override;
  int workOut(const QString &counter_text) override;
  QString next() const override;
  QStringList valueTexts() const override;
  QVector<quint64> macs() const override;
  bool stepTo(const QString &counter_text, quint64 mac, Step *step) const override;
  bool macRange(const QString &counter_text, quint64 *first, quint64 *end) const override;
  int handOut(char *buf, quint64 len) override;

  INIArgument *m_board;
  quint64 m_mac = 0;
  quint64 m_count = 0;
};
