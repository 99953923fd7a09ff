#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include "sfc_partition.h"

class BlockWriter;

// The records of the NOR parameter block that the second stage receives
// for SPI NOR flash. Each is held in host form and written little-endian
// with BlockWriter at its fixed size.

// A command of the chip: 6 bytes {u16 cmd, dummy_byte, addr_nbyte,
// transfer_mode, pad}.
struct nor_cmd {
  quint16 cmd = 0;
  quint8 dummy_byte = 0;
  quint8 addr_nbyte = 0;
  quint8 transfer_mode = 0;
  void write(BlockWriter &w) const;
};

// A status-register access: 8 bytes {u16 cmd, bit_shift, mask, val, len,
// dummy, pad}.
struct nor_status_access {
  quint16 cmd = 0;
  quint8 bit_shift = 0;
  quint8 mask = 0;
  quint8 val = 0;
  quint8 len = 0;
  quint8 dummy = 0;
  void write(BlockWriter &w) const;
};

// The chip description, 140 bytes.
struct spi_nor_info {
  static constexpr int kSize = 140;
  QByteArray name;  // at most 32 bytes; 32 fill the field without a terminator
  quint32 id = 0;
  nor_cmd read_standard, read_quad, write_standard, write_quad, sector_erase, wr_en, en4byte;
  nor_status_access quad_set, quad_get, busy;
  quint16 quad_ops_mode = 0;
  quint16 addr_ops_mode = 0;
  quint32 tCHSH = 0, tSLCH = 0, tSHSL_RD = 0, tSHSL_WR = 0;
  quint32 chip_size = 0;
  quint32 page_size = 0;
  quint32 erase_size = 0;
  quint8 chip_erase_cmd = 0;
  void write(BlockWriter &w) const;
};

// The reduced copy of the chip description, 100 bytes.
struct nor_compact_info {
  static constexpr int kSize = 100;
  QByteArray name;
  quint32 id = 0;
  nor_cmd read_standard, read_quad, wr_en, en4byte;
  nor_status_access quad_set, quad_get, busy;
  quint16 quad_ops_mode = 0;
  quint16 addr_ops_mode = 0;
  quint32 chip_size = 0;
  quint32 page_size = 0;
  quint32 erase_size = 0;
  void write(BlockWriter &w) const;
};

// Board settings for the chip, 8 bytes {u32 fs_erase_size, uk_quad, pad}.
struct nor_private_data {
  static constexpr int kSize = 8;
  quint32 fs_erase_size = 0;
  quint8 uk_quad = 0;
  void write(BlockWriter &w) const;
};

// One record of the NOR chip database: the value of [norkey<i>] "value",
// 59 comma-separated fields.
struct nor_chip_record {
  static constexpr int kFields = 59;
  spi_nor_info info;
  nor_compact_info compact;
  quint32 block_erase_time = 0;  // milliseconds per erase block; not sent

  // Fills the record from its fields; a name of 32 bytes or more is cut to
  // 32 with a warning. False with *error for an erase size of 0; the caller
  // checks the field count.
  static bool parse(const QStringList &fields, nor_chip_record *out, QString *error);
};

// The NOR parameter block, 740 bytes:
//   u32 magic "nor\0", u32 version, spi_nor_info, ten partitions + u32
//   count, nor_private_data, nor_compact_info.
// Without a chip (null) the chip description, private data and compact copy
// are zero. At most kMaxPartitions partitions.
struct nor_param_block {
  static constexpr quint32 kMagic = 0x00726F6E;
  static constexpr int kSize = 740;
  static constexpr int kMaxPartitions = 10;
  static void write(BlockWriter &w, quint32 version, const nor_chip_record *chip, const nor_private_data &priv,
                    const QVector<sfc_partition> &partitions);
};
