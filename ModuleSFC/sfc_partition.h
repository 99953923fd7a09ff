#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>
#include <QtGlobal>

class BlockWriter;
class INIArgument;

// One partition of the serial flash. The board file's group [spiPartition]
// holds "count" and one line "Partition<i>" per partition:
//   name,offset,size,flags,manager_mode[,True]
// offset, size and flags are hexadecimal (with or without "0x"); negative
// offsets are the keywords -1 append, -2 next block, -3 retain; a size of -1
// is a partition without a fixed size.
struct sfc_partition {
  static constexpr int kNameWidth = 32;
  static constexpr int kSize = 48;
  static constexpr quint32 kReservedFlags = 0x30000000;
  static constexpr int kFields = 5;

  QByteArray name;  // 8-bit text, shorter than kNameWidth
  qint32 offset = 0;
  qint32 size = 0;
  quint32 mask_flags = 0;
  quint32 manager_mode = 0;  // MTD_MODE 0, UBI_MANAGER 1, MTD_D_MODE 2

  // Parses one line. A line with fewer than five fields or a name that does
  // not fit its 32-byte field is refused: false and *error says why.
  static bool parse(const QString &line, sfc_partition *out, QString *error);

  // The 48-byte board record: name, size, offset, mask_flags, manager_mode.
  void write(BlockWriter &w) const;
};

// A number of a partition line: signed 32-bit hexadecimal, with or without
// "0x"; text that is not such a number reads as 0.
qint32 sfc_partition_number(const QString &field);

// [spiPartition] "count"; absent, negative or not a number gives 0.
int sfc_partition_count(INIArgument &board);

// Reads every partition line of [spiPartition]. A missing or short line, a
// name that does not fit, or more lines than `capacity` (when capacity is 0
// or more) is a configuration error: false and *error says which.
bool read_sfc_partitions(INIArgument &board, int capacity, QVector<sfc_partition> *out, QString *error);

// A partition as the write-region check sees it: from `start`, up to `end`
// (exclusive), or to the end of the medium when `bounded` is false.
struct sfc_extent {
  qint64 start;
  qint64 end;
  bool bounded;
};

// Checks regions (start -> length) against partition extents. A region
// belongs to the last extent that holds its start; it must end inside that
// extent. A region that starts in no extent is refused. No extents: 0.
// Returns 0 when every region fits, -1 otherwise.
int sfc_check_regions(const QVector<sfc_extent> &extents, const QMap<qint64, qint64> &regions);
