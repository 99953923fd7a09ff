// The "nand" module's page in the configuration dialog.

#include <QPointer>

#include "ModuleEditor.h"
#include "ModuleNand.h"
#include "NandForm.h"
#include "NandKeys.h"

namespace {
class NandEditor : public ModuleEditor {
 public:
  explicit NandEditor(ModuleNand *module) : form(new NandForm(module)) {}
  ~NandEditor() override { delete form.data(); }

  QWidget *page() override { return form; }
  void reload() override { form->reload(); }
  bool check() override { return form->check(); }
  // Checks again; the dialog writes the keys the tracker finds changed.
  bool save() override { return form->save(); }
  ChangeTracker *changeTracker() override { return form ? form->change_tracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { form->retranslate_ui(); }

 private:
  QPointer<NandForm> form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(nand_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new NandEditor(static_cast<ModuleNand *>(module));
});
}  // namespace
