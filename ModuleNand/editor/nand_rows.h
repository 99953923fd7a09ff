#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include "ModuleKeys.h"

class QTableWidget;

// Shared helpers of the NAND partition and pin tables.
namespace nand_rows {

// Sets the text of a cell, creating it when it does not exist.
void set_cell(QTableWidget *table, int row, int column, const QString &text);
// Exchanges two rows, cells and their data included.
void swap_rows(QTableWidget *table, int a, int b);

// The Parent column of a partition row: a partition's own rows have none.
inline constexpr QLatin1String kNoParent{"None"_l1};

// One row of a partition table as the limits check sees it.
struct Row {
  QString name, offset, size, parent;  // parent kNoParent for a partition
};

// The first problem of the rows against what the board's record holds (16
// partitions, 4 sub-partitions each, names of 1 to 31 bytes without
// ", ; | /", decimal offsets and sizes, sub-partitions naming an existing
// partition); empty when there is none. `table` names the table in the
// message.
QString check_partitions(const QList<Row> &rows, const QString &table);
// True for a decimal number without sign.
bool is_decimal(const QString &text);

// The placement problems of rows that passed check_partitions, as the burn
// judges them (offsets and sizes in MB, sub-partitions counted from their
// partition's start): parts that run past the end of a NAND of `total_mb`
// MB (not checked when it is 0 or less), partitions or sub-partitions of
// one partition that overlap, sub-partitions outside their partition. One
// line per problem, naming the partitions; empty when there is none.
QString check_layout(const QList<Row> &rows, qint64 total_mb, const QString &table);

// The rows of a partition table whose name, offset, size and parent stand
// in the given columns.
QList<Row> rows_of(const QTableWidget *table, int name, int offset, int size, int parent);

// What refuses the save of a partition table: when its rows changed, the
// first problem of check_partitions, else of check_layout; when only the
// chip's total size changed, the stored rows are judged only where they can
// be read, by check_layout. Empty when there is none.
QString table_problem(const QList<Row> &rows, bool rows_changed, qint64 total_mb, const QString &table);

// Why a text typed into a partition dialog cannot be stored: a "," or ";"
// would split the row into other fields. `field` names it ("name",
// "offset", ...). Empty when it can.
QString separator_problem(const QString &text, const QString &field);

}  // namespace nand_rows
