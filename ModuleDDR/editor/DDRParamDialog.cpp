/*
 * Runs a modal editor for one row of the parameter table. Show loads a name, value and unit into a
 * label, a line edit and a unit list. OK checks the value and hands the row back through Changed
 * before closing, while Cancel closes without sending anything. The unit list is shared by every
 * dialog and built on first construction; a unit it lacks is added only while that row is shown.
 */
#include "DDRParamDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>

#include "EditorPrompts.h"
#include "ddr_util.h"

namespace {
// The units a chip file's timings use, in the order the list offers them.
QStringList &unit_list() {
  // Filled once, by the first dialog built; the leading empty entry stands for a parameter without
  // a unit.
  static QStringList units;
  return units;
}
}  // namespace

DDRParamDialog::DDRParamDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DDRParamDialog"));
  if (unit_list().isEmpty())
    unit_list() << QString() << QStringLiteral("ps") << QStringLiteral("ns") << QStringLiteral("tck");
  m_name = new QLabel(this);
  m_name->setObjectName(QStringLiteral("label_name"));
  m_value = new QLineEdit(this);
  m_value->setObjectName(QStringLiteral("lineEdit_value"));
  m_unit = new QComboBox(this);
  m_unit->setObjectName(QStringLiteral("comboBox_unit"));
  m_unit->addItems(unit_list());
  m_ok = new QPushButton(this);
  m_ok->setObjectName(QStringLiteral("pushButton_ok"));
  m_cancel = new QPushButton(this);
  m_cancel->setObjectName(QStringLiteral("pushButton_cancel"));

  auto *fields = new QHBoxLayout;
  fields->addWidget(m_name);
  fields->addWidget(m_value);
  fields->addWidget(m_unit);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addStretch();
  buttons->addWidget(m_cancel);
  buttons->addStretch();
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  retranslate();
  connect(m_ok, &QPushButton::clicked, this, &DDRParamDialog::okClose);
  connect(m_cancel, &QPushButton::clicked, this, &DDRParamDialog::cancelClose);
}

void DDRParamDialog::retranslate() {
  m_ok->setText(tr("&OK"));
  m_cancel->setText(tr("&Cancel"));
}

void DDRParamDialog::Show(int row, const QStringList &data) {
  m_row = row;
  qCDebug(lcDdr).noquote() << data.join(QLatin1Char(','));
  m_name->setText(data.value(0));
  m_value->setText(data.value(1));
  // Drops the unit that a previous row added, so the list offers only the shared units plus at
  // most this row's own.
  if (!m_extra_unit.isNull()) {
    m_unit->removeItem(m_unit->findText(m_extra_unit));
    m_extra_unit = QString();
  }
  const QString unit = data.value(2);
  // No unit: the empty first entry is chosen and the list is hidden, so OK sends an empty unit
  // back.
  if (unit.isEmpty()) {
    m_unit->setCurrentIndex(0);
    m_unit->hide();
  } else {
    if (m_unit->findText(unit) < 0) {
      m_extra_unit = unit;
      m_unit->addItem(unit);
    }
    m_unit->setCurrentText(unit);
    m_unit->show();
  }
}

void DDRParamDialog::okClose() {
  // The chip file holds whole numbers; "0x" reads hexadecimal and a
  // leading 0 octal, as the parameter table takes them.
  bool ok = false;
  // For example "0x1F" gives 31, "010" gives 8 and "12ns" fails; a value outside the int range,
  // such as 3000000000, is refused too.
  const qlonglong value = m_value->text().trimmed().toLongLong(&ok, 0);
  // On refusal the dialog stays open, so the user can correct the value.
  if (!ok || value < INT_MIN || value > INT_MAX) {
    editor_prompts().warning(this, tr("Warning"),
                             tr("The value \"%1\" of %2 is not a number.").arg(m_value->text(), m_name->text()));
    return;
  }
  // The value goes back as the trimmed text, not as the parsed number, so "0x10" stays written as
  // "0x10".
  emit Changed(m_row, {m_name->text(), m_value->text().trimmed(), m_unit->currentText()});
  accept();
}

void DDRParamDialog::cancelClose() { reject(); }
