#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>

// Expected block bytes written by hand: each value as a little-endian
// 32-bit word, in order.
inline QByteArray words(std::initializer_list<quint32> values) {
  QByteArray out;
  for (quint32 v : values)
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}
