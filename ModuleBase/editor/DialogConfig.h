#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include "ChangeTracker.h"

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
  // The Save button's save without its question (see saveTo), after
  // checkAll(). True when everything was written.
  bool saveChecked();
  // True when a page shows an edit that is not saved; changes for which
  // `ignored` answers true do not count.
  bool hasUnsavedEdits(const std::function<bool(const KeyChange &)> &ignored = {});
  // True while Save As checks the pages and collects the keys to write: the
  // board file is saved as a copy that becomes the station's board.
  bool savingAs() const { return m_saving_as; }
  // True when a save (Save, Save As, or one a page asked for, as the image
  // merge does) wrote what the pages showed and no edit was dropped since
  // at Cancel or close: the files hold what the dialog showed.
  bool saved() const { return m_saved; }
  void retranslate();

  // The listed modules, in tab order.
  QList<ModuleBase *> modules() const { return m_modules; }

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
  // Shows the configuration files the modules could not open.
  void reportOpenErrors();
  // Saves the pages' changed keys (see the source); with `copy_path`, onto
  // a copy of the board file made there, which becomes the board file and
  // is selected as `copy_name`.
  bool saveTo(const QString &copy_path, const QString &copy_name);
  // Asks before unsaved edits are dropped; true when the dialog may close.
  bool confirmDiscard();
  // While the load refused the selected board, no board file is open: says
  // so in a box titled `title` (a save would write nothing) and answers
  // true.
  bool refuseWithoutBoard(const QString &title);

  Ui *ui;
  QMap<QString, ModuleBase *> *m_registry;
  QList<ModuleBase *> m_modules;
  INIArgument *m_current;
  INIArgument *m_board;
  INIArgument *m_firmware;
  bool m_saving_as = false;
  bool m_saved = false;
};

// The one configuration dialog once it exists; null before.
extern DialogConfig *config_dialog;

// Reloads the configuration dialog (after the board and firmware files were
// opened for another selection).
void reload_global_config_dialog();
