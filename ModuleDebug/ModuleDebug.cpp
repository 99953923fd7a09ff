#include "ModuleDebug.h"

namespace {
ModuleDebug g_module;
}  // namespace

ModuleDebug::ModuleDebug() : ModuleBase(QStringLiteral("debug")) {}

int ModuleDebug::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
