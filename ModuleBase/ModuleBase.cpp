#include "ModuleBase.h"

#include "ModuleInterface.h"

QMap<QString, ModuleBase *> &module_registry() {
  static QMap<QString, ModuleBase *> registry;
  return registry;
}

ModuleBase::ModuleBase(const QString &module_name) : name(module_name) {
  QMap<QString, ModuleBase *> &registry = module_registry();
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
