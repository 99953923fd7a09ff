/*
 * Creates and stores the global module interface, then runs its core initialisation.
 */
#include "CoreStartup.h"

#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"

ModuleInterface *core_startup() {
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  if (GMI == nullptr) return nullptr;
  GMI->core_init();
  return GMI;
}
