/*
 * Keeps the MTD partition table widget in step with the board file's mtd_partition and mtd_PartNum
 * keys. reload parses the stored value into rows, the button methods edit rows through
 * Add_mtd_partitiondialog, and value turns the rows back into the stored text. Partitions and
 * sub-partitions share one table: a row whose Parent cell holds kNoParent is a partition, and any
 * other row belongs to the partition its Parent cell names. check validates the rows before a
 * save, and declare hands the tracker both the shown rows and the derived value.
 */
#include "MTD_Nand_Manager.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableWidget>

#include "ChangeTracker.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "NandKeys.h"
#include "nand_dialogs.h"
#include "nand_rows.h"

using nand_rows::kNoParent;
using nand_rows::set_cell;

namespace {
// Column order of the table. C_PARENT also equals the number of cells a partition entry stores,
// and C_COUNT is the column count.
enum { C_NAME, C_OFFSET, C_SIZE, C_MODE, C_PARENT, C_COUNT };
}  // namespace

MTD_Nand_Manager::MTD_Nand_Manager(NandForm *form, QTableWidget *table, INIArgument *board, ChangeTracker *tracker,
                                   QObject *parent)
    : QObject(parent), m_form(form), m_table(table), m_board(board), m_tracker(tracker) {
  // clear drops the old items and headers before the five columns are set. Cells are changed only
  // through the dialogs, one whole row selected at a time.
  m_table->clear();
  m_table->setColumnCount(C_COUNT);
  m_table->setHorizontalHeaderLabels({tr("Pname"), tr("Offset"), tr("Size"), tr("ManagerMode"), tr("Parent")});
  fit_columns(m_table);
  m_table->horizontalHeader()->setFixedHeight(20);
  QFont header = m_table->horizontalHeader()->font();
  header.setPixelSize(12);
  m_table->horizontalHeader()->setFont(header);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
}

bool MTD_Nand_Manager::is_partition(int row) const { return cell_text(m_table, row, C_PARENT) == kNoParent; }

void MTD_Nand_Manager::reload() {
  // Rows are removed from the end so the indexes of the rows still to be removed do not shift.
  for (int r = m_table->rowCount() - 1; r >= 0; --r) m_table->removeRow(r);
  const QStringList entries = ini::to_text(m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kMtdPartition))
                                  .split(QLatin1Char(';'), Qt::KeepEmptyParts);
  for (const QString &entry : entries) {
    // Parsing stops at the first empty piece, which the trailing ";" produces, and at "-1", the
    // reading of an absent key; nothing after either is shown.
    if (entry.isEmpty() || entry == QLatin1String("-1")) break;
    const QStringList f = entry.split(QLatin1Char(','), Qt::KeepEmptyParts);
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    // The last comma field is the sub-list, so only the fields before it fill columns 0 to 3. For
    // example, "boot,0x0,0x100000,MTD_RAW," gives four cells and an empty sub-list.
    for (int c = 0; c < C_PARENT && c < f.size() - 1; ++c) set_cell(m_table, r, c, f[c]);
    set_cell(m_table, r, C_PARENT, kNoParent);
    if (f.size() < 2 || f.last().isEmpty()) continue;
    // Each sub-partition row is inserted directly after its parent's row. For example,
    // "sys/0x0/0x40000|" adds one row with name, offset and size, an empty mode cell, and the
    // parent's name in Parent.
    for (const QString &piece : f.last().split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
      if (piece.isEmpty()) break;
      const QStringList s = piece.split(QLatin1Char('/'), Qt::KeepEmptyParts);
      const int sr = m_table->rowCount();
      m_table->insertRow(sr);
      for (int c = 0; c < 3 && c < s.size(); ++c) set_cell(m_table, sr, c, s[c]);
      set_cell(m_table, sr, C_PARENT, f[0]);
    }
  }
  // The count is not shown; its stored text is what a save compares.
  m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kMtdPartNum);
}

QString MTD_Nand_Manager::rows() const {
  QStringList out;
  for (int r = 0; r < m_table->rowCount(); ++r) out.append(row_texts(m_table, r).join(QLatin1Char('\t')));
  return out.join(QLatin1Char('\n'));
}

QStringList MTD_Nand_Manager::primary_names() const {
  QStringList names;
  for (int r = 0; r < m_table->rowCount(); ++r)
    if (is_partition(r)) names.append(cell_text(m_table, r, C_NAME));
  return names;
}

void MTD_Nand_Manager::add_partition() {
  Add_mtd_partitiondialog dialog(primary_names());
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  // The dialog's line follows the column order. An empty last field means no parent was chosen, so
  // the row becomes a partition.
  const QStringList f = dialog.result_line().split(QLatin1Char(','), Qt::KeepEmptyParts);
  const int r = m_table->rowCount();
  // New rows always go to the end of the table, whatever their parent.
  m_table->insertRow(r);
  for (int c = 0; c < f.size() && c < C_COUNT; ++c) set_cell(m_table, r, c, f[c]);
  if (f.last().isEmpty()) set_cell(m_table, r, C_PARENT, kNoParent);
}

void MTD_Nand_Manager::update_partition() {
  const int r = m_table->currentRow();
  if (r < 0) return;
  // Name and kind are taken before the dialog changes the row, so a rename can be carried over to
  // the sub rows afterwards.
  const QString old_name = cell_text(m_table, r, C_NAME);
  const bool was_partition = is_partition(r);
  Add_mtd_partitiondialog dialog(primary_names());
  dialog.preset(old_name, cell_text(m_table, r, C_OFFSET), cell_text(m_table, r, C_SIZE), cell_text(m_table, r, C_MODE),
                cell_text(m_table, r, C_PARENT));
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  const QStringList f = dialog.result_line().split(QLatin1Char(','), Qt::KeepEmptyParts);
  for (int c = 0; c < f.size() && c < C_COUNT; ++c) set_cell(m_table, r, c, f[c]);
  if (f.last().isEmpty()) set_cell(m_table, r, C_PARENT, kNoParent);
  // A renamed partition keeps its sub-partitions.
  const QString new_name = cell_text(m_table, r, C_NAME);
  // Only a row that was a partition and still is passes its new name to the sub rows whose Parent
  // held the old name.
  if (was_partition && is_partition(r) && new_name != old_name)
    for (int s = 0; s < m_table->rowCount(); ++s)
      if (!is_partition(s) && cell_text(m_table, s, C_PARENT) == old_name) set_cell(m_table, s, C_PARENT, new_name);
}

void MTD_Nand_Manager::delete_partition() {
  const int r = m_table->currentRow();
  if (r < 0) return;
  const bool partition = is_partition(r);
  const QString name = cell_text(m_table, r, C_NAME);
  m_table->removeRow(r);
  // A partition takes its sub-partitions with it.
  if (partition)
    for (int s = m_table->rowCount() - 1; s >= 0; --s)
      if (!is_partition(s) && cell_text(m_table, s, C_PARENT) == name) m_table->removeRow(s);
}

void MTD_Nand_Manager::up_partition() {
  const int r = m_table->currentRow();
  if (r <= 0) return;
  // A move can put a sub-partition above its parent or among other partitions. value() regroups
  // the rows by name, so only the order among partitions and the order among siblings reach the
  // stored text.
  nand_rows::swap_rows(m_table, r, r - 1);
  m_table->setCurrentCell(r - 1, C_SIZE);
}

void MTD_Nand_Manager::down_partition() {
  const int r = m_table->currentRow();
  if (r < 0 || r >= m_table->rowCount() - 1) return;
  nand_rows::swap_rows(m_table, r, r + 1);
  m_table->setCurrentCell(r + 1, C_SIZE);
}

// Worked example: rows boot(None), data(None), sys(parent data) give
// "boot,0x0,0x100000,MTD_RAW,;data,...,MTD_UBI,sys/0x0/0x40000|;" with count 2. Partition entries
// keep their trailing "," so the sub-list, even when empty, is the last field.
QString MTD_Nand_Manager::value(int *count) const {
  QStringList names, entries;
  for (int r = 0; r < m_table->rowCount(); ++r) {
    if (!is_partition(r)) continue;
    QString entry;
    for (int c = 0; c < C_PARENT; ++c) entry += cell_text(m_table, r, c) + QLatin1Char(',');
    names.append(cell_text(m_table, r, C_NAME));
    entries.append(entry);
  }
  for (int r = 0; r < m_table->rowCount(); ++r) {
    if (is_partition(r)) continue;
    // indexOf picks the first partition with that name. A sub row whose Parent names no partition
    // is left out of the value.
    const int owner = names.indexOf(cell_text(m_table, r, C_PARENT));
    if (owner < 0) continue;
    entries[owner] += cell_text(m_table, r, C_NAME) + QLatin1Char('/') + cell_text(m_table, r, C_OFFSET) + QLatin1Char('/') +
                      cell_text(m_table, r, C_SIZE) + QLatin1Char('|');
  }
  QString value;
  for (const QString &entry : entries) value += entry + QLatin1Char(';');
  *count = entries.size();
  return value;
}

bool MTD_Nand_Manager::check(const QSet<QString> &changed, qint64 total_mb) {
  // The value is made from the rows: unchanged rows give the loaded value.
  const bool rows_changed = changed.contains(nand_keys::kMtdPartition);
  // There is nothing to check when neither the table nor the total size is among the keys the save
  // writes.
  if (!rows_changed && !changed.contains(nand_keys::kTotalSize)) return true;
  if (rows_changed) {
    const QStringList names = primary_names();
    // A name whose first occurrence lies before its own position is a duplicate; for example,
    // names a, b, a fail at i = 2.
    for (int i = 0; i < names.size(); ++i)
      if (names.indexOf(names[i]) != i) {
        editor_prompts().warning(nullptr, tr("Warning"),
                                 tr("The primary partition are the same, please check your partition."));
        return false;
      }
  }
  // The rows are passed as name, offset, size and parent, together with whether the rows
  // themselves changed; total_mb 0 gives no end to check against.
  const QString problem = nand_rows::table_problem(nand_rows::rows_of(m_table, C_NAME, C_OFFSET, C_SIZE, C_PARENT),
                                                   rows_changed, total_mb, tr("MTD partition"));
  if (!problem.isEmpty()) {
    editor_prompts().warning(nullptr, tr("Warning"), problem);
    return false;
  }
  return true;
}

void MTD_Nand_Manager::declare(ChangeTracker &t) const {
  int count = 0;
  const QString now = value(&count);
  t.beginTogether();
  // The tracker compares the row text, so any edit to the table counts as a change; now is what a
  // save writes. Together with the count, the two keys are declared as one group.
  t.text(m_board, nand_keys::kGroup, nand_keys::kMtdPartition, rows(), now);
  t.text(m_board, nand_keys::kGroup, nand_keys::kMtdPartNum, QString::number(count));
  t.endTogether();
}
