/*
 * Starts the headless core and runs it until the Qt event loop ends. The launch settings are
 * filled in and handed to configure_launch, and the listen port is set from the result. The
 * program then stops if another instance holds the key. Otherwise it picks a working directory and
 * creates and initialises the global module interface. Last, it runs a kilnar controller built
 * with the launch's factory, or a default one if the launch has none.
 */
#include <QApplication>
#include <QDir>

#include <memory>

#include "AppSetup.h"
#include "CoreLog.h"
#include "DefaultKilnarFactory.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "CoreLaunch.h"
#include "SingleInstance.h"
#include "SocketInteraction.h"
#include "WorkDirectory.h"
#include "kilnar.h"

namespace {
const char kInstanceKey[] = "talvori_kilnar_core_SingleInstanceIdentify";
}

int main(int argc, char *argv[]) {
  platform::prepare_headless_platform();
  QApplication app(argc, argv);

  CoreLaunch launch;
  launch.instance_key = QString::fromLatin1(kInstanceKey);
  launch.frontend_port = SocketInteraction::kPort;
  configure_launch(launch);
  SocketInteraction::set_listen_port(launch.frontend_port);

  platform::SingleInstance instance{launch.instance_key};
  if (!instance.claim()) {
    qCWarning(lcCore, "Warning: Find another %s is running, please close it for retry!!!",
              qUtf8Printable(QCoreApplication::applicationName()));
    // Another running instance is not treated as an error: the exit code is 0.
    return 0;
  }

  const QString work_dir = choose_work_directory(QDir::currentPath());
  // An empty choice leaves the config path as it was.
  if (!work_dir.isEmpty()) set_config_path(work_dir);

  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  if (GMI == nullptr) {
    qCWarning(lcCore, "Core Create GMI failed!!!!!!");
    return -1;
  }
  GMI->core_init();

  std::unique_ptr<KilnarFactory> factory = std::move(launch.factory);
  if (!factory) factory = std::make_unique<DefaultKilnarFactory>();

  {
    // The controller is scoped so it is destroyed when the event loop returns, while the factory
    // declared before it still exists.
    kilnar controller(argc, argv, *factory);
    if (launch.link_ready) launch.link_ready(controller);
    // No argument: console mode, burning begins at once. Any argument: the
    // front-end's start command begins it.
    if (argc <= 1) controller.start();
    app.exec();
  }
  return 0;
}
