/*
 * Builds the NAND settings page, a five-tab widget, and moves its values between the widgets, the
 * board file's [nand] group and the chip database file. All reads and writes go through one
 * ChangeTracker: load reads every key between beginLoad and endLoad, check validates the board
 * keys the tracker reports as changed, and declare, installed as the tracker's callback, states
 * what each key should now hold. Nand_Manager handles the zone-manager, erase and pin tables, and
 * MTD_Nand_Manager handles the MTD table. This class keeps the two erase combo boxes and the chip
 * list, held as record texts in a RecordTableModel and filtered for search through a
 * RecordFilterModel.
 */
#include "NandForm.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "AddNandInfoDialog.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "MTD_Nand_Manager.h"
#include "ModuleNand.h"
#include "NandKeys.h"
#include "Nand_Manager.h"
#include "NumberedEntries.h"
#include "RecordFilterModel.h"
#include "RecordTableModel.h"
#include "nand_log.h"

namespace {
// One column per chip record field.
constexpr int kColumns = AddNandInfoDialog::kFields;

// Column titles in display order, which puts NandName first; chip_cell maps each column back to
// its record field.
const char *const kChipTitles[kColumns] = {
    "NandName",  "ID",         "EXTID",      "PlaneNum",         "BCHBIT",        "PlanepDie",     "BusWidth",
    "RowCycle",  "PageNumber", "BadBlockPos", "BadBlockPage",    "BPC",           "ChipNum",       "DiepChip",
    "PlaneOffset", "NandOption", "Tals",      "Talh",             "Trp",           "Twp",           "Trhw",
    "Twhr",      "Twhr2",      "Trr",        "Twb",              "Tadl",          "Tcwaw",         "Tcs",
    "Tclh",      "Timingmode", "PageSize",   "BlockSize",        "OOBSize",       "PageAddressCycle", "MinValidBlock",
    "MaxValidBlock", "NandType", "Twh",      "Tch",              "Tdh",           "Treh"};

// Cell `column` of a chip record of n fields: NandName (field n-5) in column
// 0, the fields before it in columns 1 to n-5, the four after it in their
// own columns. No value for a column the record has no field for; a record
// too short for the rule shows an empty name and its fields from column 1.
QVariant chip_cell(const QString &record, int column) {
  // For a full 41-field record, column 0 is field 36 (NandName), columns 1 to 36 are fields 0 to
  // 35 (ID to NandType), and columns 37 to 40 are fields 37 to 40, matching kChipTitles. A
  // 38-field record shows field 33 as its name and nothing in columns 38 to 40.
  const QVector<QStringRef> fields = record.splitRef(QLatin1Char(','), Qt::KeepEmptyParts);
  const int n = fields.size();
  int field = -1;
  if (n < 5) {
    if (column == 0) return QString();
    field = column - 1;
  } else if (column == 0) {
    field = n - 5;
  } else {
    field = column <= n - 5 ? column - 1 : column;
  }
  if (field < 0 || field >= n) return QVariant();
  return fields.at(field).toString();
}
}  // namespace

// m_board points at the shared board_config; module is not used. The steps below depend on their
// order.
NandForm::NandForm(ModuleNand *module, QWidget *parent) : QWidget(parent), ui(new Ui), m_board(&board_config) {
  Q_UNUSED(module)
  build_widgets();
  // The work directory is recorded here so reload can tell when it has changed.
  m_work_dir = get_config_path();
  open_nandinfo();
  // The tracker calls back into declare whenever it needs the page's current values.
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  // The managers are created after build_widgets because they are handed its tables, combo box and
  // label.
  m_manager = new Nand_Manager(this, ui->tableWidget_partition, ui->tableWidget_pin, ui->tableWidget_paint,
                               ui->tableWidget_erase, ui->comboBox_total_size, m_board, ui->label_erase_prompt,
                               &m_tracker);
  m_mtd_manager = new MTD_Nand_Manager(this, ui->tableWidget_mtd_partition, m_board, &m_tracker);
  // The items are added before connectSlotsByName, so filling the empty combo box, which selects
  // item 0, does not yet reach on_comboBox_force_erase_currentIndexChanged. Nand_Manager receives
  // the loaded mode through its reload instead.
  ui->comboBox_force_erase->addItems(
      {QStringLiteral("None"), QStringLiteral("Normal Erase"), QStringLiteral("Force Erase"), QStringLiteral("Factory Erase")});
  ui->comboBox_mtd_erase_mode->addItems({QStringLiteral("None"), QStringLiteral("Force Erase"), QStringLiteral("Factory Erase")});
  ui->comboBox_keyword_search->addItems(
      {QStringLiteral("ID,EXTID"), QStringLiteral("BusWidth"), QStringLiteral("PageSize"), QStringLiteral("NandName")});
  ui->tableWidget_erase->setEnabled(false);
  QTableView *t = ui->tableWidget_nandinfo;
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  fit_columns(t);
  retranslate_ui();
  // Connects the on_<object>_<signal> slots by the object names build_widgets gave; a widget with
  // a different name would lose its slot without any error.
  QMetaObject::connectSlotsByName(this);
  // The map scales with its width.
  ui->tableWidget_paint->installEventFilter(this);
  load();
  // Set after load so the reload that comes right after construction is skipped.
  m_fresh = true;
}

bool NandForm::eventFilter(QObject *watched, QEvent *event) {
  // Repaints the partition map on every resize of its table. Returning the base class result lets
  // the event continue as usual.
  if (watched == ui->tableWidget_paint && event->type() == QEvent::Resize) m_manager->paint_partitions();
  return QWidget::eventFilter(watched, event);
}

NandForm::~NandForm() {
  // ui is deleted last, after the managers that were given its widgets.
  delete m_manager;
  delete m_mtd_manager;
  delete ui;
}

void NandForm::build_widgets() {
  setObjectName(QStringLiteral("NandForm"));
  resize(751, 351);
  auto *top = new QVBoxLayout(this);
  ui->tabWidget_nand_pin_config = named<QTabWidget>(this, "tabWidget_nand_pin_config");
  ui->tabWidget_nand_pin_config->setFont(QFont(QFont().family(), 12));
  top->addWidget(ui->tabWidget_nand_pin_config);
  auto button = [](QWidget *parent, const char *name) { return named<QPushButton>(parent, name); };

  // Chip database.
  ui->tab_nand_common = named<QWidget>(nullptr, "tab_nand_common");
  ui->groupBox_nandinfo = named<QGroupBox>(ui->tab_nand_common, "groupBox_nandinfo");
  ui->label_keyword_search = named<QLabel>(ui->groupBox_nandinfo, "label_keyword_search");
  ui->comboBox_keyword_search = named<QComboBox>(ui->groupBox_nandinfo, "comboBox_keyword_search");
  ui->label_content_search = named<QLabel>(ui->groupBox_nandinfo, "label_content_search");
  ui->lineEdit_content_search = named<QLineEdit>(ui->groupBox_nandinfo, "lineEdit_content_search");
  ui->pushButton_search_nandinfo = button(ui->groupBox_nandinfo, "pushButton_search_nandinfo");
  ui->label_keyword_search->setAlignment(Qt::AlignCenter);
  ui->label_content_search->setAlignment(Qt::AlignCenter);
  auto *search = new QHBoxLayout(ui->groupBox_nandinfo);
  search->addWidget(ui->label_keyword_search);
  search->addWidget(ui->comboBox_keyword_search);
  search->addWidget(ui->label_content_search);
  search->addWidget(ui->lineEdit_content_search);
  search->addWidget(ui->pushButton_search_nandinfo);
  ui->tableWidget_nandinfo = named<QTableView>(ui->tab_nand_common, "tableWidget_nandinfo");
  m_chips = new RecordTableModel(kColumns, chip_cell, this);
  m_chips_shown = new RecordFilterModel(m_chips, this);
  ui->tableWidget_nandinfo->setModel(m_chips_shown);
  m_chips_shown->setView(ui->tableWidget_nandinfo);
  ui->pushButton_add_nandinfo = button(ui->tab_nand_common, "pushButton_add_nandinfo");
  ui->pushButton_modify_nandinfo = button(ui->tab_nand_common, "pushButton_modify_nandinfo");
  ui->pushButton_delete_nandinfo = button(ui->tab_nand_common, "pushButton_delete_nandinfo");
  ui->pushButton_browse = button(ui->tab_nand_common, "pushButton_browse");
  auto *common = new QVBoxLayout(ui->tab_nand_common);
  common->addWidget(ui->groupBox_nandinfo);
  common->addWidget(ui->tableWidget_nandinfo);
  auto *chip_buttons = new QHBoxLayout;
  for (QPushButton *b : {ui->pushButton_add_nandinfo, ui->pushButton_modify_nandinfo, ui->pushButton_delete_nandinfo,
                         ui->pushButton_browse})
    chip_buttons->addWidget(b);
  common->addLayout(chip_buttons);
  // Tabs are added with empty titles and named by index in retranslate_ui, so this order (0 chips,
  // 1 zone manager, 2 erase, 3 MTD, 4 pins) must match that list.
  ui->tabWidget_nand_pin_config->addTab(ui->tab_nand_common, QString());

  // Zone manager: partition table with its buttons, the map, the total size.
  ui->tab_nand_zonemanager = named<QWidget>(nullptr, "tab_nand_zonemanager");
  ui->groupBox_partition = named<QGroupBox>(ui->tab_nand_zonemanager, "groupBox_partition");
  ui->tableWidget_partition = named<QTableWidget>(ui->groupBox_partition, "tableWidget_partition");
  ui->pushButton_add_partition = button(ui->groupBox_partition, "pushButton_add_partition");
  ui->pushButton_update_partition = button(ui->groupBox_partition, "pushButton_update_partition");
  ui->pushButton_delete_partition = button(ui->groupBox_partition, "pushButton_delete_partition");
  ui->pushButton_up_partition = button(ui->groupBox_partition, "pushButton_up_partition");
  ui->pushButton_down_partition = button(ui->groupBox_partition, "pushButton_down_partition");
  auto *part = new QHBoxLayout(ui->groupBox_partition);
  part->addWidget(ui->tableWidget_partition, 1);
  auto *part_buttons = new QVBoxLayout;
  for (QPushButton *b : {ui->pushButton_add_partition, ui->pushButton_update_partition, ui->pushButton_delete_partition,
                         ui->pushButton_up_partition, ui->pushButton_down_partition})
    part_buttons->addWidget(b);
  part_buttons->addStretch();
  part->addLayout(part_buttons);
  ui->tableWidget_paint = named<QTableWidget>(ui->tab_nand_zonemanager, "tableWidget_paint");
  ui->tableWidget_paint->setFixedHeight(34);
  ui->label_total_size = named<QLabel>(ui->tab_nand_zonemanager, "label_total_size");
  ui->comboBox_total_size = named<QComboBox>(ui->tab_nand_zonemanager, "comboBox_total_size");
  ui->label_mb = named<QLabel>(ui->tab_nand_zonemanager, "label_mb");
  auto *zone = new QVBoxLayout(ui->tab_nand_zonemanager);
  zone->addWidget(ui->groupBox_partition, 1);
  zone->addWidget(ui->tableWidget_paint);
  auto *total = new QHBoxLayout;
  total->addWidget(ui->label_total_size);
  total->addWidget(ui->comboBox_total_size);
  total->addWidget(ui->label_mb);
  total->addStretch();
  zone->addLayout(total);
  ui->tabWidget_nand_pin_config->addTab(ui->tab_nand_zonemanager, QString());

  // Erase mode and erase list.
  ui->tab = named<QWidget>(nullptr, "tab");
  ui->label_force_erase = named<QLabel>(ui->tab, "label_force_erase");
  ui->label_force_erase->setAlignment(Qt::AlignCenter);
  ui->comboBox_force_erase = named<QComboBox>(ui->tab, "comboBox_force_erase");
  ui->tableWidget_erase = named<QTableWidget>(ui->tab, "tableWidget_erase");
  ui->label_erase_prompt = named<QLabel>(ui->tab, "label_erase_prompt");
  ui->label_erase_prompt->setStyleSheet(QStringLiteral("color:rgb(255, 0, 0);"));
  ui->label_erase_prompt->setWordWrap(true);
  auto *erase = new QGridLayout(ui->tab);
  erase->addWidget(ui->label_force_erase, 0, 0);
  erase->addWidget(ui->comboBox_force_erase, 0, 1);
  erase->addWidget(ui->tableWidget_erase, 1, 0, 1, 3);
  erase->addWidget(ui->label_erase_prompt, 2, 0, 1, 3);
  erase->setColumnStretch(2, 1);
  ui->tabWidget_nand_pin_config->addTab(ui->tab, QString());

  // MTD partitions.
  ui->tab_nand_mtd = named<QWidget>(nullptr, "tab_nand_mtd");
  ui->groupBox_mtd_partition = named<QGroupBox>(ui->tab_nand_mtd, "groupBox_mtd_partition");
  ui->tableWidget_mtd_partition = named<QTableWidget>(ui->groupBox_mtd_partition, "tableWidget_mtd_partition");
  ui->layoutWidget = named<QWidget>(ui->groupBox_mtd_partition, "layoutWidget");
  ui->horizontalLayout = new QHBoxLayout(ui->layoutWidget);
  ui->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
  ui->pushButton_mtd_add_partition = button(ui->layoutWidget, "pushButton_mtd_add_partition");
  ui->pushButton_mtd_update_partition = button(ui->layoutWidget, "pushButton_mtd_update_partition");
  ui->pushButton_mtd_delete_partition = button(ui->layoutWidget, "pushButton_mtd_delete_partition");
  ui->pushButton_mtd_down_partition = button(ui->layoutWidget, "pushButton_mtd_down_partition");
  ui->pushButton_mtd_up_partition = button(ui->layoutWidget, "pushButton_mtd_up_partition");
  for (QPushButton *b : {ui->pushButton_mtd_add_partition, ui->pushButton_mtd_update_partition,
                         ui->pushButton_mtd_delete_partition, ui->pushButton_mtd_down_partition,
                         ui->pushButton_mtd_up_partition})
    ui->horizontalLayout->addWidget(b);
  auto *mtd_group = new QVBoxLayout(ui->groupBox_mtd_partition);
  mtd_group->addWidget(ui->tableWidget_mtd_partition);
  mtd_group->addWidget(ui->layoutWidget);
  ui->label_force_erase_2 = named<QLabel>(ui->tab_nand_mtd, "label_force_erase_2");
  ui->label_force_erase_2->setAlignment(Qt::AlignCenter);
  ui->comboBox_mtd_erase_mode = named<QComboBox>(ui->tab_nand_mtd, "comboBox_mtd_erase_mode");
  auto *mtd = new QVBoxLayout(ui->tab_nand_mtd);
  mtd->addWidget(ui->groupBox_mtd_partition, 1);
  auto *mtd_erase = new QHBoxLayout;
  mtd_erase->addWidget(ui->label_force_erase_2);
  mtd_erase->addWidget(ui->comboBox_mtd_erase_mode);
  mtd_erase->addStretch();
  mtd->addLayout(mtd_erase);
  ui->tabWidget_nand_pin_config->addTab(ui->tab_nand_mtd, QString());

  // Pins.
  ui->tab_3 = named<QWidget>(nullptr, "tab_3");
  ui->groupBox_pin = named<QGroupBox>(ui->tab_3, "groupBox_pin");
  ui->tableWidget_pin = named<QTableWidget>(ui->groupBox_pin, "tableWidget_pin");
  ui->pushButton_edit_pin = button(ui->groupBox_pin, "pushButton_edit_pin");
  ui->pushButton_add_pin = button(ui->groupBox_pin, "pushButton_add_pin");
  ui->pushButton_delete_pin = button(ui->groupBox_pin, "pushButton_delete_pin");
  auto *pin = new QHBoxLayout(ui->groupBox_pin);
  pin->addWidget(ui->tableWidget_pin, 1);
  auto *pin_buttons = new QVBoxLayout;
  for (QPushButton *b : {ui->pushButton_edit_pin, ui->pushButton_add_pin, ui->pushButton_delete_pin})
    pin_buttons->addWidget(b);
  pin_buttons->addStretch();
  pin->addLayout(pin_buttons);
  auto *pins = new QVBoxLayout(ui->tab_3);
  pins->addWidget(ui->groupBox_pin);
  ui->tabWidget_nand_pin_config->addTab(ui->tab_3, QString());
  // The page opens on the pin tab, index 4, the last one added.
  ui->tabWidget_nand_pin_config->setCurrentIndex(4);
}

void NandForm::retranslate_ui() {
  QTabWidget *tabs = ui->tabWidget_nand_pin_config;
  tabs->setTabText(0, tr("NandInfo"));
  tabs->setTabText(1, tr("ZoneManager"));
  tabs->setTabText(2, tr("Erase"));
  tabs->setTabText(3, tr("Mtd"));
  tabs->setTabText(4, tr("Nand_function_pin"));
  ui->groupBox_nandinfo->setTitle(tr("Search"));
  ui->label_keyword_search->setText(tr("Key Word"));
  ui->label_content_search->setText(tr("Content"));
  ui->pushButton_search_nandinfo->setText(tr("Search"));
  ui->pushButton_add_nandinfo->setText(tr("Add"));
  ui->pushButton_modify_nandinfo->setText(tr("Modify"));
  ui->pushButton_delete_nandinfo->setText(tr("Delete"));
  ui->pushButton_browse->setText(tr("Browse All"));
  ui->groupBox_partition->setTitle(tr("Partition"));
  ui->pushButton_add_partition->setText(tr("Add"));
  ui->pushButton_update_partition->setText(tr("Update"));
  ui->pushButton_delete_partition->setText(tr("Delete"));
  ui->pushButton_up_partition->setText(tr("Up"));
  ui->pushButton_down_partition->setText(tr("Down"));
  ui->label_total_size->setText(tr("TotalSize"));
  ui->label_mb->setText(tr("MB"));
  ui->label_force_erase->setText(tr("Force Erase"));
  ui->groupBox_mtd_partition->setTitle(tr("MTD Partition Info"));
  ui->pushButton_mtd_add_partition->setText(tr("Add"));
  ui->pushButton_mtd_update_partition->setText(tr("Update"));
  ui->pushButton_mtd_delete_partition->setText(tr("Delete"));
  ui->pushButton_mtd_down_partition->setText(tr("Down"));
  ui->pushButton_mtd_up_partition->setText(tr("Up"));
  ui->label_force_erase_2->setText(tr("Erase Mode"));
  ui->groupBox_pin->setTitle(tr("Pin"));
  ui->pushButton_edit_pin->setText(tr("Edit"));
  ui->pushButton_add_pin->setText(tr("Add"));
  ui->pushButton_delete_pin->setText(tr("Delete"));
  // The chip column titles are set only on the first call; later calls keep the titles set then.
  if (!m_chips->hasHeaders()) {
    QStringList titles;
    for (const char *title : kChipTitles) titles.append(tr(title));
    m_chips->setHeaders(titles);
  }
}

// ---- loading ----------------------------------------------------------------

void NandForm::open_nandinfo() {
  QString error;
  // The editor never ends the process: a missing database shows no chips
  // and is never saved over.
  m_nandinfo_open = m_nandinfo.tryOpen(m_work_dir + nand_keys::kDatabaseFile, &error);
  if (!m_nandinfo_open) NAND_LOG() << error;
}

void NandForm::reload() {
  const QString dir = get_config_path();
  const bool fresh = m_fresh;
  m_fresh = false;
  // A changed work directory means a different chip database, so it is reopened and everything is
  // loaded from the new place.
  if (dir != m_work_dir) {
    m_work_dir = dir;
    open_nandinfo();
  } else if (fresh) {
    // The first reload follows the construction at once: what the
    // construction read is what it would read again (a large chip database
    // is read once).
    return;
  }
  load();
}

void NandForm::load() {
  m_tracker.beginLoad();
  // The NAND erase mode is read once, then both shown and passed to Nand_Manager. An index of -1
  // leaves the combo box with no selection.
  const int force_erase = ini::to_int(m_tracker.read(m_board, nand_keys::kGroup, nand_keys::kForceErase));
  ui->comboBox_force_erase->setCurrentIndex(force_erase);
  ui->comboBox_mtd_erase_mode->setCurrentIndex(
      ini::to_int(m_tracker.read(m_board, nand_keys::kGroup, nand_keys::kMtdEraseMode)));
  // Nand_Manager is reloaded with the mode just read, so it does not depend on the combo box's
  // signal.
  m_manager->reload(force_erase);
  m_mtd_manager->reload();
  // A database gone since it was opened is opened again, which fails: the
  // object bound to it would show what it read before.
  if (m_nandinfo_open && !QFileInfo::exists(m_nandinfo.fileName())) open_nandinfo();
  load_nandinfo();
  // What the widgets show now is what an unedited save compares against.
  m_tracker.endLoad();
}

void NandForm::load_nandinfo() {
  m_entry_groups.clear();
  // A database that failed to open gives -1, and any negative count marks the list as not loaded;
  // check then refuses an edited list and declare leaves the file alone.
  const int count = m_nandinfo_open
                        ? ini::to_int(m_tracker.read(&m_nandinfo, nand_keys::kChipCountGroup, nand_keys::kChipCount))
                        : -1;
  m_nandinfo_loaded = count >= 0;
  m_nandinfo_changed = false;
  // One row per entry the database holds below its count: a count beyond
  // the entries makes no row and no lookup of its own. The sections are
  // listed once; a save removes the entries the rows no longer reach.
  const QStringList groups = m_nandinfo_loaded ? m_nandinfo.groups() : QStringList();
  const QVector<int> entries = count > 0 ? present_indexes(groups, nand_keys::kChipEntryPrefix, count) : QVector<int>();
  // Every section named key followed by decimal digits is remembered, whatever the count, so
  // declare can remove the ones the rows no longer reach.
  for (const QString &name : groups) {
    if (!name.startsWith(nand_keys::kChipEntryPrefix, Qt::CaseInsensitive) ||
        name.size() == nand_keys::kChipEntryPrefix.size())
      continue;
    const QString digits = name.mid(nand_keys::kChipEntryPrefix.size());
    bool all_digits = true;
    for (const QChar c : digits) all_digits = all_digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!all_digits) continue;
    bool ok = false;
    const int i = digits.toInt(&ok, 10);
    // Digits that are not the plain spelling of their number, or that overflow int, get -1, and
    // declare always removes such sections: "key7" maps to 7, "Key007" to -1.
    m_entry_groups.append(qMakePair(ok && digits == QString::number(i) ? i : -1, name));
  }
  // For example, count 5 with only key0, key1 and key3 stored reports 3 entries, and the table
  // shows those three.
  const QString report =
      entries.size() < count
          ? QStringLiteral("%1: [nand] count is %2 but %3 chip entries are stored; the table shows those")
                .arg(QDir::toNativeSeparators(m_nandinfo.fileName()))
                .arg(count)
                .arg(entries.size())
          : QString();
  // Said once, not again at every reload of the same database.
  if (!report.isEmpty() && report != m_count_report) NAND_LOG() << report;
  // The last report is kept even when empty, so a problem that went away and comes back is logged
  // again.
  m_count_report = report;
  // Each entry is read once, through the tracker, and kept as its text: the
  // view splits the rows it shows into cells.
  QVector<RecordTableModel::Row> rows(entries.size());
  for (int j = 0; j < entries.size(); ++j) {
    RecordTableModel::Row &row = rows[j];
    row.text =
        ini::to_text(m_tracker.read(&m_nandinfo, nand_keys::chip_entry_group(entries[j]), nand_keys::kChipEntryValue));
    // Each row starts equal to the text the file holds.
    row.stored = row.text;
    row.unchanged = true;
  }
  m_chips->load(std::move(rows));
}

QStringList NandForm::chip_fields(int row) const {
  return chip_record(row).split(QLatin1Char(','), Qt::KeepEmptyParts);
}

// row is an index into the whole model, not into the filtered view.
QString NandForm::chip_record(int row) const { return m_chips->row(row).text; }

int NandForm::selected_chip_row() const {
  // A row a search hid is not in the view, so it is not selected either.
  return m_chips_shown->selectedRecord(ui->tableWidget_nandinfo);
}

bool NandForm::chip_complete(int row) const {
  const QStringList f = chip_fields(row);
  // This is the same rule the dialog's OK enforces: exactly 41 fields, with fields 0 to 36
  // non-empty.
  if (f.size() != kColumns) return false;
  for (int i = 0; i < AddNandInfoDialog::kRequiredFields; ++i)
    if (f[i].isEmpty()) return false;
  return true;
}

// ---- chip table ---------------------------------------------------------------

void NandForm::on_pushButton_search_nandinfo_clicked() {
  const int key = ui->comboBox_keyword_search->currentIndex();
  const QString content = ui->lineEdit_content_search->text();
  int matches = 0;
  // The predicate returns true to hide a row. Only exact matches of the chosen field stay shown,
  // so empty search text hides every row.
  m_chips->setHidden([&](int r) {
    const QStringList f = chip_fields(r);
    QString text;
    switch (key) {
      // ID and EXTID are matched together as one text, e.g. "0x98D3,0x12345678" against fields 0
      // and 1.
      case 0: text = f.value(0) + QLatin1Char(',') + f.value(1); break;
      // Field 5 is BusWidth and field 29 is PageSize, by record order.
      case 1: text = f.value(5); break;
      case 2: text = f.value(29); break;
      // NandName is found from the end, the same rule chip_cell uses.
      case 3: text = f.size() >= 5 ? f.value(f.size() - 5) : QString(); break;
      default: break;
    }
    const bool match = !content.isEmpty() && text == content;
    if (match) ++matches;
    return !match;
  });
  // More than one match on ID and EXTID means the list holds the same chip twice, which
  // chip_problem would refuse at save.
  if (key == 0 && matches > 1)
    editor_prompts().warning(nullptr, tr("Warning"),
                             tr("There are two nand id and extid equal,please check and modify or delete"));
}

void NandForm::on_pushButton_browse_clicked() {
  m_chips->setHidden([](int) { return false; });
}

void NandForm::on_pushButton_add_nandinfo_clicked() {
  const int r = selected_chip_row();
  AddNandInfoDialog dialog;
  if (r >= 0) {
    // A selected chip is the starting point of the new one.
    if (!chip_complete(r)) return;
    dialog.set_nandinfo(chip_fields(r).join(QLatin1Char(',')));
  }
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  // The new chip goes to the end of the list; the changed flag makes check validate the whole list
  // before a save.
  m_chips->append(dialog.get_nandinfo());
  m_nandinfo_changed = true;
}

void NandForm::on_pushButton_modify_nandinfo_clicked() {
  const int r = selected_chip_row();
  if (r < 0) return;
  AddNandInfoDialog dialog;
  dialog.set_nandinfo(chip_fields(r).join(QLatin1Char(',')));
  if (editor_prompts().exec(&dialog) != QDialog::Accepted) return;
  // r is a model row, so the selected record is the one replaced even while a search hides others.
  m_chips->replace(r, dialog.get_nandinfo());
  m_nandinfo_changed = true;
}

void NandForm::on_pushButton_delete_nandinfo_clicked() {
  const int r = selected_chip_row();
  if (r < 0) return;
  const QStringList f = chip_fields(r);
  // The name is taken from the fifth field from the end, as in the table; a record of fewer than
  // five fields shows no name.
  const QString name = f.size() >= 5 ? f[f.size() - 5] : QString();
  if (!ask_delete(tr("Do you want to remove current nandinfo %1 (ID %2, EXTID %3)?")
                      .arg(name.isEmpty() ? tr("without a name") : QLatin1Char('"') + name + QLatin1Char('"'),
                           f.value(0), f.value(1))))
    return;
  m_chips->remove(r);
  m_nandinfo_changed = true;
}

QString NandForm::chip_problem() const {
  QVector<QPair<QString, QString>> ids;
  ids.reserve(m_chips->size());
  for (int r = 0; r < m_chips->size(); ++r) {
    // Fields are counted in the record text: a field holding "," would
    // shift every later field of the entry.
    const QStringList f = chip_record(r).split(QLatin1Char(','), Qt::KeepEmptyParts);
    // Row numbers in these messages count from 0, in model order.
    if (f.size() != kColumns) return tr("Row %1 has %2 fields, %3 expected").arg(r).arg(f.size()).arg(kColumns);
    if (f[0].isEmpty()) return tr("Row %1 has no ID").arg(r);
    ids.append(qMakePair(f[0], f[1]));
  }
  // The first pair in row order: the lowest row that has a later twin, and
  // its first twin.
  QHash<QPair<QString, QString>, int> first;
  first.reserve(ids.size());
  // n and m end as the reported pair. For example, IDs A, B, B, A first give rows 1 and 2, then
  // rows 0 and 3, because 0 is lower; the message names rows 0 and 3.
  int n = -1, m = -1;
  for (int r = 0; r < ids.size(); ++r) {
    const auto at = first.constFind(ids[r]);
    if (at == first.constEnd()) {
      first.insert(ids[r], r);
    } else if (n < 0 || at.value() < n) {
      n = at.value();
      m = r;
    }
  }
  if (n >= 0) return tr("The id and extid of Row %1 is equal to Row %2").arg(n).arg(m);
  return QString();
}

// ---- partition and pin buttons ------------------------------------------------

bool NandForm::ask_delete(const QString &text) {
  // Yes is the default button; any other answer cancels the delete.
  return editor_prompts().question(nullptr, tr("Delete"), text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::Yes) == QMessageBox::Yes;
}

void NandForm::on_pushButton_add_partition_clicked() { m_manager->add_partition(); }
void NandForm::on_pushButton_add_pin_clicked() { m_manager->add_pin(); }
void NandForm::on_pushButton_edit_pin_clicked() { m_manager->edit_pin(); }
void NandForm::on_pushButton_update_partition_clicked() { m_manager->update_partition(); }
void NandForm::on_pushButton_delete_partition_clicked() {
  if (ask_delete(tr("Do you want to remove current partition information?"))) m_manager->delete_partition();
}
void NandForm::on_pushButton_down_partition_clicked() { m_manager->down_partition(); }
void NandForm::on_pushButton_up_partition_clicked() { m_manager->up_partition(); }
void NandForm::on_pushButton_delete_pin_clicked() {
  if (ask_delete(tr("Do you want to remove current pin of nand?"))) m_manager->delete_pin();
}
void NandForm::on_comboBox_total_size_activated(int) { m_manager->paint_partitions(); }
void NandForm::on_comboBox_force_erase_currentIndexChanged(int index) { m_manager->set_erase_mode(index); }
void NandForm::on_pushButton_mtd_add_partition_clicked() { m_mtd_manager->add_partition(); }
void NandForm::on_pushButton_mtd_update_partition_clicked() { m_mtd_manager->update_partition(); }
void NandForm::on_pushButton_mtd_delete_partition_clicked() {
  if (ask_delete(tr("Do you want to remove current partition information?"))) m_mtd_manager->delete_partition();
}
void NandForm::on_pushButton_mtd_down_partition_clicked() { m_mtd_manager->down_partition(); }
void NandForm::on_pushButton_mtd_up_partition_clicked() { m_mtd_manager->up_partition(); }

// ---- check -------------------------------------------------------------

bool NandForm::check() {
  QSet<QString> changed;
  // Only board-file keys go to the managers' checks; edits to the chip list are tracked by
  // m_nandinfo_changed instead.
  for (const KeyChange &c : m_tracker.changes())
    if (c.ini == m_board) changed.insert(c.key);
  // The MTD check runs first, with the total size Nand_Manager derives for the same changed keys;
  // the first check that fails stops the rest.
  if (!m_mtd_manager->check(changed, m_manager->total_size_mb(changed)) || !m_manager->check(changed)) return false;
  // An unedited chip list is not validated at all, even if it holds broken entries.
  if (!m_nandinfo_changed) return true;
  if (!m_nandinfo_loaded) {
    editor_prompts().warning(nullptr, tr("Warning"),
                             tr("The NAND chip database %1 did not load; it is not saved over.")
                                 .arg(QDir::toNativeSeparators(m_nandinfo.fileName())));
    return false;
  }
  const QString problem = chip_problem();
  if (!problem.isEmpty()) {
    editor_prompts().warning(nullptr, tr("Warning"), problem);
    return false;
  }
  return true;
}

void NandForm::declare(ChangeTracker &t) {
  // A currentIndex of -1, meaning no selection, is declared as "-1".
  t.text(m_board, nand_keys::kGroup, nand_keys::kForceErase, QString::number(ui->comboBox_force_erase->currentIndex()));
  t.text(m_board, nand_keys::kGroup, nand_keys::kMtdEraseMode,
         QString::number(ui->comboBox_mtd_erase_mode->currentIndex()));
  m_mtd_manager->declare(t);
  m_manager->declare(t);
  // A database that did not load is never saved over.
  if (!m_nandinfo_loaded) return;
  // The chip list: when one entry changed, every entry whose text differs
  // from the stored one is written (the rows below a deleted chip move up),
  // the entries beyond the rows are removed, and the count follows.
  INIArgument *db = &m_nandinfo;
  const int rows = m_chips->size();
  t.beginTogether();
  // Row r is always declared as key<r>. After a deletion every later row moves to the next lower
  // section: with key0 to key2 stored and one row deleted, key2 ends beyond the rows and is
  // declared absent below.
  for (int r = 0; r < rows; ++r) t.text(db, nand_keys::chip_entry_group(r), nand_keys::kChipEntryValue, chip_record(r));
  for (const auto &entry : m_entry_groups)
    if (entry.first < 0 || entry.first >= rows) t.absent(db, entry.second, nand_keys::kChipEntryValue);
  // The count always follows the number of rows, never the count that was read.
  t.text(db, nand_keys::kChipCountGroup, nand_keys::kChipCount, QString::number(rows));
  t.endTogether();
}
