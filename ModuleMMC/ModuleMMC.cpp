#include "ModuleMMC.h"

namespace {
ModuleMMC g_module;
}  // namespace

ModuleMMC::ModuleMMC() : ModuleBase(QStringLiteral("mmc")) {}

int ModuleMMC::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
