#include "ModuleEfuse.h"

namespace {
ModuleEfuse g_module;
}  // namespace

ModuleEfuse::ModuleEfuse() : ModuleBase(QStringLiteral("efuse")) {}

int ModuleEfuse::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
