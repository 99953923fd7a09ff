#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "CoreLaunch.h"
#include "ModuleManager.h"
#include "ScriptedFactory.h"
#include "SocketInteraction.h"
#include "kilnar.h"

// The test build of the core. Its single-instance key and front-end port
// are private unless the environment names them, so a test suite can run
// beside a station's core and beside another suite:
//   KILNAR_TEST_INSTANCE_KEY  the single-instance key (default: one of this
//                             process alone)
//   KILNAR_TEST_PORT          the front-end port; 0 or unset takes any free
//                             port
//   KILNAR_TEST_BOARDS        scripted boards in place of the real ones
//   KILNAR_TEST_COUNTER_WAIT_MS  how long a burn count, and the end of the
//                             core, wait for the station lock (default
//                             15000)
//   KILNAR_TEST_END_COUNTER_WAIT_MS  how long the end of the core waits for
//                             it (default: the counter wait)
// Once the front-end link listens, "test link port=<port>" is printed on
// standard output so the test knows where to connect.
namespace {

constexpr const char *kKeyVariable = "KILNAR_TEST_INSTANCE_KEY";
constexpr const char *kPortVariable = "KILNAR_TEST_PORT";
constexpr const char *kCounterWaitVariable = "KILNAR_TEST_COUNTER_WAIT_MS";
constexpr const char *kEndCounterWaitVariable = "KILNAR_TEST_END_COUNTER_WAIT_MS";

// The milliseconds the variable gives, -1 when it is not set; a value that
// is no such number ends the process.
int wait_ms(const char *variable) {
  if (!qEnvironmentVariableIsSet(variable)) return -1;
  bool ok = false;
  const int ms = qEnvironmentVariable(variable).toInt(&ok);
  if (!ok || ms < 0) {
    std::fprintf(stderr, "%s: not a number of milliseconds: %s\n", variable,
                 qUtf8Printable(qEnvironmentVariable(variable)));
    std::exit(2);
  }
  return ms;
}

}  // namespace

void configure_launch(CoreLaunch &launch) {
  launch.instance_key = qEnvironmentVariableIsSet(kKeyVariable)
                            ? qEnvironmentVariable(kKeyVariable)
                            : QStringLiteral("kilnar_core_test_%1").arg(QCoreApplication::applicationPid());
  launch.frontend_port = 0;
  if (qEnvironmentVariableIsSet(kPortVariable)) {
    bool ok = false;
    const uint port = qEnvironmentVariable(kPortVariable).toUInt(&ok);
    if (!ok || port > 65535) {
      std::fprintf(stderr, "%s: not a port number: %s\n", kPortVariable, qUtf8Printable(qEnvironmentVariable(kPortVariable)));
      std::exit(2);
    }
    launch.frontend_port = static_cast<quint16>(port);
  }
  if (const int ms = wait_ms(kCounterWaitVariable); ms >= 0) get_module_manager()->setCounterWaitMs(ms);
  if (const int ms = wait_ms(kEndCounterWaitVariable); ms >= 0) get_module_manager()->setEndCounterWaitMs(ms);
  launch.factory = ScriptedFactory::from_environment();
  launch.link_ready = [](kilnar &controller) {
    auto *link = dynamic_cast<SocketInteraction *>(controller.interaction());
    if (link == nullptr || link->port() == 0) return;
    std::printf("test link port=%u\n", static_cast<unsigned>(link->port()));
    std::fflush(stdout);
  };
}

LaunchUsage launch_usage() {
  return {"kilnar_core_test", "127.0.0.1 at the test port (below)",
          "\n"
          "Test build: the same core with a front-end port, a single-instance key\n"
          "and boards of its own, so that a test never meets a station's core nor\n"
          "another test:\n"
          "  KILNAR_TEST_PORT          the front-end port; 0 or unset takes any free\n"
          "                            port. \"test link port=<port>\" is printed on\n"
          "                            standard output once the link listens.\n"
          "  KILNAR_TEST_INSTANCE_KEY  the single-instance key (default: one of this\n"
          "                            process alone, so any number may run)\n"
          "  KILNAR_TEST_BOARDS        scripted boards in place of the real ones:\n"
          "                            entries slot[:steps] separated by \",\"; steps\n"
          "                            i (input value), s (scanned value), f (flash\n"
          "                            name), w (wait for a stop), x (leave after\n"
          "                            the burn), for example \"3:is,5:wx\"\n"
          "  KILNAR_TEST_COUNTER_WAIT_MS  how long a burn count, and the end of the\n"
          "                            core, wait for the station lock (default\n"
          "                            15000)\n"
          "  KILNAR_TEST_END_COUNTER_WAIT_MS  how long the end of the core waits\n"
          "                            for it (default: the counter wait)\n"};
}
