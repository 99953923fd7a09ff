#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The placement of NAND partitions, in MB as the board file's rows give
// them: a partition at an offset from the start of the chip, its
// sub-partitions at offsets from the start of the partition. Both the burn
// and the settings page judge a table by the same rules:
//   - a partition (or a sub-partition, counted from the chip's start) that
//     ends past the chip's total size runs off the chip;
//   - two partitions, or two sub-partitions of one partition, whose ranges
//     share a megabyte overlap;
//   - a sub-partition that ends past its partition's size lies outside it.
// Ranges of size 0 hold nothing and overlap nothing.
struct nand_layout_part {
  QString name;
  qint64 offset = 0;
  qint64 size = 0;
  QList<nand_layout_part> subs;  // empty for a sub-partition itself

  qint64 end() const { return offset + size; }
};

struct nand_layout_problem {
  enum Kind { past_end, overlap, outside_parent };
  Kind kind = past_end;
  QString parent;  // the partition of a sub-partition; empty for a partition
  nand_layout_part part;
  nand_layout_part other;  // overlap: the range it shares megabytes with
  // past_end: the chip's total size; outside_parent: the partition's size;
  // past_end of a sub-partition: part.offset is counted from the chip's start.
  qint64 limit = 0;
};

// Every problem of `parts` in row order: first the parts that run off a
// chip of `total_mb` MB (no such check when total_mb is 0 or less), then
// the overlaps, then the sub-partitions outside their partitions.
QList<nand_layout_problem> nand_layout_problems(const QList<nand_layout_part> &parts, qint64 total_mb);

// One line in English naming the partitions of `p` and their ranges in MB,
// for logs.
QString nand_layout_describe(const nand_layout_problem &p);
