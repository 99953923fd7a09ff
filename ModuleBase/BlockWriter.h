#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Every block sent to a board starts with this head: a magic word and the
// number of bytes that follow the head, both little-endian.
struct block_header {
  quint32 magic;
  quint32 size;
};
constexpr int kBlockHeaderSize = 8;

// Writes a board block little-endian, byte by byte, independent of the host's
// layout and byte order. The buffer grows as values are appended.
class BlockWriter {
 public:
  explicit BlockWriter(QByteArray &buffer) : m_buf(buffer) {}

  int pos() const { return m_buf.size(); }

  void u8(quint8 v) { m_buf.append(char(v)); }
  void u16(quint16 v) {
    for (int i = 0; i < 2; ++i) u8(quint8(v >> (8 * i)));
  }
  void u32(quint32 v) {
    for (int i = 0; i < 4; ++i) u8(quint8(v >> (8 * i)));
  }
  void i32(qint32 v) { u32(quint32(v)); }
  void u64(quint64 v) {
    for (int i = 0; i < 8; ++i) u8(quint8(v >> (8 * i)));
  }
  void bytes(const QByteArray &data) { m_buf.append(data); }
  void zeros(int n) { m_buf.append(QByteArray(n, '\0')); }

  // A zero-padded text field of `width` bytes. The text must leave room for
  // its terminating zero; a longer text writes nothing and returns false.
  bool text(const QByteArray &value, int width) {
    if (value.size() >= width) return false;
    m_buf.append(value);
    zeros(width - value.size());
    return true;
  }

  // A fixed-width name field of `width` bytes: the first `width` bytes of the
  // value, zero-filled after a shorter one; a value of `width` bytes or more
  // fills the field and has no terminating zero.
  void field(const QByteArray &value, int width) {
    const int n = qMin(value.size(), width);
    m_buf.append(value.constData(), n);
    zeros(width - n);
  }

  // Starts a block: magic and a size word that finish() fills in.
  void begin(quint32 magic) {
    m_start = pos();
    u32(magic);
    u32(0);
  }
  // Sets the size word of the block begun last to the bytes after its head.
  void finish() { put_u32(m_buf, m_start + 4, quint32(pos() - m_start - kBlockHeaderSize)); }

  static void put_u32(QByteArray &buf, int offset, quint32 v) {
    for (int i = 0; i < 4; ++i) buf[offset + i] = char(quint8(v >> (8 * i)));
  }
  static quint32 get_u32(const QByteArray &buf, int offset) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(buf.at(offset + i));
    return v;
  }

 private:
  QByteArray &m_buf;
  int m_start = 0;
};
