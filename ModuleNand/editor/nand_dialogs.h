#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One row of the zone-manager partition table. data() is the row as one
// comma-joined text: name,offset,size,mode,cache, for a partition (parent
// "None"), name,offset,size,,,parent for a sub-partition. The texts are
// handed back as typed (the page checks them before it saves), except that
// OK refuses, with a warning, a text holding "," or ";", which would split
// the row.
class AddPartitionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AddPartitionDialog(QWidget *parent = nullptr);

  void preset(const QString &name, const QString &offset, const QString &size, const QString &mode,
              const QString &cache, const QString &parent);
  QString data() const { return m_data; }

  QLabel *label_partition_name, *label_partition_startpage, *label_startpage_m, *label_partition_size,
      *label_partition_size_m, *label_partition_manager_mode, *label_partition_cache, *label_partition_parent;
  QComboBox *comboBox_partition_name, *comboBox_partition_manager_mode, *comboBox_partition_cache,
      *comboBox_partition_parent;
  QLineEdit *lineEdit_partition_startpage, *lineEdit_partition_size;
  QPushButton *pushButton_partition_ok, *pushButton_partition_cancel;

 private slots:
  void on_pushButton_partition_ok_clicked();
  void on_pushButton_partition_cancel_clicked();
  void on_comboBox_partition_parent_currentIndexChanged(int index);

 private:
  void apply_parent_rule(const QString &parent);
  QString m_data;
};

// One row of the NAND pin table. data() is name,PinID,attribute.
class AddPinDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AddPinDialog(QWidget *parent = nullptr);

  void preset(const QString &name, const QString &pin_id, const QString &attribute);
  QString data() const { return m_data; }

  QLabel *label_pin_name, *label_pin_id, *label_pin_driver_attribute;
  QComboBox *comboBox_pin_name, *comboBox_pin_driverattribute;
  QLineEdit *lineEdit_pin_id;
  QPushButton *pushButton_pin_ok, *pushButton_pin_cancel;

 private slots:
  void on_pushButton_pin_ok_clicked();
  void on_pushButton_pin_cancel_clicked();

 private:
  QString m_data;
};

// One row of the MTD partition table. result() is name,offset,size,mode,
// for a partition (parent "None") and name,offset,size,,parent for a
// sub-partition. OK refuses, with a warning, a name, offset or size holding
// "," or ";", which would split the row.
class Add_mtd_partitiondialog : public QDialog {
  Q_OBJECT
 public:
  explicit Add_mtd_partitiondialog(const QStringList &parents, QWidget *parent = nullptr);

  void preset(const QString &name, const QString &offset, const QString &size, const QString &mode,
              const QString &parent);
  QString result_line() const { return m_result; }

  QLabel *label_partition_name, *label_partition_startpage, *label_startpage_m, *label_partition_size,
      *label_partition_size_m, *label_partition_manager_mode, *label_partition_parent,
      *label_partition_manager_mode_2;
  QComboBox *comboBox_partition_name, *comboBox_partition_manager_mode, *comboBox_partition_parent;
  QLineEdit *lineEdit_partition_startpage, *lineEdit_partition_size;
  QCheckBox *checkBox_reserved_part;
  QPushButton *pushButton_partition_ok, *pushButton_partition_cancel;

 private slots:
  void on_pushButton_partition_ok_clicked();
  void on_pushButton_partition_cancel_clicked();
  void on_comboBox_partition_parent_currentIndexChanged(int index);

 private:
  void apply_parent_rule(const QString &parent);
  QString m_result;
};
