#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QString>

#include "CounterAttributes.h"

class INIArgument;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

// The setting dialogs of the policy kinds whose attribute has a structure.
// Each policy row builds one of each and keeps it for its life; the row
// loads its attribute at every open. A dialog shows the text as the burn
// reads it, or (after a warning saying why) empty fields: never what it
// showed before. OK writes only a text the burn reads, with a count it
// hands out values from (counter_attribute::count_left).

// SN_ADD: prefix ";" serial ";" postfix "|" count. The typing patterns, and
// the base the burn counts the serial in, come from the group "sn" of
// rules.cfg.
class Dialog_Serial_Number : public QDialog {
  Q_OBJECT
 public:
  Dialog_Serial_Number(QWidget *parent, INIArgument *rules);
  void load(const QString &attribute);
  QString result() const { return m_result; }
  void retranslate();

 private slots:
  void on_pushButton_serial_ok_clicked();
  void on_pushButton_serial_cancel_clicked();
  void on_checkBox_prefix_clicked(bool checked);
  void on_checkBox_postfix_clicked(bool checked);

 private:
  void setPrefixShown(bool on);
  void setPostfixShown(bool on);
  // Why the burn does not read `serial` as a number with this board's rules.
  QString notANumber(const QString &serial) const;
  // Why the burn counts from no serial with these pieces and this board's
  // rules (counter_attribute::read_serial, the burn's own reading); empty
  // when it counts from them.
  QString uncounted(const counter_attribute::Serial &pieces) const;
  // The field texts as loaded or last accepted: they are kept as they are.
  void rememberShown();
  // True (after a warning naming the rule) when `text`, changed from
  // `shown`, does not match `pattern` whole.
  bool refusesTyped(const QString &field, const QString &text, const QString &shown, const QString &pattern);
  // True (after a warning naming the form) when `typed`, changed from the
  // pieces shown, is a text the burn would not count from with this
  // board's rules.
  bool refusesUncounted(const counter_attribute::Serial &typed);

  QCheckBox *checkBox_prefix;
  QLabel *label_serial_prefix;
  QLineEdit *lineEdit_serial_prefix;
  QLabel *label_serial;
  QLineEdit *lineEdit_serial;
  QCheckBox *checkBox_postfix;
  QLabel *label_serial_postfix;
  QLineEdit *lineEdit_serial_postfix;
  QLabel *label_serial_count;
  QLineEdit *lineEdit_serial_count;
  QLabel *label_serial_number;
  QPushButton *pushButton_serial_ok;
  QPushButton *pushButton_serial_cancel;
  QString m_prefix_pattern;
  QString m_serial_pattern;
  QString m_postfix_pattern;
  counter_attribute::SerialRule m_serial_rule;  // how the burn counts the serial
  QString m_shown_prefix;
  QString m_shown_serial;
  QString m_shown_postfix;
  QString m_result;
};

// MAC_ADD: MAC "|" count.
class Dialog_MAC : public QDialog {
  Q_OBJECT
 public:
  explicit Dialog_MAC(QWidget *parent);
  void load(const QString &attribute);
  QString result() const { return m_result; }
  void retranslate();

 private slots:
  void on_pushButton_mac_ok_clicked();
  void on_pushButton_mac_cancel_clicked();
  void on_lineEdit_mac_address_textEdited(const QString &text);

 private:
  QLabel *label_mac;
  QLineEdit *lineEdit_mac_address;
  QLabel *label_mac_count;
  QLineEdit *lineEdit_mac_count;
  QPushButton *pushButton_mac_ok;
  QPushButton *pushButton_mac_cancel;
  QString m_result;
  int m_mac_length = 0;
};

// OEM_YJ_OTP: serial "|" MAC "|" count.
class Dialog_YJ_OEM_OTP : public QDialog {
  Q_OBJECT
 public:
  explicit Dialog_YJ_OEM_OTP(QWidget *parent);
  void load(const QString &attribute);
  QString result() const { return m_result; }
  // A locked configuration cannot change the OTP counters.
  void setLocked(bool locked);
  void retranslate();

 private slots:
  void on_pushButton_yjotp_ok_clicked();
  void on_pushButton_yjopt_cancel_clicked();
  void on_lineEdit_yjotp_mac_textEdited(const QString &text);

 private:
  QLabel *label;
  QLineEdit *lineEdit_yjotp_serial;
  QLabel *label_2;
  QLineEdit *lineEdit_yjotp_mac;
  QLabel *label_3;
  QLineEdit *lineEdit_yjotp_count;
  QPushButton *pushButton_yjotp_ok;
  QPushButton *pushButton_yjopt_cancel;
  QString m_result;
  int m_mac_length = 0;
};

// I2C: clock pin "|" data pin "|" device "|" register,value pairs. OK is
// accepted only for a script the burn can build.
class AddI2CDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AddI2CDialog(QWidget *parent);
  void load(const QString &attribute);
  QString clock() const { return m_clock; }
  QString data() const { return m_data; }
  QString device() const { return m_device; }
  QString registers() const { return m_registers; }
  void retranslate();

 private slots:
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();

 private:
  QLabel *label_clk;
  QLineEdit *lineEdit_clk;
  QLabel *label_data;
  QLineEdit *lineEdit_data;
  QLabel *label_device;
  QLineEdit *lineEdit_device;
  QLabel *label_register;
  QLineEdit *lineEdit_register;
  QLabel *label_message_device;
  QLabel *label_message_register;
  QPushButton *pushButton_ok;
  QPushButton *pushButton_cancel;
  QString m_clock;
  QString m_data;
  QString m_device;
  QString m_registers;
};

// One row of the firmware-select dialog: expression, path and a chooser.
class EPDItem : public QObject {
  Q_OBJECT
 public:
  explicit EPDItem(QWidget *owner);
  ~EPDItem() override;
  QLineEdit *expression;
  QLineEdit *path;
  QToolButton *setting;

 private slots:
  void on_settingButtion_clicked();

 private:
  QWidget *m_owner;
};

// EPD ("firmware select"): shown only; nothing it holds is stored.
class DialogEPD : public QDialog {
  Q_OBJECT
 public:
  explicit DialogEPD(QWidget *parent);
  ~DialogEPD() override;
  void retranslate();
  QTableWidget *table() const { return tableWidget; }

 private:
  QTableWidget *tableWidget;
  QDialogButtonBox *buttonBox;
  QList<EPDItem *> m_items;
};
