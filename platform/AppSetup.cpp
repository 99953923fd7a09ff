/*
 * Picks Qt's offscreen platform only when no platform was requested and no X11 or Wayland display
 * is set.
 */
#include "AppSetup.h"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

void prepare_headless_platform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
}

}  // namespace platform
