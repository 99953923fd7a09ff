#include "ModuleInfo.h"

namespace {
ModuleInfo g_module;
}  // namespace

ModuleInfo::ModuleInfo() : ModuleBase(QStringLiteral("info")) {}

int ModuleInfo::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
