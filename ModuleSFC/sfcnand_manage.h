#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

class INIArgument;

// The SPI-NAND side of the serial-flash module: the partition sub-block
// sent to the board and the write-region check against the same table.
class sfcnand_manage {
 public:
  static constexpr quint32 kMagic = 0x646E616E;  // the bytes "nand"

  // Appends sfc_nand_part_block for [spiPartition] to `dest`: magic, the
  // partition count and one 48-byte entry per line. Returns the bytes
  // appended (8 + 48n), or -1 for a bad partition table (logged, and put in
  // *error when given; `dest` may then hold part of the block).
  int build_part_block(INIArgument &board, QByteArray &dest, QString *error = nullptr) const;

  // 0 when every region (start -> length) fits the partition that holds
  // its start; -1 otherwise, and for a bad partition table. A partition of
  // size -1 reaches to the end of the flash. No partitions: 0.
  int check_overflow(INIArgument &board, const QMap<qint64, qint64> &regions) const;
};
