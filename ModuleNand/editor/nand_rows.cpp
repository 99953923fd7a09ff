/*
 * Helpers of the NAND settings page's partition and pin tables: cell edits and row swaps on a
 * QTableWidget, and the checks that decide whether a partition table may be saved. rows_of reads
 * the name, offset, size and parent columns into Row values. table_problem runs check_partitions
 * first and hands only rows that passed it to check_layout. check_layout builds nand_layout_part
 * trees from those rows and turns each nand_layout_problem into one translated message line. All
 * messages are translated in the "Nand_Manager" context through the local tr.
 */
#include "nand_rows.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTableWidget>

#include "EditorWidgets.h"
#include "nand_layout.h"
#include "nand_param_block.h"

namespace nand_rows {

namespace {
QString tr(const char *text) { return QCoreApplication::translate("Nand_Manager", text); }
// The limits of the board's record.
constexpr int kMaxPartitions = kNandMaxPartitions;
constexpr int kMaxSubPartitions = kNandMaxSubPartitions;
constexpr int kMaxNameBytes = kNandNameField - 1;  // the field keeps a terminating zero

// The limit counts the bytes of the Latin-1 form, so an empty name fails and the longest one
// leaves room in the record's field for its terminating zero.
bool sound_name(const QString &name) {
  const int bytes = name.toLatin1().size();
  if (bytes < 1 || bytes > kMaxNameBytes) return false;
  for (QChar c : name)
    if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('|') || c == QLatin1Char('/'))
      return false;
  return true;
}
}  // namespace

// Reusing an existing item keeps its flags and other data; a new item passed to setItem is owned
// by the table.
void set_cell(QTableWidget *table, int row, int column, const QString &text) {
  if (QTableWidgetItem *item = table->item(row, column))
    item->setText(text);
  else
    table->setItem(row, column, new QTableWidgetItem(text));
}

// takeItem removes an item without deleting it, and both cells are taken before either is set, so
// neither item is destroyed. An empty cell simply leaves the other side empty.
void swap_rows(QTableWidget *table, int a, int b) {
  for (int c = 0; c < table->columnCount(); ++c) {
    QTableWidgetItem *x = table->takeItem(a, c);
    QTableWidgetItem *y = table->takeItem(b, c);
    if (y != nullptr) table->setItem(a, c, y);
    if (x != nullptr) table->setItem(b, c, x);
  }
}

// The pattern rejects a sign, spaces and empty text, and toInt rejects numbers beyond int. For
// example, "2147483648" matches the pattern but fails toInt, so it is not decimal.
bool is_decimal(const QString &text) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
  bool ok = false;
  text.toInt(&ok, 10);
  return ok && digits.match(text).hasMatch();
}

// The first pass checks every row and collects partition names in row order, each with a
// sub-partition count of 0. The second pass resolves parents with indexOf, so sub-partitions of a
// duplicated name all count against its first row. Example: a fifth sub-partition of one parent
// raises its count to 5, which is more than 4, and the check stops there.
QString check_partitions(const QList<Row> &rows, const QString &table) {
  QStringList partitions;
  QList<int> subs;
  for (const Row &r : rows) {
    if (!sound_name(r.name))
      return tr("%1 table: the name \"%2\" must have 1 to 31 bytes and none of \",\", \";\", \"|\", \"/\".")
          .arg(table, r.name);
    if (!is_decimal(r.offset) || !is_decimal(r.size))
      return tr("%1 table: %2 needs a decimal offset and size.").arg(table, r.name);
    if (r.parent == kNoParent) {
      partitions.append(r.name);
      subs.append(0);
    }
  }
  // The partitions are counted before any parent is resolved, so too many partitions are reported
  // before a bad parent is.
  if (partitions.size() > kMaxPartitions)
    return tr("%1 table: %2 partitions; at most %3 fit.").arg(table).arg(partitions.size()).arg(kMaxPartitions);
  for (const Row &r : rows) {
    if (r.parent == kNoParent) continue;
    const int owner = partitions.indexOf(r.parent);
    if (owner < 0) return tr("%1 table: the parent %2 of %3 is no partition.").arg(table, r.parent, r.name);
    if (++subs[owner] > kMaxSubPartitions)
      return tr("%1 table: partition %2 has more than %3 sub-partitions.")
          .arg(table, partitions[owner], QString::number(kMaxSubPartitions));
  }
  return QString();
}

// Rows are expected to have passed check_partitions, so toLongLong reads plain decimal text. A
// sub-partition whose parent is not found is left out.
QString check_layout(const QList<Row> &rows, qint64 total_mb, const QString &table) {
  // Sub-partitions join the first partition of their parent's name, as the
  // saved value does.
  QList<nand_layout_part> parts;
  QStringList names;
  for (const Row &r : rows)
    if (r.parent == kNoParent) {
      parts.append({r.name, r.offset.toLongLong(), r.size.toLongLong(), {}});
      names.append(r.name);
    }
  for (const Row &r : rows) {
    if (r.parent == kNoParent) continue;
    const int owner = names.indexOf(r.parent);
    if (owner >= 0) parts[owner].subs.append({r.name, r.offset.toLongLong(), r.size.toLongLong(), {}});
  }
  // All texts in one arg() call: a name holding "%" stays as it is.
  auto n = [](qint64 v) { return QString::number(v); };
  QStringList lines;
  for (const nand_layout_problem &p : nand_layout_problems(parts, total_mb)) {
    const nand_layout_part &a = p.part;
    const nand_layout_part &b = p.other;
    // Overlap problems carry the later row in part and the earlier one in other. Partition
    // messages name the later row first, while sub-partition messages name the earlier one first.
    switch (p.kind) {
      // For a sub-partition, a.offset is already counted from the chip's start. Example: a
      // sub-partition at 20 of size 10 in a partition at 100 shows "120 to 130 MB of the NAND".
      case nand_layout_problem::past_end:
        if (p.parent.isEmpty())
          lines << tr("%1 table: %2 (%3 to %4 MB) runs past the end of the %5 MB NAND (TotalSize).")
                       .arg(table, a.name, n(a.offset), n(a.end()), n(total_mb));
        else
          lines << tr("%1 table: the sub-partition %2 of %3 (%4 to %5 MB of the NAND) runs past the end of the "
                      "%6 MB NAND (TotalSize).")
                       .arg(table, a.name, p.parent, n(a.offset), n(a.end()), n(total_mb));
        break;
      case nand_layout_problem::overlap:
        if (p.parent.isEmpty())
          lines << tr("%1 table: %2 (%3 to %4 MB) overlaps %5 (%6 to %7 MB).")
                       .arg(table, a.name, n(a.offset), n(a.end()), b.name, n(b.offset), n(b.end()));
        else
          lines << tr("%1 table: the sub-partitions %2 (%3 to %4 MB) and %5 (%6 to %7 MB) of %8 overlap.")
                       .arg(table, b.name, n(b.offset), n(b.end()), a.name, n(a.offset), n(a.end()), p.parent);
        break;
      case nand_layout_problem::outside_parent:
        lines << tr("%1 table: the sub-partition %2 (%3 to %4 MB) does not fit inside %5, which has %6 MB.")
                     .arg(table, a.name, n(a.offset), n(a.end()), p.parent, n(p.limit));
        break;
    }
  }
  // With no problems the list is empty and the joined text is empty, which means the layout
  // passes.
  return lines.join(QLatin1Char('\n'));
}

// Only the row separators are refused here; "|" and "/" in a name are caught later by
// check_partitions.
QString separator_problem(const QString &text, const QString &field) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char(';'))) return QString();
  return tr("The %1 \"%2\" may not hold \",\" or \";\".").arg(field, text);
}

QList<Row> rows_of(const QTableWidget *table, int name, int offset, int size, int parent) {
  QList<Row> rows;
  for (int r = 0; r < table->rowCount(); ++r)
    rows.append({cell_text(table, r, name), cell_text(table, r, offset), cell_text(table, r, size),
                 cell_text(table, r, parent)});
  return rows;
}

// When the rows are unchanged and check_partitions fails, the stored rows cannot be laid out, so
// no problem is returned. A change of the total size alone is then not refused because of them.
// Only rows that pass check_partitions reach check_layout.
QString table_problem(const QList<Row> &rows, bool rows_changed, qint64 total_mb, const QString &table) {
  const QString problem = check_partitions(rows, table);
  if (!problem.isEmpty()) return rows_changed ? problem : QString();
  return check_layout(rows, total_mb, table);
}

}  // namespace nand_rows
