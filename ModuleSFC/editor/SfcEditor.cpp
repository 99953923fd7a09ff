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
  explicit SfcEditor(ModuleSFC *module) : m_module(module), m_form(new SFCForm(module)) {}
  ~SfcEditor() override { delete m_form.data(); }

  QWidget *page() override { return m_form; }
  void reload() override { m_form->reload(m_module->uses_nor()); }
  // The dialog writes the keys the tracker finds changed.
  bool check() override { return m_form->check(); }
  ChangeTracker *changeTracker() override { return m_form ? m_form->changeTracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { m_form->retranslate_ui(); }
  // The policy check asks for the partition table as shown: offset -> size.
  bool getInfo(void *out, int type, void *arg, int *result) override {
    if (type != INFO_PARTITIONS || arg != nullptr) return false;
    if (out != nullptr) *static_cast<QMap<qint64, qint64> **>(out) = m_form->get_partition_map();
    *result = 0;
    return true;
  }

 private:
  ModuleSFC *m_module;
  QPointer<SFCForm> m_form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(sfc_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new SfcEditor(static_cast<ModuleSFC *>(module));
});
}  // namespace
