#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include "nand_chip_info.h"

class BlockWriter;

// Capacities of the NAND record the board's second stage receives.
constexpr int kNandMaxPartitions = 16;
constexpr int kNandMaxSubPartitions = 4;
constexpr int kNandMaxReadyBusyPins = 4;
constexpr int kNandMaxImages = 32;
constexpr int kNandNameField = 32;  // bytes, terminating zero included

// A sub-partition, placed relative to its partition's start (40 bytes).
struct ex_partition {
  static constexpr int kSize = 40;
  QByteArray name;
  quint32 offset = 0;
  quint32 size = 0;
  void write(BlockWriter &w) const;
};

// A zone-manager partition (212 bytes).
struct nand_partition {
  static constexpr int kSize = 212;
  QByteArray name;
  quint32 offset = 0;
  quint32 size = 0;
  quint32 managermode = 0;  // SPL_MANAGER 0, DIRECT_MANAGER 1, ZONE_MANAGER 2
  quint32 cache = 0;        // UnCached 0, Cached 1
  quint32 attribute = 0;    // 1 when the partition is not erased
  ex_partition ui_ex_partition[kNandMaxSubPartitions];
  void write(BlockWriter &w) const;
};

// The pins, as both partition parts carry them.
struct nand_pins {
  quint32 rbcount = 0;
  quint32 rb_gpio[kNandMaxReadyBusyPins] = {};
  quint32 gpio_wp = 0;
  quint8 rb_pulldown_strength[kNandMaxReadyBusyPins] = {};
  quint8 nand_driver_strength = 0;
};

// The NAND-manager partition part (3428 bytes).
struct nand_part_info {
  static constexpr int kSize = 3428;
  nand_partition ndppt[kNandMaxPartitions];
  quint32 ptcount = 0;
  nand_pins pins;
  void write(BlockWriter &w) const;
};

// An MTD partition (204 bytes).
struct mtd_nand_partition {
  static constexpr int kSize = 204;
  QByteArray name;
  quint32 offset = 0;
  quint32 size = 0;
  quint32 managermode = 0;  // MTD_RAW 0, MTD_UBI 1
  ex_partition ui_ex_partition[kNandMaxSubPartitions];
  void write(BlockWriter &w) const;
};

// The MTD partition part (3300 bytes).
struct mtd_part_info {
  static constexpr int kSize = 3300;
  mtd_nand_partition ndppt[kNandMaxPartitions];
  quint32 ptcount = 0;
  nand_pins pins;
  void write(BlockWriter &w) const;
};

// The payload of the NAND block (6740 + 168 x chip count bytes).
struct nand_param_info {
  static constexpr int kFixedSize = 12 + nand_part_info::kSize + mtd_part_info::kSize;  // 6740
  qint32 image_count = 0;
  qint32 erase_mode = 0;
  qint32 chip_count = 0;
  nand_part_info PartInfo;
  mtd_part_info mtd_PartInfo;
  QVector<nand_chip_info> chips;  // chip_count records, in database order
  void write(BlockWriter &w) const;
};

// The NAND block of the stage-2 configuration: head (magic, size) and the
// record above.
class nand_param_block {
 public:
  static constexpr quint32 kMagic = 0x4E414E44;
  // Largest block that is built and sent: 64 MiB, room for 399,417 chip
  // records, while a database of 100,000 chips needs 16.8 MB. A chip count
  // beyond it is refused rather than built, so a count that runs far
  // beyond the database's entries cannot cost a burn gigabytes.
  static constexpr int kMaxSize = 64 * 1024 * 1024;
  static constexpr int kMaxChips = (kMaxSize - 8 - nand_param_info::kFixedSize) / nand_chip_info::kSize;

  // Total size in bytes for `chips` chip records.
  static int total_size(int chips) { return 8 + nand_param_info::kFixedSize + chips * nand_chip_info::kSize; }

  // The whole block for `info`.
  static QByteArray build(const nand_param_info &info);
};
