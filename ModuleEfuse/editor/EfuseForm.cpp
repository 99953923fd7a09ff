#include "EfuseForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "EditorPrompts.h"
#include "EditorWidgets.h"
#include "EfuseKeys.h"
#include "INIArgument.h"
#include "ModuleEfuse.h"

namespace {
EditorRegistration g_registration(efuse_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new EfuseForm(static_cast<ModuleEfuse *>(module));
});

// The pin typed on the page: an empty field is no pin (-1); any other text
// is read as the burn reads a stored pin.
bool typed_pin(const QString &text, qint32 *word) {
  if (text.trimmed().isEmpty()) {
    *word = -1;
    return true;
  }
  return ModuleEfuse::parse_gpio(QVariant(text), word);
}

// The text the page shows, and writes, for a pin: nothing for no pin.
QString pin_text(qint32 word) { return word == -1 ? QString() : QString::number(word); }

// The pin a stored text gives the burn; false when the burn refuses it.
bool stored_pin(const StoredText &stored, qint32 *word) {
  return ModuleEfuse::parse_gpio(stored.present ? QVariant(stored.text) : QVariant(-1), word);
}
}  // namespace

EfuseForm::EfuseForm(ModuleEfuse *module, QWidget *parent) : QWidget(parent), m_board(&board_config) {
  Q_UNUSED(module)
  m_tracker.setDeclare([this](ChangeTracker &t) { declare(t); });
  setObjectName(QStringLiteral("EfuseForm"));
  groupBox = named<QGroupBox>(this, "groupBox");
  label = named<QLabel>(groupBox, "label");
  lineEdit_efuse_gpio = named<QLineEdit>(groupBox, "lineEdit_efuse_gpio");
  comboBox_efuse_en_active = named<QComboBox>(groupBox, "comboBox_efuse_en_active");
  auto *pin = new QHBoxLayout(groupBox);
  pin->addWidget(label);
  pin->addWidget(lineEdit_efuse_gpio);
  pin->addWidget(comboBox_efuse_en_active);

  groupBox_security = named<QGroupBox>(this, "groupBox_security");
  checkBox_burn_key = named<QCheckBox>(groupBox_security, "checkBox_burn_key");
  checkBox_security_en = named<QCheckBox>(groupBox_security, "checkBox_security_en");
  auto *security = new QHBoxLayout(groupBox_security);
  security->addWidget(checkBox_burn_key);
  security->addWidget(checkBox_security_en);

  groupBox_2 = named<QGroupBox>(this, "groupBox_2");
  tableWidget_efuse_segments = named<QTableWidget>(groupBox_2, "tableWidget_efuse_segments");
  fit_columns(tableWidget_efuse_segments);
  auto *segments = new QVBoxLayout(groupBox_2);
  segments->addWidget(tableWidget_efuse_segments);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(groupBox);
  layout->addWidget(groupBox_security);
  layout->addWidget(groupBox_2);
  retranslate();
  QMetaObject::connectSlotsByName(this);
  load();
}

void EfuseForm::retranslate() {
  groupBox->setTitle(tr("Enable GPIO"));
  label->setText(tr("Efuse En Pin"));
  groupBox_security->setTitle(tr("Security"));
  checkBox_burn_key->setText(tr("Burn Security Key"));
  checkBox_security_en->setText(tr("Enable Security Boot"));
  groupBox_2->setTitle(tr("Efuse Segments"));
  if (comboBox_efuse_en_active->count() >= 2) {
    comboBox_efuse_en_active->setItemText(0, tr("Low"));
    comboBox_efuse_en_active->setItemText(1, tr("High"));
  }
  if (tableWidget_efuse_segments->columnCount() == 3)
    tableWidget_efuse_segments->setHorizontalHeaderLabels({QStringLiteral("Name"), tr("From"), tr("To")});
}

void EfuseForm::load() {
  m_tracker.beginLoad();
  const QVariant enable = m_tracker.read(m_board, efuse_keys::kGroup, efuse_keys::kSecurityEnable);
  checkBox_security_en->setChecked(ini::to_int(enable) != -1 && ini::to_bool(enable));
  const QVariant burnkey = m_tracker.read(m_board, efuse_keys::kGroup, efuse_keys::kSecurityBurnkey);
  checkBox_burn_key->setChecked(ini::to_int(burnkey) != -1 && ini::to_bool(burnkey));

  // The pin the burn uses: empty for no pin, GPIO 0 for a stored empty
  // text; a text the burn refuses is shown as it stands (the check names
  // it).
  const QVariant gpio = m_tracker.read(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio);
  qint32 gpio_word = -1;
  const bool gpio_ok = ModuleEfuse::parse_gpio(gpio, &gpio_word);
  lineEdit_efuse_gpio->setText(gpio_ok ? pin_text(gpio_word) : ini::to_text(gpio));

  // The level as the block carries it: 0 low, 1 high; any other stored text
  // is shown as it stands. Without a pin an absent level shows "Low", the
  // level a new pin gets; with a pin it shows nothing, as the block then
  // carries -1.
  comboBox_efuse_en_active->clear();
  comboBox_efuse_en_active->addItem(tr("Low"), QStringLiteral("0"));
  comboBox_efuse_en_active->addItem(tr("High"), QStringLiteral("1"));
  select_stored_text(comboBox_efuse_en_active, m_tracker.read(m_board, efuse_keys::kGroup, efuse_keys::kEfuseEnActive),
                     gpio_ok && gpio_word == -1 ? QString::number(efuse_keys::kDefaultEfuseEnActive) : QString());

  tableWidget_efuse_segments->clear();
  tableWidget_efuse_segments->setColumnCount(3);
  tableWidget_efuse_segments->setRowCount(efuse_keys::kSegments);
  tableWidget_efuse_segments->setHorizontalHeaderLabels({QStringLiteral("Name"), tr("From"), tr("To")});
  for (int i = 0; i < efuse_keys::kSegments; ++i) {
    const QVariant v = m_tracker.read(m_board, efuse_keys::kGroup, efuse_keys::segment_key(i));
    if (ini::to_int(v) == -1) break;
    const QString text = ini::to_text(v);
    const QStringList parts = text.split(QLatin1Char(','));
    for (int column = 0; column < 3 && column < parts.size(); ++column)
      if (!parts.at(column).isEmpty())
        tableWidget_efuse_segments->setItem(i, column, new QTableWidgetItem(parts.at(column)));
  }
  m_tracker.endLoad();
}

QVector<QStringList> EfuseForm::tableRows() const {
  QVector<QStringList> rows;
  for (int row = 0; row < tableWidget_efuse_segments->rowCount(); ++row)
    rows.append({cell_text(tableWidget_efuse_segments, row, 0), cell_text(tableWidget_efuse_segments, row, 1),
                 cell_text(tableWidget_efuse_segments, row, 2)});
  return rows;
}

bool EfuseForm::check() {
  // A comma would move the following fields of the segment's text.
  const QVector<QStringList> rows = tableRows();
  for (int row = 0; row < rows.size(); ++row)
    for (const QString &cell : rows.at(row))
      if (cell.contains(QLatin1Char(','))) {
        editor_prompts().warning(this, tr("Warning"),
                                 tr("Efuse segment %1: \"%2\" must not contain \",\".").arg(row).arg(cell));
        return false;
      }
  // The pin as the burn reads it: a board file the burn refuses is not
  // saved.
  const QString pin = lineEdit_efuse_gpio->text();
  qint32 pin_word = 0;
  if (!typed_pin(pin, &pin_word)) {
    editor_prompts().warning(this, tr("Warning"),
                             tr("The efuse pin \"%1\" is not a GPIO number. Write a decimal number from 0 to "
                                "2147483647, or leave the field empty (or -1) for no pin.")
                                 .arg(pin));
    return false;
  }
  // The level tells the board how to drive the efuse supply pin, and an
  // efuse burn cannot be undone: a changed pin is never saved without one.
  bool pin_changed = false;
  for (const KeyChange &c : m_tracker.changes())
    if (c.key == efuse_keys::kEfuseGpio) pin_changed = true;
  if (pin_changed && pin_word != -1 && selected_value(comboBox_efuse_en_active).isNull()) {
    editor_prompts().warning(this, tr("Warning"), tr("Choose the level of the efuse pin %1.").arg(pin));
    return false;
  }
  return true;
}

void EfuseForm::declare(ChangeTracker &t) {
  t.flag(m_board, efuse_keys::kGroup, efuse_keys::kSecurityBurnkey, checkBox_burn_key->isChecked());
  t.flag(m_board, efuse_keys::kGroup, efuse_keys::kSecurityEnable, checkBox_security_en->isChecked());
  // The level is written with the pin: a pin set on a board file without a
  // level would otherwise go to the board with the level -1.
  const QString level = selected_value(comboBox_efuse_en_active);
  t.beginTogether();
  // The field shows the pin the burn uses, and an empty field is no pin:
  // a pin the stored text already gives keeps that text (an absent key
  // stays absent, an empty text stays GPIO 0); another pin is written in
  // its plain form, no pin as -1.
  const QString pin = lineEdit_efuse_gpio->text();
  const StoredText stored = t.stored(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio);
  qint32 pin_word = -1, stored_word = -1;
  const bool typed = typed_pin(pin, &pin_word);
  const bool as_stored = typed && stored_pin(stored, &stored_word) && stored_word == pin_word;
  if (!typed)
    t.text(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio, pin);
  else if (as_stored && !stored.present)
    t.absent(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio);
  else if (as_stored)
    t.text(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio, pin_text(pin_word), stored.text);
  else
    t.text(m_board, efuse_keys::kGroup, efuse_keys::kEfuseGpio, pin_text(pin_word), QString::number(pin_word));
  if (!level.isNull())
    t.text(m_board, efuse_keys::kGroup, efuse_keys::kEfuseEnActive,
           QString::number(comboBox_efuse_en_active->currentIndex()), level);
  t.endTogether();

  // The segments: every row with text, in table order, as "name,from,to";
  // the keys after the last one go, so a cleared row is gone. A row that
  // did not move and was not edited keeps its stored text.
  QStringList segments;
  for (const QStringList &cells : tableRows())
    if (!cells.join(QString()).isEmpty()) segments.append(cells.join(QLatin1Char(',')));
  for (int i = 0; i < efuse_keys::kSegments; ++i) {
    const QString key = efuse_keys::segment_key(i);
    if (i < segments.size())
      t.text(m_board, efuse_keys::kGroup, key, segments.at(i));
    else
      t.absent(m_board, efuse_keys::kGroup, key);
  }
}

bool EfuseForm::getInfo(void *out, int type, void *arg, int *result) {
  Q_UNUSED(arg)
  if (type != INFO_EFUSE_SEGMENTS) return false;
  m_segment_names.clear();
  for (int i = 0; i < efuse_keys::kSegments; ++i) {
    const QVariant v = m_board->value(efuse_keys::kGroup, efuse_keys::segment_key(i));
    if (ini::to_int(v) == -1) break;
    m_segment_names.append(ini::to_text(v).split(QLatin1Char(',')).value(0));
  }
  if (out != nullptr) *static_cast<QStringList **>(out) = &m_segment_names;
  if (result != nullptr) *result = m_segment_names.size();
  return true;
}

void EfuseForm::on_checkBox_security_en_clicked(bool checked) {
  if (!checked) return;
  const auto answer = editor_prompts().question(this, tr("Security Boot"), tr("Do you want to enable security boot?"),
                                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer == QMessageBox::Yes)
    checkBox_burn_key->setChecked(true);
  else
    checkBox_security_en->setChecked(false);
}

void EfuseForm::on_checkBox_burn_key_clicked(bool checked) {
  if (!checked) {
    // Secure boot without its key would lock the board out for good.
    checkBox_security_en->setChecked(false);
    return;
  }
  const auto answer = editor_prompts().question(this, tr("Security Boot"),
                                                tr("Do you want to just burn security key?"),
                                                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) checkBox_burn_key->setChecked(false);
}
