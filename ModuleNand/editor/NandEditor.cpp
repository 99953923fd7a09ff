// The "nand" module's page in the configuration dialog.

#include <QPointer>

#include "ModuleEditor.h"
#include "ModuleNand.h"
#include "NandForm.h"

namespace {
class NandEditor : public ModuleEditor {
 public:
  explicit NandEditor(ModuleNand *module) : form(new NandForm(module)) {}
  ~NandEditor() override { delete form.data(); }

  QWidget *page() override { return form; }
  void reload() override { form->reload(); }
  bool check() override { return form->check(); }
  bool save() override { return form->save(); }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { form->retranslate_ui(); }
  QStringList savedFiles() const override {
    const QString path = form->nandinfo_path();
    return path.isEmpty() ? QStringList() : QStringList{path};
  }

 private:
  QPointer<NandForm> form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration("nand", [](ModuleBase *module) -> ModuleEditor * {
  return new NandEditor(static_cast<ModuleNand *>(module));
});
}  // namespace
