/*
 * Drives the zone-manager part of the NAND page: the partition table with its sub-partition rows,
 * the erase-flag list, the partition map and the fixed pin table, all stored in the board file's
 * [nand] group through the change tracker. reload() reads the stored keys into the tables. Each
 * add, update, move or delete handler edits the partition rows, then rebuilds the erase list and
 * repaints the map from them. A partition row has kNoParent in its Parent column, while a
 * sub-partition row names its parent there and belongs to the first partition row of that name.
 * check() validates the changed keys, and texts() and declare() turn the tables back into stored
 * value texts.
 */
#include "Nand_Manager.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include "ChangeTracker.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "NandKeys.h"
#include "nand_dialogs.h"
#include "nand_log.h"
#include "nand_param_block.h"
#include "nand_rows.h"

using nand_rows::kNoParent;
using nand_rows::set_cell;

namespace {
// Holds a per-row id on a partition row's name item and on the matching erase checkbox, so
// rebuild_erase_list can carry a flag across moves and renames.
constexpr int kIdRole = Qt::UserRole + 1;
// The pin table has this many fixed rows; load_pins ignores stored pins past it and add_pin warns
// when none is free.
constexpr int kPinRows = 16;
// Partition columns in stored field order; C_PARENT is not part of a stored entry but holds
// kNoParent or the parent partition name, and C_COUNT is the column count.
enum { C_NAME, C_OFFSET, C_SIZE, C_MODE, C_CACHE, C_PARENT, C_COUNT };

// The sizes the combo offers, in MB; a stored size outside this list cannot be shown.
const QStringList kTotalSizes = {"128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"};

// Whole-row single selection without in-place editing, so every change goes through the dialogs.
void setup_table(QTableWidget *t) {
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// A one-row table without headers or scroll bars: the map and its strips.
void setup_strip(QTableWidget *t) {
  setup_table(t);
  t->horizontalHeader()->hide();
  t->verticalHeader()->hide();
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  t->setRowCount(1);
  // Blocks are as narrow as their share of the chip.
  t->horizontalHeader()->setMinimumSectionSize(0);
}

// Debug text reaches the module interface only when GMI is set; otherwise it is dropped.
void debug(const QString &text) {
  if (GMI != nullptr) GMI->DebugMsg(text);
}

// A decimal size in MB; 0 for anything else.
double megabytes(const QString &text) {
  // Base 10 only: "0x40" or "64MB" give 0, so such a partition draws as a zero-width block.
  bool ok = false;
  const qint64 v = text.toLongLong(&ok, 10);
  return ok ? double(v) : 0.0;
}

int clamp_width(double w, int most) {
  // The negated test also sends NaN to 0; widths above most are cut to most. Example: 300.7 with
  // most 250 gives 250, and 99.9 gives 99.
  if (!(w > 0)) return 0;
  return w > most ? most : int(w);
}
}  // namespace

Nand_Manager::Nand_Manager(NandForm *form, QTableWidget *partition, QTableWidget *pin, QTableWidget *paint,
                           QTableWidget *erase, QComboBox *total_size, INIArgument *board, QLabel *erase_prompt,
                           ChangeTracker *tracker, QObject *parent)
    : QObject(parent),
      m_form(form),
      m_partition(partition),
      m_pin(pin),
      m_paint(paint),
      m_erase(erase),
      m_total_size(total_size),
      m_board(board),
      m_erase_prompt(erase_prompt),
      m_tracker(tracker) {
  setup_table(m_partition);
  m_partition->setColumnCount(C_COUNT);
  m_partition->setHorizontalHeaderLabels({tr("Pname"), tr("Offset"), tr("Size"), tr("ManagerMode"), tr("Cache"),
                                          tr("Parent")});
  fit_columns(m_partition);

  setup_table(m_erase);
  m_erase->setColumnCount(2);
  m_erase->setHorizontalHeaderLabels({tr("Erase"), tr("PartitionName")});
  fit_columns(m_erase);
  QFont header = m_erase->horizontalHeader()->font();
  header.setPixelSize(12);
  m_erase->horizontalHeader()->setFont(header);

  setup_strip(m_paint);

  setup_table(m_pin);
  m_pin->setColumnCount(3);
  // All pin rows exist from the start; reload clears their contents but keeps them, and delete_pin
  // only blanks a row.
  m_pin->setRowCount(kPinRows);
  m_pin->setHorizontalHeaderLabels({tr("PinName"), tr("PinID"), tr("DriverAttribute")});
  m_pin->horizontalHeader()->setFixedHeight(20);
  fit_columns(m_pin);
}

// ---- load ---------------------------------------------------------------------

void Nand_Manager::reload(int erase_mode) {
  // Partition and erase rows are dropped, but pin rows are only emptied, since the pin table has a
  // fixed row count.
  m_partition->setRowCount(0);
  m_erase->setRowCount(0);
  m_pin->clearContents();
  m_erase_prompt->clear();
  // Partitions load before the total size, because loading the size paints the map from the
  // partition rows.
  load_partitions(erase_mode);
  load_pins();
  load_total_size();
  // The counts are not shown; their stored texts are what a save compares.
  m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kPartNum);
  m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kPinNum);
}

QString Nand_Manager::partition_rows() const {
  QStringList rows;
  // One line per table row with its cells tab-joined, sub-partition and orphaned rows included, so
  // it differs whenever any row differs.
  for (int r = 0; r < m_partition->rowCount(); ++r) rows.append(row_texts(m_partition, r).join(QLatin1Char('\t')));
  return rows.join(QLatin1Char('\n'));
}

int Nand_Manager::append_row() {
  const int r = m_partition->rowCount();
  m_partition->insertRow(r);
  auto *first = new QTableWidgetItem;
  // Every row, partition or sub-partition, gets a fresh id; m_next_id only grows here, so ids in
  // one table do not repeat.
  first->setData(kIdRole, m_next_id++);
  m_partition->setItem(r, C_NAME, first);
  return r;
}

void Nand_Manager::load_partitions(int erase_mode) {
  // Rows are split by ';', each "name,offset,size,mode,cache,subs" where subs is
  // "name/offset/size|..."; e.g. "sys,0,64,1,0,a/0/8|b/8/8|;" loads partition sys and two sub-rows
  // with parent sys.
  const QString value = ini::to_text(m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kPartition));
  const QString erase = ini::to_text(m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kErasePartition));
  const QStringList rows = value.split(QLatin1Char(';'), Qt::KeepEmptyParts);
  const QStringList flags = erase.split(QLatin1Char(';'), Qt::KeepEmptyParts);
  int loaded = 0;
  for (const QString &row : rows) {
    // The first empty row or "-1" ends the list; the trailing ';' of a stored value yields the
    // empty row that stops the loop.
    if (row.isEmpty() || row == QLatin1String("-1")) break;
    const QStringList f = row.split(QLatin1Char(','), Qt::KeepEmptyParts);
    const int r = append_row();
    // The last comma field is the sub-partition list, so only the fields before it, five at most,
    // become cells.
    for (int c = 0; c < C_PARENT && c < f.size() - 1; ++c) set_cell(m_partition, r, c, f[c]);
    set_cell(m_partition, r, C_PARENT, kNoParent);
    // The flag of the same position; a missing one erases, as the burn
    // does with a partition that has no flag.
    const QString flag = flags.value(loaded);
    // An erase value of exactly "-1" checks every partition. Example: "1;0;" with three partitions
    // checks, unchecks, then checks the third for lack of a flag.
    const bool checked = flag.isEmpty() || erase == QLatin1String("-1") || ini::to_int(flag) != 0;
    const int e = m_erase->rowCount();
    m_erase->insertRow(e);
    auto *box = new QTableWidgetItem;
    box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // The erase row takes the id of its partition row, which rebuild_erase_list uses to keep this
    // flag.
    box->setData(kIdRole, m_partition->item(r, C_NAME)->data(kIdRole));
    m_erase->setItem(e, 0, box);
    m_erase->setItem(e, 1, new QTableWidgetItem(f[0]));
    ++loaded;
    // Sub-rows are appended right after their partition with its name as parent; the trailing '|'
    // gives an empty piece that ends the list.
    if (f.size() < 2 || f.last().isEmpty()) continue;
    for (const QString &piece : f.last().split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
      if (piece.isEmpty()) break;
      const QStringList s = piece.split(QLatin1Char('/'), Qt::KeepEmptyParts);
      const int sr = append_row();
      // A sub-partition has only name, offset and size, so its mode and cache cells get no items,
      // which update_partition checks.
      for (int c = 0; c < 3 && c < s.size(); ++c) set_cell(m_partition, sr, c, s[c]);
      set_cell(m_partition, sr, C_PARENT, f[0]);
    }
  }
  // A flag list of another length is reported; the flags stay by position.
  int stored_flags = 0;
  // Flags are counted up to the first empty or "-1" one, as rows are, so "1;0;" counts 2.
  for (const QString &flag : flags) {
    if (flag.isEmpty() || flag == QLatin1String("-1")) break;
    ++stored_flags;
  }
  // A "-1" erase value stands for all flagged and is not reported as a mismatch.
  if (erase != QLatin1String("-1") && stored_flags != loaded) {
    const QString text = tr("erase_partition holds %1 flags for %2 partitions; the flags are kept by position.")
                             .arg(stored_flags)
                             .arg(loaded);
    m_erase_prompt->setText(text);
    NAND_LOG() << text;
  }
  // The erase table becomes editable only for mode 2.
  set_erase_mode(erase_mode);
}

void Nand_Manager::load_total_size() {
  // Refilling the list leaves its first entry selected; a stored size found in the list replaces
  // it, so an absent or unlisted size shows 128.
  m_total_size->clear();
  m_total_size->addItems(kTotalSizes);
  const int at =
      m_total_size->findText(ini::to_text(m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kTotalSize)));
  if (at >= 0) m_total_size->setCurrentIndex(at);
  // The map is scaled by this combo's text, so it is repainted once the size is set.
  paint_partitions();
}

void Nand_Manager::load_pins() {
  // Pins are "name,id,attribute" rows separated by ';'; loading stops at an empty row, at "-1" or
  // after row 16.
  const QStringList rows = ini::to_text(m_tracker->read(m_board, nand_keys::kGroup, nand_keys::kPin))
                               .split(QLatin1Char(';'), Qt::KeepEmptyParts);
  for (int i = 0; i < rows.size() && i < kPinRows; ++i) {
    if (rows[i].isEmpty() || rows[i] == QLatin1String("-1")) break;
    const QStringList f = rows[i].split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (int j = 0; j < f.size() && j < 3; ++j) set_cell(m_pin, i, j, f[j]);
  }
}

// ---- partition table --------------------------------------------------------

bool Nand_Manager::is_partition(int row) const { return cell_text(m_partition, row, C_PARENT) == kNoParent; }

// The first partition row of that name, skipping sub-rows; -1 when none. Sub-rows belong to this
// row, so later partitions of the same name own none.
int Nand_Manager::owner_of(const QString &name) const {
  for (int r = 0; r < m_partition->rowCount(); ++r)
    if (is_partition(r) && cell_text(m_partition, r, C_NAME) == name) return r;
  return -1;
}

int Nand_Manager::selected_row(QTableWidget *table) const {
  const QModelIndexList rows = table->selectionModel()->selectedRows();
  // Falls back to the current row when nothing is selected; -1 when there is none.
  return rows.isEmpty() ? table->currentRow() : rows.first().row();
}

void Nand_Manager::rebuild_erase_list() {
  // Flags are first collected by row id, because the list is rebuilt from scratch and partitions
  // may have moved or been renamed.
  QMap<int, bool> flags;
  QString collected;
  for (int e = 0; e < m_erase->rowCount(); ++e) {
    const QTableWidgetItem *box = m_erase->item(e, 0);
    if (box == nullptr) continue;
    const bool checked = box->checkState() == Qt::Checked;
    flags.insert(box->data(kIdRole).toInt(), checked);
    collected += cell_text(m_erase, e, 1) + QLatin1Char(',') + (checked ? QLatin1Char('1') : QLatin1Char('0')) +
                 QLatin1Char(';');
  }
  // The debug text lists each old erase row as "name,flag;".
  debug(collected);
  m_erase->setRowCount(0);
  // One erase row per partition row in table order; an id without a stored flag, as for a new
  // partition, starts checked.
  for (int r = 0; r < m_partition->rowCount(); ++r) {
    if (!is_partition(r)) continue;
    const int id = m_partition->item(r, C_NAME)->data(kIdRole).toInt();
    const int e = m_erase->rowCount();
    m_erase->insertRow(e);
    auto *box = new QTableWidgetItem;
    box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    box->setCheckState(flags.value(id, true) ? Qt::Checked : Qt::Unchecked);
    box->setData(kIdRole, id);
    m_erase->setItem(e, 0, box);
    m_erase->setItem(e, 1, new QTableWidgetItem(cell_text(m_partition, r, C_NAME)));
  }
}

void Nand_Manager::add_partition_row(const QStringList &fields) {
  const int r = append_row();
  for (int c = 0; c < fields.size() && c < C_COUNT; ++c) set_cell(m_partition, r, c, fields[c]);
  // An empty last field means no parent, so the row becomes a partition.
  if (fields.last().isEmpty()) set_cell(m_partition, r, C_PARENT, kNoParent);
}

void Nand_Manager::add_partition() {
  AddPartitionDialog dialog;
  if (editor_prompts().exec(&dialog) == QDialog::Accepted) {
    debug(dialog.data());
    add_partition_row(dialog.data().split(QLatin1Char(','), Qt::KeepEmptyParts));
    // The erase list gains a row only on accept; the map is repainted either way.
    rebuild_erase_list();
  }
  paint_partitions();
}

void Nand_Manager::update_partition() {
  const int r = selected_row(m_partition);
  if (r < 0) return;
  // Sub-partition rows have no mode or cache items, so the dialog gets empty texts for those
  // instead of cell texts.
  const bool has_mode = m_partition->item(r, C_MODE) != nullptr && m_partition->item(r, C_CACHE) != nullptr;
  const QString old_name = cell_text(m_partition, r, C_NAME);
  // Only the row that owns sub-rows carries them along on a rename; a later partition with the
  // same name does not.
  const bool was_owner = is_partition(r) && owner_of(old_name) == r;
  AddPartitionDialog dialog;
  dialog.preset(old_name, cell_text(m_partition, r, C_OFFSET), cell_text(m_partition, r, C_SIZE),
                has_mode ? cell_text(m_partition, r, C_MODE) : QString(), has_mode ? cell_text(m_partition, r, C_CACHE) : QString(),
                cell_text(m_partition, r, C_PARENT));
  if (editor_prompts().exec(&dialog) == QDialog::Accepted) {
    debug(dialog.data());
    const QStringList f = dialog.data().split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (int c = 0; c < f.size() && c < C_COUNT; ++c) set_cell(m_partition, r, c, f[c]);
    if (f.last().isEmpty()) set_cell(m_partition, r, C_PARENT, kNoParent);
    // A renamed partition keeps its sub-partitions.
    const QString new_name = cell_text(m_partition, r, C_NAME);
    // Example: renaming owner sys to boot repoints every sub-row whose parent was sys to boot, so
    // they are still written under it.
    if (was_owner && is_partition(r) && new_name != old_name)
      for (int s = 0; s < m_partition->rowCount(); ++s)
        if (!is_partition(s) && cell_text(m_partition, s, C_PARENT) == old_name)
          set_cell(m_partition, s, C_PARENT, new_name);
  }
  // The map and erase list are rebuilt even on cancel, which leaves the flags as they were.
  paint_partitions();
  rebuild_erase_list();
}

void Nand_Manager::down_partition() {
  const int h = selected_row(m_partition);
  // The last row cannot move down; the erase list and map follow the partition order, so both are
  // rebuilt after the swap.
  if (h < 0 || h >= m_partition->rowCount() - 1) return;
  nand_rows::swap_rows(m_partition, h, h + 1);
  rebuild_erase_list();
  paint_partitions();
  // The moved row stays selected, so repeated clicks keep moving it.
  m_partition->selectRow(h + 1);
}

void Nand_Manager::up_partition() {
  const int h = selected_row(m_partition);
  // Row 0, or no selection, cannot move up.
  if (h <= 0) return;
  nand_rows::swap_rows(m_partition, h, h - 1);
  rebuild_erase_list();
  paint_partitions();
  m_partition->selectRow(h - 1);
}

void Nand_Manager::delete_partition() {
  const int r = selected_row(m_partition);
  if (r < 0) return;
  const QString name = cell_text(m_partition, r, C_NAME);
  // A partition takes its sub-partitions with it, unless another partition
  // of the same name is there to hold them.
  bool remove_subs = false;
  // Example: with two partitions named data, deleting either keeps the sub-rows, which then belong
  // to the first one left.
  if (is_partition(r)) {
    remove_subs = true;
    for (int p = 0; p < m_partition->rowCount(); ++p)
      if (p != r && is_partition(p) && cell_text(m_partition, p, C_NAME) == name) remove_subs = false;
  }
  m_partition->removeRow(r);
  // Sub-rows are removed bottom-up so that each removal leaves the rows still to check in place.
  if (remove_subs)
    for (int s = m_partition->rowCount() - 1; s >= 0; --s)
      if (!is_partition(s) && cell_text(m_partition, s, C_PARENT) == name) m_partition->removeRow(s);
  rebuild_erase_list();
  paint_partitions();
}

void Nand_Manager::set_erase_mode(int mode) {
  // Mode 2 lets the flags be edited; 0, 1 and 3 lock them, and any other mode leaves the table as
  // it was.
  if (mode == 2)
    m_erase->setEnabled(true);
  else if (mode == 0 || mode == 1 || mode == 3)
    m_erase->setEnabled(false);
}

// ---- partition map ----------------------------------------------------------

void Nand_Manager::paint_partitions() {
  // Clearing and dropping all columns discards the blocks of the previous paint before the new one
  // is drawn.
  m_paint->clear();
  m_paint->setRowCount(1);
  m_paint->setColumnCount(0);
  bool ok = false;
  const qint64 total = m_total_size->currentText().toLongLong(&ok, 10);
  // No total size: nothing to scale against, the map stays empty.
  if (!ok || total <= 0) return;
  // The scale is pixels per MB: on a 600-pixel map with total 1024, a 256 MB partition is 150
  // pixels wide.
  const int width = m_paint->width();
  const double scale = double(width) / double(total);

  QList<int> partitions;
  for (int r = 0; r < m_partition->rowCount(); ++r)
    if (is_partition(r)) partitions.append(r);
  // One column per partition row in table order; sub-rows get no column of their own.
  m_paint->setColumnCount(partitions.size());
  for (int c = 0; c < partitions.size(); ++c) {
    const int r = partitions[c];
    // clamp_width keeps a block no wider than the whole map, even when the sizes add up past the
    // total.
    const int w = clamp_width(megabytes(cell_text(m_partition, r, C_SIZE)) * scale, width);
    m_paint->setColumnWidth(c, w);
    auto *block = new QTableWidgetItem;
    block->setBackground(QColor(128, 255, 0));
    m_paint->setItem(0, c, block);
    // One strip per partition that has sub-partitions, in its own column.
    const QString name = cell_text(m_partition, r, C_NAME);
    // Only the owning row of a name gets a strip, the same way partition_value attaches sub-rows.
    if (owner_of(name) != r) continue;
    QList<int> subs;
    for (int s = 0; s < m_partition->rowCount(); ++s)
      if (!is_partition(s) && cell_text(m_partition, s, C_PARENT) == name) subs.append(s);
    if (subs.isEmpty()) continue;
    auto *strip = new QTableWidget;
    strip->setObjectName(QStringLiteral("strip_%1").arg(c));
    setup_strip(strip);
    strip->setColumnCount(subs.size());
    for (int k = 0; k < subs.size(); ++k) {
      // Sub-blocks use the map's scale but are cut to the parent block's width w.
      strip->setColumnWidth(k, clamp_width(megabytes(cell_text(m_partition, subs[k], C_SIZE)) * scale, w));
      auto *sub = new QTableWidgetItem;
      sub->setBackground(QColor(128, 128, 0));
      strip->setItem(0, k, sub);
    }
    m_paint->setCellWidget(0, c, strip);
  }
}

// ---- pins -------------------------------------------------------------------

void Nand_Manager::add_pin() {
  AddPinDialog dialog;
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  // The first row with all three cells empty takes the pin, so rows blanked by delete_pin are
  // reused.
  for (int r = 0; r < m_pin->rowCount(); ++r) {
    if (!cell_text(m_pin, r, 0).isEmpty() || !cell_text(m_pin, r, 1).isEmpty() || !cell_text(m_pin, r, 2).isEmpty()) continue;
    const QStringList f = dialog.data().split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (int j = 0; j < f.size() && j < 3; ++j) set_cell(m_pin, r, j, f[j]);
    return;
  }
  // Reached only when every one of the rows holds some text.
  editor_prompts().warning(nullptr, tr("Warning"), tr("All %1 pin rows are in use.").arg(kPinRows));
}

void Nand_Manager::edit_pin() {
  const int r = selected_row(m_pin);
  // A row without a name item has never held a pin, so there is nothing to edit.
  if (r < 0 || m_pin->item(r, 0) == nullptr) return;
  AddPinDialog dialog;
  dialog.preset(cell_text(m_pin, r, 0), cell_text(m_pin, r, 1), cell_text(m_pin, r, 2));
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  debug(dialog.data());
  const QStringList f = dialog.data().split(QLatin1Char(','), Qt::KeepEmptyParts);
  // Only cells that already have items are updated; a missing cell stays missing.
  for (int j = 0; j < f.size() && j < 3; ++j)
    if (QTableWidgetItem *item = m_pin->item(r, j)) item->setText(f[j]);
}

void Nand_Manager::delete_pin() {
  const int r = selected_row(m_pin);
  if (r < 0) return;
  // The first three rows are refused; the warning names the pin in the selected row.
  if (r <= 2) {
    editor_prompts().warning(nullptr, tr("Warning"), tr("%1 cannot be deleted").arg(cell_text(m_pin, r, 0)));
    return;
  }
  // Deleting blanks the texts but keeps the row, stopping at the first missing cell; pin_value
  // then skips the row.
  for (int j = 0; j < 3; ++j) {
    QTableWidgetItem *item = m_pin->item(r, j);
    if (item == nullptr) break;
    item->setText(QString());
  }
}

// ---- save ---------------------------------------------------------------------

QString Nand_Manager::partition_value(int *count) const {
  // entries, subs and rows run in parallel, one slot per partition row in table order.
  QStringList entries, subs;
  QList<int> rows;
  for (int r = 0; r < m_partition->rowCount(); ++r) {
    if (!is_partition(r)) continue;
    QString entry;
    // Five fields, each followed by ',', so the sub-list lands in the sixth field when the value
    // is loaded again.
    for (int c = 0; c < C_PARENT; ++c) entry += cell_text(m_partition, r, c) + QLatin1Char(',');
    entries.append(entry);
    subs.append(QString());
    rows.append(r);
  }
  for (int r = 0; r < m_partition->rowCount(); ++r) {
    if (is_partition(r)) continue;
    // A sub-row goes to the first partition of its parent's name, the row owner_of picks.
    const int owner = rows.indexOf(owner_of(cell_text(m_partition, r, C_PARENT)));
    if (owner < 0) continue;  // no partition of that name: not written
    subs[owner] += cell_text(m_partition, r, C_NAME) + QLatin1Char('/') + cell_text(m_partition, r, C_OFFSET) +
                   QLatin1Char('/') + cell_text(m_partition, r, C_SIZE) + QLatin1Char('|');
  }
  QString value;
  // Example: sys(0,64,1,0) with sub a(0,8) plus data(64,128,1,0) give
  // "sys,0,64,1,0,a/0/8|;data,64,128,1,0,;" and a count of 2.
  for (int i = 0; i < entries.size(); ++i) value += entries[i] + subs[i] + QLatin1Char(';');
  *count = entries.size();
  return value;
}

QString Nand_Manager::erase_value() const {
  QString value;
  for (int e = 0; e < m_erase->rowCount(); ++e) {
    // One flag per erase row that has a name, in erase-row order, which rebuild_erase_list keeps
    // equal to the partition order.
    if (m_erase->item(e, 1) == nullptr) continue;
    const QTableWidgetItem *box = m_erase->item(e, 0);
    value += (box != nullptr && box->checkState() == Qt::Checked) ? QStringLiteral("1;") : QStringLiteral("0;");
  }
  return value;
}

QString Nand_Manager::pin_value(int *count) const {
  // Rows without a name (deleted ones) are left out; the rows below them
  // are still written, in order.
  QString value;
  int k = 0;
  for (int r = 0; r < m_pin->rowCount(); ++r) {
    const QString name = cell_text(m_pin, r, 0);
    if (name.isEmpty()) continue;
    // The first pin is written without its PinID and the second without its attribute; later pins
    // carry all three fields.
    if (k == 0)
      value += name + QStringLiteral(",,") + cell_text(m_pin, r, 2);
    else if (k == 1)
      value += name + QLatin1Char(',') + cell_text(m_pin, r, 1) + QLatin1Char(',');
    else
      value += name + QLatin1Char(',') + cell_text(m_pin, r, 1) + QLatin1Char(',') + cell_text(m_pin, r, 2);
    value += QLatin1Char(';');
    ++k;
  }
  *count = k > 2 ? k - 2 : 0;
  return value;
}

QMap<QString, QString> Nand_Manager::texts() const {
  QMap<QString, QString> t;
  int partitions = 0, pins = 0;
  t.insert(nand_keys::kPartition, partition_value(&partitions));
  t.insert(nand_keys::kPartNum, QString::number(partitions));
  t.insert(nand_keys::kErasePartition, erase_value());
  t.insert(nand_keys::kPin, pin_value(&pins));
  t.insert(nand_keys::kPinNum, QString::number(pins));
  t.insert(nand_keys::kTotalSize, m_total_size->currentText());
  return t;
}

qint64 Nand_Manager::total_size_mb(const QSet<QString> &changed) const {
  const QString key = nand_keys::kTotalSize;
  const StoredText stored = m_tracker->stored(m_board, nand_keys::kGroup, key);
  // The combo counts only when the total size changed; otherwise the stored text is used, and an
  // absent key gives an empty text.
  const QString text = changed.contains(key) ? m_total_size->currentText() : stored.present ? stored.text : QString();
  const int mb = ini::to_int(text);
  // Zero or negative sizes become 0 before they reach table_problem.
  return mb > 0 ? mb : 0;
}

bool Nand_Manager::check(const QSet<QString> &changed) {
  // The value is made from the rows; a row it would leave out (a
  // sub-partition without its parent) is a change too.
  const bool rows_changed = changed.contains(nand_keys::kPartition);
  // The partition rows are checked when they change or when the total they must fit in changes.
  if (rows_changed || changed.contains(nand_keys::kTotalSize)) {
    const QString problem =
        nand_rows::table_problem(nand_rows::rows_of(m_partition, C_NAME, C_OFFSET, C_SIZE, C_PARENT), rows_changed,
                                 total_size_mb(changed), tr("Partition"));
    if (!problem.isEmpty()) {
      editor_prompts().warning(nullptr, tr("Warning"), problem);
      return false;
    }
  }
  if (changed.contains(nand_keys::kPin)) {
    QString problem;
    // Named rows in order; a lone pin fails the test below, since names.value(1) is then empty.
    QStringList names;
    for (int r = 0; r < m_pin->rowCount(); ++r)
      if (!cell_text(m_pin, r, 0).isEmpty()) names.append(cell_text(m_pin, r, 0));
    // The burn reads the first two rows as the function pins and the
    // write-protect pin, whatever their names; without them it refuses
    // the whole NAND block. No row at all means no pins.
    if (!names.isEmpty() && (names[0] != QLatin1String("FunPN") || names.value(1) != QLatin1String("WPPIN")))
      problem = tr("Pin table: the first two pins must be FunPN and WPPIN, before any ready/busy pin; "
                   "an empty table means no pins.");
    // PinIDs are checked for every pin after the first, whose PinID pin_value does not write; the
    // loop ends at the first problem.
    int k = 0;
    for (int r = 0; r < m_pin->rowCount() && problem.isEmpty(); ++r) {
      const QString name = cell_text(m_pin, r, 0);
      if (name.isEmpty()) continue;
      if (k >= 1 && !nand_rows::is_decimal(cell_text(m_pin, r, 1)))
        problem = tr("Pin table: %1 needs a decimal PinID.").arg(name);
      ++k;
    }
    // k counts every named pin, so k - 2 is the ready/busy count that pin_value writes.
    if (problem.isEmpty() && k - 2 > kNandMaxReadyBusyPins)
      problem = tr("Pin table: %1 ready/busy pins; at most %2 fit.").arg(k - 2).arg(kNandMaxReadyBusyPins);
    if (!problem.isEmpty()) {
      editor_prompts().warning(nullptr, tr("Warning"), problem);
      return false;
    }
  }
  return true;
}

void Nand_Manager::declare(ChangeTracker &t) const {
  int partitions = 0, pins = 0;
  // The same builders as texts() produce the values, so what is declared matches what texts()
  // returns for the same tables.
  const QString partition = partition_value(&partitions);
  // A partition and its count are written together; the erase flags go
  // with the partitions they belong to: a changed partition value writes
  // them too.
  t.beginTogether();
  // The rows text goes along with the value, so an orphaned sub-row that the value drops still
  // counts as a change.
  t.text(m_board, nand_keys::kGroup, nand_keys::kPartition, partition_rows(), partition);
  t.text(m_board, nand_keys::kGroup, nand_keys::kPartNum, QString::number(partitions));
  t.endTogether();
  const QString erase = erase_value();
  // The erase text is followed by the partition value after a newline, so a partition change alone
  // also makes it differ.
  t.text(m_board, nand_keys::kGroup, nand_keys::kErasePartition, erase + QLatin1Char('\n') + partition, erase);
  const QString pin = pin_value(&pins);
  t.beginTogether();
  t.text(m_board, nand_keys::kGroup, nand_keys::kPin, pin);
  t.text(m_board, nand_keys::kGroup, nand_keys::kPinNum, QString::number(pins));
  t.endTogether();
  t.text(m_board, nand_keys::kGroup, nand_keys::kTotalSize, m_total_size->currentText());
}
