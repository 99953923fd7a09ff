#pragma once

#include <QWidget>

#include "ModuleEditor.h"

class GPIO_Manager;
class INIArgument;
class ModuleGPIO;
class QPushButton;
class QTableWidget;

// The "gpio" tab: the GPIO devices of the platform's firmware configuration,
// with the board's choice of configuration per device, and buttons to add a
// device and to change or remove a configuration's first entry.
class GPIOForm : public QWidget, public ModuleEditor {
  Q_OBJECT
 public:
  explicit GPIOForm(ModuleGPIO *module, QWidget *parent = nullptr);
  ~GPIOForm() override;

  QWidget *page() override { return this; }
  void reload() override;
  bool check() override { return true; }
  ChangeTracker *changeTracker() override;
  // The module locks its own tab.
  void setLocked(bool) override {}
  void retranslate() override;

  GPIO_Manager *manager() const { return m_manager; }

 private slots:
  void on_pushButton_add_clicked();
  void on_pushButton_mod_clicked();
  void on_pushButton_del_clicked();

 private:
  INIArgument *m_board;
  INIArgument *m_firmware;
  QPushButton *m_add, *m_mod, *m_del;
  QTableWidget *m_table;
  GPIO_Manager *m_manager;
};
