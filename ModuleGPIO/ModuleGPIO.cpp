#include "ModuleGPIO.h"

namespace {
ModuleGPIO g_module;
}  // namespace

ModuleGPIO::ModuleGPIO() : ModuleBase(QStringLiteral("gpio")) {}

int ModuleGPIO::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(out)
  Q_UNUSED(arg)
  return unknownRequest(type);
}
