#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QPushButton;

// A modal dialog of SPI-NAND chip information. Nothing in the station opens
// it; it is a plain list of labelled line edits whose OK joins their texts
// by "," into the result line. All eleven fields are mandatory; "block
// size" and "chip size" may be written as factors joined by "*"
// (2048*64), which OK replaces by their product.
class dialog_spinand : public QDialog {
  Q_OBJECT
 public:
  explicit dialog_spinand(QWidget *parent = nullptr);
  ~dialog_spinand() override;

  QString result_line() const { return m_result_text; }
  const QList<QLineEdit *> &line_edits() const { return m_edits; }

 private slots:
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();

 private:
  struct Ui;
  QString m_result_text;
  Ui *ui;
  QList<QLineEdit *> m_edits;
};
