#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QWidget;
class ModuleBase;
class ChangeTracker;

// The editor side of a configuration module: its page in the configuration
// dialog. Pages live in the editor libraries; the module only holds this
// widget-free handle, so a program that links no editor carries no page.
//
// Pages keep the user's edits in their widgets; opening the editor, a page
// or a board never writes a file. A page declares its keys in its change
// tracker and the dialog writes the changed ones at a save; the page's only
// part in a save is its check.
class ModuleEditor {
 public:
  virtual ~ModuleEditor();

  // The module's form as the dialog shows it; owned by the editor.
  virtual QWidget *page() = 0;
  // Re-reads the configuration files into the page (no writes).
  virtual void reload() = 0;
  // What may refuse a save: shows the page's own message and answers false,
  // and nothing is written. The dialog asks it once per save, before
  // anything is written; it writes nothing itself.
  virtual bool check() = 0;
  // The page's change tracker; null for a page that writes no key.
  virtual ChangeTracker *changeTracker();
  // Page-level lock (modules that lock their tab leave this empty).
  virtual void setLocked(bool locked) = 0;
  // While no board file is open (the editor's load refused the selected
  // one): what the user does to open one when the page cannot choose one
  // itself (its lists are locked or offer nothing); empty otherwise, and
  // for a page that chooses no board.
  virtual QString howToOpenABoard() const;
  virtual void retranslate() = 0;
  // Requests only the editor can answer (lists the form keeps, maps built
  // from its tables). Returns true when handled, with the answer in *result.
  virtual bool getInfo(void *out, int type, void *arg, int *result);
};

using EditorFactory = ModuleEditor *(*)(ModuleBase *module);

// Editor factories by module name; filled during static initialisation by
// the editor libraries that are linked in.
QMap<QString, EditorFactory> &editor_registry();

// A static object of this type registers an editor factory.
struct EditorRegistration {
  EditorRegistration(const char *module, EditorFactory factory);
};
