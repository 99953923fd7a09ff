/*
 * Wraps an InfoForm as the info module's configuration page, forwarding every ModuleEditor call to
 * the form. It also registers a factory for the "info" group at file scope.
 */
#include "InfoEditor.h"

#include "InfoForm.h"
#include "InfoKeys.h"
#include "ModuleInfo.h"

// The form is created with no parent and is not deleted by the destructor.
InfoEditor::InfoEditor(ModuleInfo *module) : m_form(new InfoForm(module)) {}

// The page belongs to the dialog's tab widget once shown there.
InfoEditor::~InfoEditor() = default;

QWidget *InfoEditor::page() { return m_form; }
void InfoEditor::reload() { m_form->reload(); }
bool InfoEditor::check() { return m_form->check(); }

ChangeTracker *InfoEditor::changeTracker() { return m_form->changeTracker(); }
void InfoEditor::setLocked(bool locked) { m_form->setLocked(locked); }
void InfoEditor::retranslate() { m_form->retranslate(); }
QString InfoEditor::howToOpenABoard() const { return m_form->howToOpenABoard(); }

namespace {
// The cast relies on the module registered under "info" being a ModuleInfo.
const EditorRegistration registration(info_keys::kGroup.data(), [](ModuleBase *module) -> ModuleEditor * {
  return new InfoEditor(static_cast<ModuleInfo *>(module));
});
}  // namespace
