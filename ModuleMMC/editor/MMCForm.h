#pragma once

#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ChangeTracker.h"

class INIArgument;
class ModuleMMC;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QRadioButton;
class QTableWidget;

// The settings page of the "mmc" module: the keys of the board file's
// group [mmc] (erase before burning with its byte ranges, the enhanced user
// data area, the general purpose partitions and the open-card flag).
//
// The page's change tracker decides what a save writes: a key whose widgets
// still show what was loaded keeps its text (an absent key stays absent). A
// changed list is checked first: check() refuses the whole save with the
// list's warning.
class MMCForm : public QWidget {
  Q_OBJECT
 public:
  explicit MMCForm(ModuleMMC *module, QWidget *parent = nullptr);
  ~MMCForm() override;

  void load_settings();
  bool check();
  ChangeTracker *changeTracker() { return &m_tracker; }
  void retranslate_ui();
  // "0x" and hexadecimal digits (at least one) for base 16, decimal digits
  // otherwise.
  static bool check_number(const QString &text, int base);

  struct Ui {
    QGroupBox *groupBox_force_erase, *groupBox_force_erase_2, *groupBox_sd;
    QCheckBox *checkBox_force_erase_before_burn;
    QRadioButton *radioButton_erase_all, *radioButton_erase_part;
    QTableWidget *tableWidget_from_to;
    QCheckBox *checkBox_uda_enh_area;
    QRadioButton *radioButton_uda_max_enh, *radioButton_uda_part_enh;
    QTableWidget *tableWidget_uda_form;
    QCheckBox *checkBox_create_gpp;
    QTableWidget *tableWidget_gpp_form;
    QCheckBox *checkBox_open_card;
  };
  const Ui *widgets() const { return ui; }

 private slots:
  void on_checkBox_force_erase_before_burn_stateChanged(int state);
  void on_radioButton_erase_all_clicked(bool checked);
  void on_radioButton_erase_part_clicked(bool checked);
  void on_checkBox_create_gpp_clicked(bool checked);
  void on_checkBox_uda_enh_area_clicked(bool checked);
  void on_radioButton_uda_max_enh_clicked(bool checked);
  void on_radioButton_uda_part_enh_clicked(bool checked);
  void comboBox_attr_type_currentIndexChanged(int index);

 private:
  void build_widgets();
  void init_tables();
  void load_gpp_form();
  void load_uda_form();
  // The list texts the tables would be saved as; false (with the warning's
  // text) for the first row that does not pass.
  bool erase_list_text(QString *list, QString *warning) const;
  bool gpp_form_text(QString *list, QString *warning) const;
  bool uda_form_text(QString *list, QString *warning) const;
  // The tables' contents and the flags, to tell what the operator changed.
  QString table_state(const QTableWidget *t) const;
  QMap<QString, QString> flag_texts() const;
  // The page's keys: what the widgets show and the texts a save writes.
  void declare(ChangeTracker &t);
  int mmc_int(QLatin1String key);

  Ui *ui;
  INIArgument *m_board;
  QList<QComboBox *> m_type_combos;

  ChangeTracker m_tracker;
};
