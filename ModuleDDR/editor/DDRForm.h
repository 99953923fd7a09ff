#pragma once

#include <QLatin1String>
#include <QVariant>
#include <QWidget>

#include "ChangeTracker.h"
#include "ModuleEditor.h"

class DDRParamManager;
class INIArgument;
class ModuleDDR;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QTableWidget;

// The "ddr" tab: the DDR memory type and chip file, the bank count, the bus
// width and the chip selects of the board (group "ddr"), and the chip file's
// timing parameters in a table.
//
// The page's change tracker decides what a save writes: a board setting
// whose widget was changed, and a parameter of the chip file shown that was
// edited.
class DDRForm : public QWidget, public ModuleEditor {
  Q_OBJECT
 public:
  explicit DDRForm(ModuleDDR *module, QWidget *parent = nullptr);
  ~DDRForm() override;

  QWidget *page() override { return this; }
  void reload() override;
  // Refuses what the burn would refuse, as the board's chip family
  // (ddr_family) says: a memory type it has no parameters for, a bank count
  // it has no mode for, and a stored bank8, dw32, cs0 or cs1 the lists
  // cannot show that a save would leave in the file.
  bool check() override;
  ChangeTracker *changeTracker() override { return &m_tracker; }
  // The module locks its own tab.
  void setLocked(bool) override {}
  void retranslate() override;

  DDRParamManager *manager() const { return m_manager; }

 private slots:
  void on_comboBox_ddr_type_currentTextChanged(const QString &text);
  void on_comboBox_ddr_config_currentTextChanged(const QString &text);

 private:
  void initLists();
  // False when ddrs/ddr.cfg is missing (the list stays empty).
  bool loadTypes();
  // Lists the chip files of a type's folder; -1 when the folder is missing.
  int loadConfigs(const QString &type_name);
  // Shows the chip file chosen in the list (or nothing).
  void loadChip();
  // Reads a mode setting (bank8, dw32, cs0, cs1) through the tracker;
  // *taken is false when the burn refuses the stored value for the board's
  // chip family: its widget then shows no value.
  QVariant readMode(QLatin1String key, bool *taken);
  void loadBanks();
  void loadBusWidth();
  void loadChipSelect();
  // Asks before unsaved parameter edits are dropped; false keeps them.
  bool mayDropEdits();
  // The page's keys: what the widgets show and the texts a save writes.
  void declare(ChangeTracker &t);

  INIArgument *m_board;
  QString m_root;
  int m_creator_version = -1;
  // The folder the chip list shows (the type name of current_type until
  // the user chooses another type).
  QString m_folder;
  DDRParamManager *m_manager = nullptr;
  ChangeTracker m_tracker;
  bool m_loading = false;  // reload() runs
  int m_type_shown = -1;
  QString m_chip_shown;

  QGroupBox *groupBox_2, *groupBox_ddr, *groupBox_ddr_config;
  QTableWidget *tableWidget_ddr;
  QLabel *label_ddr_type, *label_ddr_config, *label_ddr_banks, *label_chipselect, *label_ddr_buswidth;
  QComboBox *comboBox_ddr_type, *comboBox_ddr_config, *comboBox_ddr_banks, *comboBox_ddr_buswidth;
  QCheckBox *checkBox_chip0, *checkBox_chip1;
};
