// The burn thread against a scripted board: the boot and configuration
// steps, the secure-boot steps, the policy loop, stops and the log entry.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <thread>

#include "BurnTestKit.h"
#include "ChildProcess.h"
#include "Device.h"
#include "DeviceLog.h"
#include "LogCapture.h"
#include "PolicyZipFile.h"
#include "Sanitizers.h"
#include "WorkTree.h"
#include "ZipHeaders.h"

namespace {

// One work directory for the whole program: the burn log is one file per
// process and stays where the first board put it.
const WorkTree &work_tree() {
  static const WorkTree tree;
  return tree;
}

Device::Timing fast_timing() {
  Device::Timing t;
  t.stage1_start_ms = 5;
  t.retry_pause_ms = 5;
  t.adb_pass_pause_ms = 5;
  t.adb_wait_ms = 500;
  t.adb_command_ms = 2000;
  return t;
}

QByteArray framed(const QByteArray &text) {
  QByteArray frame(8, '\0');
  const quint32 n = quint32(text.size());
  for (int i = 0; i < 4; ++i) frame[i] = char(n >> (8 * i));
  return frame + text;
}

const QStringList kBootReports = {"P10", "P20", "P40", "P50", "P60", "P70", "P75", "P80", "N:NORCHIP", "P90", "P100"};

// One board, its configuration, its operator and the policies of its burn.
struct Bench {
  FakeGmi gmi;
  TestProtocol protocol;
  EventRecorder events;
  TestInteraction link;
  std::deque<PolicyJournal> journals;
  QList<TestPolicy *> pending;
  int next_seq = 0;

  Bench() {
    gmi.scan = [this](PolicyList *list) {
      for (TestPolicy *p : pending) list->append(p);
      pending.clear();
    };
  }
  ~Bench() { qDeleteAll(pending); }

  // A policy for the burn; its journal outlives it.
  TestPolicy *add_policy(int type, quint32 ops, const QByteArray &data = QByteArray(), bool enabled = true) {
    journals.emplace_back();
    auto *p = new TestPolicy(&journals.back(), type, ops, data);
    p->index = pending.size();
    p->enabled = enabled;
    if (enabled) p->seq = next_seq++;
    pending.append(p);
    return p;
  }
  PolicyJournal &journal(int i) { return journals.at(size_t(i)); }

  std::unique_ptr<Device> start(const Device::Timing &timing = fast_timing()) {
    GMI = &gmi;
    interaction_instance = &link;
    auto device = std::make_unique<Device>(&protocol);
    device->set_event_manager(&events);
    device->set_timing(timing);
    device->start_burn();
    return device;
  }
  // Runs one burn to its end.
  void burn(const Device::Timing &timing = fast_timing()) {
    auto device = start(timing);
    ASSERT_TRUE(device->wait(20000)) << "the burn did not end";
    EXPECT_TRUE(device->stop()) << "a stop after the end returns at once";
  }
  QStringList tail(int n) {
    const QStringList all = events.events();
    return all.mid(qMax(0, all.size() - n));
  }
};

// The process's burn log (named after the day it was opened, which is not
// always today's).
QByteArray log_file(const QString &board_name = QStringLiteral("r3400_test_board.cfg")) {
  QFile file(DeviceLog::instance(board_name)->path());
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// Limits the process's address space to what it maps now and 256 MiB more:
// room for a burn thread, not for a buffer of a GiB or more. False when the
// limit could not be set.
bool limit_address_space() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return false;
  const rlim_t used = rlim_t(statm.readAll().split(' ').at(0).toULongLong()) * rlim_t(::sysconf(_SC_PAGESIZE));
  const rlimit limit{used + (256u << 20), used + (256u << 20)};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

class BurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_path(work_tree().path());
    m_saved_gmi = GMI;
    m_saved_link = interaction_instance;
  }
  void TearDown() override {
    GMI = m_saved_gmi;
    interaction_instance = m_saved_link;
  }

 private:
  ModuleInterface *m_saved_gmi = nullptr;
  IInteraction *m_saved_link = nullptr;
};

}  // namespace

// A whole burn: every report in order, and the bytes and arguments each
// operation got are those the configuration gave.
TEST_F(BurnTest, SuccessfulBurnReportsEachStepAndSendsWhatTheConfigurationGives) {
  Bench b;
  b.gmi.sync_time = b.gmi.force_reset = b.gmi.power_off = true;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "ABCDEFGHIJ")->offset = 0x10000;

  b.burn();

  EXPECT_EQ(b.events.events(), kBootReports + QStringList({"P40@0", "P80@0", "P100@0", "P100@0", "F(0,0)"}));
  EXPECT_EQ(b.protocol.ops(),
            (QStringList{"get_cpu_info", "send_stage1_global_info", "run_stage1_firmware", "get_cpu_info",
                         "run_stage2_firmware", "stage2_get_cpu_info", "stage2_send_cmd_config", "get_flash_info",
                         "stage2_send_cmd_config", "stage2_init", "stage2_send_file_length", "stage2_write",
                         "stage2_write", "stage2_write", "send_cmd_sync_time", "send_cmd_reboot",
                         "send_cmd_poweroff"}));

  const auto ginfo = b.protocol.calls_of("send_stage1_global_info").at(0);
  EXPECT_EQ(ginfo.data, b.gmi.ginfo);
  EXPECT_EQ(ginfo.a, b.gmi.ginfo_address);
  EXPECT_TRUE(ginfo.flag1);
  const auto spl = b.protocol.calls_of("run_stage1_firmware").at(0);
  EXPECT_EQ(spl.data, b.gmi.spl);
  EXPECT_EQ(spl.a, b.gmi.spl_address);
  EXPECT_EQ(spl.b, b.gmi.d2i_length);
  EXPECT_FALSE(spl.flag1);
  EXPECT_TRUE(spl.flag2);
  const auto uboot = b.protocol.calls_of("run_stage2_firmware").at(0);
  EXPECT_EQ(uboot.data, b.gmi.uboot);
  EXPECT_EQ(uboot.a, b.gmi.uboot_address);
  EXPECT_FALSE(uboot.flag1);
  const auto configs = b.protocol.calls_of("stage2_send_cmd_config");
  EXPECT_EQ(configs.at(0).data, b.gmi.policy_param);
  EXPECT_EQ(configs.at(1).data, b.gmi.stage2);
  EXPECT_TRUE(configs.at(1).flag1);   // transfer-data check
  EXPECT_FALSE(configs.at(1).flag2);  // read-back check
  // The 3-byte flash id EF 40 18 as a little-endian number.
  EXPECT_EQ(b.gmi.flash_id_asked, 0x1840EFu);
  EXPECT_EQ(b.gmi.stage2_flash_id_asked, 0x1840EFu);
  EXPECT_EQ(b.protocol.calls_of("get_cpu_info").at(0).a, 8u);
  EXPECT_EQ(b.protocol.calls_of("stage2_init").at(0).wait, 5);
  EXPECT_EQ(b.protocol.calls_of("stage2_send_file_length").at(0).a, 10u);

  // Chunks of transfer_size bytes, each with the item's offset, the bytes
  // already written and its ops.
  const auto writes = b.protocol.calls_of("stage2_write");
  const QList<QByteArray> chunks = {"ABCD", "EFGH", "IJ"};
  ASSERT_EQ(writes.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes.at(i).data, chunks.at(i));
    EXPECT_EQ(writes.at(i).a, 0x10000u);
    EXPECT_EQ(writes.at(i).b, quint64(4 * i));
    EXPECT_EQ(writes.at(i).ops, PolicyOps::SFC_NOR);
    EXPECT_EQ(writes.at(i).wait, 5);
    EXPECT_EQ(writes.at(i).erase_time, 0);
    EXPECT_FALSE(writes.at(i).flag1);
  }
  EXPECT_EQ(b.journal(0).list(), (QStringList{"init", "read(4)", "read(4)", "read(4)", "close(1)", "deleted"}));
  EXPECT_EQ(b.gmi.count, 1);
  EXPECT_EQ(b.gmi.complete, 1);
  EXPECT_EQ(b.protocol.busy, 0);
  EXPECT_TRUE(b.gmi.debug_lines().contains("policy[0]->size:10"));
}

// A link whose second stage reports no flash id (serial) is not checked
// against the chip database: the burn goes on and reports an empty flash
// name.
TEST_F(BurnTest, LinkWithoutFlashIdSkipsTheChipCheck) {
  Bench b;
  b.protocol.flash_reported = false;
  b.gmi.flash_name_result = -1;  // an id of 0 is in no chip database
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
  b.burn();
  QStringList boot = kBootReports;
  boot.replaceInStrings(QStringLiteral("N:NORCHIP"), QStringLiteral("N:"));
  EXPECT_EQ(b.events.events().mid(0, boot.size()), boot);
  EXPECT_EQ(b.tail(1), QStringList({"F(0,0)"}));
  EXPECT_EQ(b.gmi.flash_id_asked, 0u);
  EXPECT_TRUE(b.protocol.ops().contains("stage2_write"));
}

// A board file whose modules give no stage-2 block sends an empty
// configuration and burns on.
TEST_F(BurnTest, EmptyStage2ConfigurationIsSent) {
  Bench b;
  b.gmi.stage2.clear();
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
  b.burn();
  const auto configs = b.protocol.calls_of("stage2_send_cmd_config");
  ASSERT_EQ(configs.size(), 2);
  EXPECT_EQ(configs.at(1).data, QByteArray());
  EXPECT_EQ(b.tail(1), QStringList({"F(0,0)"}));
  EXPECT_EQ(b.gmi.complete, 1);
}

// A stop while the first-stage loader starts is a stop, also when it cut the
// following CPU-info request short: no "STAGE1 NOT READY".
TEST_F(BurnTest, StopDuringTheStage1WaitIsAStop) {
  Bench b;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
  b.protocol.results("get_cpu_info", {0, -1});
  std::atomic<bool> reached{false};
  b.protocol.on_call = [&](const QString &op, const StopFlag *) {
    if (op == QLatin1String("run_stage1_firmware")) reached = true;
  };
  Device::Timing timing = fast_timing();
  timing.stage1_start_ms = 60000;  // the stop always lands in the wait
  auto device = b.start(timing);
  QElapsedTimer timer;
  timer.start();
  while (!reached && timer.elapsed() < 10000) QThread::msleep(1);
  ASSERT_TRUE(reached);
  {
    Watchdog guard(30000, "the stop did not return");
    EXPECT_TRUE(device->stop());
  }
  EXPECT_FALSE(b.events.events().contains(QStringLiteral("S:STAGE1 NOT READY"))) << b.events.events().join(",").toStdString();
  EXPECT_EQ(b.tail(2), QStringList({"P40", "F(-1,-1)"}));
  EXPECT_FALSE(b.protocol.ops().contains("run_stage2_firmware"));
  EXPECT_EQ(b.protocol.busy, 0);
}

// Every boot and configuration step that fails ends the burn with its text
// and EVENT_FINISH -1, leaves the board not busy, counts nothing and writes
// no log entry.
TEST_F(BurnTest, EachFailingStepEndsTheBurnWithItsText) {
  struct Case {
    const char *name;
    std::function<void(Bench &)> setup;
    QString status;
    const char *not_called;  // an operation that must not follow
  };
  const QList<Case> cases = {
      {"cpu info", [](Bench &b) { b.protocol.results("get_cpu_info", {-3}); }, "DETECTED ERR",
       "send_stage1_global_info"},
      {"boot ROM not running", [](Bench &b) { b.protocol.cpu_info = "x1000-uboot"; }, "NEED RESET",
       "send_stage1_global_info"},
      {"global info send", [](Bench &b) { b.protocol.results("send_stage1_global_info", {-1}); }, "GINFO SEND ERR",
       "run_stage1_firmware"},
      {"global info missing", [](Bench &b) { b.gmi.ginfo_result = -1; }, "GINFO SEND ERR",
       "send_stage1_global_info"},
      {"stage 1 run", [](Bench &b) { b.protocol.results("run_stage1_firmware", {-5}); }, "STAGE1 RUN ERR",
       "get_cpu_info"},
      {"stage 1 image missing", [](Bench &b) { b.gmi.spl_result = -1; }, "STAGE1 RUN ERR", "run_stage1_firmware"},
      {"stage 1 not ready", [](Bench &b) { b.protocol.results("get_cpu_info", {0, -138}); }, "STAGE1 NOT READY",
       "run_stage2_firmware"},
      {"stage 2 run", [](Bench &b) { b.protocol.results("run_stage2_firmware", {-1}); }, "STAGE2 RUN ERR",
       "stage2_get_cpu_info"},
      {"stage 2 image missing", [](Bench &b) { b.gmi.uboot_result = -1; }, "STAGE2 RUN ERR", "run_stage2_firmware"},
      {"stage 2 not ready", [](Bench &b) { b.protocol.results("stage2_get_cpu_info", {-5}); }, "STAGE2 NOT READY",
       "stage2_send_cmd_config"},
      {"policy block send", [](Bench &b) { b.protocol.results("stage2_send_cmd_config", {-5}); },
       "STAGE2 POLICY ERR", "get_flash_info"},
      {"policy block missing", [](Bench &b) { b.gmi.policy_param_result = -1; }, "STAGE2 POLICY ERR",
       "stage2_send_cmd_config"},
      {"flash info", [](Bench &b) { b.protocol.results("get_flash_info", {-138}); }, "STAGE2 FLASH INFO",
       "stage2_init"},
      {"flash unknown", [](Bench &b) { b.gmi.flash_name_result = -1; }, "FLASH NO SUPPORT", "stage2_init"},
      {"stage 2 config send", [](Bench &b) { b.protocol.results("stage2_send_cmd_config", {0, -1}); },
       "STAGE2 CONFIG ERR", "stage2_init"},
      {"stage 2 config missing", [](Bench &b) { b.gmi.stage2_result = -1; }, "STAGE2 CONFIG ERR", "stage2_init"},
      {"efuse status unreadable",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("send_cmd_bootrom", {-1});
       },
       "DETECTED ERR", "get_cpu_info"},
      {"secure-boot enable",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("send_security_en", {-1});
       },
       "SEC EN ERR", "send_security_start"},
      {"secure-boot init",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("send_security_start", {-1});
       },
       "SEC INIT ERR", "send_security_rckey"},
      {"secure-boot rckey",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("send_security_rckey", {-1});
       },
       "SEC RC ERR", "stage2_write"},
      {"first key write",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("stage2_write", {-5});
       },
       "SEND KU ERR", "stage2_init"},
      // Key material that is missing or empty stops the burn before the
      // first secure-boot command reaches the board.
      {"first key file missing",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.gmi.nku.clear();
         b.gmi.nku_result = -1;
       },
       "SEND KU ERR", "send_security_en"},
      {"first key empty",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.gmi.nku.clear();
       },
       "SEND KU ERR", "send_security_en"},
      {"second key write",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.protocol.results("stage2_write", {0, -22});
       },
       "SEND UK ERR", "stage2_init"},
      {"second key empty",
       [](Bench &b) {
         b.gmi.security_burnkey = true;
         b.gmi.uk.clear();
       },
       "SEND UK ERR", "send_security_en"},
      {"second key file missing",
       [](Bench &b) {
         b.gmi.security_burnkey = b.gmi.security_enable = true;
         b.gmi.uk.clear();
         b.gmi.uk_result = -1;
       },
       "SEND UK ERR", "send_security_en"},
      {"secure boot on",
       [](Bench &b) {
         b.gmi.security_burnkey = b.gmi.security_enable = true;
         b.protocol.results("send_security_burn_en", {-1});
       },
       "SECBOOT EN ERR", "send_cmd_reboot"},
      {"stage 2 init", [](Bench &b) { b.protocol.results("stage2_init", {-138}); }, "STAGE2 INIT ERR",
       "stage2_send_file_length"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.gmi.log = true;
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
    c.setup(b);
    const QByteArray log_before = log_file();
    b.burn();
    EXPECT_EQ(b.tail(2), (QStringList{"S:" + c.status, "F(-1,-1)"}));
    EXPECT_EQ(b.events.finishes(), QStringList{"F(-1,-1)"});
    QStringList after = b.protocol.ops();
    after.removeFirst();  // the first call may be the one that failed
    EXPECT_FALSE(after.contains(c.not_called)) << b.protocol.ops().join(",").toStdString();
    EXPECT_EQ(b.protocol.busy, 0);
    EXPECT_EQ(b.gmi.count, 0);
    EXPECT_EQ(b.gmi.complete, 0);
    EXPECT_EQ(log_file(), log_before);
    for (const auto &w : b.protocol.calls_of("stage2_write")) EXPECT_GT(w.data.size(), 0) << "a key is never sent empty";
  }
}

// Secure boot by the settings and the board's efuse status bit.
TEST_F(BurnTest, SecureBootMatrix) {
  struct Case {
    bool burnkey, enable, secured;
    QStringList security_ops;  // the secure-boot operations before stage2_init, in order
    QStringList finishes;
    bool policies_burned;
  };
  const QStringList keys = {"send_security_en", "send_security_start", "send_security_rckey", "stage2_write",
                            "stage2_write"};
  const QList<Case> cases = {
      {false, false, false, {}, {"F(0,0)"}, true},
      {false, true, false, {}, {"F(0,0)"}, true},
      {false, true, true, {}, {"F(0,0)"}, true},
      {true, false, true, {}, {"F(0,0)"}, true},
      {true, true, true, {}, {"F(0,0)"}, true},
      // Keys only: the policies follow, and the burn is reported finished
      // once, at its end.
      {true, false, false, keys, {"F(0,0)"}, true},
      // Keys and secure boot: the board reboots, no policy.
      {true, true, false, keys + QStringList{"send_security_burn_en", "send_cmd_reboot"}, {"F(0,0)"}, false},
  };
  const QStringList security = {"send_security_en", "send_security_start", "send_security_rckey", "stage2_write",
                                "send_security_burn_en", "send_cmd_reboot"};
  for (const Case &c : cases) {
    SCOPED_TRACE(
        QStringLiteral("burnkey %1 enable %2 secured %3").arg(c.burnkey).arg(c.enable).arg(c.secured).toStdString());
    Bench b;
    b.gmi.security_burnkey = c.burnkey;
    b.gmi.security_enable = c.enable;
    b.gmi.efuse_status_address = 0;  // the default address is used
    b.protocol.efuse_word = c.secured ? 0x00000100 : 0xFFFFFEFF;
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
    b.burn();

    // The efuse status word is read first, and only when a secure-boot
    // setting is on.
    const auto reads = b.protocol.calls_of("send_cmd_bootrom");
    if (c.burnkey || c.enable) {
      ASSERT_EQ(reads.size(), 1);
      EXPECT_EQ(reads.at(0).a, 0xB3540008u);
      EXPECT_EQ(reads.at(0).b, 4u);
      EXPECT_EQ(b.protocol.ops().first(), "send_cmd_bootrom");
    } else {
      EXPECT_TRUE(reads.isEmpty());
    }
    // A secured board gets the secure stage images.
    EXPECT_EQ(b.protocol.calls_of("run_stage1_firmware").at(0).data, c.secured ? b.gmi.spl_secure : b.gmi.spl);
    EXPECT_EQ(b.protocol.calls_of("run_stage1_firmware").at(0).flag1, c.secured);
    EXPECT_EQ(b.protocol.calls_of("run_stage2_firmware").at(0).data, c.secured ? b.gmi.uboot_secure : b.gmi.uboot);
    EXPECT_EQ(b.protocol.calls_of("run_stage2_firmware").at(0).flag1, c.secured);

    QStringList seen;
    QList<TestProtocol::Call> key_writes;
    for (const auto &call : b.protocol.calls()) {
      if (call.op == "stage2_init") break;
      if (security.contains(call.op)) seen.append(call.op);
      if (call.op == "stage2_write") key_writes.append(call);
    }
    EXPECT_EQ(seen, c.security_ops);
    if (!key_writes.isEmpty()) {
      EXPECT_EQ(b.protocol.calls_of("send_security_en").at(0).data, QByteArray(1, '\1'));
      ASSERT_EQ(key_writes.size(), 2);
      EXPECT_EQ(key_writes.at(0).data, b.gmi.nku);
      EXPECT_EQ(key_writes.at(0).ops, 1u);
      EXPECT_EQ(key_writes.at(0).wait, 50);
      EXPECT_EQ(key_writes.at(1).data, b.gmi.uk);
      EXPECT_EQ(key_writes.at(1).ops, 2u);
      EXPECT_EQ(key_writes.at(1).a, 0u);
      EXPECT_EQ(key_writes.at(1).b, 0u);
    }
    EXPECT_EQ(b.events.finishes(), c.finishes);
    EXPECT_EQ(b.journal(0).list().contains("init"), c.policies_burned);
    EXPECT_EQ(b.gmi.complete, c.policies_burned ? 1 : 0);
    if (!c.policies_burned) {
      EXPECT_EQ(b.tail(2), (QStringList{"P100", "F(0,0)"}));
    }
    if (c.burnkey && !c.enable && !c.secured) {
      EXPECT_EQ(b.events.events().mid(9, 3), (QStringList{"P90", "P100", "P100"}));
      EXPECT_EQ(b.events.events().last(), "F(0,0)");
    }
  }
}

// A write that fails twice and then passes: two retry lines, 500 ms after
// each, and the burn goes on.
TEST_F(BurnTest, WriteRetriedAfterFailures) {
  Bench b;
  b.add_policy(PolicyType::FILE, PolicyOps::MMC0, "DATA");
  b.protocol.results("stage2_write", {-22, -5, 0});
  Device::Timing timing = fast_timing();
  timing.retry_pause_ms = Device::Timing().retry_pause_ms;
  StdoutCapture out;
  QElapsedTimer timer;
  timer.start();
  b.burn(timing);
  const qint64 elapsed = timer.elapsed();
  const QByteArray printed = out.text();

  EXPECT_TRUE(printed.contains("(3)stage2_write error(-22), we will retry in 500 ms\n"
                               "(3)stage2_write error(-5), we will retry in 500 ms\n"))
      << printed.toStdString();
  EXPECT_EQ(printed.count("we will retry"), 2);
  EXPECT_GE(elapsed, 1000);
  const auto writes = b.protocol.calls_of("stage2_write");
  ASSERT_EQ(writes.size(), 3);
  for (const auto &w : writes) {
    EXPECT_EQ(w.data, QByteArray("DATA"));
    EXPECT_EQ(w.b, 0u);
  }
  EXPECT_EQ(b.events.finishes(), QStringList{"F(0,0)"});
}

// Four failed attempts end the item with the text of the last result.
TEST_F(BurnTest, WriteFailsAfterFourAttempts) {
  struct Case {
    int result;
    const char *status;
    const char *error;
  };
  const QList<Case> cases = {{-22, "CRC ERR", "EINVAL"},
                             {-5, "EIO ERR", "EIO"},
                             {-1, "PERM ERR", "EPERM"},
                             {-138, "DISCONNECT", "EDISCONNECT"},
                             {12, "DISCONNECT", "EDISCONNECT"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    Bench b;
    b.gmi.log = true;
    b.gmi.sync_time = true;
    b.add_policy(PolicyType::FILE, PolicyOps::MMC0, "DATA");
    b.add_policy(PolicyType::FILE, PolicyOps::MMC0, "MORE");
    b.protocol.results("stage2_write", {c.result, c.result, c.result, c.result});
    b.burn();
    EXPECT_EQ(b.protocol.calls_of("stage2_write").size(), 4);
    EXPECT_EQ(b.tail(2), (QStringList{QStringLiteral("S@0:") + c.status, "F(0,-1)"}));
    EXPECT_EQ(b.journal(0).list(), (QStringList{"init", "read(4)", "close(0)", "deleted"}));
    EXPECT_EQ(b.journal(1).list(), QStringList{"deleted"});
    EXPECT_FALSE(b.protocol.ops().contains("send_cmd_sync_time"));
    EXPECT_EQ(b.gmi.count, 1);
    EXPECT_EQ(b.gmi.complete, 0);
    EXPECT_TRUE(
        log_file().endsWith(QStringLiteral("port:3\npolicy0 write failed. error = %1\n\n").arg(c.error).toUtf8()))
        << log_file().right(80).toStdString();
  }
}

// Failures of a policy's own data: the item's text, EVENT_FINISH with its
// seq, the item closed once without commit, later items untouched.
TEST_F(BurnTest, PolicyFailures) {
  struct Case {
    const char *name;
    std::function<void(Bench &, TestPolicy &)> setup;
    QString status;
    QStringList journal;
    QString log_line;
  };
  const QList<Case> cases = {
      {"init fails", [](Bench &, TestPolicy &p) { p.init_result = -1; }, "INIT ERR", {"init", "close(0)"},
       "policy0 init failed.\n"},
      {"no value from the operator", [](Bench &, TestPolicy &p) { p.ask_input = true; }, "INIT ERR",
       {"init", "close(0)"}, "policy0 init failed.\n"},
      {"region leaves its partition", [](Bench &b, TestPolicy &) { b.gmi.overflow = 1; }, "OVERFLOW ERR",
       {"init", "close(0)"}, "policy0 write failed. error = OVERFLOW\n"},
      {"length not announced", [](Bench &b, TestPolicy &) { b.protocol.results("stage2_send_file_length", {-138}); },
       "TIMEOUT", {"init", "close(0)"}, "policy0 send file lenth timeout.\n"},
      {"no data before its size", [](Bench &, TestPolicy &p) { p.size_override = 10; }, "READ ERR",
       {"init", "read(4)", "read(4)", "read(4)", "close(0)"}, "policy0 read failed.\n"},
      {"data unreadable", [](Bench &, TestPolicy &p) { p.read_results = {-1}; }, "READ ERR",
       {"init", "read(4)", "close(0)"}, "policy0 read failed.\n"},
      {"more data than the buffer", [](Bench &, TestPolicy &p) { p.read_results = {5}; }, "READ ERR",
       {"init", "read(4)", "close(0)"}, "policy0 read failed.\n"},
      {"more data than announced", [](Bench &, TestPolicy &p) { p.size_override = 6; }, "READ ERR",
       {"init", "read(4)", "read(4)", "close(0)"}, "policy0 read failed.\n"},
      {"commit not written", [](Bench &, TestPolicy &p) { p.close_result = -1; }, "COMMIT ERR",
       {"init", "read(4)", "read(4)", "close(1)"}, "policy0 close failed.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.gmi.log = true;
    c.setup(b, *b.add_policy(PolicyType::FILE, PolicyOps::SFC_NAND, "12345678"));
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NAND, "MORE");
    b.burn();
    EXPECT_EQ(b.tail(2), (QStringList{"S@0:" + c.status, "F(0,-1)"}));
    EXPECT_EQ(b.events.finishes(), QStringList{"F(0,-1)"});
    EXPECT_EQ(b.journal(0).list(), c.journal + QStringList{"deleted"});
    EXPECT_EQ(b.journal(1).list(), QStringList{"deleted"});
    EXPECT_EQ(b.gmi.complete, 0);
    EXPECT_EQ(b.protocol.busy, 0);
    EXPECT_TRUE(log_file().endsWith(("port:3\n" + c.log_line + "\n").toUtf8())) << log_file().right(80).toStdString();
  }
}

namespace {
// The bench burns "images/kernel.bin" of `package` as its one item, in
// chunks of 1024 bytes.
void burn_kernel_from(Bench *b, const QString &package) {
  b->gmi.transfer_size = 1024;
  auto *item = new PolicyZipFile;
  item->index = 0;
  item->enabled = true;
  item->seq = 0;
  item->type = PolicyType::FILE;
  item->ops = PolicyOps::SFC_NOR;
  item->attribute = package + QStringLiteral("|kernel.bin");
  b->gmi.scan = [item](PolicyList *list) { list->append(item); };
}
}  // namespace

// An image burned from a package whose entry fails its CRC: the CRC is
// known only once the last chunk was read, so the board got the damaged
// bytes; the item then fails with a status of its own, not as a success.
TEST_F(BurnTest, AnImageFromADamagedPackageFailsAtItsClose) {
  QByteArray image;
  for (int i = 0; image.size() < 3000; ++i) image += "chunk-" + QByteArray::number(i) + ";";
  image.truncate(3000);
  const QString package = work_tree().file(QStringLiteral("damaged.talvori"));
  {
    QuaZip zip(package);
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    QuaZipFile entry(&zip);
    // Stored, so the data lies in the file as it is.
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("images/kernel.bin")), nullptr, 0, 0, 0));
    entry.write(image);
    entry.close();
    zip.close();
  }
  QFile file(package);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const int at = bytes.indexOf(image.mid(1000, 32));
  ASSERT_GE(at, 0);
  bytes[at + 16] = char(bytes.at(at + 16) ^ 0x5A);
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  QByteArray damaged = image;
  damaged[1016] = char(damaged.at(1016) ^ 0x5A);

  Bench b;
  burn_kernel_from(&b, package);
  b.burn();
  EXPECT_EQ(b.tail(2), (QStringList{"S@0:PACKAGE CRC ERR", "F(0,-1)"}));
  QByteArray sent;
  for (const auto &call : b.protocol.calls_of("stage2_write")) sent += call.data;
  EXPECT_EQ(sent, damaged);
  EXPECT_EQ(b.gmi.complete, 0);
}

// An image burned from a package whose entry ends before the size its
// headers give (the size announced to the board): the item ends READ ERR, and
// the log says which entry and why.
TEST_F(BurnTest, AnImageFromAPackageEntryShorterThanItsHeaderSaysWhyItFails) {
  const QByteArray image(3000, 'i');
  const QString package = work_tree().file(QStringLiteral("short.talvori"));
  {
    QuaZip zip(package);
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    QuaZipFile entry(&zip);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("images/kernel.bin"))));
    entry.write(image);
    entry.close();
    zip.close();
  }
  ASSERT_TRUE(set_zip_entry_size(package, QStringLiteral("images/kernel.bin"), 5000, true));

  Bench b;
  burn_kernel_from(&b, package);
  LogCapture log;
  b.burn();
  EXPECT_EQ(b.tail(2), (QStringList{"S@0:READ ERR", "F(0,-1)"}));
  EXPECT_TRUE(log.warned(QStringLiteral("the package entry %1|kernel.bin ends after 3000 of the 5000 bytes its header "
                                        "gives: the package is damaged")
                             .arg(QFileInfo(package).absoluteFilePath())))
      << log.lines().join('\n').toStdString();
  QByteArray sent;
  for (const auto &call : b.protocol.calls_of("stage2_write")) sent += call.data;
  EXPECT_EQ(sent, image);
  EXPECT_EQ(b.gmi.complete, 0);
}

TEST_F(BurnTest, EmptyListStillEndsWithTheFinalSteps) {
  Bench b;
  b.gmi.force_reset = true;
  b.burn();
  EXPECT_EQ(b.events.events(), kBootReports + QStringList{"F(0,0)"});
  EXPECT_EQ(b.protocol.ops().last(), "send_cmd_reboot");
  EXPECT_EQ(b.gmi.complete, 1);
}

// An empty item, a disabled one, a counter's value shown, and the log entry
// of the burn.
TEST_F(BurnTest, EmptyAndDisabledItemsCounterValuesAndTheLogEntry) {
  Bench b;
  b.gmi.transfer_size = 64;
  b.gmi.log = true;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "SKIPPED", false);
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR);
  // A counter's value reaches the front-end as status; a ";" in it would
  // end the wire line.
  b.add_policy(PolicyType::SN_ADD, PolicyOps::SFC_NAND_SN_WRITE, QByteArray("SN;0001\0", 8));
  b.gmi.flash_name = "NOR;CHIP";
  b.burn();

  QStringList boot = kBootReports;
  boot.replace(boot.indexOf("N:NORCHIP"), "N:NOR_CHIP");
  EXPECT_EQ(b.events.events(), boot + QStringList({"P100@0", "P100@1", "S@1:SN_0001", "F(0,0)"}));
  EXPECT_EQ(b.journal(0).list(), QStringList{"deleted"});
  EXPECT_EQ(b.journal(1).list(), (QStringList{"init", "close(1)", "deleted"}));
  const auto lengths = b.protocol.calls_of("stage2_send_file_length");
  ASSERT_EQ(lengths.size(), 2);
  EXPECT_EQ(lengths.at(0).a, 0u);
  const auto writes = b.protocol.calls_of("stage2_write");
  ASSERT_EQ(writes.size(), 1);
  EXPECT_EQ(writes.at(0).data, QByteArray("SN;0001\0", 8));
  EXPECT_EQ(writes.at(0).ops, PolicyOps::SFC_NAND_SN_WRITE);

  // The log names items by their place in the list, disabled ones counted.
  const QByteArray log = log_file();
  EXPECT_TRUE(log.endsWith("port:3\npolicy1 write ret: ok\npolicy2 write ret: ok\nall policy completed\n\n"))
      << log.right(120).toStdString();
  const QList<QByteArray> lines = log.split('\n');
  ASSERT_GE(lines.size(), 7);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d$"))
                  .match(QString::fromUtf8(lines.at(lines.size() - 7)))
                  .hasMatch())
      << lines.at(lines.size() - 7).toStdString();
}

// The log names the file each image item burned, so a relative path taken
// from an unexpected current directory shows in the log.
TEST_F(BurnTest, TheLogNamesTheFileOfEachImage) {
  Bench b;
  b.gmi.transfer_size = 64;
  b.gmi.log = true;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "IMAGE")->source = QStringLiteral("/station/images/a.bin");
  b.add_policy(PolicyType::SN_ADD, PolicyOps::SFC_NAND_SN_WRITE, QByteArray("SN1\0", 4));
  b.burn();
  const QByteArray log = log_file();
  EXPECT_TRUE(log.endsWith("port:3\npolicy0 image: /station/images/a.bin\npolicy0 write ret: ok\n"
                           "policy1 write ret: ok\nall policy completed\n\n"))
      << log.right(160).toStdString();
}

// A completed burn is counted before its finish event goes out: a station
// killed right after the report keeps the count.
TEST_F(BurnTest, TheCompletedBurnIsCountedBeforeItIsReported) {
  struct CountAtFinish : EventRecorder {
    FakeGmi *gmi = nullptr;
    std::atomic<int> complete_at_finish{-1};
    using EventRecorder::notify;
    int notify(IProtocol *protocol, DeviceEvent event, int arg, int value) override {
      if (event == EVENT_FINISH) complete_at_finish = gmi->complete.load();
      return EventRecorder::notify(protocol, event, arg, value);
    }
  };
  Bench b;
  CountAtFinish events;
  events.gmi = &b.gmi;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
  GMI = &b.gmi;
  interaction_instance = &b.link;
  Device device(&b.protocol);
  device.set_event_manager(&events);
  device.set_timing(fast_timing());
  device.start_burn();
  ASSERT_TRUE(device.wait(20000));
  EXPECT_EQ(events.finishes(), QStringList{"F(0,0)"});
  EXPECT_EQ(events.complete_at_finish, 1);
}

// The completed burn is counted before the board's final steps: the board
// leaves after its reboot, and its removal stops the burn thread. A removal
// (or an operator's stop) while the count waits for its turn leaves the burn
// counted and reported as a success, without the final steps.
TEST_F(BurnTest, TheCompletedBurnIsCountedBeforeTheFinalSteps) {
  for (const bool stop_while_counting : {false, true}) {
    SCOPED_TRACE(stop_while_counting ? "stopped while counting" : "not stopped");
    Bench b;
    b.gmi.sync_time = b.gmi.force_reset = b.gmi.power_off = true;
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
    std::atomic<Device *> device{nullptr};
    QStringList ops_at_count;
    b.gmi.on_count = [&](bool complete_burn) {
      if (!complete_burn) return;
      ops_at_count = b.protocol.ops();
      if (!stop_while_counting) return;
      while (device.load() == nullptr) std::this_thread::yield();
      device.load()->request_stop();
    };
    auto burning = b.start();
    device = burning.get();
    ASSERT_TRUE(burning->wait(20000));
    EXPECT_EQ(ops_at_count.mid(ops_at_count.size() - 2), (QStringList{"stage2_send_file_length", "stage2_write"}));
    const QStringList ops = b.protocol.ops();
    const QStringList last = stop_while_counting
                                 ? QStringList{"stage2_init", "stage2_send_file_length", "stage2_write"}
                                 : QStringList{"send_cmd_sync_time", "send_cmd_reboot", "send_cmd_poweroff"};
    EXPECT_EQ(ops.mid(ops.size() - 3), last);
    EXPECT_EQ(b.events.finishes(), QStringList{"F(0,0)"});
    EXPECT_EQ(b.gmi.complete, 1);
  }
}

TEST_F(BurnTest, PartitionErasedBeforeTheFirstChunk) {
  Bench b;
  b.gmi.erase_enabled = true;
  b.gmi.part_erase = true;
  b.add_policy(PolicyType::FILE, PolicyOps::SFC_NAND, "ABCDEFGH")->offset = 0x100002000ull;
  b.protocol.results("stage2_write", {-138, 0, 0});
  b.burn();

  // The whole chip's estimate, then the item's estimate for its offset (low
  // 32 bits) with every attempt on the first chunk.
  EXPECT_EQ(b.gmi.erase_time_asked, (QList<qint64>{-1, 0x2000, 0x2000}));
  EXPECT_EQ(b.events.events(),
            QStringList({"P10", "P20", "P40", "P50", "P60", "P70", "P75", "P80", "N:NORCHIP", "P90", "S:ERASING",
                         "P100", "S@0:ERASING", "S@0:ERASING", "P50@0", "P100@0", "P100@0", "F(0,0)"}));
  for (const auto &w : b.protocol.calls_of("stage2_write")) {
    EXPECT_EQ(w.erase_time, 7);
    EXPECT_TRUE(w.flag1);
    EXPECT_EQ(w.a, 0x100002000ull);
  }
}

// Read-back kinds, the scanner verify and their failures.
TEST_F(BurnTest, ReadBackAndVerify) {
  struct Case {
    const char *name;
    std::function<void(Bench &)> setup;
    QStringList tail;          // the last reports
    QList<QByteArray> handed;  // what the first (READ) item was given
  };
  const QList<Case> cases = {
      {"serial number read, then scanned and equal",
       [](Bench &b) {
         b.protocol.read_data = framed("SN1234");
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_SN_READ);
         b.add_policy(PolicyType::SCANNER_GUN, PolicyOps::SFC_NAND_SN_READ)->ask_scanner = true;
         b.link.scans = QStringList{"SN1234"};
       },
       {"P100@0", "S@0:SN1234", "P100@1", "S@1:SN1234", "F(0,0)"},
       {"SN1234"}},
      {"scanned value differs",
       [](Bench &b) {
         b.protocol.read_data = framed("SN1234");
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_MAC_READ);
         b.add_policy(PolicyType::SCANNER_GUN, PolicyOps::SFC_NAND_MAC_READ)->ask_scanner = true;
         b.link.scans = QStringList{"SN1235"};
       },
       {"S@1:CHECK ERR", "F(1,-1)"},
       {"SN1234"}},
      {"scanned value longer than its area",
       [](Bench &b) {
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_SN_READ);
         b.add_policy(PolicyType::SCANNER_GUN, PolicyOps::SFC_NAND_SN_READ)->ask_scanner = true;
         b.link.scans = QStringList{QString(64, QLatin1Char('7'))};
       },
       {"S@1:CHECK ERR", "F(1,-1)"},
       {""}},
      {"efuse read, hexadecimal",
       [](Bench &b) {
         b.gmi.str_to_hex = 1;
         b.protocol.read_data = QByteArray("\x12\xab\x3f\x44", 4);
         b.protocol.read_status = 3;
         b.add_policy(PolicyType::READ, PolicyOps::EFUSE);
       },
       {"P100@0", "S@0:2bf\n", "F(0,0)"},
       {"2", "b", "f\n"}},
      {"efuse read, bytes",
       [](Bench &b) {
         b.protocol.read_data = "ABCD";
         b.protocol.read_status = 2;
         b.add_policy(PolicyType::READ, PolicyOps::EFUSE);
       },
       {"P100@0", "S@0:AB\n", "F(0,0)"},
       {"A", "B\n"}},
      {"plain read labelled mac: the whole buffer, its text shown",
       [](Bench &b) {
         b.protocol.read_data = QByteArray("MAC1\0\0\0\0", 8);
         b.add_policy(PolicyType::READ, PolicyOps::MEMORY)->label = QStringLiteral("board MAC");
       },
       {"P100@0", "S@0:MAC1", "F(0,0)"},
       {QByteArray("MAC1", 4) + QByteArray(12, '\0')}},
      {"plain read with a length",
       [](Bench &b) {
         b.protocol.read_data = "ABCDEFGH";
         b.protocol.read_status = 3;
         b.add_policy(PolicyType::READ, PolicyOps::MEMORY);
       },
       {"P100@0", "F(0,0)"},
       {"ABC"}},
      {"board read fails",
       [](Bench &b) {
         b.protocol.results("stage2_read", {-5});
         b.add_policy(PolicyType::READ, PolicyOps::MEMORY);
       },
       {"S@0:READ ERR", "F(0,-1)"},
       {}},
      {"board length beyond the buffer",
       [](Bench &b) {
         b.protocol.read_status = 17;
         b.add_policy(PolicyType::READ, PolicyOps::MEMORY);
       },
       {"S@0:READ ERR", "F(0,-1)"},
       {}},
      {"framed length beyond the buffer",
       [](Bench &b) {
         b.protocol.read_data = framed("123456789");
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_LICENSE_READ);
       },
       {"S@0:READ ERR", "F(0,-1)"},
       {}},
      {"read data not stored", [](Bench &b) { b.add_policy(PolicyType::READ, PolicyOps::MEMORY)->handed_result = -1; },
       {"S@0:FWRITE ERR", "F(0,-1)"},
       {QByteArray(16, '\0')}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.gmi.transfer_size = 16;
    c.setup(b);
    b.burn();
    EXPECT_EQ(b.tail(c.tail.size()), c.tail);
    EXPECT_EQ(b.journal(0).handed, c.handed);
    // Reads go to the item's offset with its ops.
    for (const auto &r : b.protocol.calls_of("stage2_read")) EXPECT_EQ(r.a, 16u);
    for (auto &j : b.journals) {
      const QStringList l = j.list();
      EXPECT_LE(l.count("close(0)") + l.count("close(1)"), 1);
    }
  }
}

// The database kind: the selected row's values are written, or compared
// with what the board holds.
TEST_F(BurnTest, DatabasePath) {
  struct Case {
    const char *name;
    std::function<void(Bench &)> setup;
    QStringList tail;
    QByteArray written;  // the one chunk written, if any
  };
  auto sql = [](Bench &b, quint32 ops, QList<QByteArray> values) {
    TestPolicy *p = b.add_policy(PolicyType::SQL, ops);
    p->size_override = 1;
    p->sql_values = values;
    return p;
  };
  const QList<Case> cases = {
      {"serial number written",
       [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN-42", "AA:BB:CC"}); },
       {"S@0:SN-42", "P100@0", "P100@0", "F(0,0)"},
       "SN-42"},
      {"MAC address written",
       [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_MAC_WRITE, {"SN-42", "AA:BB:CC"}); },
       {"S@0:AA:BB:CC", "P100@0", "P100@0", "F(0,0)"},
       "AA:BB:CC"},
      {"value with a line end of the wire",
       [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN;1", "x"}); },
       {"S@0:SN_1", "P100@0", "P100@0", "F(0,0)"},
       "SN;1"},
      {"serial number verified",
       [&](Bench &b) {
         b.protocol.read_data = framed("SN-42");
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_SN_READ);
         sql(b, PolicyOps::SFC_NAND_SN_READ, {"SN-42", "x"});
       },
       {"P100@1", "S@1:SN-42", "F(0,0)"},
       QByteArray()},
      {"serial number differs",
       [&](Bench &b) {
         b.protocol.read_data = framed("SN-41");
         b.add_policy(PolicyType::READ, PolicyOps::SFC_NAND_SN_READ);
         sql(b, PolicyOps::SFC_NAND_SN_READ, {"SN-42", "x"});
       },
       {"S@1:CHECK ERR", "F(1,-1)"},
       QByteArray()},
      {"select fails", [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN", "MAC"})->sql_result = -1; },
       {"S@0:SQL ERR", "F(0,-1)"}, QByteArray()},
      {"one value only", [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN"}); }, {"S@0:SQL ERR", "F(0,-1)"},
       QByteArray()},
      {"no list handed", [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN", "M"})->sql_no_handle = true; },
       {"S@0:SQL ERR", "F(0,-1)"}, QByteArray()},
      {"empty value", [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_MAC_WRITE, {"SN", ""}); },
       {"S@0:SQL ERR", "F(0,-1)"}, QByteArray()},
      {"other ops", [&](Bench &b) { sql(b, PolicyOps::SFC_NOR, {"SN", "M"}); }, {"S@0:SQL ERR", "F(0,-1)"},
       QByteArray()},
      {"update not made", [&](Bench &b) { sql(b, PolicyOps::SFC_NAND_SN_WRITE, {"SN-1", "M"})->close_result = -1; },
       {"S@0:SQL ERR", "F(0,-1)"}, "SN-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.gmi.transfer_size = 16;
    c.setup(b);
    b.burn();
    EXPECT_EQ(b.tail(c.tail.size()), c.tail);
    const auto writes = b.protocol.calls_of("stage2_write");
    if (c.written.isEmpty()) {
      EXPECT_TRUE(writes.isEmpty());
    } else {
      ASSERT_EQ(writes.size(), 1);
      EXPECT_EQ(writes.at(0).data, c.written);
      EXPECT_EQ(b.protocol.calls_of("stage2_send_file_length").at(0).a, quint64(c.written.size()));
    }
    // The database is asked once, with a zeroed area and length 0.
    const QStringList l = b.journals.back().list();
    EXPECT_EQ(l.count("read(0)"), 1);
    EXPECT_EQ(l.count("close(0)") + l.count("close(1)"), 1);
    EXPECT_EQ(l.contains("close(1)"), c.tail.last() == "F(0,0)" || QString(c.name) == "update not made");
  }
}

// A stop at each step: stop() returns at once, the burn reports its failure
// and goes no further; an item being written commits nothing.
TEST_F(BurnTest, StopAtEachStep) {
  struct Case {
    const char *op;
    int occurrence;        // which call of op the stop comes in
    bool burnkey;
    QStringList tail;      // the last reports
    const char *not_called;
  };
  const QList<Case> cases = {
      {"get_cpu_info", 1, false, {"P20", "F(-1,-1)"}, "run_stage1_firmware"},
      {"send_stage1_global_info", 1, false, {"P20", "F(-1,-1)"}, "run_stage1_firmware"},
      {"run_stage1_firmware", 1, false, {"P40", "F(-1,-1)"}, "run_stage2_firmware"},
      {"get_cpu_info", 2, false, {"P50", "F(-1,-1)"}, "run_stage2_firmware"},
      {"run_stage2_firmware", 1, false, {"P60", "F(-1,-1)"}, "stage2_get_cpu_info"},
      {"stage2_get_cpu_info", 1, false, {"P70", "F(-1,-1)"}, "get_flash_info"},
      // Operations that wait on the board see the stop and fail.
      {"stage2_send_cmd_config", 1, false, {"S:STAGE2 POLICY ERR", "F(-1,-1)"}, "get_flash_info"},
      {"get_flash_info", 1, false, {"N:NORCHIP", "F(-1,-1)"}, "stage2_init"},
      {"stage2_send_cmd_config", 2, false, {"S:STAGE2 CONFIG ERR", "F(-1,-1)"}, "stage2_init"},
      {"send_security_start", 1, true, {"S:SEC INIT ERR", "F(-1,-1)"}, "send_security_rckey"},
      {"stage2_init", 1, false, {"S:STAGE2 INIT ERR", "F(-1,-1)"}, "stage2_send_file_length"},
      {"stage2_send_file_length", 1, false, {"P100", "F(0,-1)"}, "stage2_write"},
      {"stage2_write", 2, false, {"P50@0", "F(0,-1)"}, "send_cmd_reboot"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 #%2").arg(c.op).arg(c.occurrence).toStdString());
    Bench b;
    b.gmi.force_reset = true;
    b.gmi.security_burnkey = c.burnkey;
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "ABCDEFGH");
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "MORE");
    std::atomic<int> seen{0};
    std::atomic<bool> reached{false};
    std::atomic<bool> stopping{false};
    const StopFlag *device_stop = nullptr;  // set before `stopping`
    const QString target = QString::fromLatin1(c.op);
    b.protocol.on_call = [&](const QString &op, const StopFlag *stop) {
      if (op != target || ++seen != c.occurrence) return;
      reached = true;
      // The stop comes while the board is being talked to: a step that
      // watches no stop flag ends once the burn was told to stop.
      while (!stopping) QThread::msleep(1);
      while (!(stop != nullptr ? stop : device_stop)->load()) QThread::msleep(1);
      if (stop != nullptr) b.protocol.results(target, {ACK_NOT_READY});
    };
    auto device = b.start();
    QElapsedTimer timer;
    timer.start();
    while (!reached && timer.elapsed() < 10000) QThread::msleep(1);
    ASSERT_TRUE(reached);
    device_stop = device->get_stop_flag();
    stopping = true;
    {
      Watchdog guard(30000, "the stop did not return");
      EXPECT_TRUE(device->stop());
    }
    EXPECT_EQ(b.tail(2), c.tail);
    EXPECT_EQ(b.events.finishes().size(), 1);
    EXPECT_FALSE(b.protocol.ops().contains(c.not_called)) << b.protocol.ops().join(",").toStdString();
    EXPECT_EQ(b.protocol.busy, 0);
    EXPECT_EQ(b.gmi.complete, 0);
    const QStringList first = b.journal(0).list();
    EXPECT_FALSE(first.contains("close(1)"));
    EXPECT_EQ(b.journal(1).list(), QStringList{});
  }
}

// A board whose burn waits for the operator is stopped at once: its value
// request is released, the item commits nothing and the stop does not wait
// for an answer.
TEST_F(BurnTest, StopReleasesAPendingValueRequest) {
  Bench b;
  b.link.wait_forever = true;
  b.add_policy(PolicyType::INPUT, PolicyOps::SFC_NAND, "")->ask_input = true;
  auto device = b.start();
  QElapsedTimer timer;
  timer.start();
  while (b.link.waiting == 0 && timer.elapsed() < 10000) QThread::msleep(1);
  ASSERT_EQ(b.link.waiting, 1);
  {
    Watchdog guard(30000, "the stop waited for the operator");
    EXPECT_TRUE(device->stop());
  }
  EXPECT_EQ(b.journal(0).list(), (QStringList{"init", "forceStop", "close(0)"}));
  EXPECT_EQ(b.tail(1), QStringList{"F(0,-1)"});
  EXPECT_TRUE(b.events.statuses().isEmpty()) << "a stop is no INIT ERR";
  EXPECT_EQ(b.gmi.complete, 0);
  device.reset();
  EXPECT_EQ(b.journal(0).list().last(), "deleted");
}

// The board leaves in the middle of a write: the controller stops the burn
// and the listener deletes the protocol before the Device is deleted.
TEST_F(BurnTest, RemovalDuringAWrite) {
  Bench b;
  auto *board = new TestProtocol;
  std::atomic<bool> writing{false};
  board->on_call = [&](const QString &op, const StopFlag *stop) {
    if (op != "stage2_write") return;
    writing = true;
    while (!stop->load()) QThread::msleep(1);
    board->results(op, {-5, -5, -5, -5});
  };
  b.add_policy(PolicyType::MAC_ADD, PolicyOps::SFC_NAND_MAC_WRITE, "AA:BB:CC:DD:EE:FF");
  GMI = &b.gmi;
  interaction_instance = &b.link;
  auto device = std::make_unique<Device>(board);
  device->set_event_manager(&b.events);
  device->set_timing(fast_timing());
  device->start_burn();
  QElapsedTimer timer;
  timer.start();
  while (!writing && timer.elapsed() < 10000) QThread::msleep(1);
  ASSERT_TRUE(writing);
  EXPECT_TRUE(device->stop());
  EXPECT_EQ(board->calls_of("stage2_write").size(), 1) << "no retry once stopped";
  delete board;
  device.reset();
  EXPECT_EQ(b.journal(0).list(), (QStringList{"init", "read(4)", "forceStop", "close(0)", "deleted"}));
  EXPECT_EQ(b.tail(1), QStringList{"F(0,-1)"});
  EXPECT_EQ(b.gmi.complete, 0);
}

// The CPU-info request never asks more than the buffer holds with its
// terminating zero, and a reply that fills the buffer is cut.
TEST_F(BurnTest, CpuInfoStaysWithinItsBuffer) {
  Bench b;
  b.gmi.cpu_info_length = 64;
  b.protocol.cpu_info = QByteArray(31, 'x') + "BOOT";
  b.burn();
  EXPECT_EQ(b.protocol.calls_of("get_cpu_info").at(0).a, 31u);
  EXPECT_EQ(b.events.finishes(), QStringList{"F(0,0)"});
}

// A transfer buffer that cannot be had ends the burn with its failure after
// the status that says why; the front-end is not left waiting and the board
// is not left busy.
TEST_F(BurnTest, ATransferBufferThatCannotBeHadFailsTheBurn) {
  if (KILNAR_ADDRESS_SANITIZER) GTEST_SKIP() << "the address sanitizer reserves address space of its own";
  auto burn_without_buffer = [] {
    Bench b;
    b.gmi.transfer_size = 1 << 30;
    b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
    // Room for the burn thread, not for the buffer.
    if (!limit_address_space()) return false;
    b.burn();
    return b.events.events() == kBootReports + QStringList{"S:STAGE2 INIT ERR", "F(-1,-1)"} &&
           b.protocol.busy == 0 && b.journal(0).list() == QStringList{"deleted"};
  };
  EXPECT_IN_CHILD(burn_without_buffer());
}

// A transfer size above 64 MiB fails the board as a buffer that cannot be
// had does (the status "STAGE2 INIT ERR", then the failure), with a log
// line naming the key and its value, and allocates
// nothing: the process's peak memory does not grow by the buffer. 64 MiB
// itself burns. Each size runs in a child of its own (a fresh peak), whose
// address space leaves room for a 64 MiB buffer but not for 2 GiB.
TEST_F(BurnTest, TransferSizeAbove64MiBFailsTheBoardWithoutAllocating) {
  if (KILNAR_ADDRESS_SANITIZER) GTEST_SKIP() << "the address sanitizer reserves address space of its own";
  struct Case {
    int transfer_size;
    bool burns;
  };
  for (const Case c : {Case{67108864, true}, Case{67108865, false}, Case{2147483647, false}}) {
    SCOPED_TRACE(c.transfer_size);
    auto burn = [c] {
      Bench b;
      b.gmi.transfer_size = c.transfer_size;
      b.add_policy(PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
      if (!limit_address_space()) return false;
      rusage before{};
      ::getrusage(RUSAGE_SELF, &before);
      LogCapture log;
      b.burn();
      rusage after{};
      ::getrusage(RUSAGE_SELF, &after);
      const long grown_kib = after.ru_maxrss - before.ru_maxrss;
      const bool named = log.warned(QStringLiteral("[debug] transfer_size = %1").arg(c.transfer_size));
      if (c.burns) return b.events.finishes() == QStringList{"F(0,0)"} && !named;
      return b.events.events() == kBootReports + QStringList{"S:STAGE2 INIT ERR", "F(-1,-1)"} &&
             b.protocol.busy == 0 && b.journal(0).list() == QStringList{"deleted"} && named &&
             grown_kib < 32 * 1024;
    };
    EXPECT_IN_CHILD(burn());
  }
}
