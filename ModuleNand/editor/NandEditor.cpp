// The "nand" module's page in the configuration dialog.

#include <QPointer>

#include "ModuleEditor.h"
#include "ModuleNand.h"
#include "NandForm.h"
#include "NandKeys.h"

namespace {
class NandEditor : public ModuleEditor {
 public:
  explicit NandEditor(ModuleNand *module) : m_form(new NandForm(module)) {}
  ~NandEditor() override { delete m_form.data(); }

  QWidget *page() override { return m_form; }
  void reload() override { m_form->reload(); }
  // The dialog writes the keys the tracker finds changed.
  bool check() override { return m_form->check(); }
  ChangeTracker *changeTracker() override { return m_form ? m_form->changeTracker() : nullptr; }
  // Locking disables the whole tab; the module asks the dialog for it.
  void setLocked(bool) override {}
  void retranslate() override { m_form->retranslate_ui(); }

 private:
  QPointer<NandForm> m_form;  // the dialog may delete the page with its tabs
};

const EditorRegistration registration(nand_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new NandEditor(static_cast<ModuleNand *>(module));
});
}  // namespace
