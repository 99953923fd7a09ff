#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "nand_layout.h"
#include "nand_param_block.h"

class INIArgument;
struct policy_param_info;

// Builds the chip records and the partition part of the NAND record from
// the chip database and the board file's [nand] group.
//
// Board-file rows (decimal numbers, every row ended by ";"):
//   partition        name,offset,size,manager mode,cache mode,sub-partitions
//   mtd_partition    name,offset,size,manager mode,sub-partitions
//   sub-partitions   pieces name/offset/size, each ended by "|"
//   erase_partition  one flag per partition, "1" erase, "0" keep
//   pin              row 0 FunPN,,drive; row 1 WPPIN,gpio,; rows 2-5 RBn,gpio,drive
//
// An empty pin list with pinNum 0 means no pins. A chip entry that is
// missing or does not hold its 41 fields gives a zero chip record and the
// line "nand_param_parser error,id=<i>". Anything that would not fit the
// record (more than 16 partitions, more than 4 sub-partitions or ready/busy
// pins, names of 32 bytes or more, counts beyond those capacities) and a
// malformed row are configuration errors: each is logged and prase() fails.
//
// Offsets and sizes are MB. A sub-partition that does not fit its
// partition is a configuration error as well, and so, when [nand]
// NandTotalSize gives the chip's size (MB), is a partition or
// sub-partition that runs past it; partitions or sub-partitions of one
// partition that overlap are logged as warnings and the block is still
// built.
class nand_param_parser {
 public:
  void setup(INIArgument *chip_database, qint32 chip_count, INIArgument *board);

  // Fills info->chips (chip_count records) and, by the media-use flags, the
  // NAND-manager part (use_nand_mgr) or else the MTD part (use_nand_mtd).
  // `info` holds its first three words already. False on a configuration
  // error; the record is then not to be sent.
  bool prase(nand_param_info *info, const policy_param_info *media);

  // The configuration errors of the last prase(), one line each.
  QStringList errors() const { return m_errors; }

 private:
  void fill_chips(nand_param_info *info);
  void fill_part_info(nand_part_info *part);
  void fill_mtd_part_info(mtd_part_info *part);
  // The rows of the [nand] value `key` into `ndppt`: name, offset, size,
  // the fields `modes` reads, and the sub-partitions in the last field.
  // A row needs `fields` fields; `what` names its kind in errors.
  template <typename Partition>
  void fill_partition_rows(const QString &key, int fields, const QString &what,
                           Partition (&ndppt)[kNandMaxPartitions], void (*modes)(Partition &, const QStringList &));
  void fill_pins(const QString &pin_value, nand_pins *pins);
  quint32 read_count(const QString &key, int capacity);
  bool read_name(const QString &text, const QString &what, QByteArray *out);
  void fill_sub_partitions(const QString &list, const QString &row_name,
                           ex_partition (&subs)[kNandMaxSubPartitions], QList<nand_layout_part> *layout);
  // Judges the placement of the rows of `key` against the chip's size.
  void check_layout(const QString &key, const QList<nand_layout_part> &parts);
  void error(const QString &text);

  void dump(const nand_part_info &part);
  void dump(const mtd_part_info &part);

  INIArgument *m_chips = nullptr;
  INIArgument *m_board = nullptr;
  qint32 m_chip_count = 0;
  QStringList m_errors;
};
