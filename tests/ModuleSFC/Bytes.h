/*
 * Builds expected byte blocks for comparisons: a zero-filled buffer whose chainable setters write
 * values little-endian at given offsets, and le32 reads such a word back.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// An expected block, zero-filled, with values put at explicit offsets.
struct Bytes {
  QByteArray b;
  explicit Bytes(int size) : b(size, '\0') {}
  Bytes &u8(int at, quint8 v) {
    b[at] = char(v);
    return *this;
  }
  // Low byte first: u16(0, 0x1234) puts 0x34 at 0 and 0x12 at 1; u32 and u64 split into halves the
  // same way.
  Bytes &u16(int at, quint16 v) { return u8(at, quint8(v)).u8(at + 1, quint8(v >> 8)); }
  Bytes &u32(int at, quint32 v) { return u16(at, quint16(v)).u16(at + 2, quint16(v >> 16)); }
  Bytes &u64(int at, quint64 v) { return u32(at, quint32(v)).u32(at + 4, quint32(v >> 32)); }
  Bytes &text(int at, const QByteArray &t) {
    for (int i = 0; i < t.size(); ++i) b[at + i] = t[i];
    return *this;
  }
};

// The little-endian 32-bit word at `at`.
inline quint32 le32(const QByteArray &b, int at) {
  return quint32(quint8(b.at(at))) | quint32(quint8(b.at(at + 1))) << 8 | quint32(quint8(b.at(at + 2))) << 16 |
         quint32(quint8(b.at(at + 3))) << 24;
}
