// Burn settings, counters, USB ids and the questions routed to the medium in
// use.
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "ManagerFixture.h"
#include "StationLock.h"

namespace {

// True once `condition` holds; false when it did not within 20 s.
bool eventually(const std::function<bool()> &condition) {
  for (int waited = 0; waited < 20000; waited += 10) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct SettingCase {
  const char *name;
  QByteArray board;      // board file text
  QByteArray platforms;  // extra text of platforms.cfg
  std::function<qint64()> get;
  qint64 expected;
};

class Settings : public ManagerFixture, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Settings, ReadWithDefaults) {
  const SettingCase &c = GetParam();
  load(c.board, c.platforms);
  EXPECT_EQ(c.get(), c.expected);
}

#define GET(call) [] { return qint64(GMI->call); }

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingCase{"init_timeout_0", "[debug]\nstage2_init_timeout=0\n", "", GET(core_get_stage2_init_timeout()), 1},
        SettingCase{"init_timeout_5", "[debug]\nstage2_init_timeout=5\n", "", GET(core_get_stage2_init_timeout()), 5},
        SettingCase{"init_timeout_absent", "", "", GET(core_get_stage2_init_timeout()), 1},
        SettingCase{"cpu_info_minus_3", "[debug]\ncpu_info_length=-3\n", "", GET(core_get_cpu_info_length()), 8},
        SettingCase{"cpu_info_0", "[debug]\ncpu_info_length=0\n", "", GET(core_get_cpu_info_length()), 0},
        SettingCase{"cpu_info_absent", "", "", GET(core_get_cpu_info_length()), 8},
        SettingCase{"transfer_size_0", "[debug]\ntransfer_size=0\n", "", GET(core_get_transfer_size()), 1048576},
        SettingCase{"transfer_size_negative", "[debug]\ntransfer_size=-2\n", "", GET(core_get_transfer_size()), 1048576},
        SettingCase{"transfer_size_4096", "[debug]\ntransfer_size=4096\n", "", GET(core_get_transfer_size()), 4096},
        SettingCase{"str_to_hex_absent", "", "", GET(core_get_str_to_hex()), -1},
        SettingCase{"str_to_hex_1", "[debug]\nstr_to_hex=1\n", "", GET(core_get_str_to_hex()), 1},
        SettingCase{"send_length_absent", "", "", GET(core_get_boot_stage_send_length()), 1},
        SettingCase{"send_length_0", "[debug]\nboot_stage_send_length=0\n", "", GET(core_get_boot_stage_send_length()), 0},
        SettingCase{"log_false", "[debug]\nlog=FALSE\n", "", GET(core_get_log()), 0},
        SettingCase{"read_back_empty", "[debug]\nread_back_chk=\n", "", GET(core_get_read_back_chk()), 0},
        SettingCase{"data_chk_absent", "", "", GET(core_get_transfer_data_chk()), 1},
        SettingCase{"force_reset_absent", "", "", GET(core_get_force_reset()), 1},
        SettingCase{"force_reset_0", "[info]\nforce_reset=0\n", "", GET(core_get_force_reset()), 0},
        SettingCase{"force_reset_false", "[info]\nforce_reset=false\n", "", GET(core_get_force_reset()), 0},
        SettingCase{"force_reset_no", "[info]\nforce_reset=no\n", "", GET(core_get_force_reset()), 1},
        SettingCase{"power_off_0", "[info]\npower_off=0\n", "", GET(core_get_power_off()), 0},
        SettingCase{"sync_time_1", "[info]\nsync_time=1\n", "", GET(core_get_sync_time()), 1},
        SettingCase{"burnkey_absent", "", "", GET(core_get_security_burnkey()), 0},
        SettingCase{"burnkey_1", "[efuse]\nsecurity_burnkey=1\n", "", GET(core_get_security_burnkey()), 1},
        SettingCase{"burnkey_hex", "[efuse]\nsecurity_burnkey=0x1\n", "", GET(core_get_security_burnkey()), 0},
        SettingCase{"enable_2", "[efuse]\nsecurity_enable=2\n", "", GET(core_get_security_enable()), 1},
        SettingCase{"enable_minus_1", "[efuse]\nsecurity_enable=-1\n", "", GET(core_get_security_enable()), 0},
        SettingCase{"status_0x1000", "[efuse]\nefuse_status_address=0x1000\n", "",
                    GET(core_get_efuse_status_address()), 4096},
        SettingCase{"status_1000", "[efuse]\nefuse_status_address=1000\n", "", GET(core_get_efuse_status_address()), 4096},
        SettingCase{"status_0xZZ", "[efuse]\nefuse_status_address=0xZZ\n", "", GET(core_get_efuse_status_address()), 0},
        SettingCase{"status_absent", "", "", GET(core_get_efuse_status_address()), 0},
        SettingCase{"burnway_1", "", "burnway=1\n", GET(core_get_burnway()), 1},
        SettingCase{"burnway_absent", "", "", GET(core_get_burnway()), -1},
        SettingCase{"erase_uboot_absent", "", "", GET(core_get_erase_uboot()), 1},
        SettingCase{"erase_uboot_0", "", "[adb]\nerase_uboot=0\n", GET(core_get_erase_uboot()), 0}),
    [](const ::testing::TestParamInfo<SettingCase> &info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, SettingsAreReadAfreshAtEveryCall) {
  load("[debug]\ntransfer_size=4096\n");
  EXPECT_EQ(GMI->core_get_transfer_size(), 4096);
  tree.write(QStringLiteral("configs/R3400/b.cfg"), "[debug]\ntransfer_size=65536\n");
  EXPECT_EQ(GMI->core_get_transfer_size(), 65536);
}

struct CounterCase {
  const char *name;
  QByteArray info;  // [info] keys before
  bool complete;
  const char *written;  // the line the file holds afterwards
};

class Counters : public ManagerFixture, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(Counters, AdvanceAndReachTheFileAtOnce) {
  const CounterCase &c = GetParam();
  load("[info]\n" + c.info);
  GMI->core_add_count(c.complete, nullptr);
  // Read the disk directly: no later read of the board file may be needed
  // to get the counter written.
  EXPECT_TRUE(tree.read(QStringLiteral("configs/R3400/b.cfg")).contains(c.written))
      << tree.read(QStringLiteral("configs/R3400/b.cfg")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, Counters,
                         ::testing::Values(CounterCase{"count_absent", "", false, "count=1"},
                                           CounterCase{"count_minus_1", "count=-1\n", false, "count=1"},
                                           CounterCase{"count_41", "count=41\ncomplete=7\n", false, "count=42"},
                                           CounterCase{"complete_41", "count=3\ncomplete=41\n", true, "complete=42"},
                                           CounterCase{"complete_text", "complete=many\n", true, "complete=1"}),
                         [](const ::testing::TestParamInfo<CounterCase> &info) { return std::string(info.param.name); });

// A board file that starts with a UTF-8 byte-order mark, with either line
// end: a counter commit changes the counter's line and nothing else.
TEST_F(ManagerFixture, ACounterAfterAByteOrderMarkChangesOnlyItsLine) {
  for (const QByteArray &eol : {QByteArray("\n"), QByteArray("\r\n")}) {
    SCOPED_TRACE(eol.size());
    const QByteArray board = QByteArray("\xef\xbb\xbf[info]\ncount=4\ncomplete=2\nsync_time=1\n\n[debug]\nlog=1\n")
                                 .replace("\n", eol);
    load(board);
    GMI->core_add_count(false, nullptr);
    GMI->core_add_count(true, nullptr);
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")),
              QByteArray(board).replace("count=4", "count=5").replace("complete=2", "complete=3"));
  }
}

TEST_F(ManagerFixture, CounterThatCannotBeWrittenIsReported) {
  load("[info]\ncount=5\n");
  // The board file turns into a folder: the write cannot reach the disk.
  QFile::remove(tree.file(QStringLiteral("configs/R3400/b.cfg")));
  QDir().mkpath(tree.file(QStringLiteral("configs/R3400/b.cfg")));
  LogCapture log;
  GMI->core_add_count(false, nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("Could not write the counter [info] count"))) << log.lines().join('\n').toStdString();
  // The board file back: the owed count is written, so that nothing is left
  // owed for the writer of owed counts after this test.
  QDir(tree.file(QStringLiteral("configs/R3400/b.cfg"))).removeRecursively();
  tree.write(QStringLiteral("configs/R3400/b.cfg"), "[info]\ncount=5\n");
  EXPECT_TRUE(eventually([&] { return tree.read(QStringLiteral("configs/R3400/b.cfg")) == "[info]\ncount=6\n"; }));
}

// Another writer holds the board file (another station through a link) or
// the station lock longer than the wait: the counts that could not be
// written are written as soon as the file is free again, without another
// count, and none is lost.
TEST_F(ManagerFixture, CountsThatCouldNotBeWrittenAreWrittenOnceTheFileIsFree) {
  for (const bool hold_station : {false, true}) {
    SCOPED_TRACE(hold_station ? "station lock held" : "board file held");
    load("[info]\ncount=5\ncomplete=3\n");
    const QString board = tree.file(QStringLiteral("configs/R3400/b.cfg"));
    get_module_manager()->setCounterWaitMs(0);
    {
      platform::StationLock station(tree.path());
      const int fd = ::open(QFile::encodeName(board).constData(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(hold_station ? station.lock(0) : ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      LogCapture log;
      GMI->core_add_count(false, nullptr);
      GMI->core_add_count(true, nullptr);
      GMI->core_add_count(false, nullptr);
      ::close(fd);
      EXPECT_TRUE(log.warned(QStringLiteral("Could not write the counters [info] count (+2) and complete (+1)")))
          << log.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(eventually([&] {
      return tree.read(QStringLiteral("configs/R3400/b.cfg")) == QByteArray("[info]\ncount=7\ncomplete=4\n");
    })) << tree.read(QStringLiteral("configs/R3400/b.cfg")).toStdString();
    // The writer of owed counts may still hold the counts' turn: the next
    // count waits for it as a board's count does.
    get_module_manager()->setCounterWaitMs(15000);
    GMI->core_add_count(false, nullptr);
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")), QByteArray("[info]\ncount=8\ncomplete=4\n"));
  }
}

// Counts owed to the board file used before a reload go to that file even
// while another writer holds the board file now in use.
TEST_F(ManagerFixture, CountsOfTheFormerBoardFileAreWrittenWhileTheNewOneIsHeld) {
  load("[info]\ncount=5\n");
  const QString former = tree.file(QStringLiteral("configs/R3400/b.cfg"));
  const QString now = tree.write(QStringLiteral("configs/R3400/c.cfg"), "[info]\ncount=1\n");
  get_module_manager()->setCounterWaitMs(0);
  const int held_former = ::open(QFile::encodeName(former).constData(), O_RDONLY | O_CLOEXEC);
  const int held_now = ::open(QFile::encodeName(now).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_former, 0);
  ASSERT_GE(held_now, 0);
  ASSERT_EQ(::flock(held_former, LOCK_EX | LOCK_NB), 0);
  GMI->core_add_count(false, nullptr);  // owed to b.cfg
  board_config.setFile(now);
  ::close(held_former);
  ASSERT_EQ(::flock(held_now, LOCK_EX | LOCK_NB), 0);
  LogCapture log;
  GMI->core_add_count(false, nullptr);  // owed to c.cfg, which is held
  // Written by this count, or by the writer of owed counts once b.cfg was
  // let go.
  EXPECT_TRUE(eventually([&] { return tree.read(QStringLiteral("configs/R3400/b.cfg")) == "[info]\ncount=6\n"; }))
      << log.lines().join('\n').toStdString();
  ::close(held_now);
  EXPECT_FALSE(log.warned(QStringLiteral("were not written")));
  EXPECT_TRUE(log.warned(QStringLiteral("Could not write the counter [info] count (+1) to %1").arg(now)))
      << log.lines().join('\n').toStdString();
  get_module_manager()->setCounterWaitMs(15000);
  GMI->core_add_count(false, nullptr);
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/c.cfg")), QByteArray("[info]\ncount=3\n"));
}

// A board's count writes its own board file and does not wait for a board
// file used before a reload that another writer holds: the counts owed to
// that file are written by the writer of owed counts once it is free.
TEST_F(ManagerFixture, ABoardsCountDoesNotWaitForTheFormerBoardFile) {
  load("[info]\ncount=5\n");
  const QString former = tree.file(QStringLiteral("configs/R3400/b.cfg"));
  const QString now = tree.write(QStringLiteral("configs/R3400/c.cfg"), "[info]\ncount=1\n");
  get_module_manager()->setCounterWaitMs(0);
  const int held_former = ::open(QFile::encodeName(former).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_former, 0);
  ASSERT_EQ(::flock(held_former, LOCK_EX | LOCK_NB), 0);
  GMI->core_add_count(false, nullptr);  // owed to b.cfg
  board_config.setFile(now);
  get_module_manager()->setCounterWaitMs(3600000);
  std::atomic<bool> counted{false};
  std::thread board([&] {
    GMI->core_add_count(true, nullptr);
    counted = true;
  });
  const bool returned = eventually([&] { return counted.load(); });
  EXPECT_TRUE(returned) << "the count waited for the former board file";
  if (returned) {
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/c.cfg")), QByteArray("[info]\ncount=1\ncomplete=1\n"));
  }
  ::close(held_former);
  board.join();
  EXPECT_TRUE(eventually([&] { return tree.read(QStringLiteral("configs/R3400/b.cfg")) == "[info]\ncount=6\n"; }));
  get_module_manager()->setCounterWaitMs(15000);
}

// A stopped burn does not wait for the station lock that another program
// holds: its count, and the counts owed to the board file used before a
// reload, stay in memory and are written to their files as soon as the lock
// is free, without another count.
TEST_F(ManagerFixture, AStoppedCountIsWrittenOnceTheLockIsFree) {
  load("[info]\ncount=5\n");
  const QString former = tree.file(QStringLiteral("configs/R3400/b.cfg"));
  const QString now = tree.write(QStringLiteral("configs/R3400/c.cfg"), "[info]\ncount=1\n");
  // A wait that ran out would fail the test by its length (the test's time
  // limit), not pass it.
  get_module_manager()->setCounterWaitMs(3600000);
  const std::atomic<bool> stopped{true};
  {
    platform::StationLock station(tree.path());
    ASSERT_TRUE(station.lock(0));
    LogCapture log;
    GMI->core_add_count(false, &stopped);
    board_config.setFile(now);
    GMI->core_add_count(false, &stopped);
    for (const QString &file : {former, now})
      EXPECT_TRUE(log.warned(QStringLiteral("Could not write the counter [info] count (+1) to %1: stopped while "
                                            "waiting for its turn; it stays owed and is written as soon as the "
                                            "file's turn is free, or named when the core ends first")
                                 .arg(file)))
          << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.warned(QStringLiteral("were not written"))) << log.lines().join('\n').toStdString();
  }
  EXPECT_TRUE(eventually([&] {
    return tree.read(QStringLiteral("configs/R3400/b.cfg")) == QByteArray("[info]\ncount=6\n") &&
           tree.read(QStringLiteral("configs/R3400/c.cfg")) == QByteArray("[info]\ncount=2\n");
  })) << tree.read(QStringLiteral("configs/R3400/b.cfg")).toStdString()
      << tree.read(QStringLiteral("configs/R3400/c.cfg")).toStdString();
  GMI->core_add_count(true, nullptr);
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")), QByteArray("[info]\ncount=6\n"));
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/c.cfg")), QByteArray("[info]\ncount=2\ncomplete=1\n"));
  get_module_manager()->setCounterWaitMs(15000);
}

// A stopped board does not wait behind another board's count either, one
// that waits for the station lock another program holds: its count stays in
// memory, and the count that waits writes it with its own once it gets the
// lock.
TEST_F(ManagerFixture, AStoppedCountDoesNotWaitBehindAnotherBoardsCount) {
  load("[info]\ncount=5\n");
  get_module_manager()->setCounterWaitMs(3600000);
  platform::StationLock station(tree.path());
  ASSERT_TRUE(station.lock(0));
  const std::atomic<bool> running{false}, stopped{true};
  std::thread waiting([&] { GMI->core_add_count(false, &running); });
  // Time for the first count to take the counts and wait (the test holds
  // either way: a count that comes first is stopped as well).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<bool> returned{false};
  std::thread other([&] {
    GMI->core_add_count(true, &stopped);
    returned = true;
  });
  // A count that waited for the other would fail the test by its length.
  for (int waited = 0; !returned && waited < 60000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(returned.load());
  station.unlock();
  waiting.join();
  other.join();
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")), QByteArray("[info]\ncount=6\ncomplete=1\n"));
  GMI->core_add_count(false, nullptr);
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")), QByteArray("[info]\ncount=7\ncomplete=1\n"));
  get_module_manager()->setCounterWaitMs(15000);
}

// The end of the core writes what is owed to each file (the board file in
// use and the one used before a reload); what it cannot write within the
// counter wait (another program keeps the station lock) it names in one
// line per file, however many counts are owed to it.
TEST_F(ManagerFixture, TheEndWritesWhatIsOwedOrNamesItOncePerFile) {
  for (const bool held_to_the_end : {false, true}) {
    SCOPED_TRACE(held_to_the_end ? "the lock held to the end" : "the lock let go");
    EXPECT_IN_CHILD(([&] {
      load("[info]\ncount=5\n");
      const QString former = tree.file(QStringLiteral("configs/R3400/b.cfg"));
      const QString now = tree.write(QStringLiteral("configs/R3400/c.cfg"), "[info]\ncount=1\n");
      get_module_manager()->setCounterWaitMs(300);
      const std::atomic<bool> stopped{true};
      auto station = std::make_unique<platform::StationLock>(tree.path());
      if (!station->lock(0)) return false;
      GMI->core_add_count(false, &stopped);
      board_config.setFile(now);
      GMI->core_add_count(false, &stopped);
      GMI->core_add_count(true, nullptr);  // its wait runs out
      GMI->core_add_count(false, &stopped);
      if (!held_to_the_end) station.reset();
      LogCapture log;
      get_module_manager()->writeOwedCountsAtEnd();
      QStringList named;
      for (const QString &line : log.lines())
        if (line.contains(QLatin1String("were not written"))) named.append(line);
      const QByteArray b = tree.read(QStringLiteral("configs/R3400/b.cfg"));
      const QByteArray c = tree.read(QStringLiteral("configs/R3400/c.cfg"));
      if (!held_to_the_end)
        return named.isEmpty() && b == "[info]\ncount=6\n" && c == "[info]\ncount=3\ncomplete=1\n";
      const QString end = QStringLiteral(" were not written before the end: The station lock %1 is held by another process")
                              .arg(platform::StationLock::fileName(tree.path()));
      const QStringList expected = {
          QStringLiteral("The counts [info] count +1, complete +0 of %1").arg(former) + end,
          QStringLiteral("The counts [info] count +2, complete +1 of %1").arg(now) + end};
      for (const QString &line : expected)
        if (named.filter(line).size() != 1) return false;
      return named.size() == 2 && b == "[info]\ncount=5\n" && c == "[info]\ncount=1\n";
    }()));
  }
}

// While one board's count waits for the board file (another writer holds
// the file's turn), other boards read their settings from it: no manager
// lock and no lock of the file's object that a read needs is held while a
// count waits or is written. The count lands once the turn is let go.
TEST_F(ManagerFixture, SettingsAreReadWhileACountWaitsForTheBoardFile) {
  load("[info]\ncount=5\n\n[debug]\ntransfer_size=4096\n");
  QString why;
  ASSERT_TRUE(board_config.holdTurn(1000, &why)) << qPrintable(why);
  std::thread counter([] { GMI->core_add_count(false, nullptr); });
  // Time for the count to reach its wait (the test holds either way).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<int> size{0};
  std::thread reader([&] { size = GMI->core_get_transfer_size(); });
  for (int waited = 0; size == 0 && waited < 20000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(size.load(), 4096);
  board_config.releaseTurn();
  counter.join();
  reader.join();
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/b.cfg")), QByteArray("[info]\ncount=6\n\n[debug]\ntransfer_size=4096\n"));
}

TEST_F(ManagerFixture, UsbIdsSkipAbsentAndMalformedEntries) {
  load("", "[usb]\ncount=4\nid0=\"a108,3400\"\nid2=\"0xA108,0x3401\"\nid3=\"1,2,3\"\n");
  const UsbIdList expected{{0xa108, 0x3400}, {0xa108, 0x3401}};
  EXPECT_EQ(GMI->core_get_usb_ids(), expected);
}

TEST_F(ManagerFixture, UsbIdsNeedAPositiveCountAndAHugeCountIsBounded) {
  for (const char *count : {"", "count=0\n", "count=-3\n"}) {
    load("", QByteArray("[usb]\nid0=\"1,2\"\n") + count);
    EXPECT_TRUE(GMI->core_get_usb_ids().isEmpty()) << count;
  }
  load("", "[usb]\ncount=2147483647\nid0=\"1,2\"\nid5=\"3,zz\"\n");
  LogCapture log;
  const UsbIdList expected{{1, 2}, {3, 0}};
  EXPECT_EQ(GMI->core_get_usb_ids(), expected);
  EXPECT_TRUE(log.contains(QStringLiteral("[usb] count = 2147483647")));
}

TEST_F(ManagerFixture, AdbIdIsOnePairOrNone) {
  load("", "[adb]\nid=\"a108,3401\"\n");
  EXPECT_EQ(GMI->core_get_adb_ids(), UsbIdList({{0xa108, 0x3401}}));
  for (const char *adb : {"", "[adb]\nid=a108\n", "[adb]\nid=\"1,2,3\"\n"}) {
    load("", adb);
    EXPECT_TRUE(GMI->core_get_adb_ids().isEmpty()) << adb;
  }
}

// ---- The medium in use ----

struct MediumCase {
  const char *name;
  std::function<void(policy_param_info &)> set;
  const char *erase_module;  // asked for the erase mode; empty: none
  bool overflow_asks_sfc;
  bool flash_name_asks_sfc;
  bool erase_time_asks_sfc;
};

class Medium : public ManagerFixture, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(Medium, QuestionsGoToTheModuleOfTheMedium) {
  const MediumCase &c = GetParam();
  load("");
  c.set(flags());
  for (const char *m : {"mmc", "nand", "sfc"}) stub(m)->answerResult(INFO_ERASE, 2);
  stub("sfc")->answerResult(INFO_CHECK_OVERFLOW, 0);
  stub("sfc")->answerResult(INFO_FLASH_NAME, 0);
  stub("sfc")->answerResult(INFO_ERASE_TIME, 0);

  EXPECT_EQ(GMI->core_get_erase_enabled(), *c.erase_module != '\0');
  EXPECT_EQ(StubModule::calls(),
            *c.erase_module ? QStringList{QStringLiteral("info:%1:7").arg(QLatin1String(c.erase_module))} : QStringList());
  StubModule::calls().clear();
  GMI->core_check_overflow(0, 16);
  EXPECT_EQ(StubModule::calls().contains(QStringLiteral("info:sfc:13")), c.overflow_asks_sfc);
  GMI->core_get_flash_name(0xEF4018, nullptr);
  EXPECT_EQ(StubModule::calls().contains(QStringLiteral("info:sfc:12")), c.flash_name_asks_sfc);
  GMI->core_get_erase_time(-1);
  EXPECT_EQ(StubModule::calls().contains(QStringLiteral("info:sfc:11")), c.erase_time_asks_sfc);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Medium,
    ::testing::Values(
        MediumCase{"none", [](policy_param_info &) {}, "", false, false, false},
        MediumCase{"mmc_before_nand", [](policy_param_info &f) { f.use_mmc0 = f.use_nand_mgr = 1; }, "mmc", false,
                   false, false},
        MediumCase{"mmc2", [](policy_param_info &f) { f.use_mmc2 = 1; }, "mmc", false, false, false},
        MediumCase{"nand_before_sfc", [](policy_param_info &f) { f.use_nand_mtd = f.use_sfc_nor = 1; }, "nand", true,
                   true, true},
        MediumCase{"spi_nor_alone", [](policy_param_info &f) { f.use_spi_nor = 1; }, "sfc", false, true, false},
        MediumCase{"sfc_nand", [](policy_param_info &f) { f.use_sfc_nand = 1; }, "sfc", true, true, false},
        MediumCase{"spi_nand", [](policy_param_info &f) { f.use_spi_nand = 1; }, "sfc", true, true, false},
        MediumCase{"sfc_nor", [](policy_param_info &f) { f.use_sfc_nor = 1; }, "sfc", true, true, true}),
    [](const ::testing::TestParamInfo<MediumCase> &info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, EraseEnabledOnlyAboveZero) {
  load("");
  flags().use_mmc1 = 1;
  for (int answer : {-1, 0, 1, 2}) {
    stub("mmc")->answerResult(INFO_ERASE, answer);
    EXPECT_EQ(GMI->core_get_erase_enabled(), answer > 0) << answer;
  }
}

TEST_F(ManagerFixture, MediumRequestsPassTheirArguments) {
  load("");
  flags().use_sfc_nor = 1;
  static const char chip[] = "GD25Q128";
  quint32 seen_id = 0;
  stub("sfc")->handle(INFO_FLASH_NAME, [&](void *out, void *arg) {
    seen_id = *static_cast<quint32 *>(arg);
    *static_cast<const char **>(out) = chip;
    return 0;
  });
  QByteArray name("stale");
  EXPECT_EQ(GMI->core_get_flash_name(0xC84018, &name), 0);
  EXPECT_EQ(seen_id, 0xC84018u);
  EXPECT_EQ(name, QByteArray("GD25Q128"));

  stub("sfc")->handle(INFO_FLASH_NAME, [](void *, void *) { return -1; });
  EXPECT_EQ(GMI->core_get_flash_name(0x123456, &name), -1);
  EXPECT_TRUE(name.isEmpty());

  qint64 seen_offset = 0;
  stub("sfc")->handle(INFO_ERASE_TIME, [&](void *, void *arg) {
    seen_offset = *static_cast<qint64 *>(arg);
    return 37;
  });
  EXPECT_EQ(GMI->core_get_erase_time(0x100000000LL), 37);
  EXPECT_EQ(seen_offset, 0x100000000LL);

  QMap<qint64, qint64> seen_regions;
  stub("sfc")->handle(INFO_CHECK_OVERFLOW, [&](void *, void *arg) {
    seen_regions = *static_cast<QMap<qint64, qint64> *>(arg);
    return -1;
  });
  EXPECT_EQ(GMI->core_check_overflow(0x40000, 0x20000), -1);
  EXPECT_EQ(seen_regions, (QMap<qint64, qint64>{{0x40000, 0x20000}}));
}

TEST_F(ManagerFixture, NoFlagsMeansNoNameCheck) {
  load("");
  QByteArray name("stale");
  EXPECT_EQ(GMI->core_get_flash_name(0xC84018, &name), 0);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_EQ(GMI->core_get_erase_time(-1), 0);
  EXPECT_TRUE(StubModule::calls().isEmpty());
}

TEST_F(ManagerFixture, PartitionEraseAsksThePolicyModuleWithTheOps) {
  load("");
  qint32 seen_ops = 0;
  int answer = 1;
  stub("policy")->handle(INFO_ERASE, [&](void *, void *arg) {
    seen_ops = *static_cast<qint32 *>(arg);
    return answer;
  });
  EXPECT_TRUE(GMI->core_get_part_erase(0x60000));
  EXPECT_EQ(seen_ops, 0x60000);
  answer = 0;
  EXPECT_FALSE(GMI->core_get_part_erase(0x20000));
  EXPECT_EQ(seen_ops, 0x20000);
}

}  // namespace
