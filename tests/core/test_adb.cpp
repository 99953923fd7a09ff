// The ADB erase path end to end against a fake ADB tool (fake_adb.sh) that
// records its arguments and plays a board running a system.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <memory>

#include "BurnTestKit.h"
#include "Device.h"
#include "WorkTree.h"

namespace {

const QString kErase = QStringLiteral("shell\tdd\tif=/dev/zero\tof=/dev/mtdblock0\tseek=0\tbs=1024\tcount=100");
const QStringList kEraseCalls = {"devices",
                                 "pull\t/etc/.xstramp\t./log/cstramp",
                                 kErase,
                                 "shell\tsync",
                                 "push\t./log/xstramp\t/etc/.xstramp",
                                 "shell\tsync",
                                 "push\tscripts/reboot.sh\t/tmp",
                                 "shell\tsync",
                                 "shell\tchmod\ta+x\t/tmp/reboot.sh",
                                 "shell\tsetsid\t/tmp/reboot.sh"};
const QStringList kErased = {"P0",  "S:WAIT ADB CONNECT...", "P10",  "S:ADB CONNECTED", "P50",
                             "S:ADB ERASE...", "P100", "S:ADB ERASE OK", "F(0,0)"};

class AdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_gmi = GMI;
    m_saved_link = interaction_instance;
    m_saved_dir = QDir::currentPath();
    GMI = &gmi;
    interaction_instance = &link;
    // The tool is a setting of the platform file; here it is the fake.
    const QString tool = tree.write(
        "bin/adb-tool", ("#!/bin/sh\nexec /bin/sh '" + source_dir() + "/tests/core/fake_adb.sh' \"$@\"\n").toUtf8());
    QFile(tool).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    gmi.platforms.setFile(tree.write("configs/platforms.cfg", ("[adb]\ntool=" + tool + "\n").toUtf8()));
    tree.write("scripts/reboot.sh", "#!/bin/sh\nsync\nreboot\n");
    QDir(tree.path()).mkpath("log");
    set_config_path(tree.path());
    // The stamps and the script are found from the current directory.
    QDir::setCurrent(tree.path());
    qputenv("FAKE_ADB_BOARD", board.path().toLocal8Bit());
  }
  void TearDown() override {
    QDir::setCurrent(m_saved_dir);
    GMI = m_saved_gmi;
    interaction_instance = m_saved_link;
  }

  Device::Timing timing() const {
    Device::Timing t;
    t.adb_pass_pause_ms = 20;
    t.adb_wait_ms = 400;
    t.adb_command_ms = 5000;
    return t;
  }

  std::unique_ptr<Device> start(TestProtocol &board_protocol, EventRecorder &recorder,
                                const Device::Timing &t) {
    auto device = std::make_unique<Device>(&board_protocol);
    device->set_event_manager(&recorder);
    device->set_timing(t);
    device->start_burn();
    return device;
  }
  // One pass of the erase path for the ADB board; returns its reports.
  QStringList erase(const Device::Timing &t) {
    TestProtocol p;
    p.adb = true;
    EventRecorder e;
    auto device = start(p, e, t);
    EXPECT_TRUE(device->wait(30000));
    EXPECT_TRUE(p.ops().isEmpty()) << "an ADB board is not booted";
    return e.events();
  }
  QStringList erase() { return erase(timing()); }

  QStringList calls() const {
    QFile file(board.filePath("calls"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    lines.removeAll(QString());
    return lines;
  }
  void clear_calls() const { QFile::remove(board.filePath("calls")); }
  void board_state(const QString &name, const QByteArray &text) const {
    QFile file(board.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QByteArray read(const QString &path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  WorkTree tree;
  QTemporaryDir board;
  FakeGmi gmi;
  TestInteraction link;

 private:
  ModuleInterface *m_saved_gmi = nullptr;
  IInteraction *m_saved_link = nullptr;
  QString m_saved_dir;
};

}  // namespace

TEST_F(AdbTest, ErasesTheListedBoardAndStartsItsRebootScript) {
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  EXPECT_EQ(erase(), kErased);
  const qint64 after = QDateTime::currentSecsSinceEpoch();

  EXPECT_EQ(calls(), kEraseCalls);
  EXPECT_EQ(read(board.filePath("erased")), "if=/dev/zero of=/dev/mtdblock0 seek=0 bs=1024 count=100\n");
  EXPECT_EQ(read(board.filePath("rebooted")), "yes\n");
  EXPECT_EQ(read(board.filePath("fs/tmp/reboot.sh")), read(tree.file("scripts/reboot.sh")));
  // The stamp is the start time in seconds, kept here and on the board.
  const QByteArray stamp = read(tree.file("log/xstramp"));
  EXPECT_GE(stamp.toLongLong(), before);
  EXPECT_LE(stamp.toLongLong(), after);
  EXPECT_EQ(read(board.filePath("fs/etc/.xstramp")), stamp);
  EXPECT_FALSE(QFileInfo::exists(tree.file("log/adb_device.log")));
  EXPECT_FALSE(QFileInfo::exists(tree.file("log/cstramp")));
  EXPECT_TRUE(gmi.debug_lines().contains("xstramp:" + QString::fromLatin1(stamp)));
}

// A board that still carries the last stamp was not brought into its boot
// ROM by that erase: it is refused once, and erased again after that.
TEST_F(AdbTest, SecondPassOnTheSameBoardNeedsAReset) {
  EXPECT_EQ(erase(), kErased);
  clear_calls();
  EXPECT_EQ(erase(), (QStringList{"P0", "S:WAIT ADB CONNECT...", "P10", "S:ADB CONNECTED", "S:ADB NEED RESET",
                                  "F(-1,-1)"}));
  EXPECT_EQ(calls(), kEraseCalls.mid(0, 2));
  EXPECT_FALSE(QFileInfo::exists(tree.file("log/xstramp")));
  clear_calls();
  EXPECT_EQ(erase(), kErased);
  EXPECT_EQ(calls(), kEraseCalls);
}

// What the device listing says.
TEST_F(AdbTest, ListingCases) {
  struct Case {
    const char *name;
    QByteArray listing;  // empty: the tool lists nothing at all
    QString status;
    QString debug;  // a debug line of the waiting passes
  };
  const QList<Case> cases = {
      {"no board", "List of devices attached\n\n", "ADB TIMEOUT", "not found device, will retry in 500 ms"},
      {"server starting", "List of devices attached\n* daemon started successfully\n", "ADB TIMEOUT",
       "not found device, will retry in 500 ms"},
      {"not a listing", "* daemon not running; starting now at tcp:5037\n", "ADB TIMEOUT",
       "/log/adb_device.log content error!"},
      {"nothing printed", "", "ADB TIMEOUT", "/log/adb_device.log content error!"},
      {"no permission", "List of devices attached\nFAKE0001\tno permissions (user not in plugdev group)\n\n",
       "ADB PREM ERR", QString()},
      {"two boards", "List of devices attached\nFAKE0001\tdevice\nFAKE0002\tdevice\n\n", "MORE DEV ERR", QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clear_calls();
    gmi.debug_lines();
    board_state("devices", c.listing);
    const QStringList events = erase();
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"S:" + c.status, "F(-1,-1)"}));
    EXPECT_FALSE(calls().contains(kErase));
    EXPECT_FALSE(QFileInfo::exists(tree.file("log/adb_device.log")));
    if (!c.debug.isEmpty()) {
      bool found = false;
      for (const QString &line : gmi.debug_lines()) found = found || line.endsWith(c.debug);
      EXPECT_TRUE(found) << c.debug.toStdString();
    }
  }
}

// A listing without a board is asked again: the board listed next is
// erased. The wait is far longer than two listings take on any machine.
TEST_F(AdbTest, ABoardListedLaterIsErased) {
  const QList<QByteArray> waiting = {"List of devices attached\n\n",
                                     "List of devices attached\n* daemon started successfully\n",
                                     "* daemon not running; starting now at tcp:5037\n", ""};
  Device::Timing t = timing();
  t.adb_wait_ms = 25000;
  for (const QByteArray &first : waiting) {
    SCOPED_TRACE(first.toStdString());
    clear_calls();
    QFile::remove(tree.file("log/xstramp"));
    QFile::remove(board.filePath("fs/etc/.xstramp"));
    board_state("devices.once", first);
    EXPECT_EQ(erase(t), kErased);
    EXPECT_EQ(calls(), QStringList{"devices"} + kEraseCalls);
  }
}

// Without a log folder the listing cannot be written: the wait runs out.
TEST_F(AdbTest, NoLogFolder) {
  QDir(tree.file("log")).removeRecursively();
  const QStringList events = erase();
  EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"S:ADB TIMEOUT", "F(-1,-1)"}));
  EXPECT_TRUE(gmi.debug_lines().contains("Not found " + tree.path() + "/log/adb_device.log"));
}

// A failing or hanging command ends the erase as a failure, never with
// "ADB ERASE OK"; a hanging one is ended at its time limit.
TEST_F(AdbTest, FailedAndHangingCommands) {
  struct Case {
    const char *name;
    const char *state;
    const char *word;
    int last_call;  // index in kEraseCalls of the last command run
  };
  const QList<Case> cases = {
      {"erase fails", "fail", "dd", 2},
      {"push fails", "fail", "push", 4},
      {"script not started", "fail", "setsid", 9},
      {"erase hangs", "hang", "dd", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clear_calls();
    QFile::remove(tree.file("log/xstramp"));
    QFile::remove(board.filePath("fs/etc/.xstramp"));
    board_state(c.state, c.word);
    Device::Timing t = timing();
    // The limit leaves the fake tool's commands, which start a shell each,
    // time to end on a busy machine; a command that were not ended at its
    // limit would outlast the erase's wait.
    t.adb_command_ms = 10000;
    const QStringList events = erase(t);
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"S:ADB ERASE ERR", "F(-1,-1)"}));
    EXPECT_FALSE(events.contains("S:ADB ERASE OK"));
    EXPECT_EQ(calls(), kEraseCalls.mid(0, c.last_call + 1));
    QFile::remove(board.filePath(c.state));
  }
}

// The reboot script is checked before anything is written to the board.
TEST_F(AdbTest, MissingRebootScriptFailsBeforeTheErase) {
  QFile::remove(tree.file("scripts/reboot.sh"));
  const QStringList events = erase();
  EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"S:ADB ERASE ERR", "F(-1,-1)"}));
  EXPECT_FALSE(calls().contains(kErase));
}

// A FIFO in place of the erase's own stamp is refused before anything is
// written to the board: reading it would hold the ADB turn, and with it the
// start of every board, for ever.
TEST_F(AdbTest, AStampThatIsNoFileFailsBeforeTheErase) {
  EXPECT_EQ(erase(), kErased);  // the board carries a stamp to compare with now
  clear_calls();
  QFile::remove(tree.file("log/xstramp"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(tree.file("log/xstramp")).constData(), 0600), 0);
  Watchdog guard(60000, "the erase waited on a FIFO");
  const QStringList events = erase();
  EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"S:ADB ERASE ERR", "F(-1,-1)"}));
  EXPECT_FALSE(calls().contains(kErase));
}

// A stop while the board is awaited ends the path at once.
TEST_F(AdbTest, StopWhileWaitingForTheBoard) {
  board_state("devices", "List of devices attached\n\n");
  TestProtocol p;
  p.adb = true;
  EventRecorder e;
  Device::Timing t = timing();
  t.adb_wait_ms = 60000;
  auto device = start(p, e, t);
  ASSERT_TRUE(e.wait_for("S:WAIT ADB CONNECT..."));
  Watchdog guard(30000, "the stop waited for the ADB board");
  EXPECT_TRUE(device->stop());
  EXPECT_EQ(e.events().last(), "F(-1,-1)");
  EXPECT_FALSE(e.events().contains("S:ADB TIMEOUT"));
}

// A running ADB erase holds back the start of every other board's burn.
TEST_F(AdbTest, OtherBoardsWaitForARunningErase) {
  board_state("devices", "List of devices attached\n\n");
  TestProtocol adb_board;
  adb_board.adb = true;
  EventRecorder adb_events;
  TestProtocol boot_board;
  boot_board.slot = 4;
  EventRecorder boot_events;
  std::atomic<bool> erase_over_first{false};
  std::atomic<bool> checked{false};
  boot_board.on_call = [&](const QString &, const StopFlag *) {
    if (checked.exchange(true)) return;
    erase_over_first = adb_events.events().contains("F(-1,-1)");
  };
  auto eraser = start(adb_board, adb_events, timing());
  ASSERT_TRUE(adb_events.wait_for("S:WAIT ADB CONNECT..."));
  auto burner = start(boot_board, boot_events, timing());
  ASSERT_TRUE(eraser->wait(30000));
  ASSERT_TRUE(burner->wait(30000));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(erase_over_first);
  EXPECT_EQ(boot_events.finishes(), QStringList{"F(0,0)"});
}

// A board held back by another board's erase is stopped (removed) without
// waiting for that erase to end.
TEST_F(AdbTest, AStopEndsTheWaitForAnotherBoardsErase) {
  board_state("devices", "List of devices attached\n\n");
  TestProtocol adb_board;
  adb_board.adb = true;
  EventRecorder adb_events;
  TestProtocol boot_board;
  boot_board.slot = 4;
  EventRecorder boot_events;
  Device::Timing t = timing();
  t.adb_wait_ms = 20000;
  auto eraser = start(adb_board, adb_events, t);
  ASSERT_TRUE(adb_events.wait_for("S:WAIT ADB CONNECT..."));
  auto burner = start(boot_board, boot_events, t);
  QThread::msleep(100);  // the burn waits for its turn

  {
    Watchdog guard(60000, "the stop waited for the other board's erase");
    EXPECT_TRUE(burner->stop());
  }
  // The erase still runs; the stopped board never reached its boot ROM.
  EXPECT_TRUE(eraser->isRunning());
  EXPECT_TRUE(boot_board.ops().isEmpty());
  EXPECT_EQ(boot_events.events(), QStringList{"F(-1,-1)"});
  EXPECT_TRUE(eraser->stop());
}
