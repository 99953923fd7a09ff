// The controller with test listeners and test burn threads, driven over the
// real TCP link (on a free port) as a front-end drives it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpSocket>

#include <functional>
#include <map>

#include "EventPump.h"
#include "IDevice.h"
#include "IDeviceListener.h"
#include "IEventManager.h"
#include "IInteraction.h"
#include "INIArgument.h"
#include "KilnarFactory.h"
#include "LogCapture.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "ScriptedProtocol.h"
#include "SocketInteraction.h"
#include "WorkTree.h"
#include "kilnar.h"

namespace {

// What the test parts did, in order.
class Journal {
 public:
  void add(const QString &entry) {
    QMutexLocker locker(&m_lock);
    m_entries.append(entry);
  }
  QStringList entries() {
    QMutexLocker locker(&m_lock);
    return m_entries;
  }
  void clear() {
    QMutexLocker locker(&m_lock);
    m_entries.clear();
  }

 private:
  QMutex m_lock;
  QStringList m_entries;
};

class TestListener : public IDeviceListener {
 public:
  TestListener(const QString &name, Journal &journal) : m_name(name), m_journal(journal) {}
  ~TestListener() override {
    for (auto &entry : m_table) delete entry.second;
  }
  int start_thread() override {
    m_journal.add(m_name + QStringLiteral(" start"));
    return 1;
  }
  int stop_thread() override {
    m_journal.add(m_name + QStringLiteral(" stop"));
    return 0;
  }
  IEventManager *manager() const { return event_manager; }

  ScriptedProtocol *arrive(int id, int slot) {
    delete m_table[slot];
    auto *protocol = new ScriptedProtocol(ScriptedBoard{}, nullptr);
    protocol->id = id;
    protocol->slot = slot;
    m_table[slot] = protocol;
    event_manager->notify(protocol, EVENT_DEVICE_ADD, 0, 0);
    return protocol;
  }
  void leave(int slot, int id) {
    ScriptedProtocol protocol(ScriptedBoard{}, nullptr);
    ScriptedProtocol *present = m_table[slot];
    if (present == nullptr) {
      // A removal the listener has no protocol for still reaches the
      // controller (as a missed arrival would).
      protocol.id = id;
      protocol.slot = slot;
      present = &protocol;
    }
    event_manager->notify(present, EVENT_DEVICE_DEL, 0, slot);
    if (present != &protocol) delete present;
    m_table[slot] = nullptr;
  }

 private:
  QString m_name;
  Journal &m_journal;
  std::map<int, ScriptedProtocol *> m_table;
};

class TestDevice : public IDevice {
 public:
  TestDevice(IProtocol *protocol, Journal &journal)
      : m_protocol(protocol), m_slot(protocol->slot), m_journal(journal) {}
  ~TestDevice() override { m_journal.add(QStringLiteral("device%1 delete").arg(m_slot)); }
  int get_slot() override { return m_slot; }
  IProtocol *get_protocol() override { return m_protocol; }
  int start_burn() override {
    m_running = true;
    m_journal.add(QStringLiteral("device%1 start").arg(m_slot));
    return 0;
  }
  bool stop() override {
    m_running = false;
    m_journal.add(QStringLiteral("device%1 stop").arg(m_slot));
    return true;
  }
  // Told to stop, the burn ends at once, unless it waits in the database.
  void request_stop() override {
    if (!m_in_database) m_running = false;
  }
  bool is_running() override { return m_running; }
  bool in_database_work() override { return m_running && m_in_database; }
  bool detach() override {
    if (!in_database_work()) return false;
    m_journal.add(QStringLiteral("device%1 detach").arg(m_slot));
    return true;
  }
  IEventManager *manager() const { return event_manager; }
  void finish() { m_running = false; }
  // While set, the burn waits in a database statement.
  void wait_in_database(bool waiting) { m_in_database = waiting; }

 private:
  IProtocol *m_protocol;
  int m_slot;
  Journal &m_journal;
  bool m_running = false;
  bool m_in_database = false;
};

class TestFactory : public KilnarFactory {
 public:
  explicit TestFactory(Journal &journal) : m_journal(journal) {}
  IDeviceListener *create_usb_listener() override { return usb = new TestListener(QStringLiteral("usb"), m_journal); }
  IDeviceListener *create_serial_listener() override {
    return serial = new TestListener(QStringLiteral("serial"), m_journal);
  }
  IDevice *create_device(IProtocol *protocol) override {
    auto *device = new TestDevice(protocol, m_journal);
    devices[protocol->slot] = device;
    return device;
  }

  TestListener *usb = nullptr;
  TestListener *serial = nullptr;
  std::map<int, TestDevice *> devices;  // the last device made per slot

 private:
  Journal &m_journal;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("first_board.cfg"));
    other.minimal(QStringLiteral("R3400"), QStringLiteral("second_board.cfg"));
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_init();
    char name[] = "kilnar_core";
    char arg[] = "frontend";
    char *argv[] = {name, arg, nullptr};
    SocketInteraction::set_listen_port(0);
    controller = new kilnar(2, argv, factory);
    ASSERT_NE(interaction_instance, nullptr);
    auto *link = dynamic_cast<SocketInteraction *>(interaction_instance);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->port(), 0);
    // Connected after the controller: a command reached this counter once
    // the controller handled it.
    QObject::connect(link, &SocketInteraction::signal_receive_msg, &main_thread, [this] { ++handled; });
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), link->port());
    ASSERT_TRUE(pump_until([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  }
  void TearDown() override { delete controller; }

  // Sends one command line and waits until the controller handled it.
  void command(const QByteArray &line) {
    const int before = handled;
    client.write(line);
    client.flush();
    ASSERT_TRUE(pump_until([&] { return handled > before; })) << line.constData();
  }
  // Waits until the front-end received `count` lines; returns all so far.
  QStringList lines(int count) {
    pump_until([&] {
      received += client.readAll();
      return received.count(';') >= count;
    });
    pump_for(30);
    received += client.readAll();
    QStringList all = QString::fromUtf8(received).split(QLatin1Char(';'));
    all.removeLast();
    return all;
  }

  WorkTree tree;
  WorkTree other;
  Journal journal;
  TestFactory factory{journal};
  kilnar *controller = nullptr;
  QObject main_thread;
  int handled = 0;
  QTcpSocket client;
  QByteArray received;
};

TEST_F(Controller, ArrivalsGetRunningBurnThreadsAndEveryEventReachesTheFrontEnd) {
  command("0:0:0:0:;");
  EXPECT_EQ(journal.entries(), QStringList{QStringLiteral("usb start")});
  ASSERT_EQ(factory.usb->manager(), controller);

  ScriptedProtocol *first = factory.usb->arrive(7, 3);
  TestDevice *device = factory.devices.at(3);
  EXPECT_EQ(first->device(), device);
  EXPECT_EQ(device->manager(), controller);
  EXPECT_TRUE(device->is_running());
  device->manager()->notify(first, EVENT_PROGRESS, -1, 50);
  device->manager()->notify(first, EVENT_FLASH_NAME, -1, QStringLiteral("GD:25Q128"));

  // A second arrival on the slot (its removal was missed): the old burn
  // thread is stopped and deleted before the new one starts.
  factory.usb->arrive(8, 3);
  factory.usb->leave(3, 8);
  factory.usb->leave(9, 1);  // nothing burns in slot 9

  EXPECT_EQ(lines(6), (QStringList{"7:3:0:4:0", "7:3:-1:6:50", "7:3:-1:12:GD:25Q128", "8:3:0:4:0",
                                   "8:3:0:5:3", "1:9:0:5:9"}));
  EXPECT_EQ(journal.entries(),
            (QStringList{"usb start", "device3 start", "device3 stop", "device3 delete", "device3 start",
                         "device3 stop", "device3 delete"}));
}

TEST_F(Controller, StopEndsEveryBurnThenReportsStoppedOnce) {
  command("0:0:0:0:;");
  ScriptedProtocol *a = factory.usb->arrive(0, 1);
  factory.usb->arrive(1, 2);
  lines(2);
  received.clear();
  journal.clear();
  command("0:0:0:1:;");
  EXPECT_EQ(lines(1), QStringList{"0:0:0:2:2"});
  QStringList entries = journal.entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries.at(0), QStringLiteral("usb stop"));
  entries.removeFirst();
  entries.sort();
  EXPECT_EQ(entries, (QStringList{"device1 stop", "device2 stop"}));
  // The stopped burn threads stay until their boards leave.
  journal.clear();
  factory.usb->leave(1, a->id);
  EXPECT_EQ(journal.entries(), (QStringList{"device1 stop", "device1 delete"}));
}

// A burn that waits in a database statement holds neither a stop nor the
// end: it is cut loose, leaves its slot to the next board, and is deleted
// once its thread ended.
TEST_F(Controller, ABurnWaitingInTheDatabaseIsCutLooseAndDeletedOnceItEnded) {
  command("0:0:0:0:;");
  factory.usb->arrive(0, 5);
  TestDevice *waiting = factory.devices.at(5);
  waiting->wait_in_database(true);
  lines(1);
  received.clear();
  journal.clear();
  command("0:0:0:1:;");
  EXPECT_EQ(lines(1), QStringList{"0:0:0:2:2"});
  EXPECT_EQ(journal.entries(), (QStringList{"usb stop", "device5 detach"}));

  // The next board in the slot gets a burn of its own; the waiting one is
  // neither stopped nor deleted.
  journal.clear();
  factory.usb->arrive(1, 5);
  EXPECT_EQ(journal.entries(), QStringList{"device5 start"});
  // The end deletes the new burn and leaves the waiting one.
  journal.clear();
  EXPECT_FALSE(controller->end_burns(0));
  EXPECT_EQ(journal.entries(), (QStringList{"usb stop", "device5 stop", "device5 delete"}));

  journal.clear();
  waiting->finish();
  EXPECT_TRUE(pump_until([&] { return journal.entries().size() == 2; }));
  EXPECT_EQ(journal.entries(), (QStringList{"device5 stop", "device5 delete"}));
  EXPECT_TRUE(controller->end_burns(0));
}

TEST_F(Controller, StartAndSetPathAreRefusedWhileABoardBurns) {
  LogCapture log;
  command("0:0:0:0:;");
  factory.usb->arrive(0, 4);
  journal.clear();

  command("0:0:0:0:;");
  command(("0:0:0:11:" + other.path() + ";").toUtf8());
  EXPECT_TRUE(journal.entries().isEmpty());  // the listener was not started again
  EXPECT_TRUE(log.contains(QStringLiteral("start refused")));
  EXPECT_TRUE(log.contains(QStringLiteral("set path refused")));
  EXPECT_EQ(get_config_path(), tree.path());

  command("0:0:0:7:x;");
  EXPECT_TRUE(log.contains(QStringLiteral("handle unkown cmd")));

  // Once the burn ended, both commands work: the other work directory's
  // configuration is loaded and the listener starts again.
  factory.devices.at(4)->finish();
  command(("0:0:0:11:" + other.path() + ";").toUtf8());
  EXPECT_EQ(get_config_path(), other.path());
  EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("second_board.cfg"));
  command("0:0:0:0:;");
  EXPECT_EQ(journal.entries(), QStringList{QStringLiteral("usb start")});
  EXPECT_EQ(lines(1), QStringList{"0:4:0:4:0"});
}

// A folder that cannot serve as the work directory is refused before
// anything is loaded from it (loading would end the process); the former
// work directory and its configuration stay.
TEST_F(Controller, SetPathToAFolderWithoutAConfigurationIsRefused) {
  WorkTree empty;
  WorkTree no_firmware;
  no_firmware.minimal(QStringLiteral("R3400"), QStringLiteral("third_board.cfg"));
  QFile::remove(no_firmware.file(QStringLiteral("firmwares/R3400/config.cfg")));
  WorkTree no_board;
  no_board.minimal(QStringLiteral("R3400"), QStringLiteral("fourth_board.cfg"));
  QFile::remove(no_board.file(QStringLiteral("configs/R3400/fourth_board.cfg")));
  WorkTree bad_platform;
  bad_platform.minimal();
  bad_platform.write(QStringLiteral("configs/platforms.cfg"), "[current]\nplatform=R3400\nboard=x.cfg\n");
  WorkTree no_lists;  // policies but no rules and device lists
  no_lists.minimal(QStringLiteral("R3400"), QStringLiteral("fifth_board.cfg"), "[policy]\npolicy_count=1\n");
  const struct {
    const char *name;
    QString path;
    const char *reason;
  } cases[] = {
      {"no such folder", tree.path() + QStringLiteral("/nowhere"), "no folder"},
      {"an empty folder", empty.path(), "configs/platforms.cfg"},
      {"no firmware configuration", no_firmware.path(), "firmwares/R3400/config.cfg"},
      {"no board file", no_board.path(), "configs/R3400/fourth_board.cfg"},
      {"a platform without its index", bad_platform.path(), "invalid [current] platform"},
      {"policies without the device lists", no_lists.path(), "configs/sn_device.cfg"},
  };
  command("0:0:0:0:;");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    command(("0:0:0:11:" + c.path + ";").toUtf8());
    EXPECT_TRUE(log.contains(QStringLiteral("set path \"%1\" refused").arg(c.path)));
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.reason)));
    EXPECT_EQ(get_config_path(), tree.path());
    EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("first_board.cfg"));
  }
  // A complete folder is still taken.
  command(("0:0:0:11:" + other.path() + ";").toUtf8());
  EXPECT_EQ(get_config_path(), other.path());
  EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("second_board.cfg"));
}

TEST_F(Controller, DestroyingTheControllerStopsAndDeletesEveryBurnThread) {
  command("0:0:0:0:;");
  factory.usb->arrive(0, 6);
  journal.clear();
  delete controller;
  controller = nullptr;
  EXPECT_EQ(journal.entries(), (QStringList{"usb stop", "device6 stop", "device6 delete"}));
  EXPECT_EQ(interaction_instance, nullptr);
}

}  // namespace

namespace {

// A start after the burn way changed runs only the listener of the new way:
// both listeners number their slots from 0, and the controller keys its
// burn threads by slot.
TEST_F(Controller, AStartWithAnotherBurnWayStopsTheFormerListener) {
  command("0:0:0:0:;");
  other.minimal(QStringLiteral("R3400"), QStringLiteral("second_board.cfg"), QByteArray(), "burnway=1\n");
  command(("0:0:0:11:" + other.path() + ";").toUtf8());
  command("0:0:0:0:;");
  EXPECT_EQ(journal.entries(), (QStringList{"usb start", "usb stop", "serial start"}));
  journal.clear();
  command("0:0:0:0:;");  // the same way again: nothing is stopped
  command("0:0:0:1:;");
  EXPECT_EQ(journal.entries(), (QStringList{"serial start", "serial stop"}));
}

}  // namespace
