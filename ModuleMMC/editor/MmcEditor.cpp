// The "mmc" module's page in the configuration dialog.

#include <QPointer>

#include "MMCForm.h"
#include "MmcKeys.h"
#include "ModuleEditor.h"
#include "ModuleMMC.h"

namespace {
class MmcEditor : public ModuleEditor {
 public:
  explicit MmcEditor(ModuleMMC *module) : m_form(new MMCForm(module)) {}
  ~MmcEditor() override { delete m_form.data(); }

  QWidget *page() override { return m_form; }
  void reload() override { m_form->load_settings(); }
  // The dialog writes the keys the tracker finds changed.
  bool check() override { return m_form->check(); }
  ChangeTracker *changeTracker() override { return m_form ? m_form->changeTracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { m_form->retranslate_ui(); }

 private:
  QPointer<MMCForm> m_form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(mmc_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new MmcEditor(static_cast<ModuleMMC *>(module));
});
}  // namespace
