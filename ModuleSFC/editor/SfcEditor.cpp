// The "sfc" module's page in the configuration dialog.

#include <QPointer>

#include "InfoType.h"
#include "ModuleEditor.h"
#include "ModuleSFC.h"
#include "SFCForm.h"
#include "SfcKeys.h"

namespace {
class SfcEditor : public ModuleEditor {
 public:
  explicit SfcEditor(ModuleSFC *module) : module(module), form(new SFCForm(module)) {}
  ~SfcEditor() override { delete form.data(); }

  QWidget *page() override { return form; }
  void reload() override { form->reload(module->uses_nor()); }
  bool check() override { return form->check(); }
  // The dialog writes the keys the tracker finds changed.
  bool save() override { return form->save(); }
  ChangeTracker *changeTracker() override { return form ? form->change_tracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { form->retranslate_ui(); }
  // The policy check asks for the partition table as shown: offset -> size.
  bool getInfo(void *out, int type, void *arg, int *result) override {
    if (type != INFO_PARTITIONS || arg != nullptr) return false;
    if (out != nullptr) *static_cast<QMap<qint64, qint64> **>(out) = form->get_partition_map();
    *result = 0;
    return true;
  }

 private:
  ModuleSFC *module;
  QPointer<SFCForm> form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(sfc_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new SfcEditor(static_cast<ModuleSFC *>(module));
});
}  // namespace
