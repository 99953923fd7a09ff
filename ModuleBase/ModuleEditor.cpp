/*
 * Default editor behaviour that answers no request and offers no change tracker or board hint,
 * plus the registry of editor factories that EditorRegistration objects fill by module name.
 */
#include "ModuleEditor.h"

ModuleEditor::~ModuleEditor() = default;

bool ModuleEditor::getInfo(void *out, int type, void *arg, int *result) {
  Q_UNUSED(out)
  Q_UNUSED(type)
  Q_UNUSED(arg)
  Q_UNUSED(result)
  return false;
}

ChangeTracker *ModuleEditor::changeTracker() { return nullptr; }

QString ModuleEditor::howToOpenABoard() const { return QString(); }

QMap<QString, EditorFactory> &editor_registry() {
  static QMap<QString, EditorFactory> registry;
  return registry;
}

EditorRegistration::EditorRegistration(const char *module, EditorFactory factory) {
  editor_registry().insert(QString::fromLatin1(module), factory);
}
