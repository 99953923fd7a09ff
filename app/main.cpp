#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AppSetup.h"
#include "CoreLog.h"
#include "DefaultKilnarFactory.h"
#include "EndSignals.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "CoreLaunch.h"
#include "SingleInstance.h"
#include "SocketInteraction.h"
#include "WorkDirectory.h"
#include "kilnar.h"

namespace {
// The usage text; %1 is the program, %2 where the front-end mode listens,
// %3 the lines the build adds.
const char kUsage[] =
    "usage: %1 [-h | --help | ARGUMENT]\n"
    "\n"
    "Burns boards in the chip's USB boot mode or on serial ports.\n"
    "\n"
    "  (no argument)  console mode: burning starts at once; board arrivals and\n"
    "                 removals are printed as <deviceN>add; and <deviceN>del;,\n"
    "                 and value prompts read one word from standard input.\n"
    "  ARGUMENT       any other single argument or more (for example\n"
    "                 \"frontend\"): front-end mode; the core listens on\n"
    "                 %2 and burns after the front-end's\n"
    "                 start command. It ends when the front-end closes its\n"
    "                 connection, and at once (exit code 1) when the port\n"
    "                 cannot be listened on.\n"
    "  -h, --help     this text.\n"
    "\n"
    "Work directory: the folder .tmp of the current directory when it exists;\n"
    "otherwise, when configs, ddrs or firmwares is missing here, the folder\n"
    "named by [path] value in .select_path.ini; otherwise the current\n"
    "directory. Relative image paths of the board file are taken from the\n"
    "current directory.\n"
    "\n"
    "Only one core runs at a time. Diagnostics go to standard error.\n"
    "\n"
    "Emulated boards (no hardware needed):\n"
    "  KILNAR_EMULATED_USB_BOARDS   emulated USB boards, e.g. \"1-1;1-2\"\n"
    "  KILNAR_EMULATED_UART_BOARDS  emulated serial boards, e.g. \"record=DIR;ok\"\n"
    "  KILNAR_SERIAL_PORTS          watch exactly these serial port paths\n"
    "%3";

// How long the end of the core waits for the burns to stop.
constexpr int kEndWaitMs = 5000;

// The end while a burn thread still waits in a database statement: the
// counts still owed are written as at every end, and then the process ends
// by the signal that ended the event loop, or with code 0, without tearing
// down what that thread uses. Every value the core hands out was written
// when it was taken; nothing else waits to be written.
[[noreturn]] void end_without_teardown() {
  get_module_manager()->writeOwedCountsAtEnd();
  EndSignals::endByReceived();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
}  // namespace

int main(int argc, char *argv[]) {
  // Output piped into a program that ended (`... | tee run.log` and Ctrl-C)
  // never ends the core.
  EndSignals::keepBrokenPipesFromEnding();
  // Exactly "-h" or "--help" prints the usage; any other argument selects
  // the front-end mode.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    const LaunchUsage usage = launch_usage();
    std::fputs(qUtf8Printable(QString::fromLatin1(kUsage).arg(QLatin1String(usage.program),
                                                              QLatin1String(usage.frontend_port),
                                                              QLatin1String(usage.more))),
               stdout);
    return 0;
  }
  // Diagnostics (standard error) carry a time stamp; standard output keeps
  // the console link and the error reports.
  install_core_log_output();
  platform::prepare_headless_platform();
  QApplication app(argc, argv);

  CoreLaunch launch;
  launch.instance_key = QString::fromLatin1(platform::kCoreInstanceKey);
  launch.frontend_port = SocketInteraction::kPort;
  configure_launch(launch);
  SocketInteraction::set_listen_port(launch.frontend_port);

  platform::SingleInstance instance{launch.instance_key};
  if (!instance.claim()) {
    qCWarning(lcCore, "Warning: Find another %s is running, please close it for retry!!!",
              qUtf8Printable(QCoreApplication::applicationName()));
    return 0;
  }

  const QString work_dir = choose_work_directory(QDir::currentPath());
  if (!work_dir.isEmpty()) set_config_path(work_dir);

  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  if (GMI == nullptr) {
    qCWarning(lcCore, "Core Create GMI failed!!!!!!");
    return -1;
  }
  GMI->core_init();

  std::unique_ptr<KilnarFactory> factory = std::move(launch.factory);
  if (!factory) factory = std::make_unique<DefaultKilnarFactory>();

  // From here on Ctrl-C, SIGTERM and SIGHUP end the event loop, so that the
  // burns are stopped and the counts written before the process ends by
  // them.
  EndSignals end_signals;
  {
    kilnar controller(argc, argv, *factory);
    // A front-end mode nobody can reach would run forever doing nothing.
    if (controller.link_failed()) {
      std::fprintf(stderr, "kilnar_core: the front-end port cannot be listened on; ending\n");
      return 1;
    }
    if (launch.link_ready) launch.link_ready(controller);
    // No argument: console mode, burning begins at once. Any argument: the
    // front-end's start command begins it.
    if (argc <= 1) controller.start();
    app.exec();
    // The end stops the boards as an operator's stop does. A burn outside
    // database work is waited for without a limit: it ends at its next look
    // at the stop flag, which its waits make between board transfers; a
    // transfer in progress is not cut short, so a USB board that stops
    // answering while attached holds it until that transfer's time-out (up
    // to 200 s, or a chunk's erase estimate when that is longer). A burn
    // inside database work, where a statement may wait for another
    // station's lock as long as the database lets it, is waited for at most
    // 5 s, and not at all when a stop or a removal already cut it loose:
    // the process ends without it (its connection's end rolls back what it
    // had not committed), after the owed counts.
    if (!controller.end_burns(kEndWaitMs)) end_without_teardown();
  }
  // Every burn thread is joined: the counts still owed are written, waiting
  // at most the counter wait, and then a signal that ended the event loop
  // (or came meanwhile) ends the process.
  get_module_manager()->writeOwedCountsAtEnd();
  EndSignals::endByReceived();
  return 0;
}
