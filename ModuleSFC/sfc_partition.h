#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>

class BlockWriter;
class INIArgument;

// One partition of the serial flash. The board file's group [spiPartition]
// holds "count" and one line "Partition<i>" per partition:
//   name,offset,size,flags,manager_mode[,True]
// offset, size and flags are signed 32-bit hexadecimal numbers (with or
// without "0x"); negative offsets are the keywords -1 append, -2 next
// block, -3 retain; a size of -1 is a partition without a fixed size (to
// the end of the flash), and no other size may be negative.
//
// The settings page and the burn read a line with the same parse: what the
// burn refuses the page does not save, and what the burn would send
// otherwise than written the page does not save either.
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

  // Parses one line. Refused (false, *error says why): fewer than five
  // fields, an offset or a size that is not a signed 32-bit hexadecimal
  // number (the board would get a partition at 0 or of size 0), a negative
  // size other than -1. Taken, but sent otherwise than written, each with a
  // text in *notes: a name of 32 bytes or more (cut to its 32-byte field,
  // unterminated), flags that are neither empty nor a number (0), a manager
  // mode that is none of the three keywords (0), a sixth field other than
  // "True" or "False" and more than six fields (not reserved).
  static bool parse(const QString &line, sfc_partition *out, QString *error, QStringList *notes);

  // Whether a line split at "," into `fields` is a reserved partition:
  // exactly six fields, the sixth "True" (case-sensitive). The parse and
  // the partition dialog decide it by this rule alone.
  static bool reserved(const QStringList &fields);

  // The 48-byte board record: name, size, offset, mask_flags, manager_mode.
  void write(BlockWriter &w) const;
};

// A number field of a partition line as the burn reads it: signed 32-bit
// hexadecimal, with or without "0x". False for text that is no such
// number (empty, letters, "0x-1", more than 32 bits).
// The manager modes a partition line may name, by their number in the
// board record (MTD_MODE 0, UBI_MANAGER 1, MTD_D_MODE 2).
extern const char *const kSfcManagerModes[3];

bool sfc_partition_read_number(const QString &field, qint32 *value);

// The same, 0 for text that is no such number (for the page's display).
qint32 sfc_partition_number(const QString &field);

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
// whose offset or size is not a number, or whose size is negative but not
// -1, would place a region wrongly or let every write through: the check
// refuses (-1, logged) while such a line is there.
// Returns 0, or -1 when a region runs past the end of the partition that
// decides it.
int sfc_check_regions(INIArgument &board, const QMap<qint64, qint64> &regions,
                      const std::function<bool(qint64 offset, qint64 *end)> &open_end);
