#pragma once

#include <QByteArray>
#include <QtGlobal>

// The DDR module's stage-1 block, the last piece of global_info: the common
// block head (magic, size of what follows) and the chip family's struct.
class ddr_param_block {
 public:
  static constexpr quint32 kMagic = 0x44445200;

  // The whole block for a family payload, written little-endian.
  static QByteArray build(const QByteArray &payload);
};
