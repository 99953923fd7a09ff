#include "ModuleNand.h"

namespace {
ModuleNand g_module;
}  // namespace

ModuleNand::ModuleNand() : ModuleBase(QStringLiteral("nand")) {}

int ModuleNand::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
