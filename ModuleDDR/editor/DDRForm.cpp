/*
 * Settings page of the DDR module: it shows the board's memory type, chip file, bank count, bus
 * width and chip selects, and hands the chip's parameter table to DDRParamManager. reload() reads
 * the board file through the ChangeTracker and fills the widgets with their signals blocked. Type
 * and chip changes go through mayDropEdits() and then loadChip(). check() refuses what the chosen
 * family cannot burn, and declare() gives the tracker the values to write back. m_loading stops
 * loadChip from opening its own tracker load while reload() already has one open.
 */
#include "DDRForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "DDRKeys.h"
#include "DDRParamManager.h"
#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "INIArgument.h"
#include "ModuleDDR.h"
#include "PlainName.h"
#include "ddr_family.h"
#include "ddr_type_list.h"

namespace {
// The static_cast assumes that the module passed for the DDR group is a ModuleDDR.
EditorRegistration g_registration(ddr_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new DDRForm(static_cast<ModuleDDR *>(module));
});
}  // namespace

// m_board points at the shared board_config; the module pointer is not kept.
DDRForm::DDRForm(ModuleDDR *module, QWidget *parent) : QWidget(parent), m_board(&board_config) {
  Q_UNUSED(module)
  setObjectName(QStringLiteral("DDRForm"));
  groupBox_ddr = named<QGroupBox>(this, "groupBox_ddr");
  label_ddr_type = named<QLabel>(groupBox_ddr, "label_ddr_type");
  comboBox_ddr_type = named<QComboBox>(groupBox_ddr, "comboBox_ddr_type");
  label_ddr_config = named<QLabel>(groupBox_ddr, "label_ddr_config");
  comboBox_ddr_config = named<QComboBox>(groupBox_ddr, "comboBox_ddr_config");
  label_ddr_banks = named<QLabel>(groupBox_ddr, "label_ddr_banks");
  comboBox_ddr_banks = named<QComboBox>(groupBox_ddr, "comboBox_ddr_banks");
  auto *ddr = new QGridLayout(groupBox_ddr);
  ddr->addWidget(label_ddr_type, 0, 0);
  ddr->addWidget(comboBox_ddr_type, 0, 1);
  ddr->addWidget(label_ddr_config, 1, 0);
  ddr->addWidget(comboBox_ddr_config, 1, 1);
  ddr->addWidget(label_ddr_banks, 2, 0);
  ddr->addWidget(comboBox_ddr_banks, 2, 1);

  groupBox_ddr_config = named<QGroupBox>(this, "groupBox_ddr_config");
  label_chipselect = named<QLabel>(groupBox_ddr_config, "label_chipselect");
  checkBox_chip0 = named<QCheckBox>(groupBox_ddr_config, "checkBox_chip0");
  checkBox_chip1 = named<QCheckBox>(groupBox_ddr_config, "checkBox_chip1");
  label_ddr_buswidth = named<QLabel>(groupBox_ddr_config, "label_ddr_buswidth");
  comboBox_ddr_buswidth = named<QComboBox>(groupBox_ddr_config, "comboBox_ddr_buswidth");
  auto *config = new QGridLayout(groupBox_ddr_config);
  config->addWidget(label_chipselect, 0, 0);
  config->addWidget(checkBox_chip0, 0, 1);
  config->addWidget(checkBox_chip1, 0, 2);
  config->addWidget(label_ddr_buswidth, 1, 0);
  config->addWidget(comboBox_ddr_buswidth, 1, 1, 1, 2);

  groupBox_2 = named<QGroupBox>(this, "groupBox_2");
  tableWidget_ddr = named<QTableWidget>(groupBox_2, "tableWidget_ddr");
  auto *params = new QVBoxLayout(groupBox_2);
  params->addWidget(tableWidget_ddr);

  auto *top = new QHBoxLayout;
  top->addWidget(groupBox_ddr);
  top->addWidget(groupBox_ddr_config);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(groupBox_2);

  for (QCheckBox *box : {checkBox_chip0, checkBox_chip1})
    connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });

  m_root = get_config_path();
  // The tracker calls back into declare() to get the page's values.
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  initLists();
  retranslate();
  // The on_comboBox_..._currentTextChanged slots are linked by object name, so the names given
  // through named() must match the slot names.
  QMetaObject::connectSlotsByName(this);
}

DDRForm::~DDRForm() { delete m_manager; }

void DDRForm::retranslate() {
  groupBox_2->setTitle(tr("Paramters"));
  groupBox_ddr->setTitle(tr("DDR"));
  label_ddr_type->setText(tr("Type"));
  label_ddr_config->setText(tr("Config"));
  label_ddr_banks->setText(tr("Banks"));
  groupBox_ddr_config->setTitle(tr("Config"));
  label_chipselect->setText(tr("Chipselect"));
  checkBox_chip0->setText(tr("Chip0"));
  checkBox_chip1->setText(tr("Chip1"));
  label_ddr_buswidth->setText(tr("BUS Width"));
  if (m_manager != nullptr) m_manager->retranslate();
}

void DDRForm::initLists() {
  loadTypes();
  // The list positions are the stored codes. bank8 0 is 4 banks, 1 is 8 and 2 is one bank. Bus
  // width 0 is 16-bit and 1 is 32-bit, matching dw32.
  comboBox_ddr_banks->addItems({QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("1")});
  comboBox_ddr_buswidth->addItems({QStringLiteral("16"), QStringLiteral("32")});
  // The form owns m_manager and deletes it in the destructor.
  m_manager = new DDRParamManager(this, tableWidget_ddr, m_board, &m_tracker);
}

bool DDRForm::loadTypes() {
  // Blocking the signals keeps clearing and refilling the list from firing the type slot and
  // loading a chip.
  const QSignalBlocker blocker(comboBox_ddr_type);
  comboBox_ddr_type->clear();
  // The type list is read without ending the editor when it is missing.
  if (!QFileInfo::exists(m_root + QStringLiteral("/ddrs/ddr.cfg"))) return false;
  comboBox_ddr_type->addItems(ddr::read_type_list(m_root));
  return true;
}

int DDRForm::loadConfigs(const QString &type_name) {
  const QSignalBlocker blocker(comboBox_ddr_config);
  comboBox_ddr_config->clear();
  m_root = get_config_path();
  m_folder = type_name;
  const QDir dir(QStringLiteral("%1/ddrs/%2").arg(m_root, type_name));
  // m_folder is set even when the folder is refused, and loadChip builds its path from it. A name
  // is_plain_name rejects, or a missing folder, leaves the list empty and returns -1.
  if (!is_plain_name(type_name) || !dir.exists()) return -1;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
  for (const QFileInfo &entry : entries)
    if (!entry.isDir() && entry.suffix() == QLatin1String("cfg")) comboBox_ddr_config->addItem(entry.fileName());
  return 0;
}

void DDRForm::loadChip() {
  // A chip chosen on the page: its parameters are loaded anew while the
  // board settings keep their edits.
  if (!m_loading) m_tracker.beginLoad(m_manager->chipFile());
  m_chip_shown = comboBox_ddr_config->currentText();
  m_root = get_config_path();
  const QString path = QStringLiteral("%1/ddrs/%2/%3").arg(m_root, m_folder, m_chip_shown);
  // An empty chip name or a failed parameter load clears the table through unload().
  if (m_chip_shown.isEmpty() ||
      !m_manager->loadParamFile(m_creator_version, comboBox_ddr_type->currentIndex(), path))
    m_manager->unload();
  else
    m_manager->reload();
  if (!m_loading) m_tracker.endLoad(m_manager->chipFile());
}

bool DDRForm::mayDropEdits() {
  // There is no prompt when the table holds no unsaved edits.
  if (!m_manager->hasEdits()) return true;
  return editor_prompts().question(this, tr("DDR"),
                                   tr("The parameters of %1 were changed and not saved. Discard the changes?")
                                       .arg(m_chip_shown),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void DDRForm::on_comboBox_ddr_type_currentTextChanged(const QString &text) {
  if (!mayDropEdits()) {
    const QSignalBlocker blocker(comboBox_ddr_type);
    // The old index is restored with signals blocked, so the slot does not run again and the chip
    // list stays as it was.
    comboBox_ddr_type->setCurrentIndex(m_type_shown);
    return;
  }
  // The accepted index is what a later refusal restores.
  m_type_shown = comboBox_ddr_type->currentIndex();
  loadConfigs(text);
  loadChip();
}

void DDRForm::on_comboBox_ddr_config_currentTextChanged(const QString &text) {
  Q_UNUSED(text)
  if (!mayDropEdits()) {
    const QSignalBlocker blocker(comboBox_ddr_config);
    // Restores the previous chip by name; if that chip is gone, the index becomes -1 and nothing
    // is selected.
    comboBox_ddr_config->setCurrentIndex(comboBox_ddr_config->findText(m_chip_shown));
    return;
  }
  loadChip();
}

void DDRForm::reload() {
  m_loading = true;
  m_tracker.beginLoad();
  m_root = get_config_path();
  // creator_version picks the family that readMode() and check() use.
  m_creator_version = ini::to_int(m_tracker.read(m_board, ddr_keys::kGroup, ddr_keys::kCreatorVersion));
  const QString current_type = ini::to_text(m_tracker.read(m_board, ddr_keys::kGroup, ddr_keys::kCurrentType));
  // current_type is "index,name", for example "2,lpddr2": 2 picks the list entry and "lpddr2"
  // names the chip folder.
  const QStringList fields = current_type.split(QLatin1Char(','));
  const QString current_ddr = ini::to_text(m_tracker.read(m_board, ddr_keys::kGroup, ddr_keys::kCurrentDdr));

  if (!loadTypes())
    editor_prompts().warning(this, tr("Error"), tr("Not found %1").arg(m_root + QStringLiteral("/ddrs/ddr.cfg")));
  {
    const QSignalBlocker blocker(comboBox_ddr_type);
    const int index = fields.value(0).toInt();
    // A non-numeric first field reads as 0, and an index out of range selects nothing (-1).
    comboBox_ddr_type->setCurrentIndex(index >= 0 && index < comboBox_ddr_type->count() ? index : -1);
  }
  m_type_shown = comboBox_ddr_type->currentIndex();
  // The core takes the memory type from the number and the chip folder
  // from the name; the list shows the folder the core reads.
  const QString type_name = fields.size() >= 2 ? fields.at(1) : comboBox_ddr_type->currentText();
  // Warns when the name in current_type differs from the list entry at its index; the folder named
  // in current_type is still used.
  if (fields.size() >= 2 && comboBox_ddr_type->count() > 0 && comboBox_ddr_type->currentText() != type_name)
    editor_prompts().warning(this, tr("Warning"),
                             tr("current_type \"%1\" does not match ddrs/ddr.cfg: type %2 is \"%3\" there.")
                                 .arg(current_type, fields.value(0), comboBox_ddr_type->currentText()));
  loadConfigs(type_name);
  {
    const QSignalBlocker blocker(comboBox_ddr_config);
    comboBox_ddr_config->setCurrentIndex(comboBox_ddr_config->findText(current_ddr));
  }
  // A current_ddr of "-1" counts as no chip chosen, so no error is shown for it.
  if (comboBox_ddr_config->currentIndex() < 0 && !type_name.isEmpty() && current_ddr != QLatin1String("-1")) {
    // A folder or a FIFO of that name is not listed: the message says what
    // it is.
    const QString path = QStringLiteral("%1/ddrs/%2/%3").arg(m_root, type_name, current_ddr);
    const QString refusal = INIArgument::openRefusal(path);
    editor_prompts().warning(this, tr("Error"), refusal.isEmpty() ? tr("Not found %1").arg(path) : refusal);
  }
  loadChip();

  loadBanks();
  loadBusWidth();
  loadChipSelect();
  // Closes the tracker load opened at the top of reload().
  m_tracker.endLoad();
  m_loading = false;
}

QVariant DDRForm::readMode(QLatin1String key, bool *taken) {
  const QVariant stored = m_tracker.read(m_board, ddr_keys::kGroup, key);
  *taken = true;
  qint32 value = 0;
  // Only the setting with the same key decides. A key that no setting names stays taken.
  for (const ddr_mode_setting &setting : ddr_family::of(m_creator_version).mode_settings())
    if (setting.key == key) *taken = setting.read(stored, &value) != ddr_mode_setting::reading::refused;
  return stored;
}

void DDRForm::loadBanks() {
  bool taken = false;
  const int v = ini::to_int(readMode(ddr_keys::kBank8, &taken));
  // Example: bank8 "2" is refused on R3400 (max 1) and selects nothing; on KXX it selects the "1"
  // bank entry.
  comboBox_ddr_banks->setCurrentIndex(taken && v >= 0 && v < comboBox_ddr_banks->count() ? v : -1);
}

void DDRForm::loadBusWidth() {
  bool taken = false;
  const int v = ini::to_int(readMode(ddr_keys::kDw32, &taken));
  comboBox_ddr_buswidth->setCurrentIndex(taken && v >= 0 && v < comboBox_ddr_buswidth->count() ? v : -1);
}

void DDRForm::loadChipSelect() {
  const struct {
    QCheckBox *box;
    QLatin1String key;
  } boxes[] = {{checkBox_chip0, ddr_keys::kCs0}, {checkBox_chip1, ddr_keys::kCs1}};
  for (const auto &b : boxes) {
    bool taken = false;
    const QVariant stored = readMode(b.key, &taken);
    // A value the burn refuses shows as neither ticked nor unticked; the
    // first click gives the box one of its two states.
    b.box->setTristate(!taken);
    // A nonzero accepted value ticks the box; a refused value leaves it partly checked.
    if (taken)
      b.box->setChecked(ini::to_int(stored) != 0);
    else
      b.box->setCheckState(Qt::PartiallyChecked);
  }
}

bool DDRForm::check() {
  const ddr_family &family = ddr_family::of(m_creator_version);
  // A type the family has no parameters for shows an empty table, and the
  // burn finds no parameters for it.
  const int type = comboBox_ddr_type->currentIndex();
  // Type -1 (nothing selected) passes this test.
  if (type >= 0 && !family.has_type(type)) {
    editor_prompts().warning(this, tr("DDR"),
                             tr("The %1 chip family has no parameters for the memory type %2: choose another type.")
                                 .arg(QLatin1String(family.name), comboBox_ddr_type->currentText()));
    return false;
  }
  // The list offers one bank for the families with a one-bank mode; the
  // others would size the chip for 8 banks and map its addresses for 4.
  if (comboBox_ddr_banks->currentIndex() > family.bank8_max) {
    editor_prompts().warning(this, tr("DDR"),
                             tr("The %1 chip family has no mode for %2 bank: choose 4 or 8 banks.")
                                 .arg(QLatin1String(family.name), comboBox_ddr_banks->currentText()));
    return false;
  }
  // A stored value the lists cannot show (bank8=3 written by hand, a bank8
  // absent where the family has no words for -1) stays in the file while
  // its widget is left alone; the burn refuses it.
  const QList<KeyChange> changes = m_tracker.changes();
  for (const ddr_mode_setting &setting : family.mode_settings()) {
    // The value the burn would see is the stored text, replaced by any pending change to the same
    // board key. Group and key are compared ignoring case.
    StoredText left = m_tracker.stored(m_board, ddr_keys::kGroup, setting.key);
    for (const KeyChange &c : changes)
      if (c.ini == m_board && c.key.compare(setting.key, Qt::CaseInsensitive) == 0 &&
          c.group.compare(ddr_keys::kGroup, Qt::CaseInsensitive) == 0)
        left = c.written;
    // An absent key is checked as the integer -1, so a family that builds no words for it reports
    // the key as absent.
    const QString refusal = setting.burn_refusal(left.present ? QVariant(left.text) : QVariant(-1));
    if (refusal.isEmpty()) continue;
    editor_prompts().warning(this, tr("DDR"),
                             tr("The board file's DDR setting cannot be burned: %1. Choose it on the page.")
                                 .arg(refusal));
    return false;
  }
  return true;
}

void DDRForm::declare(ChangeTracker &t) {
  // The list indexes are written as the stored codes; a list with nothing selected writes "-1".
  t.text(m_board, ddr_keys::kGroup, ddr_keys::kBank8, QString::number(comboBox_ddr_banks->currentIndex()));
  t.text(m_board, ddr_keys::kGroup, ddr_keys::kDw32, QString::number(comboBox_ddr_buswidth->currentIndex()));
  // A box that shows no state keeps the stored text.
  for (const auto &b : {qMakePair(checkBox_chip0, ddr_keys::kCs0), qMakePair(checkBox_chip1, ddr_keys::kCs1)}) {
    // A partly checked box writes the stored text back unchanged.
    if (b.first->checkState() == Qt::PartiallyChecked)
      t.text(m_board, ddr_keys::kGroup, b.second, t.stored(m_board, ddr_keys::kGroup, b.second).text);
    else
      t.flag(m_board, ddr_keys::kGroup, b.second, b.first->isChecked());
  }
  // The chip is written when it or the type was chosen anew, the type when
  // another type was chosen.
  const QString type = QStringLiteral("%1,%2").arg(comboBox_ddr_type->currentIndex()).arg(comboBox_ddr_type->currentText());
  t.text(m_board, ddr_keys::kGroup, ddr_keys::kCurrentDdr, type + QLatin1Char('/') + m_chip_shown,
         comboBox_ddr_config->currentText());
  t.text(m_board, ddr_keys::kGroup, ddr_keys::kCurrentType, type);
  // The manager adds the chip parameter edits after the board keys.
  m_manager->declare(t);
}
