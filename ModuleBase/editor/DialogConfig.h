#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "SaveTransaction.h"

class INIArgument;
class ModuleBase;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QHBoxLayout;

// The configuration dialog: one tab per visible module (its page), and the
// buttons Save As, Save and Cancel. Cancel and the window's close button only
// hide it; Escape does nothing.
class DialogConfig : public QDialog {
  Q_OBJECT
 public:
  explicit DialogConfig(QWidget *parent = nullptr);
  ~DialogConfig() override;

  // First fill: every module's init and reload, then the tabs and the lock.
  void initAll();
  // Refresh after the configuration files changed (another board chosen).
  void reloadAll();
  // The modules that have a tab: the visible ones, sorted by tab order.
  void collectModules();
  void updateTabs();
  // [current] lock = 1 locks the configuration: Save As is disabled and every
  // listed module is asked to lock itself.
  void applyLock();
  // Enables or disables every tab labelled with `name` (ignoring case).
  void lockTab(const QString &name, bool locked);
  bool checkAll();
  // Saves every listed module, then syncs the configuration files; false at
  // the first module or file that fails. Files are not restored here.
  bool saveAll();
  // The Save button's save without its question: refuses files changed on
  // disk since they were loaded, saves every module and, when anything
  // fails, puts every file back as it was. True when everything was written.
  bool saveChecked();
  void retranslate();

  // The listed modules, in tab order.
  QList<ModuleBase *> modules() const { return m_modules; }
  // The files a save may write: board file, selection file, firmware
  // configuration and the files the pages name.
  QStringList savedFiles() const;
  // Takes the present content of `path` as its load-time state.
  void fileWritten(const QString &path);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private slots:
  void on_pushButton_config_save_clicked();
  void on_pushButton_config_save_as_clicked();
  void on_pushButton_config_cancel_clicked();

 private:
  struct Ui {
    QVBoxLayout *verticalLayout = nullptr;
    QTabWidget *tabWidget_config = nullptr;
    QHBoxLayout *horizontalLayout_buttons = nullptr;
    QPushButton *pushButton_config_save_as = nullptr;
    QPushButton *pushButton_config_save = nullptr;
    QPushButton *pushButton_config_cancel = nullptr;
  };

  void setupUi();
  void sortModules();
  void reloadModule(ModuleBase *module);
  // Takes every saved file's present content as its load-time state.
  void rememberLoadedFiles();
  // Shows the configuration files the modules could not open.
  void reportOpenErrors();
  // Refuses (with a message) when a file changed on disk since it was loaded.
  bool refuseChangedFiles(const QStringList &files);
  // After a failed save: every file back as it was, the shared files bound
  // afresh (their pending changes dropped), the board file bound to
  // `board_path`.
  void rollBack(const QString &board_path);

  Ui *ui;
  QMap<QString, ModuleBase *> *m_registry;
  QList<ModuleBase *> m_modules;
  INIArgument *m_current;
  INIArgument *m_board;
  INIArgument *m_firmware;
  SaveTransaction m_transaction;
};

// The one configuration dialog once it exists; null before.
extern DialogConfig *config_dialog;

// Reloads the configuration dialog (after the board and firmware files were
// opened for another selection).
void reload_global_config_dialog();
