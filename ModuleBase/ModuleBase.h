#pragma once

#include <QMap>
#include <QString>

#include "InfoType.h"

class QWidget;
class ModuleBase;
class ModuleEditor;

// All configuration modules by name, iterated in name order. Filled while the
// module objects are constructed during static initialisation.
QMap<QString, ModuleBase *> &module_registry();

// A configuration module: owns the board-file section of its name and answers
// requests for its part of the data sent to the board. Module objects are
// static and live for the whole process; they are never deleted through this
// class.
class ModuleBase {
 public:
  // Registers the module under `name` unless that name is taken already.
  explicit ModuleBase(const QString &name);

  virtual void init() = 0;
  // The editor operations forward to the module's page when it has one
  // (see initEditor); without a page they do nothing and answer true.
  virtual void retranslate();
  // The dialog writes the pages' changed keys itself; a module's check is
  // its page's, which may refuse the save.
  virtual bool check();
  virtual bool isVisible() { return true; }
  virtual void setLocked(bool locked);
  virtual void reload() {}
  // `out` is the address of the caller's pointer variable; a request that
  // hands out data points it at memory the module owns and returns the
  // length (or 0). -1 is a failure and leaves *out unchanged.
  virtual int getInfo(void *out, int type, void *arg);

  QString getName() const { return name; }

  // The configuration dialog's view of the module.
  int tabOrder() const { return tab_order; }
  QWidget *getForm() const { return form; }
  ModuleEditor *getEditor() const { return editor; }
  // Re-reads the page from the configuration files; the dialog calls it
  // right after the module's own reload.
  void reloadEditor();

 protected:
  ~ModuleBase() = default;
  // Logs "Not found <type> type in the <name>" and answers -1.
  int unknownRequest(int type) const;
  // Creates the module's page once: when an editor is registered for the
  // module's name and the board file has the module's section; with
  // `without_board` also while no board file is open (the editor's load
  // refused the selected one), so that the page can choose one that opens.
  // Sets the tab order in any case. True when the module has a page.
  bool initEditor(int order, bool without_board = false);
  // For the modules whose lock disables their whole tab.
  void lockOwnTab(bool locked);
  // Lets the page answer an editor-only request first. True when it did,
  // with the answer in *result.
  bool editorInfo(void *out, int type, void *arg, int *result);

  QString name;
  int tab_order = 0;
  QWidget *form = nullptr;
  ModuleEditor *editor = nullptr;
};
