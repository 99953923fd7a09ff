#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

#include "InfoType.h"
#include "ChangeTracker.h"
#include "ModuleEditor.h"

class INIArgument;
class ModuleEfuse;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// The "efuse" tab: the efuse enable pin and its level, the secure-boot
// switches and the table of efuse segments (group "efuse" of the board
// file). It also holds the segment names that INFO_EFUSE_SEGMENTS hands out.
//
// A key is written only when its widget was changed (the page's change
// tracker decides): an absent key stays absent, and a value no widget shows
// keeps its stored text.
class EfuseForm : public QWidget, public ModuleEditor {
  Q_OBJECT
 public:
  explicit EfuseForm(ModuleEfuse *module, QWidget *parent = nullptr);

  QWidget *page() override { return this; }
  void reload() override { load(); }
  // Refuses a segment cell holding "," and an efuse pin the burn would
  // refuse. The dialog writes the keys the tracker finds changed.
  bool check() override;
  ChangeTracker *changeTracker() override { return &m_tracker; }
  // The module locks its own tab.
  void setLocked(bool) override {}
  void retranslate() override;
  // INFO_EFUSE_SEGMENTS: the segment names of the board file as saved.
  bool getInfo(void *out, int type, void *arg, int *result) override;

  void load();

 private slots:
  void on_checkBox_security_en_clicked(bool checked);
  void on_checkBox_burn_key_clicked(bool checked);

 private:
  QVector<QStringList> tableRows() const;
  // The page's keys: what the widgets show and the texts a save writes.
  void declare(ChangeTracker &t);

  INIArgument *m_board;
  QStringList m_segment_names;

  ChangeTracker m_tracker;

  QGroupBox *groupBox, *groupBox_security, *groupBox_2;
  QLabel *label;
  QLineEdit *lineEdit_efuse_gpio;
  QComboBox *comboBox_efuse_en_active;
  QCheckBox *checkBox_burn_key, *checkBox_security_en;
  QTableWidget *tableWidget_efuse_segments;
};
