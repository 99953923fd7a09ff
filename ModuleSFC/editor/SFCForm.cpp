#include "SFCForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>

#include "Dialog_norinfo.h"
#include "Dialog_spipartition.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "ModuleInterface.h"
#include "ModuleSFC.h"
#include "RecordFilterModel.h"
#include "RecordTableModel.h"
#include "SfcKeys.h"
#include "nor_chip_database.h"
#include "nor_param_block.h"
#include "norinfo_export.h"
#include "sfc_indexes.h"
#include "sfc_logging.h"
#include "sfc_partition.h"

namespace {
const QString kNull = QStringLiteral("NULL");
const char *const kPromptStyle = "color:rgb(255, 0, 0);font:12pt;";

// The line a partition row is saved as, on the row's first cell: the stored
// line until the row is edited (a null text: the entry was absent), then the
// partition dialog's line. The cells show its fields (partition_fields), and
// a field the table has no column for stays in the line.
constexpr int kLineRole = Qt::UserRole + 1;
// The line a loaded row was loaded with, on the row's first cell (none for
// a row the operator added): a row whose line is still that one is a row
// the operator did not edit.
constexpr int kLoadedLineRole = Qt::UserRole + 2;

// The page's 12-point text in the platform's default family.
QFont form_font() { return QFont(QFont().family(), 12); }

// A number of a partition cell: signed 32-bit hexadecimal widened to 64
// bits with its sign; 0 for text that is no such number.
qint64 cell_number(const QTableWidget *t, int row, int col) {
  const QTableWidgetItem *item = t->item(row, col);
  return item != nullptr ? qint64(sfc_partition_number(item->text())) : 0;
}

bool debugging() { return GMI != nullptr && GMI->core_get_debug() != 0; }

void set_background(QTableWidget *t, int row, int col, const QColor &color) {
  if (QTableWidgetItem *item = t->item(row, col)) item->setBackground(color);
}

// The entry numbers of `indexes` below `count`, in their order.
QVector<int> below(const QVector<int> &indexes, int count) {
  QVector<int> out;
  for (int i : indexes)
    if (i < count) out.append(i);
  return out;
}

// Cell `column` of a chip record: its field, "NULL" for a field the record
// lacks. Found by walking the commas, so a cell costs no split of the whole
// record.
QVariant nor_cell(const QString &record, int column) {
  int start = 0;
  for (int i = 0; i < column; ++i) {
    start = record.indexOf(QLatin1Char(','), start);
    if (start < 0) return kNull;
    ++start;
  }
  const int end = record.indexOf(QLatin1Char(','), start);
  return record.mid(start, end < 0 ? -1 : end - start);
}

// What the duplicate-id check compares: ids as numbers (0x1f and 1F are the
// same chip id); an id that is no number as text ignoring case.
struct nor_id_key {
  bool number = false;
  uint id = 0;
  QString text;

  explicit nor_id_key(const QString &id_text) {
    const QString trimmed = id_text.trimmed();
    id = trimmed.toUInt(&number, 16);
    if (!number) text = trimmed.toLower();
  }
};

// A stored text read as the files are read: -1 when absent.
int stored_int(const StoredText &stored) { return ini::to_int(stored.present ? QVariant(stored.text) : QVariant(-1)); }

}  // namespace

SFCForm::SFCForm(ModuleSFC *owner, QWidget *parent) : QWidget(parent), ui(new Ui), m_board(&board_config) {
  Q_UNUSED(owner)
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  build_widgets();
  ui->spisfc->setCurrentIndex(0);
  retranslate_ui();
  m_work_dir = get_config_path();
  QString error;
  // The editor never ends the process: a missing database shows no chips
  // and is never saved over.
  m_norinfo_open = m_norinfo_db.tryOpen(m_work_dir + sfc_keys::kNorDatabaseFile, &error);
  if (!m_norinfo_open) qCWarning(lcSfc).noquote() << error;
  m_tracker.beginLoad();
  init_norinfo_table();
  ui->comboBox_spi_block_size->addItems({QStringLiteral("4096"), QStringLiteral("32768"), QStringLiteral("65536")});
  ui->comboBox_sfc_frequency->addItems({QStringLiteral("100000000"), QStringLiteral("200000000")});
  load_sfc(true);
  set_partition_headers();
  load_partition();
  m_tracker.endLoad();
  m_fresh = true;
  QMetaObject::connectSlotsByName(this);
}

SFCForm::~SFCForm() { delete ui; }

void SFCForm::build_widgets() {
  setObjectName(QStringLiteral("SFCForm"));
  setFont(form_font());
  resize(796, 377);
  ui->spisfc = named<QTabWidget>(this, "spisfc");
  auto *top = new QVBoxLayout(this);
  top->addWidget(ui->spisfc);

  // Basic settings: a 2 x 2 grid of group boxes.
  ui->tab_spibase = named<QWidget>(nullptr, "tab_spibase");
  ui->groupBox = named<QGroupBox>(ui->tab_spibase, "groupBox");
  ui->checkBox_download_params = named<QCheckBox>(ui->groupBox, "checkBox_download_params");
  ui->label_sfc_frequency = named<QLabel>(ui->groupBox, "label_sfc_frequency");
  ui->comboBox_sfc_frequency = named<QComboBox>(ui->groupBox, "comboBox_sfc_frequency");
  ui->comboBox_sfc_frequency->setEditable(true);
  auto *base = new QGridLayout(ui->groupBox);
  base->addWidget(ui->checkBox_download_params, 0, 0, 1, 2);
  base->addWidget(ui->label_sfc_frequency, 1, 0);
  base->addWidget(ui->comboBox_sfc_frequency, 1, 1);

  ui->groupBox_spi_erase = named<QGroupBox>(ui->tab_spibase, "groupBox_spi_erase");
  ui->label_spi_block_size = named<QLabel>(ui->groupBox_spi_erase, "label_spi_block_size");
  ui->comboBox_spi_block_size = named<QComboBox>(ui->groupBox_spi_erase, "comboBox_spi_block_size");
  ui->label_erase_type = named<QLabel>(ui->groupBox_spi_erase, "label_erase_type");
  ui->comboBox_erase_type = named<QComboBox>(ui->groupBox_spi_erase, "comboBox_erase_type");
  auto *erase = new QGridLayout(ui->groupBox_spi_erase);
  erase->addWidget(ui->label_spi_block_size, 0, 0);
  erase->addWidget(ui->comboBox_spi_block_size, 0, 1);
  erase->addWidget(ui->label_erase_type, 1, 0);
  erase->addWidget(ui->comboBox_erase_type, 1, 1);

  ui->groupBox_spi = named<QGroupBox>(ui->tab_spibase, "groupBox_spi");
  ui->checkBox_burn_quad = named<QCheckBox>(ui->groupBox_spi, "checkBox_burn_quad");
  ui->checkBox_boot_quad = named<QCheckBox>(ui->groupBox_spi, "checkBox_boot_quad");
  auto *quad = new QVBoxLayout(ui->groupBox_spi);
  quad->addWidget(ui->checkBox_burn_quad);
  quad->addWidget(ui->checkBox_boot_quad);

  ui->groupBox_2 = named<QGroupBox>(ui->tab_spibase, "groupBox_2");
  ui->checkBox_reserve_space = named<QCheckBox>(ui->groupBox_2, "checkBox_reserve_space");
  ui->checkBox_reserve_part = named<QCheckBox>(ui->groupBox_2, "checkBox_reserve_part");
  auto *reserve = new QVBoxLayout(ui->groupBox_2);
  reserve->addWidget(ui->checkBox_reserve_space);
  reserve->addWidget(ui->checkBox_reserve_part);

  auto *grid = new QGridLayout(ui->tab_spibase);
  grid->addWidget(ui->groupBox, 0, 0);
  grid->addWidget(ui->groupBox_spi_erase, 0, 1);
  grid->addWidget(ui->groupBox_spi, 1, 0);
  grid->addWidget(ui->groupBox_2, 1, 1);
  ui->spisfc->addTab(ui->tab_spibase, QString());

  // NOR chip page: the table and one row of controls.
  ui->tab_norinfo = named<QWidget>(nullptr, "tab_norinfo");
  ui->tableWidget_spinor_info = named<QTableView>(ui->tab_norinfo, "tableWidget_spinor_info");
  m_nor_records = new RecordTableModel(nor_chip_record::kFields, nor_cell, this);
  m_nor_records->setMarkColumn(1);
  m_nor_shown = new RecordFilterModel(m_nor_records, this);
  ui->tableWidget_spinor_info->setModel(m_nor_shown);
  m_nor_shown->setView(ui->tableWidget_spinor_info);
  ui->lineEdit_search = named<QLineEdit>(ui->tab_norinfo, "lineEdit_search");
  ui->pushButton_search = named<QPushButton>(ui->tab_norinfo, "pushButton_search");
  ui->pushButton_modify_spinorinfo = named<QPushButton>(ui->tab_norinfo, "pushButton_modify_spinorinfo");
  ui->pushButton_delete_spinorinfo = named<QPushButton>(ui->tab_norinfo, "pushButton_delete_spinorinfo");
  ui->pushButton_export_norinfo = named<QPushButton>(ui->tab_norinfo, "pushButton_export_norinfo");
  ui->pushButton_add_spinorinfo = named<QPushButton>(ui->tab_norinfo, "pushButton_add_spinorinfo");
  ui->label_spinor_prompt = named<QLabel>(ui->tab_norinfo, "label_spinor_prompt");
  ui->label_spinor_prompt->setStyleSheet(QLatin1String(kPromptStyle));
  auto *nor = new QVBoxLayout(ui->tab_norinfo);
  nor->addWidget(ui->tableWidget_spinor_info);
  auto *controls = new QHBoxLayout;
  for (QWidget *w : {static_cast<QWidget *>(ui->lineEdit_search), static_cast<QWidget *>(ui->pushButton_search),
                     static_cast<QWidget *>(ui->pushButton_modify_spinorinfo),
                     static_cast<QWidget *>(ui->pushButton_delete_spinorinfo),
                     static_cast<QWidget *>(ui->pushButton_export_norinfo),
                     static_cast<QWidget *>(ui->pushButton_add_spinorinfo),
                     static_cast<QWidget *>(ui->label_spinor_prompt)})
    controls->addWidget(w);
  nor->addLayout(controls);
  ui->spisfc->addTab(ui->tab_norinfo, QString());

  // Partition page: title, table with the prompt beside it, buttons below.
  ui->tab_partition = named<QWidget>(nullptr, "tab_partition");
  ui->label_partition = named<QLabel>(ui->tab_partition, "label_partition");
  ui->tableWidget_spiPartition = named<QTableWidget>(ui->tab_partition, "tableWidget_spiPartition");
  ui->label_spipartition_prompt = named<QLabel>(ui->tab_partition, "label_spipartition_prompt");
  ui->label_spipartition_prompt->setStyleSheet(QLatin1String(kPromptStyle));
  ui->label_spipartition_prompt->setWordWrap(true);
  ui->pushButton_spipar_add = named<QPushButton>(ui->tab_partition, "pushButton_spipar_add");
  ui->pushButton_spipar_update = named<QPushButton>(ui->tab_partition, "pushButton_spipar_update");
  ui->pushButton_spipar_delete = named<QPushButton>(ui->tab_partition, "pushButton_spipar_delete");
  ui->pushButton_spipar_up = named<QPushButton>(ui->tab_partition, "pushButton_spipar_up");
  ui->pushButton_spipar_down = named<QPushButton>(ui->tab_partition, "pushButton_spipar_down");
  auto *part = new QVBoxLayout(ui->tab_partition);
  part->addWidget(ui->label_partition);
  auto *table_row = new QHBoxLayout;
  table_row->addWidget(ui->tableWidget_spiPartition, 3);
  table_row->addWidget(ui->label_spipartition_prompt, 1);
  part->addLayout(table_row);
  auto *buttons = new QHBoxLayout;
  for (QPushButton *b : {ui->pushButton_spipar_add, ui->pushButton_spipar_update, ui->pushButton_spipar_delete,
                         ui->pushButton_spipar_up, ui->pushButton_spipar_down})
    buttons->addWidget(b);
  part->addLayout(buttons);
  ui->spisfc->addTab(ui->tab_partition, QString());

  QTableWidget *t = ui->tableWidget_spiPartition;
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setAlternatingRowColors(true);
  t->setFont(form_font());
  t->horizontalHeader()->setFont(form_font());
  fit_columns(t);
}

void SFCForm::retranslate_ui() {
  ui->spisfc->setTabText(ui->spisfc->indexOf(ui->tab_spibase), tr("spibase"));
  const int nor_tab = ui->spisfc->indexOf(ui->tab_norinfo);
  if (nor_tab >= 0) ui->spisfc->setTabText(nor_tab, tr("norinfo"));
  ui->spisfc->setTabText(ui->spisfc->indexOf(ui->tab_partition), tr("Partition"));
  ui->groupBox_2->setTitle(tr("Reserve Space"));
  ui->checkBox_reserve_space->setText(tr("Enable reserved space for sfc nand"));
  ui->checkBox_reserve_part->setText(tr("Enable reserved partition"));
  ui->checkBox_reserve_part->setToolTip(tr("Reserved partitions represent that the partition is read-only"));
  ui->groupBox->setTitle(tr("Base Info"));
  ui->checkBox_download_params->setText(tr("Download parameters to flash"));
  ui->label_sfc_frequency->setText(tr("SFC frequency"));
  ui->groupBox_spi->setTitle(tr("Quad Settings"));
  ui->checkBox_burn_quad->setText(tr("Burn quad"));
  ui->checkBox_boot_quad->setText(tr("Boot quad"));
  ui->groupBox_spi_erase->setTitle(tr("Erase"));
  ui->label_spi_block_size->setText(tr("System erase size"));
  ui->label_erase_type->setText(tr("Erase type"));
  ui->label_partition->setText(tr("Partition"));
  ui->pushButton_spipar_add->setText(tr("Add"));
  ui->pushButton_spipar_update->setText(tr("update"));
  ui->pushButton_spipar_delete->setText(tr("delete"));
  ui->pushButton_spipar_up->setText(tr("Up"));
  ui->pushButton_spipar_down->setText(tr("Down"));
  ui->lineEdit_search->setPlaceholderText(tr("search name or id"));
  ui->pushButton_search->setText(tr("SEARCH"));
  ui->pushButton_modify_spinorinfo->setText(tr("MODIFY"));
  ui->pushButton_delete_spinorinfo->setText(tr("DELETE"));
  ui->pushButton_export_norinfo->setText(tr("EXPORT"));
  ui->pushButton_add_spinorinfo->setText(tr("ADD"));
  QStringList titles;
  for (const QString &t : nor_record_titles()) titles.append(tr(t.toUtf8().constData()));
  m_nor_records->setHeaders(titles);
  set_partition_headers();
  // Captions only: the erase-type texts follow the reserve box and are
  // translated when the list is refilled.
  ui->label_spinor_prompt->clear();
  ui->label_spipartition_prompt->clear();
}

// ---- [sfc] keys ---------------------------------------------------------

void SFCForm::fill_erase_types() {
  QComboBox *c = ui->comboBox_erase_type;
  c->clear();
  c->addItem(tr("Part Erase"));
  if (ui->checkBox_reserve_part->isChecked()) {
    c->addItem(tr("All Erase without reserved part"));
    c->addItem(tr("All Erase with reserved part"));
  } else {
    c->addItem(tr("All Erase"));
  }
  if (debugging() && !m_nor_mode) c->addItem(tr("All Erase with bad block"));
}

void SFCForm::select_saved_erase_type() {
  const int f = stored_int(m_tracker.stored(m_board, sfc_keys::kGroup, sfc_keys::kForceErase));
  if (f < ui->comboBox_erase_type->count())
    ui->comboBox_erase_type->setCurrentIndex(f < 0 ? -1 : f);
  else
    ui->comboBox_erase_type->setCurrentIndex(0);
}

void SFCForm::load_sfc(bool mode) {
  auto read = [this](QLatin1String key) { return m_tracker.read(m_board, sfc_keys::kGroup, key); };
  // Read first: the erase type is chosen from it whenever the list changes.
  read(sfc_keys::kForceErase);
  // A size the list does not hold is shown as stored; an absent one goes
  // to the board as -1, which no entry is.
  select_stored_text(ui->comboBox_spi_block_size, read(sfc_keys::kBlockSize));
  ui->comboBox_sfc_frequency->setEditText(QString::number(ini::to_int(read(sfc_keys::kSfcFrequency))));
  ui->checkBox_burn_quad->setChecked(ini::to_bool(read(sfc_keys::kBurnQuad)));
  ui->checkBox_boot_quad->setChecked(ini::to_bool(read(sfc_keys::kBootQuad)));
  ui->checkBox_download_params->setChecked(ini::to_bool(read(sfc_keys::kDownloadParams)));
  ui->checkBox_reserve_space->setChecked(ini::to_int(read(sfc_keys::kReserveSpace)) > 0);
  ui->checkBox_reserve_part->setChecked(ini::to_int(read(sfc_keys::kReservePartition)) > 0);
  m_nor_mode = mode;
  fill_erase_types();
  select_saved_erase_type();
}

QMap<QString, QString> SFCForm::sfc_texts() const {
  auto flag = [](const QCheckBox *b) { return b->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
  QMap<QString, QString> t;
  t.insert(sfc_keys::kBlockSize, selected_value(ui->comboBox_spi_block_size));
  t.insert(sfc_keys::kSfcFrequency, ui->comboBox_sfc_frequency->currentText());
  t.insert(sfc_keys::kBurnQuad, flag(ui->checkBox_burn_quad));
  t.insert(sfc_keys::kBootQuad, flag(ui->checkBox_boot_quad));
  t.insert(sfc_keys::kDownloadParams, flag(ui->checkBox_download_params));
  t.insert(sfc_keys::kReserveSpace, flag(ui->checkBox_reserve_space));
  t.insert(sfc_keys::kReservePartition, flag(ui->checkBox_reserve_part));
  const int erase = ui->comboBox_erase_type->currentIndex();
  t.insert(sfc_keys::kForceErase, QString::number(erase < 0 ? 0 : erase));
  return t;
}

// ---- partition table ----------------------------------------------------

void SFCForm::set_partition_headers() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  QStringList headers = {tr("Partition name"), tr("offset"), tr("size"), tr("flags"), tr("Manage_mode")};
  if (ui->checkBox_reserve_part->isChecked()) headers.append(tr("Reserved"));
  t->setColumnCount(headers.size());
  t->setHorizontalHeaderLabels(headers);
}

void SFCForm::on_checkBox_reserve_part_stateChanged(int state) {
  set_partition_headers();
  if (state != 0) {
    // Each row shows the sixth field of its line, which the burn reads
    // whatever the box says.
    QTableWidget *t = ui->tableWidget_spiPartition;
    for (int r = 0; r < t->rowCount(); ++r)
      t->setItem(r, 5, new QTableWidgetItem(partition_fields(partition_line(r), true).at(5)));
  }
  fill_erase_types();
  select_saved_erase_type();
}

QStringList SFCForm::partition_row_cells(int row) const { return row_texts(ui->tableWidget_spiPartition, row); }

QList<QStringList> SFCForm::partition_rows() const {
  QList<QStringList> rows;
  for (int r = 0; r < ui->tableWidget_spiPartition->rowCount(); ++r) rows.append(partition_row_cells(r));
  return rows;
}

QString SFCForm::partition_line(int row) const {
  const QTableWidgetItem *first = ui->tableWidget_spiPartition->item(row, 0);
  return first != nullptr ? first->data(kLineRole).toString() : QString();
}

QStringList SFCForm::partition_lines() const {
  QStringList lines;
  for (int r = 0; r < ui->tableWidget_spiPartition->rowCount(); ++r) lines.append(partition_line(r));
  return lines;
}

QStringList SFCForm::partition_fields(const QString &line, bool reserved) {
  const QStringList stored = line.split(QLatin1Char(','));
  QStringList fields = stored;
  while (fields.size() < sfc_partition::kFields) fields.append(kNull);
  if (!reserved) return fields;
  // The Reserved column shows how the burn reads the line: reserved only
  // with a sixth and last field "True" (a field such as "yes", or "True"
  // followed by a seventh field, is not reserved).
  fields = fields.mid(0, sfc_partition::kFields);
  fields.append(sfc_partition::reserved(stored) ? QStringLiteral("True") : QStringLiteral("False"));
  return fields;
}

void SFCForm::swap_partition_rows(int a, int b) {
  QTableWidget *t = ui->tableWidget_spiPartition;
  for (int c = 0; c < t->columnCount(); ++c) {
    QTableWidgetItem *first = t->takeItem(a, c);
    QTableWidgetItem *second = t->takeItem(b, c);
    t->setItem(a, c, second);
    t->setItem(b, c, first);
  }
}

void SFCForm::set_partition_row(int row, const QStringList &fields) {
  QTableWidget *t = ui->tableWidget_spiPartition;
  for (int c = 0; c < t->columnCount() && c < fields.size(); ++c) t->setItem(row, c, new QTableWidgetItem(fields.at(c)));
}

void SFCForm::set_partition_line(int row, const QString &line) {
  set_partition_row(row, partition_fields(line, ui->checkBox_reserve_part->isChecked()));
  ui->tableWidget_spiPartition->item(row, 0)->setData(kLineRole, line);
}

void SFCForm::load_partition() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  const int count = ini::to_int(m_tracker.read(m_board, sfc_keys::kPartitionGroup, sfc_keys::kPartitionCount));
  // Every partition line of the file, also beyond the count.
  m_loaded_partition_indexes = sfc_partition_indexes(*m_board, INT_MAX);
  if (count <= 0) {
    t->setRowCount(0);
    check_partition_overlap();
    return;
  }
  // One row per partition line present below the count; a count beyond
  // the lines makes no rows.
  const QVector<int> present = below(m_loaded_partition_indexes, count);
  if (present.size() < count)
    qCWarning(lcSfc).noquote() << QStringLiteral("[spiPartition] count is %1, but only %2 partition lines are present; "
                                                 "the page shows those")
                                      .arg(QString::number(count), QString::number(present.size()));
  t->setRowCount(0);
  t->setRowCount(present.size());
  const bool reserved = ui->checkBox_reserve_part->isChecked();
  for (int r = 0; r < present.size(); ++r) {
    const QVariant value = m_tracker.read(m_board, sfc_keys::kPartitionGroup, sfc_keys::partition_key(present[r]));
    set_partition_row(r, partition_fields(ini::to_text(value), reserved));
    // Until the row is edited, a save writes the line as it is stored
    // (a sixth field the table does not show included).
    const QString line = value.type() == QVariant::String ? value.toString() : QString();
    t->item(r, 0)->setData(kLineRole, line);
    t->item(r, 0)->setData(kLoadedLineRole, line);
  }
  check_partition_overlap();
}

void SFCForm::check_partition_overlap() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  qint64 previous_end = 0;
  bool overlap = false;
  for (int i = 0; i < t->rowCount(); ++i) {
    const qint64 offset = cell_number(t, i, 1);
    const qint64 size = cell_number(t, i, 2);
    if (previous_end != 0 && previous_end > offset) {
      set_background(t, i - 1, 2, Qt::red);
      set_background(t, i, 1, Qt::red);
      ui->label_spipartition_prompt->setText(tr("Partition overlap! check partition offset and partition size"));
      overlap = true;
    } else {
      set_background(t, i, 1, Qt::transparent);
      set_background(t, i, 2, Qt::transparent);
    }
    // 64 bits: an end beyond 2 GiB stays an end beyond 2 GiB.
    previous_end = offset + size;
  }
  if (!overlap) ui->label_spipartition_prompt->clear();
}

QMap<qint64, qint64> *SFCForm::get_partition_map() {
  m_partition_map.clear();
  const QTableWidget *t = ui->tableWidget_spiPartition;
  for (int i = 0; i < t->rowCount(); ++i) m_partition_map.insert(cell_number(t, i, 1), cell_number(t, i, 2));
  return &m_partition_map;
}

void SFCForm::on_pushButton_spipar_add_clicked() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  Dialog_spipartition dialog;
  QString line;
  if (t->rowCount() > 0)
    for (const QString &cell : partition_row_cells(t->rowCount() - 1)) line += cell + QLatin1Char(',');
  dialog.set_partition(line, ui->checkBox_reserve_part->isChecked());
  if (editor_prompts().exec(&dialog) == QDialog::Accepted &&
      dialog.result_line().split(QLatin1Char(',')).size() >= t->columnCount()) {
    t->insertRow(t->rowCount());
    set_partition_line(t->rowCount() - 1, dialog.result_line());
  }
  check_partition_overlap();
}

void SFCForm::on_pushButton_spipar_update_clicked() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  const int row = t->currentRow();
  if (row < 0) return;
  Dialog_spipartition dialog;
  // The dialog gets the fields of the row's line, the reserved field and
  // any the table has no column for included: an edit of one field keeps
  // the others as the burn reads them.
  const QString saved = partition_line(row);
  QString line;
  for (const QString &field : saved.isNull() ? partition_row_cells(row) : partition_fields(saved, false))
    line += field + QLatin1Char(',');
  dialog.set_partition(line, ui->checkBox_reserve_part->isChecked(), true);
  // OK with nothing changed leaves the row's line as it is (as stored, or
  // absent for a row shown as NULL).
  if (editor_prompts().exec(&dialog) == QDialog::Accepted && dialog.edited())
    set_partition_line(row, dialog.result_line());
  check_partition_overlap();
}

void SFCForm::on_pushButton_spipar_delete_clicked() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  if (t->currentRow() >= 0) t->removeRow(t->currentRow());
  check_partition_overlap();
}

void SFCForm::on_pushButton_spipar_up_clicked() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  const int row = t->currentRow();
  if (row <= 0) return;
  swap_partition_rows(row, row - 1);
  t->setCurrentCell(row - 1, 2);
  check_partition_overlap();
}

void SFCForm::on_pushButton_spipar_down_clicked() {
  QTableWidget *t = ui->tableWidget_spiPartition;
  const int row = t->currentRow();
  if (row < 0 || row >= t->rowCount() - 1) return;
  swap_partition_rows(row, row + 1);
  t->setCurrentCell(row + 1, 2);
  check_partition_overlap();
}

// ---- NOR chip table -----------------------------------------------------

void SFCForm::init_norinfo_table() {
  QTableView *t = ui->tableWidget_spinor_info;
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setAlternatingRowColors(true);
  fit_columns(t);
  t->setFont(form_font());
  load_norinfo();
  check_id_repeat();
}

void SFCForm::load_norinfo() {
  const int count =
      m_norinfo_open ? ini::to_int(m_tracker.read(&m_norinfo_db, sfc_keys::kNorCountGroup, sfc_keys::kNorCount)) : -1;
  // No file, or an absent or negative count: the database did not load,
  // and the page will never save over it.
  m_norinfo_loaded = count >= 0;
  m_norinfo_changed = false;
  // One row per chip record present below the count: a count beyond the
  // records makes no rows (the burn finds no chip there either).
  // Every chip record of the file, also beyond the count.
  m_loaded_nor_indexes = m_norinfo_loaded ? nor_record_indexes(m_norinfo_db, INT_MAX) : QVector<int>();
  const QVector<int> present = below(m_loaded_nor_indexes, count);
  if (present.size() < count)
    qCWarning(lcSfc).noquote() << QStringLiteral(
                                      "NOR chip database %1: [spinor] count is %2, but only %3 chip records "
                                      "are present; the page shows those")
                                      .arg(QDir::toNativeSeparators(m_norinfo_db.fileName()), QString::number(count),
                                           QString::number(present.size()));
  // Each record is read once, through the tracker, and kept as its text:
  // the view splits the rows it shows into cells.
  QVector<RecordTableModel::Row> rows(present.size());
  const QString value = sfc_keys::kNorRecordValue;
  for (int r = 0; r < present.size(); ++r) {
    const QVariant stored = m_tracker.read(&m_norinfo_db, sfc_keys::nor_record_group(present[r]), value);
    RecordTableModel::Row &row = rows[r];
    row.text = ini::to_text(stored);
    // Until the row is edited, a save writes the record as it is stored.
    row.stored = stored.type() == QVariant::String ? row.text : QString();
    row.unchanged = true;
  }
  m_nor_records->load(std::move(rows));
}

int SFCForm::stored_nor_records() {
  if (!m_norinfo_open) return 0;
  return nor_record_indexes(m_norinfo_db,
                            ini::to_int(m_norinfo_db.value(sfc_keys::kNorCountGroup, sfc_keys::kNorCount)))
      .size();
}

QStringList SFCForm::nor_row_cells(int row) const {
  QStringList cells;
  for (int c = 0; c < nor_chip_record::kFields; ++c) cells.append(m_nor_records->cellText(row, c));
  return cells;
}

QString SFCForm::nor_record_with(int row, const QStringList &fields) const {
  QStringList cells = row < m_nor_records->size() ? nor_row_cells(row) : QStringList();
  while (cells.size() < nor_chip_record::kFields) cells.append(QString());
  for (int c = 0; c < nor_chip_record::kFields && c < fields.size(); ++c) cells[c] = fields.at(c);
  return cells.join(QLatin1Char(','));
}

int SFCForm::selected_nor_row() const {
  // A row a search hid is not in the view and cannot be selected: the
  // buttons never act on a chip the operator cannot see.
  return m_nor_shown->selectedRecord(ui->tableWidget_spinor_info);
}

QPair<int, int> SFCForm::check_id_repeat() {
  const int n = m_nor_records->size();
  QHash<uint, int> first_number;
  QHash<QString, int> first_text;
  first_number.reserve(n);
  QPair<int, int> pair(-1, -1);
  QVector<bool> repeated(n, false);
  for (int r = 0; r < n; ++r) {
    const QString id = m_nor_records->cellText(r, 1);
    if (id.isEmpty()) continue;
    const nor_id_key key(id);
    const int first = key.number ? first_number.value(key.id, -1) : first_text.value(key.text, -1);
    if (first < 0) {
      if (key.number)
        first_number.insert(key.id, r);
      else
        first_text.insert(key.text, r);
      continue;
    }
    repeated[r] = repeated[first] = true;
    // The first pair in row order: the lowest row that has a later twin,
    // and its first twin.
    if (pair.first < 0 || first < pair.first) pair = qMakePair(first, r);
  }
  m_nor_records->setMarked(repeated);
  if (pair.first >= 0)
    ui->label_spinor_prompt->setText(tr("id repeat!"));
  else
    ui->label_spinor_prompt->clear();
  return pair;
}

void SFCForm::on_pushButton_search_clicked() {
  if (m_nor_records->size() == 0) return;
  // Each search starts from the whole table: the rows the last search hid
  // are shown again unless this one hides them too.
  const QString text = ui->lineEdit_search->text();
  bool ok = false;
  const qulonglong as_id = text.toULongLong(&ok, 16);
  const int column = ok && as_id != 0 ? 1 : 0;
  m_nor_records->setHidden(
      [&](int r) { return !m_nor_records->cellText(r, column).contains(text, Qt::CaseInsensitive); });
}

void SFCForm::on_lineEdit_search_textChanged(const QString &text) {
  if (!text.isEmpty()) return;
  m_nor_records->setHidden([](int) { return false; });
}

void SFCForm::on_pushButton_add_spinorinfo_clicked() {
  const int row = selected_nor_row();
  Dialog_norinfo dialog;
  // A row added since the last save gives a blank dialog: the rows below
  // the number of chip records now in the database are stored ones.
  if (row >= 0 && row < stored_nor_records()) {
    const QStringList cells = nor_row_cells(row);
    for (const QString &cell : cells)
      if (cell.isEmpty()) return;
    dialog.set_template(cells.join(QLatin1Char(',')));
  }
  if (editor_prompts().exec(&dialog) == QDialog::Accepted) {
    m_nor_records->append(nor_record_with(m_nor_records->size(), dialog.norinfo.split(QLatin1Char(','))));
    m_norinfo_changed = true;
  }
  check_id_repeat();
}

void SFCForm::on_pushButton_modify_spinorinfo_clicked() {
  const int row = selected_nor_row();
  if (row < 0) return;
  Dialog_norinfo dialog;
  QString line;
  for (const QString &cell : nor_row_cells(row)) line += cell + QLatin1Char(',');
  dialog.set_norinfo(line);
  if (editor_prompts().exec(&dialog) == QDialog::Accepted) {
    m_nor_records->replace(row, nor_record_with(row, dialog.norinfo.split(QLatin1Char(','))));
    m_norinfo_changed = true;
  }
  check_id_repeat();
}

void SFCForm::on_pushButton_delete_spinorinfo_clicked() {
  const int row = selected_nor_row();
  if (row < 0) return;
  const QString question = tr("Do you want to remove the norinfo of %1 (id %2)?")
                               .arg(m_nor_records->cellText(row, 0), m_nor_records->cellText(row, 1));
  if (editor_prompts().question(nullptr, tr("Delete"), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::Yes) != QMessageBox::Yes)
    return;
  m_nor_records->remove(row);
  m_norinfo_changed = true;
  check_id_repeat();
}

// ---- export -------------------------------------------------------------

void SFCForm::on_pushButton_export_norinfo_clicked() {
  // A row a search hid is not the current row: it is not in the view.
  const int row = m_nor_shown->currentRecord(ui->tableWidget_spinor_info);
  if (row < 0) {
    editor_prompts().information(nullptr, QString(), tr("please select nor parameter!"));
    return;
  }
  const QString id_text = m_nor_records->cellText(row, 1);
  bool ok = false;
  const quint32 id = id_text.toUInt(&ok, 16);
  norinfo_export_result result = norinfo_export_result::no_chip;
  QString record, reason;
  if (ok && m_norinfo_open) result = export_norinfo(m_norinfo_db, *m_board, id, QDir::currentPath(), &record, &reason);
  switch (result) {
    case norinfo_export_result::done:
      editor_prompts().information(nullptr, QString(), tr("norinfo export completed!"));
      break;
    case norinfo_export_result::no_chip:
      editor_prompts().information(nullptr, QString(),
                                   tr("No saved nor chip has the id %1: nothing exported!").arg(id_text));
      break;
    case norinfo_export_result::bad_chip:
      editor_prompts().information(nullptr, QString(),
                                   tr("The nor chip record %1 cannot be exported: %2").arg(record, reason));
      break;
    case norinfo_export_result::bad_board:
      editor_prompts().information(nullptr, QString(),
                                   tr("The partition table of the board file cannot be exported!"));
      break;
    case norinfo_export_result::header_error:
      editor_prompts().information(nullptr, QString(), tr("norinfo.h open error!"));
      break;
    case norinfo_export_result::json_error:
      editor_prompts().information(nullptr, QString(), tr("norinfo.json open error!"));
      break;
  }
}

// ---- the whole page -----------------------------------------------------

bool SFCForm::check() {
  if (m_norinfo_changed) {
    if (!m_norinfo_loaded) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("The NOR chip database %1 did not load; it is not saved over.")
                                   .arg(QDir::toNativeSeparators(m_norinfo_db.fileName())));
      return false;
    }
    for (int r = 0; r < m_nor_records->size(); ++r) {
      if (m_nor_records->row(r).unchanged) continue;
      const QString why = nor_record_problem(nor_row_cells(r));
      if (!why.isEmpty()) {
        editor_prompts().warning(nullptr, tr("Warning"), tr("NOR chip in row %1: %2").arg(r + 1).arg(why));
        return false;
      }
    }
    // The burn takes the first chip of an id: a second chip of the same id
    // would never be used.
    const QPair<int, int> twins = check_id_repeat();
    if (twins.first >= 0) {
      auto chip = [this](int r) { return tr("%1 (row %2)").arg(m_nor_records->cellText(r, 0)).arg(r + 1); };
      editor_prompts().warning(
          nullptr, tr("Warning"),
          tr("The NOR chips %1 and %2 have the same id %3; the burn would use only the first. "
             "Change the id of one of them or delete it.")
              .arg(chip(twins.first), chip(twins.second), m_nor_records->cellText(twins.first, 1)));
      return false;
    }
  }
  if (partitions_changed()) {
    const QStringList lines = partition_lines();
    // The NOR parameter block holds a fixed number of partitions; a board
    // with more fails every burn.
    if (m_nor_mode && lines.size() > nor_param_block::kMaxPartitions) {
      editor_prompts().warning(nullptr, tr("Warning"),
                               tr("Partition table: %1 partitions; at most %2 fit.")
                                   .arg(lines.size())
                                   .arg(nor_param_block::kMaxPartitions));
      return false;
    }
    const QList<QStringList> rows = partition_rows();
    for (int r = 0; r < lines.size(); ++r) {
      if (lines[r].isNull() || rows[r].contains(kNull)) {
        editor_prompts().warning(nullptr, tr("Warning"),
                                 tr("Partition row %1 is incomplete (NULL): update or delete it.").arg(r + 1));
        return false;
      }
      // The burn's parse: a line it refuses is not saved, nor one the
      // operator edited that it would send otherwise than written. A row
      // the operator did not edit keeps its line, which the burn takes as
      // it always did (with a warning): it never stops a save.
      sfc_partition part;
      QString why;
      QStringList notes;
      if (!sfc_partition::parse(lines[r], &part, &why, &notes) || (!notes.isEmpty() && partition_row_edited(r))) {
        editor_prompts().warning(nullptr, tr("Warning"),
                                 tr("Partition row %1: %2").arg(r + 1).arg(why.isEmpty() ? notes.first() : why));
        return false;
      }
    }
  }
  return true;
}

bool SFCForm::partition_row_edited(int row) const {
  const QTableWidgetItem *first = ui->tableWidget_spiPartition->item(row, 0);
  return first == nullptr || first->data(kLineRole) != first->data(kLoadedLineRole);
}

bool SFCForm::partitions_changed() {
  for (const KeyChange &c : m_tracker.changes())
    if (c.ini == m_board && c.group.compare(sfc_keys::kPartitionGroup, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void SFCForm::declare(ChangeTracker &t) {
  const QMap<QString, QString> sfc = sfc_texts();
  for (auto it = sfc.cbegin(); it != sfc.cend(); ++it) t.text(m_board, sfc_keys::kGroup, it.key(), it.value());

  // The partition lines by their row; the lines past the last row are
  // removed. When one changes, the count and every line whose stored text
  // is not the one its row shows are written with it (a table loaded from
  // a file with gaps in its numbers is then stored without them).
  const QStringList lines = partition_lines();
  t.beginTogether();
  for (int i = 0; i < lines.size(); ++i) {
    const QString key = sfc_keys::partition_key(i);
    if (lines[i].isNull())
      t.absent(m_board, sfc_keys::kPartitionGroup, key);
    else
      t.text(m_board, sfc_keys::kPartitionGroup, key, lines[i]);
  }
  for (int i : qAsConst(m_loaded_partition_indexes))
    if (i >= lines.size()) t.absent(m_board, sfc_keys::kPartitionGroup, sfc_keys::partition_key(i));
  t.text(m_board, sfc_keys::kPartitionGroup, sfc_keys::kPartitionCount, QString::number(lines.size()));
  t.endTogether();

  // The chip records likewise, in a database that loaded.
  if (!m_norinfo_open || !m_norinfo_loaded) return;
  const int chips = m_nor_records->size();
  const QString value = sfc_keys::kNorRecordValue;
  t.beginTogether();
  for (int r = 0; r < chips; ++r) {
    const QString group = sfc_keys::nor_record_group(r);
    const QString text = m_nor_records->savedText(r);
    if (text.isNull())
      t.absent(&m_norinfo_db, group, value);
    else
      t.text(&m_norinfo_db, group, value, text);
  }
  for (int i : qAsConst(m_loaded_nor_indexes))
    if (i >= chips) t.absent(&m_norinfo_db, sfc_keys::nor_record_group(i), value);
  t.text(&m_norinfo_db, sfc_keys::kNorCountGroup, sfc_keys::kNorCount, QString::number(chips));
  t.endTogether();
}

void SFCForm::reload(bool mode) {
  // Follow the work directory: the chip database is the one under the
  // directory now in use.
  const QString dir = get_config_path();
  if (dir != m_work_dir) {
    m_work_dir = dir;
    m_fresh = false;
    QString error;
    m_norinfo_open = m_norinfo_db.tryOpen(m_work_dir + sfc_keys::kNorDatabaseFile, &error);
    if (!m_norinfo_open) qCWarning(lcSfc).noquote() << error;
  }
  // The first reload follows the construction at once: the tables the
  // construction filled are the ones it would load again, and only the
  // mode may differ.
  const bool again = !m_fresh;
  m_fresh = false;
  if (again) {
    m_tracker.beginLoad();
    load_norinfo();
    check_id_repeat();
  }
  load_sfc(mode);
  if (again) load_partition();
  const int at = ui->spisfc->indexOf(ui->tab_norinfo);
  if (m_nor_mode) {
    if (at >= 0) ui->spisfc->removeTab(at);
    ui->spisfc->insertTab(1, ui->tab_norinfo, tr("norinfo"));
  } else if (ui->spisfc->count() > 1 && ui->spisfc->tabText(1) == tr("norinfo")) {
    ui->spisfc->removeTab(1);
  }
  m_tracker.endLoad();
}
