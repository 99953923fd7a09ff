// Serial-port sources: which one the process takes, and how the emulated
// one reports boards and named ports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ChildProcess.h"
#include "EmulatedSerialSource.h"
#include "UartBoard.h"
#include "UartBoardSpec.h"
#include "UdevSerialSource.h"

using platform::EmulatedSerialSource;

namespace {

// Runs the Qt event loop in 10 ms slices until done returns true, and returns false once more than
// ms milliseconds (5000 by default) have passed. With a check that never comes true it simply
// waits out the full time, as the later waits do.
bool pump_until(const std::function<bool()> &done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace

TEST(SerialSources, TheEnvironmentChoosesTheSource) {
  EXPECT_IN_CHILD([] {
    // Both variables are cleared first, so that with neither set the udev source is the one
    // created.
    qunsetenv(platform::kEmulatedUartBoardsVariable);
    qunsetenv(platform::kSerialPortsVariable);
    auto system = platform::create_serial_port_source();
    if (dynamic_cast<platform::UdevSerialSource *>(system.get()) == nullptr) return false;
    qputenv(platform::kEmulatedUartBoardsVariable, "2");
    auto boards = platform::create_serial_port_source();
    auto *emulated = dynamic_cast<EmulatedSerialSource *>(boards.get());
    if (emulated == nullptr || emulated->boards().size() != 2) return false;
    qunsetenv(platform::kEmulatedUartBoardsVariable);
    // /dev/null exists and /nowhere does not, so the named source reports only the first.
    qputenv(platform::kSerialPortsVariable, "/dev/null,/nowhere");
    auto named = platform::create_serial_port_source();
    return dynamic_cast<EmulatedSerialSource *>(named.get()) != nullptr &&
           named->present_ports() == QStringList({QStringLiteral("/dev/null")});
  }());
  // An unknown fault in the board list ends the process with status 2 and a message that names the
  // variable.
  EXPECT_EXITS_WITH(
      {
        qputenv(platform::kEmulatedUartBoardsVariable, "ok;melt@init");
        platform::create_serial_port_source();
      },
      2, "KILNAR_EMULATED_UART_BOARDS: unknown fault \"melt\"");
}

TEST(SerialSources, EmulatedPortsArriveAndLeave) {
  QTemporaryDir dir;
  QList<emulator::UartBoardSpec> specs;
  // Two boards: the first plugs in at start, and the second, with arrive=200, plugs in 200 ms
  // later.
  ASSERT_TRUE(emulator::parse_uart_boards(QStringLiteral("ok;arrive=200"), &specs, nullptr, nullptr));
  const QString named = dir.filePath(QStringLiteral("outside"));
  EmulatedSerialSource source(specs, dir.filePath(QStringLiteral("records")), {named});
  QSignalSpy arrived(&source, &platform::SerialPortSource::port_arrived);
  QSignalSpy removed(&source, &platform::SerialPortSource::port_removed);

  // Nothing is plugged before the first start; then the board without an
  // arrival time is present, the other one arrives.
  EXPECT_TRUE(source.present_ports().isEmpty());
  ASSERT_TRUE(source.start());
  emulator::UartBoard *first = source.boards().at(0), *late = source.boards().at(1);
  EXPECT_EQ(source.present_ports(), QStringList({first->port_path()}));
  EXPECT_FALSE(late->plugged());
  // The late board's plugging is reported through port_arrived with its port path.
  ASSERT_TRUE(pump_until([&] { return arrived.size() == 1; }));
  EXPECT_EQ(arrived.at(0).at(0).toString(), late->port_path());
  EXPECT_TRUE(late->plugged());

  // A named path counts while it exists.
  QFile(named).open(QIODevice::WriteOnly);
  // The named file shows up only through the source's polling, so the test pumps events until the
  // signal comes.
  ASSERT_TRUE(pump_until([&] { return arrived.size() == 2; }));
  EXPECT_EQ(arrived.at(1).at(0).toString(), named);
  EXPECT_EQ(source.present_ports(), QStringList({first->port_path(), late->port_path(), named}));

  first->unplug();
  ASSERT_TRUE(pump_until([&] { return removed.size() == 1; }));
  EXPECT_EQ(removed.at(0).at(0).toString(), first->port_path());

  // Stopped, it reports nothing; a new start takes what is there as present.
  source.stop();
  // While stopped, removing the named file and replugging the first board must raise no signal.
  // Four poll periods give any stray signal time to arrive.
  QFile::remove(named);
  ASSERT_TRUE(first->plug());
  QElapsedTimer wait;
  wait.start();
  pump_until([] { return false; }, 4 * EmulatedSerialSource::kPollMs);
  EXPECT_EQ(arrived.size(), 2);
  EXPECT_EQ(removed.size(), 1);
  // A new start counts the boards already plugged as present without sending port_arrived for
  // them, so the count stays at 2.
  ASSERT_TRUE(source.start());
  EXPECT_EQ(source.present_ports(), QStringList({first->port_path(), late->port_path()}));
  pump_until([] { return false; }, 4 * EmulatedSerialSource::kPollMs);
  EXPECT_EQ(arrived.size(), 2);
}
