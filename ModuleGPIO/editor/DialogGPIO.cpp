/*
 * A dialog that edits one gpio_entry record, m_entry: its device and name texts, a port index, a
 * function code and a pin mask. The constructor fills the port list and the function map from the
 * firmware configuration's gpio group. setParam copies a record into the widgets. The OK button
 * checks the fields and writes them back into m_entry before accepting, while any other button
 * rejects and leaves m_entry as setParam left it.
 */
#include "DialogGPIO.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QVBoxLayout>

#include <cstring>

#include "EditorPrompts.h"
#include "GpioKeys.h"
#include "INIArgument.h"

namespace {
bool is_absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }

// Copies 8-bit text into a 32-byte field, always leaving a zero byte.
void copy_name(char (&field)[32], const QString &text) {
  // The whole field is zeroed first, so every byte after the text is zero.
  std::memset(field, 0, sizeof(field));
  // At most 31 bytes are copied, so the last byte always stays zero.
  const QByteArray bytes = text.toLocal8Bit().left(int(sizeof(field)) - 1);
  std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}
}  // namespace

DialogGPIO::DialogGPIO(INIArgument *firmware, QWidget *parent) : QDialog(parent), m_firmware(firmware) {
  setObjectName(QStringLiteral("DialogGPIO"));
  m_device = new QLineEdit(this);
  m_device->setObjectName(QStringLiteral("lineEdit_device"));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("lineEdit_name"));
  m_port = new QComboBox(this);
  m_port->setObjectName(QStringLiteral("comboBox_port"));
  m_func = new QComboBox(this);
  m_func->setObjectName(QStringLiteral("comboBox_func"));
  m_pins = new QLineEdit(this);
  m_pins->setObjectName(QStringLiteral("lineEdit_pins"));
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_buttons->setObjectName(QStringLiteral("buttonBox"));
  m_labelDevice = new QLabel(this);
  m_labelName = new QLabel(this);
  m_labelPort = new QLabel(this);
  m_labelFunc = new QLabel(this);
  m_labelPins = new QLabel(this);

  auto *form = new QFormLayout;
  form->addRow(m_labelDevice, m_device);
  form->addRow(m_labelName, m_name);
  form->addRow(m_labelPort, m_port);
  form->addRow(m_labelFunc, m_func);
  form->addRow(m_labelPins, m_pins);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_buttons);
  retranslate();

  // Without a port list the dialog offers neither ports nor functions.
  const QVariant ports = m_firmware->value(gpio_keys::kGroup, gpio_keys::kPorts);
  // Without a port list the pins field also gets no validator.
  if (!is_absent(ports)) {
    // A port is stored in the record as its position in this list, not as its name.
    m_port->addItems(ini::to_text(ports).split(QLatin1Char(',')));
    for (int i = 0; i < gpio_keys::kFunctions; ++i) {
      const QVariant v = m_firmware->value(gpio_keys::kGroup, gpio_keys::function_key(i));
      if (is_absent(v)) break;
      const QStringList fields = ini::to_text(v).split(QLatin1Char(','));
      // An entry that does not have exactly two fields ends the list, just as an absent one does.
      if (fields.size() != 2) break;
      // m_functions maps a code to its name, while the combo box lists the names in file order.
      m_functions.insert(ini::to_hex(QVariant(fields.at(0))), fields.at(1));
      m_func->addItem(fields.at(1));
    }
    // The validator's pattern is "0x" followed by exactly 8 hex digits.
    m_pins->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0x[0-9a-fA-F]{8})")), m_pins));
  }
  // Binds on_buttonBox_clicked to the button box named "buttonBox".
  QMetaObject::connectSlotsByName(this);
}

void DialogGPIO::retranslate() {
  setWindowTitle(tr("Dialog"));
  m_labelDevice->setText(tr("Device"));
  m_labelName->setText(tr("Name"));
  m_labelPort->setText(tr("Port"));
  m_labelFunc->setText(tr("Func"));
  m_labelPins->setText(tr("Pins"));
}

void DialogGPIO::setParam(const gpio_entry &entry) {
  m_entry = entry;
  // Reads up to the first zero byte, or all 32 bytes when there is none.
  m_device->setText(QString::fromLocal8Bit(entry.device, int(qstrnlen(entry.device, sizeof(entry.device)))));
  m_name->setText(QString::fromLocal8Bit(entry.name, int(qstrnlen(entry.name, sizeof(entry.name)))));
  // Shown without padding: 0xc becomes "0xc".
  m_pins->setText(QStringLiteral("0x%1").arg(entry.pins, 0, 16));
  // An out-of-range port index clears the selection, and OK then refuses the record until a port
  // is chosen.
  m_port->setCurrentIndex(entry.port < quint32(m_port->count()) ? int(entry.port) : -1);
  // An unknown function code leaves the combo box on its current item.
  if (m_functions.contains(entry.func)) m_func->setCurrentText(m_functions.value(entry.func));
}

QString DialogGPIO::nameProblem(const QString &text) const {
  // The names are fields of the comma-separated entry and 32-byte fields
  // of the record: a comma would shift every later field, a longer name
  // would be cut.
  if (text.contains(QLatin1Char(',')))
    return tr("The name \"%1\" must not contain \",\".").arg(text);
  // Counted in local 8-bit bytes, the same measure copy_name cuts at.
  if (text.toLocal8Bit().size() > 31)
    return tr("The name \"%1\" is longer than 31 bytes.").arg(text);
  return QString();
}

void DialogGPIO::on_buttonBox_clicked(QAbstractButton *button) {
  // Cancel, or any button without the accept role, closes the dialog and leaves m_entry unchanged.
  if (m_buttons->buttonRole(button) != QDialogButtonBox::AcceptRole) {
    reject();
    return;
  }
  // The device is checked before the name; only the first problem is shown, and the dialog stays
  // open.
  for (const QString &text : {m_device->text(), m_name->text()}) {
    const QString problem = nameProblem(text);
    if (!problem.isEmpty()) {
      editor_prompts().warning(this, tr("Warning"), problem);
      return;
    }
  }
  if (m_port->currentIndex() < 0) {
    editor_prompts().warning(this, tr("Warning"), tr("Choose a port."));
    return;
  }
  copy_name(m_entry.device, m_device->text());
  copy_name(m_entry.name, m_name->text());
  m_entry.port = quint32(m_port->currentIndex());
  // The highest code whose name matches; 0 when the function list is empty.
  m_entry.func = 0;
  for (auto it = m_functions.cbegin(); it != m_functions.cend(); ++it)
    if (it.value() == m_func->currentText()) m_entry.func = it.key();
  // The pins text is converted with the settings library's hex reading.
  m_entry.pins = ini::to_hex(QVariant(m_pins->text()));
  accept();
}
