#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTableWidget;

// Shared helpers of the NAND partition and pin tables.
namespace nand_rows {

// Sets the text of a cell, creating it when it does not exist.
void set_cell(QTableWidget *table, int row, int column, const QString &text);
// Exchanges two rows, cells and their data included.
void swap_rows(QTableWidget *table, int a, int b);

// One row of a partition table as the limits check sees it.
struct Row {
  QString name, offset, size, parent;  // parent "None" for a partition
};

// The first problem of the rows against what the board's record holds (16
// partitions, 4 sub-partitions each, names of 1 to 31 bytes without
// ", ; | /", decimal offsets and sizes, sub-partitions naming an existing
// partition); empty when there is none. `table` names the table in the
// message.
QString check_partitions(const QList<Row> &rows, const QString &table);
// True for a decimal number without sign.
bool is_decimal(const QString &text);

}  // namespace nand_rows
