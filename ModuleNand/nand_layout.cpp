/*
 * Finds the placement problems of a partition tree and phrases them for logs. nand_layout_problems
 * works in three passes. First, parts that end past total_mb, with sub-partitions shifted to chip
 * offsets. Second, overlaps among partitions and then among each partition's sub-partitions.
 * Third, sub-partitions that end past their partition's size. nand_layout_describe turns one
 * problem into an English line.
 */
#include "nand_layout.h"

namespace {
// Ranges are half open: 0 to 10 and 10 to 20 share no megabyte, because 10 < 10 fails. A part of
// size 0 never overlaps anything.
bool overlaps(const nand_layout_part &a, const nand_layout_part &b) {
  if (a.size <= 0 || b.size <= 0) return false;
  return a.offset < b.end() && b.offset < a.end();
}

// Each pair is tested once with i < j, so part is the later row and other the earlier one.
void add_overlaps(const QList<nand_layout_part> &parts, const QString &parent, QList<nand_layout_problem> *out) {
  for (int i = 0; i < parts.size(); ++i)
    for (int j = i + 1; j < parts.size(); ++j)
      if (overlaps(parts[i], parts[j])) {
        nand_layout_problem p;
        p.kind = nand_layout_problem::overlap;
        p.parent = parent;
        p.part = parts[j];
        p.other = parts[i];
        out->append(p);
      }
}

QString range(const nand_layout_part &p) {
  return QStringLiteral("%1 to %2 MB").arg(QString::number(p.offset), QString::number(p.end()));
}

// "partition x" or "sub-partition x of y".
QString what(const QString &name, const QString &parent) {
  return parent.isEmpty() ? QStringLiteral("partition %1").arg(name)
                          : QStringLiteral("sub-partition %1 of %2").arg(name, parent);
}
}  // namespace

// Problems made in the first pass keep the default kind, past_end. Example: a sub-partition at 20
// of size 10 in a partition at 100 ends at 130 on the chip and is reported when total_mb is below
// 130. The outside_parent pass uses the unshifted end, 30, against the partition's size.
QList<nand_layout_problem> nand_layout_problems(const QList<nand_layout_part> &parts, qint64 total_mb) {
  QList<nand_layout_problem> out;
  if (total_mb > 0) {
    for (const nand_layout_part &part : parts) {
      if (part.end() > total_mb) {
        nand_layout_problem p;
        p.part = part;
        p.limit = total_mb;
        out.append(p);
      }
      for (const nand_layout_part &sub : part.subs) {
        nand_layout_part on_chip = sub;
        on_chip.offset += part.offset;
        if (on_chip.end() <= total_mb) continue;
        nand_layout_problem p;
        p.parent = part.name;
        p.part = on_chip;
        p.limit = total_mb;
        out.append(p);
      }
    }
  }
  add_overlaps(parts, QString(), &out);
  for (const nand_layout_part &part : parts) add_overlaps(part.subs, part.name, &out);
  for (const nand_layout_part &part : parts)
    for (const nand_layout_part &sub : part.subs)
      if (sub.end() > part.size) {
        nand_layout_problem p;
        p.kind = nand_layout_problem::outside_parent;
        p.parent = part.name;
        p.part = sub;
        p.limit = part.size;
        out.append(p);
      }
  return out;
}

QString nand_layout_describe(const nand_layout_problem &p) {
  // All texts in one arg() call: a name holding "%" stays as it is.
  const QString limit = QString::number(p.limit);
  // The "inside it" wording marks ranges of sub-partitions that are counted from their partition's
  // start.
  switch (p.kind) {
    case nand_layout_problem::past_end:
      return QStringLiteral("%1 (%2 of the chip) runs past the end of the %3 MB NAND")
          .arg(what(p.part.name, p.parent), range(p.part), limit);
    case nand_layout_problem::overlap:
      return QStringLiteral("%1 (%2%3) overlaps %4 (%5)")
          .arg(what(p.part.name, p.parent), range(p.part),
               p.parent.isEmpty() ? QString() : QStringLiteral(" inside it"), p.other.name, range(p.other));
    case nand_layout_problem::outside_parent:
      return QStringLiteral("%1 (%2 inside it) does not fit its %3 MB partition")
          .arg(what(p.part.name, p.parent), range(p.part), limit);
  }
  // Reached only for a kind outside the enum.
  return QString();
}
