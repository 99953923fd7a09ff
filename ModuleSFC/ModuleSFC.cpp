#include "ModuleSFC.h"

namespace {
ModuleSFC g_module;
}  // namespace

ModuleSFC::ModuleSFC() : ModuleBase(QStringLiteral("sfc")) {}

int ModuleSFC::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
