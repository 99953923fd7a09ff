#include "ModulePolicy.h"

namespace {
ModulePolicy g_module;
}  // namespace

ModulePolicy::ModulePolicy() : ModuleBase(QStringLiteral("policy")) {}

int ModulePolicy::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
