#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits one row of the DDR parameter table: the value and the unit of one
// timing parameter. OK sends the row through Changed; a value that is not a
// number is refused.
class DDRParamDialog : public QDialog {
  Q_OBJECT
 public:
  explicit DDRParamDialog(QWidget *parent = nullptr);

  // Fills the dialog with a row (name, value, unit). The caller runs it.
  void Show(int row, const QStringList &data);
  void retranslate();

 signals:
  void Changed(int id, QStringList data);

 public slots:
  void okClose();
  void cancelClose();

 private:
  int m_row = -1;
  // A unit of the chip file that the list does not offer, added for this
  // row only so that it stays as it is.
  QString m_extra_unit;
  QLabel *m_name;
  QLineEdit *m_value;
  QComboBox *m_unit;
  QPushButton *m_ok, *m_cancel;
};
