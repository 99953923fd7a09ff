#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The modal dialog that enters or changes one partition of the SFC
// partition table. Its result line holds the partition's fields joined by
// ",": name, offset, size, flags, manager mode and, when the table shows
// the Reserved column, "True" or "False". The offset keywords become the
// numbers the partition lines store: -1 append, -2 next block, -3 retain.
// The Reserved box shows the partition reserved exactly when the burn reads
// it so (see sfc_partition::reserved).
class Dialog_spipartition : public QDialog {
  Q_OBJECT
 public:
  explicit Dialog_spipartition(QWidget *parent = nullptr);
  ~Dialog_spipartition() override;

  // Prefills the fields from a line of fields each followed by "," (or an
  // empty line); `reserved` shows the Reserved row. With `keep`, the line
  // is the partition being changed: its fields from the sixth on (the
  // reserved field) end the result line as they are, shown or not, unless
  // the user changes the Reserved box. A reserved field other than a sixth
  // and last "True" or "False" shows the Reserved row in any case, unticked
  // as the burn reads it; when any field is changed, the result ends as the
  // box shows ("False" unless ticked). With `keep`, OK with nothing changed
  // gives the line as it was given, every field spelled as it is.
  void set_partition(const QString &line, bool reserved, bool keep = false);
  // The partition entered; set when OK accepted the dialog.
  QString result_line() const { return m_result_text; }
  // OK accepted a field or the Reserved box other than it was prefilled.
  bool edited() const { return m_edited; }

  struct Ui {
    QLabel *label, *label_2, *label_3, *label_5, *label_4, *label_reserved;
    QLineEdit *lineEdit_spipartition_name;
    QComboBox *comboBox_spipartition_offset;
    QLineEdit *lineEdit_spipartition_size;
    QLineEdit *lineEdit_spipartition_flags;
    QComboBox *comboBox_spipartition_mode;
    QCheckBox *checkBox_reserved_part_enable;
    QPushButton *pushButton_ok, *pushButton_cancel;
  };
  const Ui *widgets() const { return ui; }

 private slots:
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();

 private:
  void retranslate_ui();
  // The fields and the Reserved box as the dialog shows them.
  QStringList shown() const;

  QString m_result_text;
  Ui *ui;
  bool m_reserved = false;  // the Reserved row is shown
  bool m_keep = false;
  QString m_given_line;          // the line's fields, as given
  QStringList m_reserved_field;  // the line's fields from the sixth on
  bool m_unclear = false;        // the reserved field is neither "True" nor "False"
  QStringList m_shown_at_start;  // shown() once prefilled
  bool m_edited = false;
};
