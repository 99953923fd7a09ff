#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

class BlockWriter;
class INIArgument;

// One partition of the serial flash. The board file's group [spiPartition]
// holds "count" and one line "Partition<i>" per partition:
//   name,offset,size,flags,manager_mode[,True]
// offset, size and flags are hexadecimal (with or without "0x"); negative
// offsets are the keywords -1 append, -2 next block, -3 retain; a size of -1
// is a partition without a fixed size (to the end of the flash), and no
// other size may be negative.
struct sfc_partition {
  static constexpr int kNameWidth = 32;
  static constexpr int kSize = 48;
  static constexpr quint32 kReservedFlags = 0x30000000;
  static constexpr int kFields = 5;
  static constexpr qint32 kOpenSize = -1;

  QByteArray name;  // 8-bit text, at most kNameWidth bytes (then unterminated)
  qint32 offset = 0;
  qint32 size = 0;
  quint32 mask_flags = 0;
  quint32 manager_mode = 0;  // MTD_MODE 0, UBI_MANAGER 1, MTD_D_MODE 2

  // Parses one line. A line with fewer than five fields, or whose size
  // reads as a negative number other than -1, is refused: false and *error
  // says why. A name of 32 bytes or more is cut to its 32-byte field with a
  // warning.
  static bool parse(const QString &line, sfc_partition *out, QString *error);

  // The 48-byte board record: name, size, offset, mask_flags, manager_mode.
  void write(BlockWriter &w) const;
};

// A number of a partition line: signed 32-bit hexadecimal, with or without
// "0x"; text that is not such a number reads as 0.
qint32 sfc_partition_number(const QString &field);

// Why the size field of `line` cannot be sent (a negative size other than
// -1: the board would take it as a size near 4 GiB); empty when it can.
QString sfc_partition_size_problem(const QString &line, const QString &size_field);

// [spiPartition] "count"; absent, negative or not a number gives 0.
int sfc_partition_count(INIArgument &board);

// Reads every partition line of [spiPartition]. A missing or short line, or
// more lines than `capacity` (when capacity is 0 or more) is a configuration
// error: false and *error says which.
bool read_sfc_partitions(INIArgument &board, int capacity, QVector<sfc_partition> *out, QString *error);

// The write-region check against the board's [spiPartition] lines, read
// afresh. For each region (start -> length) the partitions are walked in
// line order; every partition that holds the start (offset <= start <
// offset + size) decides anew whether the region fits (it must end within
// that partition). A region that starts in no partition is not refused.
// A line of size -1 has no fixed end: `open_end` is asked for it with the
// line's offset and either sets *end (the line is then examined with that
// end) or returns false, and the whole check answers 0 at once. A line
// whose size is negative but not -1 holds no region and would let every
// write through: the check refuses (-1, logged) while such a line is there.
// Returns 0, or -1 when a region runs past the end of the partition that
// decides it.
int sfc_check_regions(INIArgument &board, const QMap<qint64, qint64> &regions,
                      const std::function<bool(qint64 offset, qint64 *end)> &open_end);
