// The editor host of programs that link the editor: it builds the one
// configuration dialog and passes the modules' requests on to it.
#include <QObject>

#include "DialogConfig.h"
#include "EditorHost.h"
#include "EditorPrompts.h"
#include "INIArgument.h"
#include "ModuleManager.h"

namespace {

class DialogHost : public EditorHost {
 public:
  DialogConfig *createDialog() override {
    // From here on a missing configuration file is reported in the
    // dialog; it never ends the editor.
    INIArgument::setMissingFileFatal(false);
    if (config_dialog == nullptr) {
      config_dialog = new DialogConfig(nullptr);
      config_dialog->initAll();
    } else {
      config_dialog->reloadAll();
    }
    const QString error = get_module_manager()->last_load_error();
    if (!error.isEmpty())
      editor_prompts().warning(config_dialog, QObject::tr("Error"), error);
    return config_dialog;
  }
  DialogConfig *dialog() const override { return config_dialog; }
  void reloadAll() override {
    if (config_dialog != nullptr) config_dialog->reloadAll();
  }
  void retranslate() override {
    if (config_dialog != nullptr) config_dialog->retranslate();
  }
  void lockTab(const QString &name, bool locked) override {
    if (config_dialog != nullptr) config_dialog->lockTab(name, locked);
  }
};

DialogHost g_host;

struct Installer {
  Installer() { set_editor_host(&g_host); }
} g_installer;

}  // namespace
