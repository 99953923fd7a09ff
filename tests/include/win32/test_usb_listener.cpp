// The USB board listener: id matching, port-bound slots, arrivals and
// removals reported to the controller, with emulated boards behind the paths.
#include <gtest/gtest.h>

#include <QList>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

#include "EmulatedHotplugSource.h"
#include "EmulatedUsbBoard.h"
#include "IEventManager.h"
#include "IProtocol.h"
#include "LogCapture.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "UsbDevicePath.h"
#include "WorkTree.h"
#include "libusbDevListener.h"

namespace {

// One entry per notify call, with id, slot and value read off the protocol at that moment;
// `protocol` is kept so a test can tell which protocol a later removal refers to.
struct Note {
  DeviceEvent event;
  int id, slot, value;
  IProtocol *protocol;
  int open;  // handles open when the note came: the protocol still existed
};

class Recorder : public IEventManager {
 public:
  // Holds a reference to the fixture's pointer, not its value: the fixture builds the recorder
  // while `source` is still null, and SetUp or a test assigns or replaces it afterwards, so each
  // note reads the source current at notify time.
  explicit Recorder(EmulatedHotplugSource *&source) : m_source(source) {}
  // Reports with a string payload are folded into the int overload with value 0, so every note has
  // the same shape.
  int notify(IProtocol *p, DeviceEvent event, int, const QString &) override { return notify(p, event, 0, 0); }
  int notify(IProtocol *p, DeviceEvent event, int, int value) override {
    // open_handles is read from the source's backend at the moment of the call, so `source` must
    // be set before the listener reports anything.
    notes.append({event, p->id, p->slot, value, p, m_source->backend().open_handles()});
    return 0;
  }
  QList<Note> notes;

 private:
  EmulatedHotplugSource *&m_source;
};

// Interface path for vendor 0xa108 and `product`; 0x3400 and 0x3401 are the two USB ids the
// configuration in SetUp lists, so other products are not taken as USB boards.
QString path(const QString &port, quint32 product = 0x3400) {
  return platform::make_usb_interface_path(0xa108, product, port);
}

class UsbListener : public ::testing::Test {
 protected:
  void SetUp() override {
    // usb count=2 lists a108,3400 and a108,3401, and [adb] lists 1234,5678;
    // AcceptsOnlyConfiguredIdsAsNumbers relies on exactly these.
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("board.cfg"), QByteArray(),
                 "[debug]\nvalue=0\n[usb]\ncount=2\nid0=\"a108,3400\"\nid1=\"a108,3401\"\n"
                 "[adb]\nid=\"1234,5678\"\nerase_uboot=1\n");
    tree.activate();
    // The core is made only after the tree is activated, the same order load_sample_board keeps.
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_init();
    // No setups, no record folder and no id function: boards exist only through plug(), which
    // attaches them to this source's backend.
    source = new EmulatedHotplugSource({}, QString(), nullptr);
    listener = new libusbDevListener(nullptr, source);
    listener->set_event_manager(&recorder);
    // 1 is a successful start; StartNeedsAnEventManager shows -1 when no manager is set.
    ASSERT_EQ(listener->start_thread(), 1);
    // Capture runs from here until TearDown; stdout_so_far reads it in between.
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // Joins the last part of the capture to what stdout_so_far already gathered.
    out += testing::internal::GetCapturedStdout();
    // Failure messages went to the captured output too.
    if (HasFailure()) std::printf("%s", out.c_str());
    delete listener;
  }
  // A board present under `p` (so opening the path works).
  void plug(const QString &p) {
    EmulatedUsbBoardSetup setup;
    setup.port = QStringLiteral("x");
    // The board is reached through the path `p`; its number is its index in `boards`, and the
    // empty folder argument means it keeps no records.
    boards.append(std::make_shared<EmulatedUsbBoard>(setup, boards.size(), p, QString()));
    source->backend().attach(boards.last());
  }
  QString stdout_so_far() {
    out += testing::internal::GetCapturedStdout();
    // GetCapturedStdout ends the capture, so it is restarted at once; `out` keeps everything, so a
    // second call still returns what the first one saw, as
    // ABoardThatCannotBeOpenedKeepsItsPortsSlot relies on.
    testing::internal::CaptureStdout();
    return QString::fromStdString(out);
  }

  WorkTree tree;
  libusbDevListener *listener = nullptr;
  EmulatedHotplugSource *source = nullptr;
  Recorder recorder{source};
  QList<std::shared_ptr<EmulatedUsbBoard>> boards;
  std::string out;
};

TEST_F(UsbListener, StartNeedsAnEventManager) {
  // A second listener on its own empty source, never given an event manager.
  libusbDevListener other(nullptr, new EmulatedHotplugSource({}, QString(), nullptr));
  EXPECT_EQ(other.start_thread(), -1);
}

TEST_F(UsbListener, AcceptsOnlyConfiguredIdsAsNumbers) {
  LogCapture log;
  // Upper-case vendor and product digits: the ids are compared as numbers, so this path still
  // matches a108,3400.
  const QString upper = QStringLiteral("\\\\?\\USB#VID_A108&PID_3400#1-1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  const QString adb = platform::make_usb_interface_path(0x1234, 0x5678, QStringLiteral("1-3"));
  // Contains the digits "3401" and "a108", but its ids are other numbers.
  const QString lookalike = platform::make_usb_interface_path(0xa1080, 0x34010, QStringLiteral("1-4"));
  for (const QString &p : {upper, adb, lookalike}) plug(p);
  listener->UpdateDevice(upper, true);
  listener->UpdateDevice(adb, true);
  listener->UpdateDevice(lookalike, true);
  // Only the upper-case path and the adb board are reported; the lookalike leaves just the log
  // lines checked below.
  ASSERT_EQ(recorder.notes.size(), 2);
  EXPECT_EQ(recorder.notes[0].event, EVENT_DEVICE_ADD);
  EXPECT_FALSE(recorder.notes[0].protocol->is_adb_device());
  EXPECT_TRUE(recorder.notes[1].protocol->is_adb_device());
  EXPECT_TRUE(log.contains(QStringLiteral("can't find any USBMirvex device!")));
  EXPECT_TRUE(log.contains(QStringLiteral("dbcc_name:\"%1\"").arg(lookalike)));
}

TEST_F(UsbListener, SlotsFollowPortsAndIdsCountArrivals) {
  for (const QString &p : {path("1-1"), path("1-2"), path("1-1", 0x3401)}) plug(p);
  listener->UpdateDevice(path("1-1"), true);
  listener->UpdateDevice(path("1-2"), true);
  listener->UpdateDevice(path("1-1"), false);
  // The same port with another product id keeps its slot, with a new id.
  listener->UpdateDevice(path("1-1", 0x3401), true);
  const QList<Note> &n = recorder.notes;
  ASSERT_EQ(n.size(), 4);
  EXPECT_EQ(n[0].event, EVENT_DEVICE_ADD);
  // usb_next_id counts the protocols made: three arrivals made three, so the first two have ids
  // next-3 and next-2 and the re-arrival next-1; the removal takes no id.
  EXPECT_EQ((QList<int>{n[0].id, n[0].slot, n[1].id, n[1].slot}), (QList<int>{usb_next_id - 3, 0, usb_next_id - 2, 1}));
  // The removal reaches the controller while the protocol still exists.
  EXPECT_EQ(n[2].event, EVENT_DEVICE_DEL);
  EXPECT_EQ(n[2].value, 0);
  // Both boards' handles were still open: slot 0's protocol was not yet closed when its removal
  // was reported.
  EXPECT_EQ(n[2].open, 2);
  EXPECT_EQ(listener->protocol_at(0), n[3].protocol);
  EXPECT_EQ(n[3].slot, 0);
  EXPECT_EQ(n[3].id, usb_next_id - 1);
  EXPECT_EQ(listener->used_slots(), 2);
  // For slot 0's removal the listener prints the path followed by " del(0-".
  EXPECT_TRUE(stdout_so_far().contains(path("1-1") + QStringLiteral(" del(0-")));
}

// Two arrivals on the same path with no removal between them.
TEST_F(UsbListener, AnArrivalOnAnOccupiedSlotReportsTheOldBoardsRemovalFirst) {
  plug(path("2-1"));
  listener->UpdateDevice(path("2-1"), true);
  listener->UpdateDevice(path("2-1"), true);
  const QList<Note> &n = recorder.notes;
  ASSERT_EQ(n.size(), 3);
  EXPECT_EQ(n[1].event, EVENT_DEVICE_DEL);
  EXPECT_EQ(n[1].protocol, n[0].protocol);
  // One handle open at the removal note: the old protocol's, with nothing else plugged.
  EXPECT_EQ(n[1].open, 1);
  EXPECT_EQ(n[2].event, EVENT_DEVICE_ADD);
  EXPECT_EQ(n[2].slot, 0);
}

TEST_F(UsbListener, ABoardThatCannotBeOpenedKeepsItsPortsSlot) {
  listener->UpdateDevice(path("3-1"), true);  // nothing behind the path
  EXPECT_TRUE(recorder.notes.isEmpty());
  // The port is printed as taking slot 0 even though opening then fails.
  EXPECT_TRUE(stdout_so_far().contains(path("3-1") + QStringLiteral(" add(0-")));
  EXPECT_TRUE(stdout_so_far().contains(QStringLiteral(") add failed.")));
  listener->UpdateDevice(path("3-1"), false);  // its removal is ignored
  EXPECT_TRUE(recorder.notes.isEmpty());
  plug(path("3-2"));
  plug(path("3-1"));
  listener->UpdateDevice(path("3-2"), true);
  listener->UpdateDevice(path("3-1"), true);
  // 3-2 arrives first yet gets slot 1, because slot 0 stays bound to port 3-1 from its failed
  // arrival.
  ASSERT_EQ(recorder.notes.size(), 2);
  EXPECT_EQ(recorder.notes[0].slot, 1);
  EXPECT_EQ(recorder.notes[1].slot, 0);
}

TEST_F(UsbListener, RefusesA33rdPortAndPathsItCannotHold) {
  LogCapture log;
  // Ports 4-1 to 4-33, each with a board, arrive in order; the 33rd finds every slot bound to
  // another port.
  for (int i = 0; i < 33; ++i) {
    plug(path(QStringLiteral("4-%1").arg(i + 1)));
    listener->UpdateDevice(path(QStringLiteral("4-%1").arg(i + 1)), true);
  }
  EXPECT_EQ(recorder.notes.size(), 32);
  EXPECT_EQ(listener->used_slots(), 32);
  EXPECT_TRUE(log.contains(QStringLiteral("all 32 slots belong to other ports")));

  // No instance part, or longer than a slot's path field.
  listener->add_device(QByteArray("\\\\?\\usb#vid_a108&pid_3400"));
  // An instance part of 120 nines, beyond what a slot's path field holds; neither raw path adds a
  // note.
  listener->add_device(path(QString(120, QLatin1Char('9'))).toLatin1());
  EXPECT_EQ(recorder.notes.size(), 32);
  EXPECT_TRUE(log.contains(QStringLiteral("without an instance part")));
}

TEST_F(UsbListener, HotplugReportsReachTheListenerOnlyWhileStarted) {
  // The SetUp listener is replaced; TearDown deletes whichever one `listener` points to last.
  delete listener;
  QList<EmulatedUsbBoardSetup> setups;
  QString error;
  // Two boards one after the other at the start; a third comes once the
  // second left.
  ASSERT_TRUE(EmulatedUsbBoardSetup::parse_list(QStringLiteral("5-1,boot;5-2,at=1,boot;5-3,after=1,at=0"), &setups,
                                                &error));
  // Boards without an id= entry appear under a108,3400, which the configuration accepts; the
  // Recorder reaches this new source through its reference.
  source = new EmulatedHotplugSource(setups, QString(), [] { return QPair<quint32, quint32>(0xa108, 0x3400); });
  listener = new libusbDevListener(nullptr, source);
  listener->set_event_manager(&recorder);
  ASSERT_EQ(listener->start_thread(), 1);
  const QList<Note> &n = recorder.notes;
  // Up to 30 s for both boards present at the start to be reported.
  ASSERT_TRUE(QTest::qWaitFor([&n] { return n.size() == 2; }, 30000)) << n.size();
  EXPECT_EQ(n[0].event, EVENT_DEVICE_ADD);
  EXPECT_EQ(n[1].event, EVENT_DEVICE_ADD);
  // The first board leaves after a reboot: its removal is reported.
  ASSERT_EQ(n[0].protocol->send_cmd_reboot(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&n] { return n.size() == 3; }, 30000)) << n.size();
  EXPECT_EQ(n[2].event, EVENT_DEVICE_DEL);
  EXPECT_EQ(n[2].protocol, n[0].protocol);
  EXPECT_FALSE(source->board(0)->attached());
  // Stopped, the listener hears neither the second board leave nor the
  // third one arrive.
  listener->stop_thread();
  ASSERT_EQ(n[1].protocol->send_cmd_reboot(), 0);
  // The source keeps creating boards while the listener is stopped: the third appears and the
  // second detaches, yet no note is added.
  ASSERT_TRUE(QTest::qWaitFor([this] { return source->board(2) != nullptr; }, 30000));
  EXPECT_FALSE(source->board(1)->attached());
  EXPECT_EQ(n.size(), 3);
}

}  // namespace
