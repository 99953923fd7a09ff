// Counters under load: boards burning at once take distinct, consecutive
// values; a value is used once it was read (handed to the board), also when
// the burn then fails or the process is killed; a burn that fails before
// reading gives its value back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "IPolicy.h"
#include "LogCapture.h"
#include "ModuleBase.h"
#include "PolicyMac_Device.h"
#include "PolicyTestSupport.h"
#include "PolicyText.h"
#include "PolicyYJ_OTP.h"
#include "Policy_Mac.h"
#include "StationLock.h"
#include "WorkTree.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCycles = 20;
constexpr int kListSize = kThreads * kCycles + 8;

QByteArray group(const QByteArray &keys) {
  return "[policy]\npolicy_count=1\n[policy0]\nenabled=1\nops=0,0,0\n" + keys + "\n";
}

quint64 hex_value(const QByteArray &text) { return text.toULongLong(nullptr, 16); }

quint32 le32_at(const QByteArray &b, int at) {
  return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
         quint32(quint8(b[at + 3])) << 24;
}

QString mac_text(quint64 mac) {
  QStringList octets;
  for (int shift = 40; shift >= 0; shift -= 8)
    octets << QStringLiteral("%1").arg(uint(mac >> shift & 0xFF), 2, 16, QLatin1Char('0'));
  return octets.join(QLatin1Char(':'));
}

// One counter kind: its board group, its auxiliary files, the number a
// burned value stands for, and the counter the files must hold after
// `committed` successful burns.
struct CounterKind {
  const char *name;
  QByteArray board;
  QByteArray sn_device;
  QByteArray mac_device;
  quint64 first;
  std::function<quint64(const QByteArray &data, int size)> value;
  std::function<void(const WorkTree &tree, const QString &board_file, quint64 committed)> check_disk;
};

QByteArray sn_list() {
  QByteArray text = "[device]\nindex=0\n";
  for (int i = 0; i < kListSize; ++i) text += "[device" + QByteArray::number(i) + "]\nvalue=D" + QByteArray::number(1000 + i) + "\n";
  return text;
}

QByteArray mac_list() {
  QByteArray text = "[device]\nindex=0\n";
  for (int i = 0; i < kListSize; ++i)
    text += "[device" + QByteArray::number(i) + "]\nvalue=" + mac_text(0x0A00000000FEull + quint64(i)).toLatin1() + "\n";
  return text;
}

std::vector<CounterKind> counter_kinds() {
  return {
      {"SN_ADD", group("type=6\nattribute=\"SN;0100;X|1000\""), "", "", 100,
       [](const QByteArray &d, int n) { return d.mid(2, n - 3).toULongLong(); },
       [](const WorkTree &, const QString &board, quint64 c) {
         EXPECT_EQ(disk_value(board, "policy0", "attribute"),
                   QStringLiteral("SN;%1;X|%2").arg(100 + c, 4, 10, QLatin1Char('0')).arg(1000 - c));
       }},
      {"MAC_ADD", group("type=7\nattribute=00:11:22:33:44:f0|1000"), "", "", 0x0011223344F0ull,
       [](const QByteArray &d, int) { return hex_value(d.left(12)); },
       [](const WorkTree &, const QString &board, quint64 c) {
         EXPECT_EQ(disk_value(board, "policy0", "attribute"),
                   mac_text(0x0011223344F0ull + c) + QStringLiteral("|%1").arg(1000 - c));
       }},
      {"OEM_YJ_OTP", group("type=2\nattribute=100|00:11:22:33:44:f0|1000"), "", "", 100,
       [](const QByteArray &d, int) {
         // The MAC advances with the serial.
         const quint64 serial = le32_at(d, 0);
         quint64 mac = 0;
         for (int i = 10; i < 16; ++i) mac = mac << 8 | quint8(d[i]);
         return mac - 0x0011223344F0ull == serial - 100 ? serial : ~0ull;
       },
       [](const WorkTree &, const QString &board, quint64 c) {
         EXPECT_EQ(disk_value(board, "policy0", "attribute"),
                   QStringLiteral("%1|%2|%3").arg(100 + c).arg(mac_text(0x0011223344F0ull + c)).arg(1000 - c));
       }},
      {"SNDEVICE", group("type=5"), sn_list(), "", 1000,
       [](const QByteArray &d, int n) { return d.mid(1, n - 1).toULongLong(); },
       [](const WorkTree &tree, const QString &, quint64 c) {
         EXPECT_EQ(disk_value(tree.file("configs/sn_device.cfg"), "device", "index"), QString::number(c));
       }},
      {"MACDEVICE", group("type=8"), "", mac_list(), 0x0A00000000FEull,
       [](const QByteArray &d, int) { return hex_value(d.left(12)); },
       [](const WorkTree &tree, const QString &, quint64 c) {
         EXPECT_EQ(disk_value(tree.file("configs/mac_device.cfg"), "device", "index"), QString::number(c));
       }},
  };
}

class CounterKinds : public ::testing::TestWithParam<int> {
 protected:
  void prepare(const CounterKind &kind) {
    handed_out::forget_macs_for_tests();
    tree.activate();
    tree.write("configs/rules.cfg", "[sn]\nserial0=0-9:4\n");
    tree.write("configs/sn_device.cfg", kind.sn_device.isEmpty() ? QByteArray("[device]\n") : kind.sn_device);
    tree.write("configs/mac_device.cfg", kind.mac_device.isEmpty() ? QByteArray("[device]\n") : kind.mac_device);
    board_file = tree.write(QStringLiteral("configs/R3400/%1.cfg").arg(kind.name), kind.board);
  }
  // Opens the board file, reloads the policy module and scans the board's
  // one policy into *list: the policy, initialised, or null.
  IPolicy *startBurn(PolicyList *list) {
    board_config.open(board_file);
    ModuleBase *module = module_registry().value(QStringLiteral("policy"));
    module->reload();
    module->getInfo(nullptr, INFO_SCAN_POLICYS, list);
    if (list->size() != 1) return nullptr;
    IPolicy *p = list->first();
    return p->init(nullptr, nullptr, nullptr) == 0 ? p : nullptr;
  }
  WorkTree tree;
  QString board_file;
};

TEST_P(CounterKinds, ParallelBoardsTakeDistinctConsecutiveValues) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  prepare(kind);
  board_config.open(board_file);
  ModuleBase *module = module_registry().value(QStringLiteral("policy"));
  module->reload();

  QMutex scan_lock;  // the core serialises its scan requests
  QMutex result_lock;
  std::vector<quint64> read_values;
  size_t committed = 0;
  int failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234u + unsigned(t));
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        PolicyList list;
        {
          QMutexLocker locker(&scan_lock);
          module->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
        }
        if (list.size() != 1) {
          QMutexLocker locker(&result_lock);
          ++failures;
          qDeleteAll(list);
          continue;
        }
        IPolicy *p = list.first();
        QByteArray buf(64, '\0');
        // One burn in three fails before its value is read, one fails after.
        const unsigned outcome = rng() % 3;
        const bool init_ok = p->init(nullptr, nullptr, nullptr) == 0;
        const int n = init_ok && outcome != 0 ? p->read(buf.data(), quint64(buf.size())) : 0;
        QThread::usleep(rng() % 300);
        const int closed = p->close(init_ok && outcome == 2);
        {
          QMutexLocker locker(&result_lock);
          if (!init_ok || n < 0 || (outcome != 0 && n == 0) || closed != 0) ++failures;
          else if (outcome != 0) read_values.push_back(kind.value(buf, n));
          if (init_ok && outcome == 2) ++committed;
        }
        qDeleteAll(list);
      }
    });
  }
  for (std::thread &th : threads) th.join();

  EXPECT_EQ(failures, 0);
  ASSERT_GT(committed, size_t(kThreads));
  ASSERT_LT(committed, read_values.size());                 // some burns failed after reading
  ASSERT_LT(read_values.size(), size_t(kThreads * kCycles));  // and some before
  // Every value read is distinct, and no value was skipped: those of the
  // burns that failed before reading went to the next board.
  std::sort(read_values.begin(), read_values.end());
  for (size_t i = 0; i < read_values.size(); ++i)
    ASSERT_EQ(read_values[i], kind.first + i) << kind.name << " at " << i;
  kind.check_disk(tree, board_file, read_values.size());
}

TEST_P(CounterKinds, ValueIsUsedOnceReadAndGivenBackBeforeThat) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  prepare(kind);
  board_config.open(board_file);
  ModuleBase *module = module_registry().value(QStringLiteral("policy"));
  module->reload();
  auto burn = [&](bool read, bool ok, quint64 on_disk_after_read) {
    PolicyList list;
    module->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
    ASSERT_EQ(list.size(), 1);
    IPolicy *p = list.first();
    ASSERT_EQ(p->init(nullptr, nullptr, nullptr), 0);
    QByteArray buf(64, '\0');
    if (read) {
      const int n = p->read(buf.data(), quint64(buf.size()));
      ASSERT_GT(n, 0);
      EXPECT_EQ(kind.value(buf, n), kind.first + on_disk_after_read - 1);
      // Before the board sees a byte, the counter is past the value.
      kind.check_disk(tree, board_file, on_disk_after_read);
    }
    EXPECT_EQ(p->close(ok), 0);
    qDeleteAll(list);
  };
  burn(false, false, 0);  // failed before reading: nothing used
  kind.check_disk(tree, board_file, 0);
  burn(true, false, 1);   // failed after reading: the value stays used
  kind.check_disk(tree, board_file, 1);
  burn(true, true, 2);
  kind.check_disk(tree, board_file, 2);
}

TEST_P(CounterKinds, AdvanceIsOnDiskWhenTheProcessIsKilled) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  // Killed after init (nothing handed out), after the read (the value may
  // be on its way to the board), after the commit.
  const struct {
    const char *stage;
    quint64 used;
  } stages[] = {{"init", 0}, {"read", 1}, {"close", 1}};
  for (const auto &st : stages) {
    prepare(kind);
    QProcess child;
    child.start(QStringLiteral(POLICY_COMMIT_CHILD), {tree.path(), board_file, QString::fromLatin1(st.stage)});
    ASSERT_TRUE(child.waitForStarted(5000));
    QByteArray out;
    while (!out.contains(st.stage) && child.waitForReadyRead(10000)) out += child.readAllStandardOutput();
    while (!out.endsWith('\n') && child.waitForReadyRead(10000)) out += child.readAllStandardOutput();
    // No exit handler, no destructor runs.
    child.kill();
    child.waitForFinished(5000);
    EXPECT_TRUE(out.endsWith(QByteArray(st.stage) + " 0\n")) << out.constData() << child.readAllStandardError().constData();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    kind.check_disk(tree, board_file, st.used);
  }
}

// Two stations whose counter files are symbolic links to one shared file:
// a value the other station took after this burn read the counter is not
// handed out again; this burn takes the next one, and the links stay.
TEST_P(CounterKinds, AValueAnotherStationTookMeanwhileIsNotHandedOutAgain) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  prepare(kind);
  WorkTree other;
  const QStringList shared{QStringLiteral("configs/rules.cfg"), QStringLiteral("configs/sn_device.cfg"),
                           QStringLiteral("configs/mac_device.cfg"),
                           QStringLiteral("configs/R3400/%1.cfg").arg(kind.name)};
  for (const QString &name : shared) {
    QDir().mkpath(QFileInfo(other.file(name)).absolutePath());
    ASSERT_TRUE(QFile::link(tree.file(name), other.file(name))) << qPrintable(name);
  }
  PolicyList list;
  IPolicy *p = startBurn(&list);
  ASSERT_NE(p, nullptr);

  // The other station burns the value this burn has read.
  QProcess child;
  child.start(QStringLiteral(POLICY_COMMIT_CHILD),
              {other.path(), other.file(shared.last()), QStringLiteral("close")});
  ASSERT_TRUE(child.waitForStarted(5000));
  QByteArray out;
  while (!out.contains("close") && child.waitForReadyRead(30000)) out += child.readAllStandardOutput();
  while (!out.endsWith('\n') && child.waitForReadyRead(30000)) out += child.readAllStandardOutput();
  child.kill();
  child.waitForFinished(5000);
  ASSERT_TRUE(out.endsWith("close 0\n")) << out.constData() << child.readAllStandardError().constData();
  kind.check_disk(tree, board_file, 1);

  QByteArray buf(64, '\0');
  const int n = p->read(buf.data(), quint64(buf.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(kind.value(buf, n), kind.first + 1);
  EXPECT_EQ(p->close(true), 0);
  qDeleteAll(list);
  kind.check_disk(tree, board_file, 2);
  for (const QString &name : shared) EXPECT_TRUE(QFileInfo(other.file(name)).isSymLink()) << qPrintable(name);
}

// A board stopped while its counter commit waits for its turn - the station
// lock held by an editor's save, or the counter file's own lock held by
// another station - ends: the controller removing the board waits for its
// thread. The value is not handed out, and the lock is still held when the
// burn has ended.
TEST_P(CounterKinds, AStopEndsACommitWaitingForItsTurn) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  for (const bool station_lock : {true, false}) {
    SCOPED_TRACE(station_lock ? "station lock" : "file lock");
    prepare(kind);
    PolicyList list;
    IPolicy *p = startBurn(&list);
    ASSERT_NE(p, nullptr);

    platform::StationLock station(tree.path());
    std::vector<int> held;  // the counter files, each locked as another station's write does
    if (station_lock) {
      ASSERT_TRUE(station.lock(0)) << qPrintable(station.errorString());
    } else {
      for (const QString &name : {board_file, tree.file("configs/sn_device.cfg"), tree.file("configs/mac_device.cfg")}) {
        held.push_back(::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
      }
    }
    LogCapture log;
    std::atomic<int> read{1};
    std::thread burn([&] {
      QByteArray buf(64, '\0');
      read = p->read(buf.data(), quint64(buf.size()));
    });
    // The stop ends the wait whether it comes before or while the commit
    // waits.
    QThread::msleep(100);
    p->forceStop();
    burn.join();
    EXPECT_EQ(read.load(), -1);
    EXPECT_TRUE(log.warned(QStringLiteral("stopped while waiting for its turn"))) << qPrintable(log.lines().join('\n'));
    kind.check_disk(tree, board_file, 0);
    EXPECT_EQ(station.isLocked(), station_lock);
    for (int fd : held) ::close(fd);
    station.unlock();
    EXPECT_EQ(p->close(false), 0);
    qDeleteAll(list);
  }
}

// Replaces the file at `path` as `sed -i` or an editor saving through a
// copy does: a new file with `text`, renamed over the old one.
void replace_file(const QString &path, const QByteArray &text) {
  const QString copy = path + QStringLiteral(".sedXXXX");
  QFile f(copy);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(text), text.size());
  f.close();
  ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
}

// Where each kind's counter lies (in the board file unless `file` names
// another), its text after `c` values were taken, and the changes that make
// the file give values this process never handed out.
struct CounterLine {
  QString file;
  QString group;
  QString key;
  bool quoted;
  std::function<QString(quint64 c)> text;
  QList<QPair<QByteArray, QByteArray>> fresh;
};

CounterLine counter_line(const char *kind) {
  const QString name = QString::fromLatin1(kind);
  const QString attribute = QStringLiteral("attribute");
  if (name == QLatin1String("SN_ADD"))
    return {QString(), QStringLiteral("policy0"), attribute, true,
            [](quint64 c) { return QStringLiteral("SN;%1;X|%2").arg(100 + c, 4, 10, QLatin1Char('0')).arg(1000 - c); },
            {{"\"SN;", "\"SM;"}}};
  if (name == QLatin1String("MAC_ADD"))
    return {QString(), QStringLiteral("policy0"), attribute, false,
            [](quint64 c) { return mac_text(0x0011223344F0ull + c) + QStringLiteral("|%1").arg(1000 - c); },
            {{"=00:11:22:33:44:", "=00:11:22:33:55:"}}};
  if (name == QLatin1String("OEM_YJ_OTP"))
    return {QString(), QStringLiteral("policy0"), attribute, false,
            [](quint64 c) {
              return QStringLiteral("%1|%2|%3").arg(100 + c).arg(mac_text(0x0011223344F0ull + c)).arg(1000 - c);
            },
            {{"=10", "=50"}, {"|00:11:22:33:44:", "|00:11:22:33:55:"}}};
  const QString index = QStringLiteral("index");
  const auto count = [](quint64 c) { return QString::number(c); };
  if (name == QLatin1String("SNDEVICE"))
    return {QStringLiteral("configs/sn_device.cfg"), QStringLiteral("device"), index, false, count,
            {{"value=D", "value=E"}}};
  return {QStringLiteral("configs/mac_device.cfg"), QStringLiteral("device"), index, false, count,
          {{"value=0a:", "value=0b:"}}};
}

// Another program puts the counter file back (replacing it without the
// station lock) to a version this process already took values from: the
// core hands none of them out again, and says what it found. A counter put
// anywhere else - forward, back to a value it skipped, or to values it
// never gave - is taken as it is.
TEST_P(CounterKinds, ACounterPutBackByAnotherProgramHandsOutNoValueTwice) {
  const CounterKind kind = counter_kinds()[size_t(GetParam())];
  const CounterLine counter = counter_line(kind.name);
  prepare(kind);
  const QString path = counter.file.isEmpty() ? board_file : tree.file(counter.file);
  const QByteArray start = tree.read(QDir(tree.path()).relativeFilePath(path));
  const auto line = [&](quint64 c) {
    const QString text = counter.text(c);
    return (counter.key + QLatin1Char('=') + (counter.quoted ? QLatin1Char('"') + text + QLatin1Char('"') : text))
        .toLatin1();
  };
  ASSERT_EQ(start.count(line(0)), 1);
  // The file as another program writes it: the counter after c values.
  const auto put = [&](quint64 c, bool fresh) {
    QByteArray text = start;
    text.replace(line(0), line(c));
    if (fresh)
      for (const auto &change : counter.fresh) text.replace(change.first, change.second);
    replace_file(path, text);
    return text;
  };
  QList<QByteArray> handed;  // what the boards received
  const auto burn = [&]() {
    PolicyList list;
    IPolicy *p = startBurn(&list);
    EXPECT_NE(p, nullptr);
    int n = -1;
    if (p != nullptr) {
      QByteArray buf(64, '\0');
      n = p->read(buf.data(), quint64(buf.size()));
      if (n > 0) handed << buf.left(n);
      EXPECT_EQ(p->close(n > 0), 0);
    }
    qDeleteAll(list);
    return n;
  };
  const auto expect_value = [&](quint64 c) {
    ASSERT_GT(burn(), 0) << "counter at " << c;
    EXPECT_EQ(kind.value(handed.last(), handed.last().size()), kind.first + c);
    kind.check_disk(tree, board_file, c + 1);
  };
  const auto expect_refused = [&](quint64 c, quint64 last) {
    SCOPED_TRACE(testing::Message() << "put back to " << c << " after " << last);
    const QByteArray text = put(c, false);
    LogCapture log;
    EXPECT_EQ(burn(), -1);
    const QString said = QStringLiteral("%1 %2/%3 holds \"%4\", which gives a value this core already handed out "
                                        "(the last value it wrote there is \"%5\")")
                             .arg(path, counter.group, counter.key, counter.text(c), counter.text(last));
    EXPECT_TRUE(log.warned(said)) << qPrintable(log.lines().join('\n'));
    EXPECT_TRUE(log.warned(QStringLiteral("restart the core"))) << qPrintable(log.lines().join('\n'));
    // The counter stays where the other program put it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
  };

  expect_value(0);
  expect_value(1);
  expect_refused(1, 2);
  expect_refused(0, 2);
  put(5, false);
  expect_value(5);
  put(3, false);  // 3 and 4 were skipped: this process never gave them
  expect_value(3);
  expect_value(4);
  {
    SCOPED_TRACE("4 handed out, then the counter reached 5 again");
    LogCapture log;
    EXPECT_EQ(burn(), -1);
    EXPECT_TRUE(log.warned(QStringLiteral("the last value it wrote there is \"%1\"").arg(counter.text(5))))
        << qPrintable(log.lines().join('\n'));
  }
  // New values in the counter's place (a new prefix, a new range or list).
  put(0, true);
  ASSERT_GT(burn(), 0);
  for (int i = 0; i + 1 < handed.size(); ++i) EXPECT_NE(handed.at(i), handed.last()) << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CounterKinds, ::testing::Range(0, 5), [](const ::testing::TestParamInfo<int> &info) {
  return std::string(counter_kinds()[size_t(info.param)].name);
});

// Two symbolic links to one board file are one counter: a value taken
// through one link is not handed out again through the other once the
// file is put back.
TEST(CounterRecord, TwoLinksToOneFileAreOneCounter) {
  WorkTree tree;
  tree.activate();
  tree.write("configs/rules.cfg", "[sn]\nserial0=0-9:4\n");
  tree.write("configs/sn_device.cfg", "[device]\n");
  tree.write("configs/mac_device.cfg", "[device]\n");
  const QByteArray start = group("type=6\nattribute=\"SN;0100;X|1000\"");
  const QString shared = tree.write("shared/board.cfg", start);
  const QString first = tree.file("configs/R3400/first.cfg");
  const QString second = tree.file("configs/R3400/second.cfg");
  QDir().mkpath(tree.file("configs/R3400"));
  ASSERT_TRUE(QFile::link(shared, first));
  ASSERT_TRUE(QFile::link(shared, second));
  ModuleBase *module = module_registry().value(QStringLiteral("policy"));
  const auto burn = [&](const QString &board, QByteArray *out) {
    board_config.open(board);
    module->reload();
    PolicyList list;
    module->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
    int n = -1;
    if (list.size() == 1 && list.first()->init(nullptr, nullptr, nullptr) == 0) {
      QByteArray buf(64, '\0');
      n = list.first()->read(buf.data(), quint64(buf.size()));
      *out = buf.left(qMax(n, 0));
      EXPECT_EQ(list.first()->close(n > 0), 0);
    }
    qDeleteAll(list);
    return n;
  };
  QByteArray value;
  ASSERT_GT(burn(first, &value), 0);
  EXPECT_EQ(value, QByteArray("SN0100X"));
  replace_file(shared, start);
  LogCapture log;
  EXPECT_EQ(burn(second, &value), -1) << value.constData();
  EXPECT_TRUE(log.warned(QStringLiteral("%1 policy0/attribute holds \"SN;0100;X|1000\"").arg(second)))
      << qPrintable(log.lines().join('\n'));
  EXPECT_EQ(disk_value(shared, "policy0", "attribute"), QStringLiteral("SN;0100;X|1000"));
  EXPECT_TRUE(QFileInfo(second).isSymLink());
}

// ---- MAC addresses across files ----

// One MAC kind burning from a file of its own: what the board receives, as
// the address it names (bytes worked out from the kinds' forms: 12
// hexadecimal characters, or the OTP record's last six bytes).
struct MacSource {
  enum Kind { Counter, List, Otp };
  Kind kind;
  QString mac_text;  // the address as the file writes it
};

quint64 received_mac(MacSource::Kind kind, const QByteArray &data) {
  if (kind != MacSource::Otp) return data.size() == 12 ? hex_value(data) : ~0ull;
  quint64 mac = 0;
  for (int i = 10; i < 16 && data.size() == 16; ++i) mac = mac << 8 | quint8(data[i]);
  return data.size() == 16 ? mac : ~0ull;
}

class MacRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    handed_out::forget_macs_for_tests();
    tree.activate();
  }
  // The policy burning `source` from a new file; *counter names where its
  // counter lies as the log names it.
  std::unique_ptr<IPolicy> make(const MacSource &source, QString *counter) {
    const QString name = QStringLiteral("configs/mac%1.cfg").arg(files.size());
    auto file = std::make_unique<INIArgument>();
    std::unique_ptr<IPolicy> p;
    switch (source.kind) {
      case MacSource::Counter:
        file->open(tree.write(name, "[policy0]\nattribute=" + source.mac_text.toLatin1() + "|10\n"));
        p = std::make_unique<Policy_Mac>(file.get());
        *counter = QStringLiteral(" policy0/attribute");
        break;
      case MacSource::Otp:
        file->open(tree.write(name, "[policy0]\nattribute=7|" + source.mac_text.toLatin1() + "|10\n"));
        p = std::make_unique<PolicyYJ_OTP>(file.get());
        *counter = QStringLiteral(" policy0/attribute");
        break;
      case MacSource::List:
        file->open(tree.write(name, "[device]\nindex=0\n[device0]\nvalue=" + source.mac_text.toLatin1() + "\n"));
        p = std::make_unique<PolicyMac_Device>(file.get());
        *counter = QStringLiteral(" device/index");
        break;
    }
    counter->prepend(QFileInfo(file->fileName()).canonicalFilePath());
    p->index = 0;
    files.push_back(std::move(file));
    return p;
  }
  // Reads the policy's value; -1, or the address the board received.
  qint64 burn(IPolicy *p, MacSource::Kind kind) {
    if (p->init(nullptr, nullptr, nullptr) != 0) return -2;
    QByteArray buf(64, '\0');
    const int n = p->read(buf.data(), quint64(buf.size()));
    EXPECT_EQ(p->close(n > 0), 0);
    return n > 0 ? qint64(received_mac(kind, buf.left(n))) : -1;
  }
  WorkTree tree;
  std::vector<std::unique_ptr<INIArgument>> files;
};

// A MAC address is one board's wherever it comes from: once a MAC counter,
// a MAC list or an OTP record of one file handed it out, no other file
// gives it to another board - not a copy of the board file (Save As copies
// its counters), not a list or an OTP record that counts over the same
// range, whatever case the file writes it in. Nor does one board carry it
// on two items that were not set to share it: a second item of the same
// burn that would give it is refused too. The refused item's file stays as
// it was.
TEST_F(MacRecord, AnAddressHandedOutIsRefusedFromAnotherFileAndFromAnotherItemOfTheBurn) {
  using K = MacSource::Kind;
  const struct {
    const char *what;
    MacSource first, second;
    bool same_burn;
  } cases[] = {
      {"a copy of the MAC counter", {K::Counter, "02:1a:3b:00:10:00"}, {K::Counter, "02:1a:3b:00:10:00"}, false},
      {"an OTP record after the MAC counter", {K::Counter, "02:1a:3b:00:11:00"}, {K::Otp, "02:1a:3b:00:11:00"}, false},
      {"a MAC list in upper case after an OTP record", {K::Otp, "02:1a:3b:00:12:00"}, {K::List, "02:1A:3B:00:12:00"},
       false},
      {"the MAC counter after a MAC list", {K::List, "02:1a:3b:00:13:0a"}, {K::Counter, "02:1A:3B:00:13:0A"}, false},
      {"a MAC list after the MAC counter of the burn", {K::Counter, "02:1a:3b:00:14:00"}, {K::List, "02:1a:3b:00:14:00"},
       true},
      {"an OTP record after a MAC list of the burn", {K::List, "02:1a:3b:00:15:00"}, {K::Otp, "02:1a:3b:00:15:00"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    quint64 mac = 0;
    ASSERT_TRUE(policy_text::mac(c.first.mac_text, &mac));
    QString first_counter, second_counter;
    std::unique_ptr<IPolicy> first = make(c.first, &first_counter);
    std::unique_ptr<IPolicy> second = make(c.second, &second_counter);
    if (c.same_burn) second->burn_token = first->burn_token;
    const QByteArray before = tree.read(QDir(tree.path()).relativeFilePath(files.back()->fileName()));
    EXPECT_EQ(burn(first.get(), c.first.kind), qint64(mac));
    LogCapture log;
    EXPECT_EQ(burn(second.get(), c.second.kind), -1);
    const QString line = c.same_burn ? QStringLiteral("MAC address %1 went to this board from %2 already")
                                     : QStringLiteral("MAC address %1 went to another board from %2 first");
    EXPECT_TRUE(log.warned(line.arg(mac_text(mac), first_counter))) << qPrintable(log.lines().join('\n'));
    EXPECT_TRUE(log.warned(second_counter)) << qPrintable(log.lines().join('\n'));
    EXPECT_EQ(tree.read(QDir(tree.path()).relativeFilePath(files.back()->fileName())), before);
  }
}

// The items of one burn may write the same address (a MAC item and an OTP
// record that stand alike): it is that board's. The write that takes it
// moves the other counter past it as well, so an address a failed burn
// took goes out from neither counter again (not after a restart either: it
// is on disk), and the next burn's items share the next address. Counters
// whose ranges share addresses without standing alike refuse the burn
// (each item says so before any of them takes a value) and move nothing;
// counters with ranges of their own count on their own.
TEST_F(MacRecord, TheItemsOfOneBurnShareAnAddressAndAFailedBurnMovesBothCounters) {
  tree.write("configs/rules.cfg", "[sn]\nserial0=0-9:4\n");
  tree.write("configs/sn_device.cfg", "[device]\n");
  tree.write("configs/mac_device.cfg", "[device]\n");
  const QString board = tree.write("configs/R3400/both.cfg",
                                   "[policy]\npolicy_count=2\n"
                                   "[policy0]\nenabled=1\nops=0,0,0\ntype=7\nattribute=02:1a:3b:00:30:00|10\n"
                                   "[policy1]\nenabled=1\nops=0,0,0\ntype=2\nattribute=5|02:1a:3b:00:30:00|10\n");
  board_config.open(board);
  ModuleBase *module = module_registry().value(QStringLiteral("policy"));
  module->reload();
  // One burn: each item read (or, with `upto` 1, only the MAC item; the
  // burn then fails). The addresses received, -1 for a refused read.
  const auto burn = [&](int upto) {
    PolicyList list;
    module->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
    QList<qint64> got;
    for (int i = 0; i < list.size() && i <= upto; ++i) {
      IPolicy *p = list.at(i);
      QByteArray buf(64, '\0');
      const int n = p->init(nullptr, nullptr, nullptr) == 0 ? p->read(buf.data(), quint64(buf.size())) : -2;
      got << (n > 0 ? qint64(received_mac(i == 0 ? MacSource::Counter : MacSource::Otp, buf.left(n))) : n);
      EXPECT_EQ(p->close(n > 0 && upto > 0), 0);
    }
    qDeleteAll(list);
    return got;
  };
  const qint64 base = 0x021A3B003000ll;
  EXPECT_EQ(burn(1), (QList<qint64>{base, base}));
  EXPECT_EQ(burn(0), (QList<qint64>{base + 1}));  // the OTP record of this burn was not reached
  EXPECT_EQ(disk_value(board, "policy0", "attribute"), QStringLiteral("02:1a:3b:00:30:02|8"));
  EXPECT_EQ(disk_value(board, "policy1", "attribute"), QStringLiteral("7|02:1a:3b:00:30:02|8"));
  EXPECT_EQ(burn(1), (QList<qint64>{base + 2, base + 2}));

  // Whether each item of a burn refuses it, as the files hold them now.
  const auto refusals = [&] {
    PolicyList list;
    module->getInfo(nullptr, INFO_SCAN_POLICYS, &list);
    QList<bool> refused;
    for (IPolicy *p : qAsConst(list)) refused << p->refusesBurn();
    qDeleteAll(list);
    return refused;
  };
  const auto set_otp = [&](const char *attribute) {
    board_config.setValue(QStringLiteral("policy1"), QStringLiteral("attribute"), QString::fromLatin1(attribute));
    ASSERT_TRUE(board_config.sync());
  };
  // An OTP record behind the MAC item (an edit; one disabled while the MAC
  // item burned), and one ahead of it within the MAC item's range.
  for (const char *otp : {"20|02:1a:3b:00:30:00|10", "20|02:1a:3b:00:30:05|10"}) {
    SCOPED_TRACE(otp);
    set_otp(otp);
    LogCapture log;
    EXPECT_EQ(refusals(), (QList<bool>{true, true}));
    const bool behind = QByteArray(otp).contains(":00|");
    EXPECT_TRUE(log.warned(QStringLiteral("policy0/attribute \"02:1a:3b:00:30:03|7\" and policy1/attribute \"%1\" "
                                          "of policy1 () in %2 count over the same MAC addresses from %3 on, and do "
                                          "not stand alike: they give 02:1a:3b:00:30:03 and %4 next")
                               .arg(QString::fromLatin1(otp), board,
                                    behind ? QStringLiteral("02:1a:3b:00:30:03") : QStringLiteral("02:1a:3b:00:30:05"),
                                    behind ? QStringLiteral("02:1a:3b:00:30:00") : QStringLiteral("02:1a:3b:00:30:05"))))
        << qPrintable(log.lines().join('\n'));
  }
  // Set alike again: they move together.
  set_otp("20|02:1a:3b:00:30:03|7");
  EXPECT_EQ(refusals(), (QList<bool>{false, false}));
  EXPECT_EQ(burn(1), (QList<qint64>{base + 3, base + 3}));
  EXPECT_EQ(disk_value(board, "policy0", "attribute"), QStringLiteral("02:1a:3b:00:30:04|6"));
  EXPECT_EQ(disk_value(board, "policy1", "attribute"), QStringLiteral("21|02:1a:3b:00:30:04|6"));
  // A range of its own, right after the MAC item's: each counts on its own.
  set_otp("40|02:1a:3b:00:30:0a|5");
  EXPECT_EQ(refusals(), (QList<bool>{false, false}));
  EXPECT_EQ(burn(1), (QList<qint64>{base + 4, base + 10}));
  EXPECT_EQ(disk_value(board, "policy0", "attribute"), QStringLiteral("02:1a:3b:00:30:05|5"));
  EXPECT_EQ(disk_value(board, "policy1", "attribute"), QStringLiteral("41|02:1a:3b:00:30:0b|4"));
}

// The record keeps every value of a long run: a station hands out many
// values from one counter, and the record grows with them.
TEST(CounterRecord, KeepsEveryValueOfALongRun) {
  const QString counter = handed_out::counter_of(QStringLiteral("/nonexistent/board.cfg"), QStringLiteral("policy0"),
                                                 QStringLiteral("attribute"));
  constexpr int kValues = 200000;
  for (int i = 0; i < kValues; i += 2)
    handed_out::record(counter, {QStringLiteral("KL%1X").arg(i, 7, 10, QLatin1Char('0'))}, QString::number(i + 1));
  QString last;
  int found = 0;
  for (int i = 0; i < kValues; ++i) {
    const bool handed = handed_out::any_of(counter, {QStringLiteral("KL%1X").arg(i, 7, 10, QLatin1Char('0'))}, &last);
    if (handed != (i % 2 == 0)) ADD_FAILURE() << "value " << i << (handed ? " found" : " lost");
    found += handed ? 1 : 0;
  }
  EXPECT_EQ(found, kValues / 2);
  EXPECT_EQ(last, QString::number(kValues - 1));
  // Group and key names match ignoring case; another key is another counter.
  const QString zero = QStringLiteral("KL0000000X");
  EXPECT_TRUE(handed_out::any_of(handed_out::counter_of(QStringLiteral("/nonexistent/board.cfg"),
                                                        QStringLiteral("POLICY0"), QStringLiteral("Attribute")),
                                 {zero}, &last));
  EXPECT_FALSE(handed_out::any_of(handed_out::counter_of(QStringLiteral("/nonexistent/board.cfg"),
                                                         QStringLiteral("policy1"), QStringLiteral("attribute")),
                                  {zero}, &last));
}

}  // namespace
