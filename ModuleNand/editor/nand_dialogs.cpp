/*
 * Builds three modal dialogs in code: a zone-manager partition dialog, a pin dialog and an MTD
 * partition dialog. Each hands back one comma-joined row text after OK. The two partition dialogs
 * share the helpers in the unnamed namespace, which create, lay out and preset their name, offset,
 * size and mode rows. Object names let QMetaObject::connectSlotsByName wire the on_<name>_<signal>
 * slots, so that call comes after every widget exists. In each partition dialog the parent rule
 * empties and disables the mode (and cache) lists for a sub-partition and refills them for a
 * top-level partition.
 */
#include "nand_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPair>
#include <QPushButton>

#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "nand_rows.h"

using nand_rows::kNoParent;

namespace {
// The drive-attribute choices, shared by the pin dialog's constructor and by preset, which refills
// the emptied list with them.
const QStringList kDriveCodes = {QStringLiteral("HH"), QStringLiteral("H"), QStringLiteral("L"), QStringLiteral("LL")};

// Adds the OK and Cancel buttons below the grid.
void add_buttons(QGridLayout *grid, int row, QPushButton *ok, QPushButton *cancel) {
  // The stretch pushes both buttons to the right edge.
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  // Spanning columns 0 to 2 puts the buttons under the label, field and unit columns of the rows
  // above.
  grid->addLayout(buttons, row, 0, 1, 3);
}

// The row is handed back joined by ",": a typed text holding "," or ";"
// would become other fields of the row (or other rows). Shows why the
// first such text cannot be taken and answers false.
bool without_separators(const QList<QPair<QString, QString>> &fields, const QString &title) {
  // Fields are checked in list order and only the first problem is shown, so the caller's order
  // decides which warning appears.
  for (const auto &field : fields) {
    // An empty problem text means the field can be used; field.first is the translated field label
    // the message names.
    const QString problem = nand_rows::separator_problem(field.second, field.first);
    if (problem.isEmpty()) continue;
    editor_prompts().warning(nullptr, title, problem);
    return false;
  }
  return true;
}

// The two partition dialogs (zone manager and MTD) share their first rows:
// name, offset, size and manager mode, made in this order (which is also the
// tab order) under the same object names. Texts are translated in the
// dialog's own context.
template <class Dialog>
void make_partition_head(Dialog *d) {
  d->label_partition_name = named<QLabel>(d, "label_partition_name");
  d->label_partition_name->setText(Dialog::tr("Name"));
  d->comboBox_partition_name = named<QComboBox>(d, "comboBox_partition_name");
  // Editable so a name outside the preset list can be typed; the row is built from currentText,
  // which returns the typed text.
  d->comboBox_partition_name->setEditable(true);
  d->label_partition_startpage = named<QLabel>(d, "label_partition_startpage");
  d->label_partition_startpage->setText(Dialog::tr("Offset"));
  d->lineEdit_partition_startpage = named<QLineEdit>(d, "lineEdit_partition_startpage");
  d->label_startpage_m = named<QLabel>(d, "label_startpage_m");
  d->label_startpage_m->setText(Dialog::tr("M"));
  d->label_partition_size = named<QLabel>(d, "label_partition_size");
  d->label_partition_size->setText(Dialog::tr("Size"));
  d->lineEdit_partition_size = named<QLineEdit>(d, "lineEdit_partition_size");
  d->label_partition_size_m = named<QLabel>(d, "label_partition_size_m");
  d->label_partition_size_m->setText(Dialog::tr("M"));
  d->label_partition_manager_mode = named<QLabel>(d, "label_partition_manager_mode");
  d->label_partition_manager_mode->setText(Dialog::tr("ManagerMode"));
  // The mode list starts empty here: each dialog fills it, and its parent rule clears or refills
  // it.
  d->comboBox_partition_manager_mode = named<QComboBox>(d, "comboBox_partition_manager_mode");
}

// The parent row's widgets; only the zone-manager dialog takes a typed parent.
template <class Dialog>
void make_partition_parent(Dialog *d, bool editable) {
  d->label_partition_parent = named<QLabel>(d, "label_partition_parent");
  d->label_partition_parent->setText(Dialog::tr("Parent"));
  d->comboBox_partition_parent = named<QComboBox>(d, "comboBox_partition_parent");
  // The zone-manager dialog passes true, and its preset shows the stored parent with setEditText
  // even when that name is not in the list.
  d->comboBox_partition_parent->setEditable(editable);
}

// The OK and Cancel object names match the on_pushButton_partition_ok_clicked and
// on_pushButton_partition_cancel_clicked slots of both dialogs.
template <class Dialog>
void make_partition_buttons(Dialog *d) {
  d->pushButton_partition_ok = named<QPushButton>(d, "pushButton_partition_ok");
  d->pushButton_partition_ok->setText(Dialog::tr("OK"));
  d->pushButton_partition_cancel = named<QPushButton>(d, "pushButton_partition_cancel");
  d->pushButton_partition_cancel->setText(Dialog::tr("Cancel"));
}

// Rows 0 to 3 of the grid: name, offset and size (each size with its "M"),
// manager mode.
template <class Dialog>
void lay_out_partition_head(QGridLayout *grid, Dialog *d) {
  // Column 2 holds only the "M" unit labels of the offset and size rows.
  grid->addWidget(d->label_partition_name, 0, 0);
  grid->addWidget(d->comboBox_partition_name, 0, 1);
  grid->addWidget(d->label_partition_startpage, 1, 0);
  grid->addWidget(d->lineEdit_partition_startpage, 1, 1);
  grid->addWidget(d->label_startpage_m, 1, 2);
  grid->addWidget(d->label_partition_size, 2, 0);
  grid->addWidget(d->lineEdit_partition_size, 2, 1);
  grid->addWidget(d->label_partition_size_m, 2, 2);
  grid->addWidget(d->label_partition_manager_mode, 3, 0);
  grid->addWidget(d->comboBox_partition_manager_mode, 3, 1);
}

// Puts a stored row's name, offset, size and manager mode into the dialog
// (after the parent rule has filled the mode list, or emptied it).
template <class Dialog>
void preset_partition_head(Dialog *d, const QString &name, const QString &offset, const QString &size,
                           const QString &mode) {
  // setEditText works because the name combo is editable, so a stored name absent from the list
  // still appears.
  d->comboBox_partition_name->setEditText(name);
  d->lineEdit_partition_startpage->setText(offset);
  d->lineEdit_partition_size->setText(size);
  // When the mode is not listed, for example because the parent rule cleared the list for a
  // sub-partition, findText gives -1 and the selection is left as it is.
  const int m = d->comboBox_partition_manager_mode->findText(mode);
  if (m >= 0) d->comboBox_partition_manager_mode->setCurrentIndex(m);
}

// The typed texts OK checks for separators: name, offset and size.
template <class Dialog>
QList<QPair<QString, QString>> partition_head_fields(const Dialog *d) {
  // The labels are translated because without_separators puts them into the warning text.
  return {{Dialog::tr("partition name"), d->comboBox_partition_name->currentText()},
          {Dialog::tr("offset"), d->lineEdit_partition_startpage->text()},
          {Dialog::tr("size"), d->lineEdit_partition_size->text()}};
}

// "name,offset,size," : the start of every partition row.
template <class Dialog>
QString partition_row_head(const Dialog *d) {
  // The trailing comma is always present: each dialog appends the mode and the remaining fields
  // after it.
  return d->comboBox_partition_name->currentText() + QLatin1Char(',') + d->lineEdit_partition_startpage->text() +
         QLatin1Char(',') + d->lineEdit_partition_size->text() + QLatin1Char(',');
}
}  // namespace

// ---- AddPartitionDialog ---------------------------------------------------

AddPartitionDialog::AddPartitionDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddPartitionDialog"));
  setWindowTitle(tr("AddPartitionDialog"));
  setFont(QFont(QFont().family(), 12));
  resize(341, 313);
  setMaximumSize(373, 373);
  auto *grid = new QGridLayout(this);
  // Head, cache, parent and then buttons are made in this order, which is also the tab order.
  make_partition_head(this);
  label_partition_cache = named<QLabel>(this, "label_partition_cache");
  label_partition_cache->setText(tr("Cache"));
  comboBox_partition_cache = named<QComboBox>(this, "comboBox_partition_cache");
  make_partition_parent(this, true);
  make_partition_buttons(this);
  lay_out_partition_head(grid, this);
  grid->addWidget(label_partition_cache, 4, 0);
  grid->addWidget(comboBox_partition_cache, 4, 1);
  grid->addWidget(label_partition_parent, 5, 0);
  grid->addWidget(comboBox_partition_parent, 5, 1);
  add_buttons(grid, 6, pushButton_partition_ok, pushButton_partition_cancel);

  comboBox_partition_name->addItems({QStringLiteral("ndxboot"), QStringLiteral("ndboot"), QStringLiteral("ndrecovery"),
                                     QStringLiteral("ndsystem"), QStringLiteral("ndextern"), QStringLiteral("ndcache"),
                                     QStringLiteral("nddata"), QStringLiteral("ndmisc")});
  comboBox_partition_manager_mode->addItems(
      {QStringLiteral("DIRECT_MANAGER"), QStringLiteral("SPL_MANAGER"), QStringLiteral("ZONE_MANAGER")});
  comboBox_partition_cache->addItems({QStringLiteral("Cached"), QStringLiteral("UnCached")});
  // The parent combo is still empty here. Adding its first item below therefore moves the current
  // index from -1 to 0 and emits currentIndexChanged through the slot connected here.
  QMetaObject::connectSlotsByName(this);
  // The first parent becomes current and applies the parent rule: a new
  // row starts as a sub-partition of ndextern.
  comboBox_partition_parent->addItem(QStringLiteral("ndextern"));
  // Choosing kNoParent turns the row into a top-level partition with its own mode and cache.
  comboBox_partition_parent->addItem(kNoParent);
}

// Example: with "ndextern" both lists are cleared and the four widgets are disabled. Switching to
// kNoParent refills both lists and enables the widgets again.
void AddPartitionDialog::apply_parent_rule(const QString &parent) {
  const bool partition = parent == kNoParent;
  if (partition) {
    // The list is refilled only when it is empty, so a repeated call with kNoParent keeps the
    // user's current mode and cache choice.
    if (comboBox_partition_manager_mode->count() == 0)
      comboBox_partition_manager_mode->addItems(
          {QStringLiteral("DIRECT_MANAGER"), QStringLiteral("SPL_MANAGER"), QStringLiteral("ZONE_MANAGER")});
    if (comboBox_partition_cache->count() == 0)
      comboBox_partition_cache->addItems({QStringLiteral("Cached"), QStringLiteral("UnCached")});
  } else {
    comboBox_partition_manager_mode->clear();
    comboBox_partition_cache->clear();
  }
  for (QWidget *w : {static_cast<QWidget *>(comboBox_partition_manager_mode),
                     static_cast<QWidget *>(comboBox_partition_cache), static_cast<QWidget *>(label_partition_cache),
                     static_cast<QWidget *>(label_partition_manager_mode)})
    w->setEnabled(partition);
}

void AddPartitionDialog::on_comboBox_partition_parent_currentIndexChanged(int index) {
  // The slot receives an index, so it looks up that entry's text rather than reading the combo's
  // edit text.
  apply_parent_rule(comboBox_partition_parent->itemText(index));
}

void AddPartitionDialog::preset(const QString &name, const QString &offset, const QString &size,
                                const QString &mode, const QString &cache, const QString &parent) {
  // The rule runs first so that the mode and cache lists exist, or are empty, before findText
  // selects the stored values.
  apply_parent_rule(parent);
  preset_partition_head(this, name, offset, size, mode);
  // A typed parent missing from the list gives -1, and the current entry then stays where it was.
  const int at = comboBox_partition_parent->findText(parent);
  {
    // Selecting the entry would run the rule again with the same text.
    const QSignalBlocker quiet(comboBox_partition_parent);
    if (at >= 0) comboBox_partition_parent->setCurrentIndex(at);
  }
  // This runs after the index is set, so the edit text shows the stored parent even when it was
  // not found in the list.
  comboBox_partition_parent->setEditText(parent);
  // An unlisted cache text, or an emptied list for a sub-partition, leaves the cache selection
  // unchanged.
  const int c = comboBox_partition_cache->findText(cache);
  if (c >= 0) comboBox_partition_cache->setCurrentIndex(c);
}

void AddPartitionDialog::on_pushButton_partition_ok_clicked() {
  const QString parent = comboBox_partition_parent->currentText();
  // The parent is checked as well, because it is typed and becomes the last field of a
  // sub-partition row.
  if (!without_separators(partition_head_fields(this) << qMakePair(tr("parent"), parent), tr("Warning"))) return;
  const QString head = partition_row_head(this);
  // Example: a top-level row gives "ndsystem,64,256,ZONE_MANAGER,Cached,". A sub-partition gives
  // "ndfoo,0,8,,,ndextern", where the empty mode and cache fields come before the parent.
  if (parent == kNoParent)
    m_data = head + comboBox_partition_manager_mode->currentText() + QLatin1Char(',') +
             comboBox_partition_cache->currentText() + QLatin1Char(',');
  else
    m_data = head + QStringLiteral(",,") + parent;
  accept();
}

void AddPartitionDialog::on_pushButton_partition_cancel_clicked() { reject(); }

// ---- AddPinDialog -----------------------------------------------------------

AddPinDialog::AddPinDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddPinDialog"));
  setWindowTitle(tr("AddPinDialog"));
  setFont(QFont(QFont().family(), 12));
  resize(318, 205);
  setMaximumSize(370, 220);
  auto *grid = new QGridLayout(this);
  label_pin_name = named<QLabel>(this, "label_pin_name");
  label_pin_name->setText(tr("Name"));
  comboBox_pin_name = named<QComboBox>(this, "comboBox_pin_name");
  label_pin_id = named<QLabel>(this, "label_pin_id");
  label_pin_id->setText(tr("PinID"));
  lineEdit_pin_id = named<QLineEdit>(this, "lineEdit_pin_id");
  label_pin_driver_attribute = named<QLabel>(this, "label_pin_driver_attribute");
  label_pin_driver_attribute->setText(tr("DriverAttribute"));
  comboBox_pin_driverattribute = named<QComboBox>(this, "comboBox_pin_driverattribute");
  pushButton_pin_ok = named<QPushButton>(this, "pushButton_pin_ok");
  pushButton_pin_ok->setText(tr("OK"));
  pushButton_pin_cancel = named<QPushButton>(this, "pushButton_pin_cancel");
  pushButton_pin_cancel->setText(tr("Cancel"));
  grid->addWidget(label_pin_name, 0, 0);
  grid->addWidget(comboBox_pin_name, 0, 1);
  grid->addWidget(label_pin_id, 1, 0);
  grid->addWidget(lineEdit_pin_id, 1, 1);
  grid->addWidget(label_pin_driver_attribute, 2, 0);
  grid->addWidget(comboBox_pin_driverattribute, 2, 1);
  add_buttons(grid, 3, pushButton_pin_ok, pushButton_pin_cancel);
  QMetaObject::connectSlotsByName(this);
  // A new pin is a ready/busy pin.
  comboBox_pin_name->addItems({QStringLiteral("RB1"), QStringLiteral("RB2"), QStringLiteral("RB3"), QStringLiteral("RB4")});
  comboBox_pin_driverattribute->addItems(kDriveCodes);
}

// Every list and the pin id are cleared first and then rebuilt for the stored name. An empty name
// returns with all three left empty and their enabled states unchanged.
void AddPinDialog::preset(const QString &name, const QString &pin_id, const QString &attribute) {
  comboBox_pin_name->clear();
  comboBox_pin_driverattribute->clear();
  lineEdit_pin_id->clear();
  auto select = [](QComboBox *box, const QString &text) {
    const int at = box->findText(text);
    if (at >= 0) box->setCurrentIndex(at);
  };
  if (name.isEmpty()) return;
  // FunPN keeps a fixed name and an empty, disabled pin id; only its drive attribute can be
  // chosen.
  if (name == QLatin1String("FunPN")) {
    comboBox_pin_name->addItem(name);
    comboBox_pin_name->setEnabled(false);
    lineEdit_pin_id->setEnabled(false);
    comboBox_pin_driverattribute->addItems(kDriveCodes);
    select(comboBox_pin_driverattribute, attribute);
    comboBox_pin_driverattribute->setEnabled(true);
  } else if (name == QLatin1String("WPPIN")) {
    comboBox_pin_name->addItem(name);
    comboBox_pin_name->setEnabled(false);
    lineEdit_pin_id->setText(pin_id);
    lineEdit_pin_id->setEnabled(true);
    comboBox_pin_driverattribute->setEnabled(false);
  } else if (QStringList{"RB1", "RB2", "RB3", "RB4"}.contains(name)) {
    comboBox_pin_name->addItems({QStringLiteral("RB1"), QStringLiteral("RB2"), QStringLiteral("RB3"), QStringLiteral("RB4")});
    select(comboBox_pin_name, name);
    comboBox_pin_name->setEnabled(false);
    lineEdit_pin_id->setText(pin_id);
    lineEdit_pin_id->setEnabled(true);
    comboBox_pin_driverattribute->addItems(kDriveCodes);
    select(comboBox_pin_driverattribute, attribute);
    comboBox_pin_driverattribute->setEnabled(true);
  } else {
    comboBox_pin_name->setEnabled(true);
    lineEdit_pin_id->setEnabled(true);
    comboBox_pin_driverattribute->setEnabled(true);
  }
}

void AddPinDialog::on_pushButton_pin_ok_clicked() {
  // Example: RB1 with pin id 5 and attribute H gives "RB1,5,H", with no trailing comma.
  m_data = comboBox_pin_name->currentText() + QLatin1Char(',') + lineEdit_pin_id->text() + QLatin1Char(',') +
           comboBox_pin_driverattribute->currentText();
  accept();
}

void AddPinDialog::on_pushButton_pin_cancel_clicked() { reject(); }

// ---- Add_mtd_partitiondialog ------------------------------------------------

Add_mtd_partitiondialog::Add_mtd_partitiondialog(const QStringList &parents, QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Add_mtd_partitiondialog"));
  setWindowTitle(tr("Dialog"));
  setFont(QFont(QFont().family(), 12));
  resize(327, 319);
  // Unlike the other two dialogs, this one sets no maximum size.
  auto *grid = new QGridLayout(this);
  make_partition_head(this);
  // The parent combo is not editable here, so only the caller's parents or kNoParent can be
  // chosen.
  make_partition_parent(this, false);
  label_partition_manager_mode_2 = named<QLabel>(this, "label_partition_manager_mode_2");
  label_partition_manager_mode_2->setText(tr("Reserved Partition"));
  checkBox_reserved_part = named<QCheckBox>(this, "checkBox_reserved_part");
  make_partition_buttons(this);
  lay_out_partition_head(grid, this);
  grid->addWidget(label_partition_parent, 4, 0);
  grid->addWidget(comboBox_partition_parent, 4, 1);
  grid->addWidget(label_partition_manager_mode_2, 5, 0);
  grid->addWidget(checkBox_reserved_part, 5, 1);
  add_buttons(grid, 6, pushButton_partition_ok, pushButton_partition_cancel);
  comboBox_partition_name->addItems({QStringLiteral("ndxboot"), QStringLiteral("ndboot"), QStringLiteral("ndrecovery"),
                                     QStringLiteral("ndsystem"), QStringLiteral("ndextern"), QStringLiteral("nddata"),
                                     QStringLiteral("ndmisc")});
  QMetaObject::connectSlotsByName(this);
  // Adding the first item moves the index from -1 and runs the parent rule through the slot
  // connected above.
  comboBox_partition_parent->addItems(parents);
  comboBox_partition_parent->addItem(kNoParent);
  // Applies the rule directly to whichever parent is current, so the still-empty mode list gets
  // the MTD modes when kNoParent is current.
  apply_parent_rule(comboBox_partition_parent->currentText());
}

// Only the mode list and its label follow the parent here. The MTD dialog has no cache field, and
// its modes are MTD_RAW and MTD_UBI.
void Add_mtd_partitiondialog::apply_parent_rule(const QString &parent) {
  const bool partition = parent == kNoParent;
  if (!partition) {
    comboBox_partition_manager_mode->clear();
  } else if (comboBox_partition_manager_mode->count() == 0) {
    comboBox_partition_manager_mode->addItems({QStringLiteral("MTD_RAW"), QStringLiteral("MTD_UBI")});
  }
  comboBox_partition_manager_mode->setEnabled(partition);
  label_partition_manager_mode->setEnabled(partition);
}

void Add_mtd_partitiondialog::on_comboBox_partition_parent_currentIndexChanged(int index) {
  apply_parent_rule(comboBox_partition_parent->itemText(index));
}

void Add_mtd_partitiondialog::preset(const QString &name, const QString &offset, const QString &size,
                                     const QString &mode, const QString &parent) {
  // As in the zone-manager dialog, the rule runs before the head preset so that the mode lookup
  // sees the right list.
  apply_parent_rule(parent);
  preset_partition_head(this, name, offset, size, mode);
  const int p = comboBox_partition_parent->findText(parent);
  // A parent that is not listed leaves the combo on its current entry, while the mode list still
  // follows the given parent.
  if (p >= 0) {
    // The blocker stops the index change from running the rule again, which could refill a mode
    // list that preset has already set.
    const QSignalBlocker quiet(comboBox_partition_parent);
    comboBox_partition_parent->setCurrentIndex(p);
  }
}

void Add_mtd_partitiondialog::on_pushButton_partition_ok_clicked() {
  const QString parent = comboBox_partition_parent->currentText();
  // The parent is left out of the check because it can only be picked from the listed entries.
  if (!without_separators(partition_head_fields(this), tr("Warning"))) return;
  const QString head = partition_row_head(this);
  // Example: a sub-partition gives "ubi0,0,8,,ndsystem", with the mode field left empty. A
  // top-level row gives "ndsystem,64,256,MTD_UBI,", which has one field fewer than a zone-manager
  // row.
  if (parent != kNoParent)
    m_result = head + QLatin1Char(',') + parent;
  else
    m_result = head + comboBox_partition_manager_mode->currentText() + QLatin1Char(',');
  accept();
}

void Add_mtd_partitiondialog::on_pushButton_partition_cancel_clicked() { reject(); }
