#include "ModuleDDR.h"

namespace {
ModuleDDR g_module;
}  // namespace

ModuleDDR::ModuleDDR() : ModuleBase(QStringLiteral("ddr")) {}

int ModuleDDR::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
