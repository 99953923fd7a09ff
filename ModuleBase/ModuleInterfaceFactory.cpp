/*
 * Process-wide factory object and module interface, each created once on first use.
 */
#include "ModuleInterfaceFactory.h"

#include <QMutex>
#include <QMutexLocker>

#include "ModuleManager.h"

ModuleInterfaceFactory *ModuleInterfaceFactory::instance() {
  static QMutex lock;
  static ModuleInterfaceFactory *factory = nullptr;
  QMutexLocker locker(&lock);
  if (factory == nullptr) factory = new ModuleInterfaceFactory();
  return factory;
}

ModuleInterface *ModuleInterfaceFactory::create_gmi() {
  // A function-local static, so every call returns the same manager.
  static ModuleInterface *gmi = get_module_manager();
  return gmi;
}
