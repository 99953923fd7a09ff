#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "nand_chip_info.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits one chip of the NAND chip database: its 41 fields in file order.
// OK refuses a chip the burn could not read as entered (identifier format,
// empty required fields, numbers, name length, a "," inside a field) with a
// warning and keeps the dialog open; get_nandinfo() is then the record text.
class AddNandInfoDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kFields = nand_chip_info::kFieldCount;
  static constexpr int kNandTypeField = 35;
  static constexpr int kNandNameField = 36;
  // Fields 0 to 36 must be filled; Twh, Tch, Tdh and Treh may be empty.
  static constexpr int kRequiredFields = 37;

  explicit AddNandInfoDialog(QWidget *parent = nullptr);

  void set_nandinfo(const QString &record);
  QString get_nandinfo() const { return m_record; }
  static bool check_nand_id(const QString &id, const QString &extid);

  // The editor of each field (field 35 is the combo box, its entry null).
  QList<QLineEdit *> edits;
  QList<QLabel *> labels;
  QComboBox *comboBox_nandtype;
  QPushButton *pushButton_nandinfo_ok, *pushButton_nandinfo_cancel;
  QLineEdit *edit(int field) const { return edits.value(field); }

 private slots:
  void on_pushButton_nandinfo_ok_clicked();
  void on_pushButton_nandinfo_cancel_clicked();

 private:
  QString field_text(int field) const;
  QString m_record;
};
