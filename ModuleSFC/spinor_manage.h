#pragma once

#include <QByteArray>
#include <QMap>
#include <QVector>
#include <QtGlobal>

#include "nor_param_block.h"
#include "sfc_partition.h"

class INIArgument;

// The SPI-NOR side of the serial-flash module: looks chips up in the NOR
// chip database "/configs/spiflashinfo.cfg" ([spinor] count, [norkey<i>]
// value), builds the NOR parameter block and keeps what the last build
// found (chip, partitions) for the erase-time estimate and the write-region
// check. That state is held by value, so it stays valid whatever happens to
// the buffers the blocks were written to.
class spinor_manage {
 public:
  // Appends the 740-byte nor_param_block to `dest` for the chip whose id
  // `flash_id` points to (null: no chip) and the board's [spiPartition].
  // Without a matching record the chip part stays zero and "No match flash
  // id: 0x%x" goes to standard output. Returns 740, or -1 for a
  // configuration error (logged, and put in *error when given): more than
  // 10 partitions, a missing or short partition line, a chip record with an
  // erase size of 0. A failed build leaves no chip state behind.
  int build_nor_block(INIArgument &spiflash_info, INIArgument &board, const quint32 *flash_id, QByteArray &dest,
                      quint32 version, QString *error = nullptr);

  // The record the block builder takes for `flash_id`: the first record of
  // 59 fields whose id field reads as that id. found: *out holds it;
  // refused: that record cannot be loaded (*error says why); *index is the
  // record's number in both cases.
  enum class lookup { none, found, refused };
  static lookup find_chip(INIArgument &spiflash_info, quint32 flash_id, nor_chip_record *out, int *index,
                          QString *error);

  // Looks the id up by its record's id field alone. Found: *name points to
  // the chip's zero-terminated name (valid until the next call) and the
  // result is 0. Not found: -1, *name untouched.
  int check_flash_chipid(INIArgument &spiflash_info, const char **name, quint32 flash_id);

  // Seconds to erase the partition of the last build that starts at
  // `offset`, or the whole chip for 0xFFFFFFFF: whole erase blocks times the
  // chip's block erase time. 0 without a chip or such a partition; at most
  // the largest int.
  quint32 get_erase_time(quint32 offset) const;

  // The write-region check against the board's [spiPartition]; a partition
  // of size -1 reaches to the end of the chip of the last build (0 when no
  // chip matched), and before any build it ends the check with 0.
  int check_overflow(INIArgument &board, const QMap<qint64, qint64> &regions) const;

  bool has_chip() const { return m_built && m_chip_found; }
  const nor_chip_record &chip() const { return m_record; }
  const QVector<sfc_partition> &partition_table() const { return m_partitions; }

 private:
  bool m_built = false;       // a NOR block was built
  bool m_chip_found = false;  // ... and its flash id matched a record
  nor_chip_record m_record;
  QVector<sfc_partition> m_partitions;
  quint32 m_block_erase_time = 0;
  QByteArray m_chip_name;
};
