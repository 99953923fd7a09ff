#pragma once

#include <QString>

class DialogConfig;

// What the modules and the module interface need of the configuration
// dialog, without depending on widgets. The editor library installs the one
// host during static initialisation; a program without the editor has none,
// and the editor operations of the module interface answer "not available".
class EditorHost {
 public:
  virtual ~EditorHost();

  // The configuration dialog, built on first use; later calls refresh it
  // for the configuration now loaded and hand out the same dialog.
  virtual DialogConfig *createDialog() = 0;
  // The dialog once it exists; null before.
  virtual DialogConfig *dialog() const = 0;
  // Reloads every page and the tab list (nothing when there is no dialog).
  virtual void reloadAll() = 0;
  virtual void retranslate() = 0;
  // Enables or disables the tab of that module (ignoring case).
  virtual void lockTab(const QString &name, bool locked) = 0;
};

EditorHost *editor_host();
void set_editor_host(EditorHost *host);
