// The serial board listener with emulated UART boards on pseudo-terminals:
// the probe, slots kept by port name, arrivals, removals and the bounds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "EmulatedSerialSource.h"
#include "EventPump.h"
#include "IEventManager.h"
#include "IProtocol.h"
#include "LogCapture.h"
#include "SerialDevListener.h"
#include "SerialProtocol.h"
#include "UartBoard.h"
#include "UartBoardSpec.h"

namespace {

struct Event {
  DeviceEvent event;
  int id;
  int slot;
  int value;
  QString port;
};

// Records what the listener reports; the protocol must be alive then.
class Recorder : public IEventManager {
 public:
  int notify(IProtocol *protocol, DeviceEvent event, int, const QString &) override {
    events.append({event, protocol->id, protocol->slot, -1, QString()});
    return 0;
  }
  int notify(IProtocol *protocol, DeviceEvent event, int, int value) override {
    auto *serial = dynamic_cast<SerialProtocol *>(protocol);
    events.append({event, protocol->id, protocol->slot, value, serial ? serial->port_name() : QString()});
    return 0;
  }
  QList<Event> events;
};

class SerialListenerTest : public ::testing::Test {
 protected:
  // A listener on emulated boards (one board list entry each).
  void make(const QString &boards) {
    QList<emulator::UartBoardSpec> specs;
    QString error;
    ASSERT_TRUE(emulator::parse_uart_boards(boards, &specs, nullptr, &error)) << qPrintable(error);
    auto owned = std::make_unique<platform::EmulatedSerialSource>(specs, records.path(), QStringList());
    source = owned.get();
    listener = std::make_unique<SerialDevListener>(std::move(owned));
    listener->set_event_manager(&recorder);
  }
  emulator::UartBoard *board(int i) const { return source->boards().at(i); }
  int identifies(int i) const { return board(i)->journal().count(QStringLiteral("identify")); }
  QList<Event> events(DeviceEvent kind) const {
    QList<Event> out;
    for (const Event &e : recorder.events)
      if (e.event == kind) out.append(e);
    return out;
  }

  QTemporaryDir records;
  Recorder recorder;
  platform::EmulatedSerialSource *source = nullptr;
  std::unique_ptr<SerialDevListener> listener;
};

}  // namespace

TEST_F(SerialListenerTest, BoardsPresentAtStartGetSlotsInOrder) {
  make(QStringLiteral("2"));
  ASSERT_EQ(listener->start_thread(), 1);
  const QList<Event> added = events(EVENT_DEVICE_ADD);
  ASSERT_EQ(added.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(added[i].slot, i);
    EXPECT_EQ(added[i].id, i);
    EXPECT_EQ(added[i].value, 0);
    EXPECT_EQ(added[i].port, board(i)->port_path());
    EXPECT_EQ(listener->slot_port_name(i), board(i)->port_path());
    ASSERT_NE(listener->slot_protocol(i), nullptr);
    EXPECT_TRUE(listener->slot_protocol(i)->is_valid());
    EXPECT_EQ(identifies(i), 1);
  }
}

TEST_F(SerialListenerTest, UnplugAndReplugKeepsTheSlotWithoutAProbe) {
  make(QStringLiteral("2"));
  ASSERT_EQ(listener->start_thread(), 1);
  board(1)->unplug();
  ASSERT_TRUE(pump_until([&] { return !events(EVENT_DEVICE_DEL).isEmpty(); }));
  const Event removed = events(EVENT_DEVICE_DEL).at(0);
  EXPECT_EQ(removed.slot, 1);
  EXPECT_EQ(removed.value, 1);
  EXPECT_EQ(removed.id, 1);
  EXPECT_EQ(listener->slot_protocol(1), nullptr);

  ASSERT_TRUE(board(1)->plug());
  ASSERT_TRUE(pump_until([&] { return events(EVENT_DEVICE_ADD).size() == 3; }));
  const Event again = events(EVENT_DEVICE_ADD).at(2);
  EXPECT_EQ(again.slot, 1);
  EXPECT_EQ(again.id, 2);
  // Known by name: no identification frame on the new port (the one the
  // journal holds is the probe at the start).
  EXPECT_EQ(identifies(1), 1) << qPrintable(board(1)->journal().join('\n'));
  EXPECT_EQ(listener->slot_count(), 2);
}

TEST_F(SerialListenerTest, PortsThatAreNoBoardGetNoSlot) {
  // Board 0 still runs its second stage at the first probe; board 1 stays
  // silent at its first probe. Neither gets a slot; each is probed again
  // when its port arrives again, and then answers as a boot ROM.
  make(QStringLiteral("boot66@identify;lose@identify"));
  ASSERT_EQ(listener->start_thread(), 1);
  EXPECT_TRUE(recorder.events.isEmpty());
  EXPECT_EQ(listener->slot_count(), 0);
  // The removal of a port without a slot does nothing, and is no probe.
  board(0)->unplug();
  board(1)->unplug();
  pump_for(3 * platform::EmulatedSerialSource::kPollMs);
  EXPECT_TRUE(recorder.events.isEmpty());

  ASSERT_TRUE(board(1)->plug());
  ASSERT_TRUE(pump_until([&] { return events(EVENT_DEVICE_ADD).size() == 1; }));
  ASSERT_TRUE(board(0)->plug());
  ASSERT_TRUE(pump_until([&] { return events(EVENT_DEVICE_ADD).size() == 2; }));
  // Board 1 took the first identification but its answer was lost.
  EXPECT_EQ(identifies(0), 1);
  EXPECT_EQ(identifies(1), 2);
  // Slots in the order the ports answered.
  EXPECT_EQ(listener->slot_port_name(0), board(1)->port_path());
  EXPECT_EQ(listener->slot_port_name(1), board(0)->port_path());
}

TEST_F(SerialListenerTest, StopAndStart) {
  make(QStringLiteral("2"));
  SerialDevListener bare(std::make_unique<platform::EmulatedSerialSource>(QList<emulator::UartBoardSpec>(),
                                                                         QString(), QStringList()));
  EXPECT_EQ(bare.start_thread(), -1);  // no event manager

  ASSERT_EQ(listener->start_thread(), 1);
  ASSERT_EQ(listener->stop_thread(), 1);
  // Nothing is reported while stopped: board 1 leaves and comes back unseen.
  board(1)->unplug();
  ASSERT_TRUE(board(1)->plug());
  pump_for(3 * platform::EmulatedSerialSource::kPollMs);
  EXPECT_EQ(recorder.events.size(), 2);

  // A new start finds both ports again by name, without a probe. Slot 1's
  // protocol was never reported removed: its removal comes first.
  recorder.events.clear();
  ASSERT_EQ(listener->start_thread(), 1);
  QStringList seen;
  for (const Event &e : recorder.events) seen.append(QStringLiteral("%1:%2:%3").arg(e.event).arg(e.slot).arg(e.id));
  EXPECT_EQ(seen, QStringList({"5:0:0", "4:0:2", "5:1:1", "4:1:3"}));
  EXPECT_EQ(identifies(0), 1);
  EXPECT_EQ(identifies(1), 1);
}

TEST_F(SerialListenerTest, AThirtyThirdBoardIsRefused) {
  make(QStringLiteral("33"));
  LogCapture log;
  ASSERT_EQ(listener->start_thread(), 1);
  EXPECT_EQ(events(EVENT_DEVICE_ADD).size(), 32);
  EXPECT_EQ(listener->slot_count(), 32);
  EXPECT_EQ(listener->slot_port_name(31), board(31)->port_path());
  EXPECT_TRUE(log.contains(board(32)->port_path() + QStringLiteral(" answers as a board, but all 32 slots are taken")));
  // The known ones still come back to their slots.
  board(5)->unplug();
  ASSERT_TRUE(pump_until([&] { return events(EVENT_DEVICE_DEL).size() == 1; }));
  ASSERT_TRUE(board(5)->plug());
  ASSERT_TRUE(pump_until([&] { return events(EVENT_DEVICE_ADD).size() == 33; }));
  EXPECT_EQ(events(EVENT_DEVICE_ADD).last().slot, 5);
}
