#pragma once

#include <QWidget>

#include "ChangeTracker.h"
#include "ModuleEditor.h"

class INIArgument;
class ModuleDebug;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The "debug" tab: the board's debug and transfer settings (group "debug")
// and the ADB erase switch of the current-selection file.
//
// A setting is written only when its widget was changed (the page's change
// tracker decides): a stored value that no widget can show, and an absent
// key, stay as they are.
class DebugForm : public QWidget, public ModuleEditor {
  Q_OBJECT
 public:
  explicit DebugForm(ModuleDebug *module, QWidget *parent = nullptr);

  QWidget *page() override { return this; }
  void reload() override { load(); }
  // Refuses an init time-out below 1. The dialog writes the changed keys.
  bool check() override;
  ChangeTracker *changeTracker() override { return &m_tracker; }
  // The module locks its own tab.
  void setLocked(bool) override {}
  void retranslate() override;

  void load();

 private:
  void build();
  // The page's keys: what each widget shows and the text a save writes.
  void declare(ChangeTracker &t);

  INIArgument *m_board;
  INIArgument *m_current;
  ChangeTracker m_tracker;

  QGroupBox *groupBox_debug_misc, *groupBox_uart_burn, *groupBox_adb;
  QLabel *label, *label__transfer_size, *label_byte, *label_uart_transfer, *label_uart_byte, *label_uart_baudrate,
      *label_3, *label_4;
  QLineEdit *lineEdit_init_time_out;
  QComboBox *comboBox_transfer_size, *comboBox_uart_burn_transfer_size, *comboBox_uart_burn_baudrate;
  QCheckBox *checkBox_debug_log, *checkBox_debug_data_chk, *checkBox_debug_writeback_check,
      *checkBox_adb_erase_uboot;
};
