// The emulated serial-port source: how it reports boards and named ports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "EmulatedSerialSource.h"
#include "EventPump.h"
#include "UartBoard.h"
#include "UartBoardSpec.h"

using platform::EmulatedSerialSource;

TEST(SerialSources, EmulatedPortsArriveAndLeave) {
  QTemporaryDir dir;
  QList<emulator::UartBoardSpec> specs;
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
  ASSERT_TRUE(pump_until([&] { return arrived.size() == 1; }));
  EXPECT_EQ(arrived.at(0).at(0).toString(), late->port_path());
  EXPECT_TRUE(late->plugged());

  // A named path counts while it exists.
  QFile(named).open(QIODevice::WriteOnly);
  ASSERT_TRUE(pump_until([&] { return arrived.size() == 2; }));
  EXPECT_EQ(arrived.at(1).at(0).toString(), named);
  EXPECT_EQ(source.present_ports(), QStringList({first->port_path(), late->port_path(), named}));

  first->unplug();
  ASSERT_TRUE(pump_until([&] { return removed.size() == 1; }));
  EXPECT_EQ(removed.at(0).at(0).toString(), first->port_path());

  // Stopped, it reports nothing; a new start takes what is there as present.
  source.stop();
  QFile::remove(named);
  ASSERT_TRUE(first->plug());
  QElapsedTimer wait;
  wait.start();
  pump_until([] { return false; }, 4 * EmulatedSerialSource::kPollMs);
  EXPECT_EQ(arrived.size(), 2);
  EXPECT_EQ(removed.size(), 1);
  ASSERT_TRUE(source.start());
  EXPECT_EQ(source.present_ports(), QStringList({first->port_path(), late->port_path()}));
  pump_until([] { return false; }, 4 * EmulatedSerialSource::kPollMs);
  EXPECT_EQ(arrived.size(), 2);
}
