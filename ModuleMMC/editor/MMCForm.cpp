/*
 * Builds the mmc settings page by hand, fills its widgets from the board file's [mmc] group
 * through m_tracker, and keeps the enabling rules between check boxes, radio buttons and tables in
 * slots that connectSlotsByName wires up. A save goes through the tracker: declare() gives each
 * key its widget state and the text it would write, and check() refuses the save when a changed
 * list has a bad row. In each GPP row, column 0 holds a text item, and columns 1 and 2 hold combo
 * boxes that load_gpp_form() rebuilds on every load. m_type_combos always lists the type combos of
 * the current rows.
 */
#include "MMCForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableWidget>

#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "MmcKeys.h"
#include "ModuleMMC.h"

namespace {
// One row per range and partition the block has room for; one area.
constexpr int kRangeRows = ModuleMMC::kMaxEraseRanges;
constexpr int kGppRows = ModuleMMC::kMaxGppAreas;
constexpr int kUdaRows = 1;

// The row test comes first. A row with no item in the column, whether it was cleared or never
// typed in, ends the save loops, so filled rows after a gap are not saved.
bool has_cell(const QTableWidget *t, int row, int col) { return row < t->rowCount() && t->item(row, col) != nullptr; }

// Fills the rows of a two-column table from a list of "a,b;" items: the
// first empty item or item without both fields ends the list; items beyond
// the table's rows are not shown.
void fill_pairs(QTableWidget *t, const QString &list) {
  // A list ending in ";" splits into one more, empty part: "1,2;3,4;" gives "1,2", "3,4" and "",
  // and the empty part ends the loop.
  const QStringList parts = list.split(QLatin1Char(';'));
  for (int i = 0; i < parts.size() && i < t->rowCount(); ++i) {
    if (parts.at(i).isEmpty()) break;
    const QStringList f = parts.at(i).split(QLatin1Char(','));
    // A bad item stops the fill instead of being skipped: "1,2;3;5,6;" shows only row 0.
    if (f.size() < 2 || f.at(0).isEmpty() || f.at(1).isEmpty()) break;
    t->setItem(i, 0, new QTableWidgetItem(f.at(0)));
    t->setItem(i, 1, new QTableWidgetItem(f.at(1)));
  }
}
}  // namespace

// The declare callback must be set before load_settings() runs at the end of the constructor. The
// owner module is not used; m_board always points at board_config.
MMCForm::MMCForm(ModuleMMC *owner, QWidget *parent) : QWidget(parent), ui(new Ui), m_board(&board_config) {
  Q_UNUSED(owner)
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  build_widgets();
  // The open-card group is hidden, but its check box is still loaded and its key is still declared
  // in flag_texts().
  ui->groupBox_sd->setEnabled(false);
  ui->groupBox_sd->hide();
  // Every table starts disabled; load_settings() then enables them from the loaded flags.
  init_tables();
  retranslate_ui();
  // This must follow build_widgets(), because it matches each on_<objectName>_<signal> slot by the
  // object names given there.
  QMetaObject::connectSlotsByName(this);
  load_settings();
}

MMCForm::~MMCForm() {
  // Only the Ui struct of pointers is deleted here. The widgets are children of the form and are
  // destroyed after this body, so the combos are disconnected first, which keeps their slot from
  // reaching the deleted ui.
  for (QComboBox *c : m_type_combos) disconnect(c, nullptr, this, nullptr);
  delete ui;
}

void MMCForm::build_widgets() {
  setObjectName(QStringLiteral("MMCForm"));
  resize(761, 353);
  // These name strings must stay equal to the names inside the on_… slot names, or the slots are
  // no longer connected.
  ui->groupBox_force_erase = named<QGroupBox>(this, "groupBox_force_erase");
  ui->checkBox_force_erase_before_burn =
      named<QCheckBox>(ui->groupBox_force_erase, "checkBox_force_erase_before_burn");
  ui->radioButton_erase_all = named<QRadioButton>(ui->groupBox_force_erase, "radioButton_erase_all");
  ui->radioButton_erase_part = named<QRadioButton>(ui->groupBox_force_erase, "radioButton_erase_part");
  ui->tableWidget_from_to = named<QTableWidget>(ui->groupBox_force_erase, "tableWidget_from_to");
  auto *erase = new QGridLayout(ui->groupBox_force_erase);
  erase->addWidget(ui->checkBox_force_erase_before_burn, 0, 0);
  erase->addWidget(ui->radioButton_erase_all, 1, 0);
  erase->addWidget(ui->radioButton_erase_part, 2, 0);
  erase->addWidget(ui->tableWidget_from_to, 3, 0);

  ui->groupBox_force_erase_2 = named<QGroupBox>(this, "groupBox_force_erase_2");
  ui->checkBox_uda_enh_area = named<QCheckBox>(ui->groupBox_force_erase_2, "checkBox_uda_enh_area");
  ui->radioButton_uda_max_enh = named<QRadioButton>(ui->groupBox_force_erase_2, "radioButton_uda_max_enh");
  ui->radioButton_uda_part_enh = named<QRadioButton>(ui->groupBox_force_erase_2, "radioButton_uda_part_enh");
  ui->tableWidget_uda_form = named<QTableWidget>(ui->groupBox_force_erase_2, "tableWidget_uda_form");
  ui->checkBox_create_gpp = named<QCheckBox>(ui->groupBox_force_erase_2, "checkBox_create_gpp");
  ui->tableWidget_gpp_form = named<QTableWidget>(ui->groupBox_force_erase_2, "tableWidget_gpp_form");
  auto *enhanced = new QGridLayout(ui->groupBox_force_erase_2);
  enhanced->addWidget(ui->checkBox_uda_enh_area, 0, 0);
  enhanced->addWidget(ui->radioButton_uda_max_enh, 1, 0);
  enhanced->addWidget(ui->radioButton_uda_part_enh, 2, 0);
  enhanced->addWidget(ui->tableWidget_uda_form, 3, 0);
  enhanced->addWidget(ui->checkBox_create_gpp, 4, 0);
  enhanced->addWidget(ui->tableWidget_gpp_form, 5, 0, 1, 2);
  // The GPP table's row gets twice the stretch of each of the five rows above it.
  for (int r = 0; r < 5; ++r) enhanced->setRowStretch(r, 1);
  enhanced->setRowStretch(5, 2);

  ui->groupBox_sd = named<QGroupBox>(this, "groupBox_sd");
  ui->checkBox_open_card = named<QCheckBox>(ui->groupBox_sd, "checkBox_open_card");
  auto *sd = new QHBoxLayout(ui->groupBox_sd);
  sd->addWidget(ui->checkBox_open_card);

  auto *top = new QHBoxLayout(this);
  top->addWidget(ui->groupBox_force_erase);
  top->addWidget(ui->groupBox_force_erase_2);
  top->addWidget(ui->groupBox_sd);
}

void MMCForm::init_tables() {
  struct spec {
    QTableWidget *table;
    int rows;
    QStringList headers;
  };
  // Column counts come from the header lists: 2, 2 and 3. In the GPP table, columns 1 and 2 are
  // later covered by combo boxes.
  const spec tables[] = {
      {ui->tableWidget_from_to, kRangeRows, {tr("From"), tr("To")}},
      {ui->tableWidget_uda_form, kUdaRows, {tr("start_kib"), tr("length_kib")}},
      {ui->tableWidget_gpp_form, kGppRows, {tr("length_kib"), tr("attr_type"), tr("attribute")}},
  };
  QFont header_font = font();
  header_font.setPixelSize(12);
  for (const spec &s : tables) {
    s.table->clear();
    s.table->setColumnCount(s.headers.size());
    s.table->setRowCount(s.rows);
    s.table->setHorizontalHeaderLabels(s.headers);
    s.table->setShowGrid(true);
    s.table->horizontalHeader()->setFixedHeight(20);
    s.table->horizontalHeader()->setFont(header_font);
    fit_columns(s.table);
    s.table->setEnabled(false);
  }
  ui->tableWidget_gpp_form->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void MMCForm::retranslate_ui() {
  ui->groupBox_force_erase->setTitle(tr("Force_Erase"));
  ui->checkBox_force_erase_before_burn->setText(tr("Force Erase Before Burn"));
  ui->radioButton_erase_all->setText(tr("Erase All"));
  ui->radioButton_erase_part->setText(tr("Erase Part"));
  ui->groupBox_force_erase_2->setTitle(tr("Enhanced Area Settings"));
  ui->checkBox_uda_enh_area->setText(tr("UDA Enhanced Area"));
  ui->radioButton_uda_max_enh->setText(tr("Max Enhanced Area Size"));
  ui->radioButton_uda_part_enh->setText(tr("Setting Enhanced Partitions"));
  ui->checkBox_create_gpp->setText(tr("Create GPP"));
  ui->groupBox_sd->setTitle(tr("OpenCard"));
  ui->checkBox_open_card->setText(tr("Open Card Before Bure"));
}

// ---- enabling rules -----------------------------------------------------

void MMCForm::on_checkBox_force_erase_before_burn_stateChanged(int state) {
  // Both Checked and PartiallyChecked count as on.
  const bool on = state != 0;
  ui->radioButton_erase_all->setEnabled(on);
  ui->radioButton_erase_part->setEnabled(on);
  ui->tableWidget_from_to->setEnabled(on);
  // With Erase All selected, the range table stays disabled even when the box is turned on. This
  // slot also runs when load_settings() calls setChecked() and the state changes.
  if (on && ui->radioButton_erase_all->isChecked()) ui->tableWidget_from_to->setEnabled(false);
}

void MMCForm::on_radioButton_erase_all_clicked(bool checked) {
  // In an exclusive group only the newly checked button matters; the other button's slot handles
  // the opposite case.
  if (checked) ui->tableWidget_from_to->setEnabled(false);
}

void MMCForm::on_radioButton_erase_part_clicked(bool checked) {
  if (checked) ui->tableWidget_from_to->setEnabled(true);
}

void MMCForm::on_checkBox_create_gpp_clicked(bool checked) { ui->tableWidget_gpp_form->setEnabled(checked); }

void MMCForm::on_checkBox_uda_enh_area_clicked(bool checked) {
  ui->radioButton_uda_max_enh->setEnabled(checked);
  ui->radioButton_uda_part_enh->setEnabled(checked);
  // The table follows the partition radio only when the area box is turned on.
  if (checked) ui->tableWidget_uda_form->setEnabled(ui->radioButton_uda_part_enh->isChecked());
}

void MMCForm::on_radioButton_uda_max_enh_clicked(bool checked) { ui->tableWidget_uda_form->setEnabled(!checked); }

void MMCForm::on_radioButton_uda_part_enh_clicked(bool checked) { ui->tableWidget_uda_form->setEnabled(checked); }

// Finds the row whose type combo sent the signal and rebuilds that row's attribute choices: type 0
// gets three entries, any other type gets two. The attribute's previous index is lost.
void MMCForm::comboBox_attr_type_currentIndexChanged(int index) {
  QTableWidget *t = ui->tableWidget_gpp_form;
  for (int r = 0; r < t->rowCount(); ++r) {
    if (t->cellWidget(r, 1) != sender()) continue;
    auto *attribute = qobject_cast<QComboBox *>(t->cellWidget(r, 2));
    if (attribute == nullptr) return;
    attribute->clear();
    if (index == 0)
      attribute->addItems({tr("Default"), tr("System code"), tr("Non-persistent")});
    else
      attribute->addItems({tr("Default"), tr("Endanced storage")});
    return;
  }
}

// ---- load ---------------------------------------------------------------

int MMCForm::mmc_int(QLatin1String key) { return ini::to_int(m_tracker.read(m_board, mmc_keys::kGroup, key)); }

void MMCForm::load_settings() {
  m_tracker.beginLoad();
  ui->checkBox_open_card->setChecked(mmc_int(mmc_keys::kOpenCard) != 0);

  // Any value other than 0 checks the box, and every value but kEraseAll selects Erase Part. For
  // example, 2 selects Erase Part with the table enabled.
  const int f = mmc_int(mmc_keys::kForceErase);
  if (f != 0) {
    // setChecked() on a box that is already checked emits no stateChanged, so the enabling is set
    // here directly.
    ui->checkBox_force_erase_before_burn->setChecked(true);
    ui->radioButton_erase_all->setEnabled(true);
    ui->radioButton_erase_part->setEnabled(true);
    ui->tableWidget_from_to->setEnabled(true);
    if (f == mmc_keys::kEraseAll) {
      ui->radioButton_erase_all->setChecked(true);
      ui->tableWidget_from_to->setEnabled(false);
    } else {
      ui->radioButton_erase_part->setChecked(true);
    }
  } else {
    ui->checkBox_force_erase_before_burn->setChecked(false);
    ui->radioButton_erase_all->setEnabled(false);
    ui->radioButton_erase_part->setEnabled(false);
    ui->tableWidget_from_to->setEnabled(false);
  }

  // Cells of the previous board are removed so the save loops stop where the new list ends.
  ui->tableWidget_from_to->clearContents();
  if (mmc_int(mmc_keys::kEraseList) >= 0)
    fill_pairs(ui->tableWidget_from_to, ini::to_text(m_tracker.read(m_board, mmc_keys::kGroup, mmc_keys::kEraseList)));

  load_gpp_form();
  load_uda_form();
  m_tracker.endLoad();
}

void MMCForm::load_gpp_form() {
  QTableWidget *t = ui->tableWidget_gpp_form;
  // Only a positive value checks the box, so an absent key or a zero leaves it unchecked.
  const bool create = mmc_int(mmc_keys::kCreateGppArea) > 0;
  ui->checkBox_create_gpp->setChecked(create);
  t->setEnabled(create);
  // The old combos are replaced by setCellWidget() below, so only the new ones are kept and
  // connected.
  for (QComboBox *c : m_type_combos) disconnect(c, nullptr, this, nullptr);
  m_type_combos.clear();
  t->clearContents();
  for (int r = 0; r < t->rowCount(); ++r) {
    auto *type = new QComboBox;
    auto *attribute = new QComboBox;
    t->setCellWidget(r, 1, type);
    t->setCellWidget(r, 2, attribute);
    m_type_combos.append(type);
    connect(type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MMCForm::comboBox_attr_type_currentIndexChanged);
    // Items are added only after the combo is placed in its cell and connected. Adding the first
    // item makes index 0 current and emits currentIndexChanged(0), which fills the attribute combo
    // with its three entries. In any other order the attribute combo would stay empty.
    type->addItems({tr("Extended"), tr("Enhanced")});
  }
  if (mmc_int(mmc_keys::kGppForm) == -1) return;
  const QStringList parts =
      ini::to_text(m_tracker.read(m_board, mmc_keys::kGroup, mmc_keys::kGppForm)).split(QLatin1Char(';'));
  for (int i = 0; i < parts.size() && i < t->rowCount(); ++i) {
    if (parts.at(i).isEmpty()) break;
    const QStringList f = parts.at(i).split(QLatin1Char(','));
    if (f.size() < 3 || f.at(0).isEmpty() || f.at(1).isEmpty() || f.at(2).isEmpty()) break;
    t->setItem(i, 0, new QTableWidgetItem(f.at(0)));
    // The type is set before the attribute, so the attribute list already matches the type. For
    // "512,1,1;", type 1 rebuilds the attribute list with two entries, and then attribute index 1
    // is selected.
    qobject_cast<QComboBox *>(t->cellWidget(i, 1))->setCurrentIndex(f.at(1).toInt());
    qobject_cast<QComboBox *>(t->cellWidget(i, 2))->setCurrentIndex(f.at(2).toInt());
  }
}

void MMCForm::load_uda_form() {
  const int e = mmc_int(mmc_keys::kUdaEnhArea);
  // Zero, a negative value or an absent key turns the area off. A value matching neither constant
  // leaves the check box and radios as they are.
  if (e <= 0) {
    ui->checkBox_uda_enh_area->setChecked(false);
    ui->radioButton_uda_max_enh->setEnabled(false);
    ui->radioButton_uda_part_enh->setEnabled(false);
    ui->tableWidget_uda_form->setEnabled(false);
  } else if (e == mmc_keys::kEnhancedMax) {
    ui->checkBox_uda_enh_area->setChecked(true);
    ui->radioButton_uda_max_enh->setChecked(true);
    ui->tableWidget_uda_form->setEnabled(false);
  } else if (e == mmc_keys::kEnhancedArea) {
    ui->checkBox_uda_enh_area->setChecked(true);
    ui->radioButton_uda_part_enh->setChecked(true);
    ui->tableWidget_uda_form->setEnabled(true);
  }
  // The cells of a board loaded before never stay behind.
  ui->tableWidget_uda_form->clearContents();
  if (mmc_int(mmc_keys::kUdaForm) == -1) return;
  fill_pairs(ui->tableWidget_uda_form, ini::to_text(m_tracker.read(m_board, mmc_keys::kGroup, mmc_keys::kUdaForm)));
}

// ---- save ---------------------------------------------------------------

bool MMCForm::check_number(const QString &text, int base) {
  // Any base other than 16 is checked as decimal.
  if (text.isEmpty()) return false;
  int from = 0;
  if (base == 16) {
    // "0x" and at least one digit: "0x" alone is no number.
    if (text.size() < 3 || text.at(0) != QLatin1Char('0') || text.at(1) != QLatin1Char('x')) return false;
    from = 2;
  }
  for (int i = from; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hex_letter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!digit && !(base == 16 && hex_letter)) return false;
  }
  return true;
}

bool MMCForm::erase_list_text(QString *list, QString *warning) const {
  const QTableWidget *t = ui->tableWidget_from_to;
  list->clear();
  // Stops at the first row where either cell has no item. The warning counts rows from 1.
  for (int i = 0; has_cell(t, i, 0) && has_cell(t, i, 1); ++i) {
    const QString from = cell_text(t, i, 0);
    const QString to = cell_text(t, i, 1);
    bool ok = false;
    // "-1" is accepted as the end address. "0x10".toInt() fails in base 10, so it goes through
    // check_number() instead. A row "0x0" to "-1" becomes "0x0,-1;".
    const bool to_end = to.toInt(&ok) == -1 && ok;
    if (from.isEmpty() || to.isEmpty() || !check_number(from, 16) || !(to_end || check_number(to, 16))) {
      *warning = tr("This %1 from or to address format must like 0x0000,please check and modfy").arg(i + 1);
      return false;
    }
    *list += from + QLatin1Char(',') + to + QLatin1Char(';');
  }
  return true;
}

bool MMCForm::gpp_form_text(QString *list, QString *warning) const {
  const QTableWidget *t = ui->tableWidget_gpp_form;
  list->clear();
  // Only the length cell decides whether a row counts. The combo indexes are appended as numbers,
  // and 0 is used when a cell has no combo. A row of 1024, Enhanced and Default becomes
  // "1024,1,0;".
  for (int i = 0; has_cell(t, i, 0); ++i) {
    const QString length = cell_text(t, i, 0);
    if (!check_number(length, 10)) {
      *warning = tr("GPP length_kib must be a decimal number!");
      return false;
    }
    const auto *type = qobject_cast<const QComboBox *>(t->cellWidget(i, 1));
    const auto *attribute = qobject_cast<const QComboBox *>(t->cellWidget(i, 2));
    *list += length + QLatin1Char(',') + QString::number(type != nullptr ? type->currentIndex() : 0) +
             QLatin1Char(',') + QString::number(attribute != nullptr ? attribute->currentIndex() : 0) +
             QLatin1Char(';');
  }
  return true;
}

bool MMCForm::uda_form_text(QString *list, QString *warning) const {
  const QTableWidget *t = ui->tableWidget_uda_form;
  list->clear();
  for (int i = 0; has_cell(t, i, 0) && has_cell(t, i, 1); ++i) {
    const QString start = cell_text(t, i, 0);
    const QString length = cell_text(t, i, 1);
    if (!check_number(start, 10) || !check_number(length, 10)) {
      *warning = tr("UDA start_kib and length_kib must be a decimal number!");
      return false;
    }
    *list += start + QLatin1Char(',') + length + QLatin1Char(';');
  }
  return true;
}

// Lists every cell row by row: a combo's index, an item's text, or "none". A change of combo
// selection or cell text changes this state, even when the saved text would stay the same.
QString MMCForm::table_state(const QTableWidget *t) const {
  QStringList state;
  for (int r = 0; r < t->rowCount(); ++r)
    for (int c = 0; c < t->columnCount(); ++c) {
      if (const auto *combo = qobject_cast<const QComboBox *>(t->cellWidget(r, c)))
        state.append(QStringLiteral("index:%1").arg(combo->currentIndex()));
      else if (const QTableWidgetItem *item = t->item(r, c))
        state.append(QStringLiteral("text:") + item->text());
      else
        state.append(QStringLiteral("none"));
    }
  return state.join(QLatin1Char('\n'));
}

// The flags are written as numbers. With the erase box checked, Erase All gives kEraseAll;
// otherwise kEraseRanges is used, even when neither radio is checked. An unchecked box gives 0.
QMap<QString, QString> MMCForm::flag_texts() const {
  QMap<QString, QString> f;
  f.insert(mmc_keys::kOpenCard, ui->checkBox_open_card->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  int erase = 0;
  if (ui->checkBox_force_erase_before_burn->isChecked())
    erase = ui->radioButton_erase_all->isChecked() ? mmc_keys::kEraseAll : mmc_keys::kEraseRanges;
  f.insert(mmc_keys::kForceErase, QString::number(erase));
  f.insert(mmc_keys::kCreateGppArea, ui->checkBox_create_gpp->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  int uda = 0;
  if (ui->checkBox_uda_enh_area->isChecked())
    uda = ui->radioButton_uda_max_enh->isChecked() ? mmc_keys::kEnhancedMax : mmc_keys::kEnhancedArea;
  f.insert(mmc_keys::kUdaEnhArea, QString::number(uda));
  return f;
}

void MMCForm::declare(ChangeTracker &t) {
  const QMap<QString, QString> flags = flag_texts();
  // A flag's text serves as both its state and what a save writes.
  auto flag = [&](QLatin1String key) { t.text(m_board, mmc_keys::kGroup, key, flags.value(key)); };
  // A list is written as its text; a list that does not pass is refused by
  // check() before a save, so its text is not written.
  auto list = [&](QLatin1String key, const QTableWidget *table, bool (MMCForm::*text_of)(QString *, QString *) const) {
    QString text, warning;
    (this->*text_of)(&text, &warning);
    t.text(m_board, mmc_keys::kGroup, key, table_state(table), text);
  };
  flag(mmc_keys::kOpenCard);
  flag(mmc_keys::kForceErase);
  list(mmc_keys::kEraseList, ui->tableWidget_from_to, &MMCForm::erase_list_text);
  flag(mmc_keys::kCreateGppArea);
  list(mmc_keys::kGppForm, ui->tableWidget_gpp_form, &MMCForm::gpp_form_text);
  flag(mmc_keys::kUdaEnhArea);
  list(mmc_keys::kUdaForm, ui->tableWidget_uda_form, &MMCForm::uda_form_text);
}

// The three checks share one list and one warning. The && chain stops at the first failing list,
// so only that list's warning is shown.
bool MMCForm::check() {
  // Only a list that was changed is checked: one loaded as it is stays.
  QStringList changed;
  // Keys come from the tracker's changes. A loaded list with a bad row that the operator did not
  // touch does not block the save.
  for (const KeyChange &c : m_tracker.changes()) changed.append(c.key);
  QString list;
  QString warning;
  const bool sound = (!changed.contains(mmc_keys::kEraseList) || erase_list_text(&list, &warning)) &&
                     (!changed.contains(mmc_keys::kGppForm) || gpp_form_text(&list, &warning)) &&
                     (!changed.contains(mmc_keys::kUdaForm) || uda_form_text(&list, &warning));
  if (!sound) editor_prompts().warning(nullptr, tr("Warning"), warning);
  return sound;
}
