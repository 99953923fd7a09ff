// The "policy" module's page in the configuration dialog.

#include <QPointer>

#include "INIArgument.h"
#include "InfoType.h"
#include "ModuleEditor.h"
#include "ModulePolicy.h"
#include "PolicyForm.h"

namespace {
class PolicyEditor : public ModuleEditor {
 public:
  explicit PolicyEditor(ModulePolicy *module) : form(new PolicyForm(module, module->formRules())) {}
  ~PolicyEditor() override { delete form.data(); }

  QWidget *page() override { return form; }
  void reload() override { form->reload(); }
  // Serial-flash images must fit their partitions, as the serial-flash
  // module sees them, and every row needs an offset.
  bool check() override {
    if (board_config.hasGroup(QStringLiteral("sfc"))) {
      ModuleBase *sfc = module_registry().value(QStringLiteral("sfc"), nullptr);
      QMap<qint64, qint64> *partitions = nullptr;
      if (sfc != nullptr) sfc->getInfo(&partitions, INFO_PARTITIONS, nullptr);
      if (!form->check(partitions)) return false;
    }
    return form->checkOffsets();
  }
  ChangeTracker *changeTracker() override { return form != nullptr ? form->changeTracker() : nullptr; }
  void setLocked(bool locked) override { form->setLocked(locked); }
  void retranslate() override { form->retranslate(); }
  // The labels of the enabled rows, for the module's label list.
  bool getInfo(void *out, int type, void *, int *result) override {
    if (type != INFO_POLICY_LABELS) return false;
    labels = form->enabledLabels();
    if (out != nullptr) *static_cast<QStringList **>(out) = &labels;
    *result = form->enabledCount();
    return true;
  }

 private:
  QPointer<PolicyForm> form;  // the dialog may delete the page with its tabs
  QStringList labels;
};

const EditorRegistration registration("policy", [](ModuleBase *module) -> ModuleEditor * {
  return new PolicyEditor(static_cast<ModulePolicy *>(module));
});
}  // namespace
