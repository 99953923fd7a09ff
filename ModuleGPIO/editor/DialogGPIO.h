#pragma once

#include <QDialog>
#include <QMap>

#include "gpio_entry.h"

class INIArgument;
class QAbstractButton;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Edits one device entry of the firmware configuration's group "gpio": the
// device and configuration names, the port (from "ports"), the pin function
// (from "func0" ... "func19") and the pin mask.
class DialogGPIO : public QDialog {
  Q_OBJECT
 public:
  explicit DialogGPIO(INIArgument *firmware, QWidget *parent = nullptr);

  void setParam(const gpio_entry &entry);
  // The record after an accepted run.
  const gpio_entry &param() const { return m_entry; }

 private slots:
  void on_buttonBox_clicked(QAbstractButton *button);

 private:
  void retranslate();
  // The refusal text for a name the 32-byte fields cannot take, or empty.
  QString nameProblem(const QString &text) const;

  gpio_entry m_entry{};
  INIArgument *m_firmware;
  QMap<quint32, QString> m_functions;  // code -> name

  QLabel *m_labelDevice, *m_labelName, *m_labelPort, *m_labelFunc, *m_labelPins;
  QLineEdit *m_device, *m_name, *m_pins;
  QComboBox *m_port, *m_func;
  QDialogButtonBox *m_buttons;
};
