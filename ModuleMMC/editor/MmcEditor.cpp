// The "mmc" module's page in the configuration dialog.

#include <QPointer>

#include "MMCForm.h"
#include "MmcKeys.h"
#include "ModuleEditor.h"
#include "ModuleMMC.h"

namespace {
class MmcEditor : public ModuleEditor {
 public:
  explicit MmcEditor(ModuleMMC *module) : form(new MMCForm(module)) {}
  ~MmcEditor() override { delete form.data(); }

  QWidget *page() override { return form; }
  void reload() override { form->load_settings(); }
  bool check() override { return form->check(); }
  // The dialog writes the keys the tracker finds changed.
  bool save() override { return true; }
  ChangeTracker *changeTracker() override { return form ? form->changeTracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { form->retranslate_ui(); }

 private:
  QPointer<MMCForm> form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(mmc_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new MmcEditor(static_cast<ModuleMMC *>(module));
});
}  // namespace
