// The "policy" module's page in the configuration dialog.

#include <QPointer>

#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleEditor.h"
#include "ModulePolicy.h"
#include "PolicyForm.h"
#include "PolicyKeys.h"

namespace {
class PolicyEditor : public ModuleEditor {
 public:
  explicit PolicyEditor(ModulePolicy *module) : m_form(new PolicyForm(module->formRules())) {}
  ~PolicyEditor() override { delete m_form.data(); }

  QWidget *page() override { return m_form; }
  void reload() override { m_form->reload(); }
  // Serial-flash images must fit their partitions, as the serial-flash
  // module sees them, and every row needs an offset.
  bool check() override {
    if (board_config.hasGroup(policy_keys::kSfcModule)) {
      ModuleBase *sfc = module_registry().value(policy_keys::kSfcModule, nullptr);
      QMap<qint64, qint64> *partitions = nullptr;
      if (sfc != nullptr) sfc->getInfo(&partitions, INFO_PARTITIONS, nullptr);
      if (!m_form->check(partitions)) return false;
    }
    return m_form->checkOffsets();
  }
  ChangeTracker *changeTracker() override { return m_form != nullptr ? m_form->changeTracker() : nullptr; }
  void setLocked(bool locked) override { m_form->setLocked(locked); }
  void retranslate() override { m_form->retranslate(); }
  // The labels of the enabled rows, for the module's label list.
  bool getInfo(void *out, int type, void *, int *result) override {
    if (type != INFO_POLICY_LABELS) return false;
    m_labels = m_form->enabledLabels();
    if (out != nullptr) *static_cast<QStringList **>(out) = &m_labels;
    *result = m_form->enabledCount();
    return true;
  }

 private:
  QPointer<PolicyForm> m_form;  // the dialog may delete the page with its tabs
  QStringList m_labels;
};

const EditorRegistration g_registration(policy_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new PolicyEditor(static_cast<ModulePolicy *>(module));
});
}  // namespace
