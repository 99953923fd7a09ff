/*
 * Keeps a name-keyed registry of module objects and gives modules default behaviour that forwards
 * to an optional editor page. initEditor looks up an editor factory under the module's name and
 * builds the page once; after that, retranslate, check, setLocked, reloadEditor and editorInfo
 * forward to it.
 */
#include "ModuleBase.h"

#include "EditorHost.h"
#include "INIArgument.h"
#include "ModuleEditor.h"
#include "ModuleInterface.h"

QMap<QString, ModuleBase *> &module_registry() {
  // Built on first use, so modules constructed during static initialisation can register in any
  // order.
  static QMap<QString, ModuleBase *> registry;
  return registry;
}

ModuleBase::ModuleBase(const QString &module_name) : name(module_name) {
  QMap<QString, ModuleBase *> &registry = module_registry();
  // A later module with a name already taken is not registered; the first one keeps the name.
  if (!registry.contains(name)) registry.insert(name, this);
}

int ModuleBase::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(type)
  Q_UNUSED(arg)
  return -1;
}

int ModuleBase::unknownRequest(int type) const {
  gmi_debug(QStringLiteral("Not found %1 type in the %2").arg(type).arg(name));
  return -1;
}

void ModuleBase::retranslate() {
  if (editor != nullptr) editor->retranslate();
}


bool ModuleBase::check() { return editor != nullptr ? editor->check() : true; }

void ModuleBase::setLocked(bool locked) {
  if (editor != nullptr) editor->setLocked(locked);
}

void ModuleBase::reloadEditor() {
  if (editor != nullptr) editor->reload();
}

bool ModuleBase::initEditor(int order, bool without_board) {
  tab_order = order;
  if (editor != nullptr) return true;
  const EditorFactory factory = editor_registry().value(name, nullptr);
  const bool no_board = board_config.fileName().isEmpty();
  // With without_board true and no board file name set, the page is made even though the module's
  // group is absent.
  if (factory == nullptr || !(board_config.hasGroup(name) || (without_board && no_board))) return false;
  editor = factory(this);
  if (editor == nullptr) return false;
  form = editor->page();
  return true;
}

void ModuleBase::lockOwnTab(bool locked) {
  if (EditorHost *host = editor_host()) host->lockTab(name, locked);
}

bool ModuleBase::editorInfo(void *out, int type, void *arg, int *result) {
  return editor != nullptr && editor->getInfo(out, type, arg, result);
}
