// The real core process with burn way 1 (serial) and emulated UART boards on
// pseudo-terminals, driven over the front-end link like a front-end: boards
// are probed, get their slots and are burned from the sample board file;
// what each board received is compared with what the configuration gives;
// injected faults end with their status texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "WorkTree.h"

namespace {

constexpr int kAdd = 4, kDel = 5, kStatus = 7, kFinish = 8, kFlashName = 12;

struct Line {
  int id = 0, slot = 0, arg = 0, event = 0;
  QString value;
};

// Sets group/key in an INI file's text, adding the key when it is absent.
void set_key(const QString &path, const QString &group, const QString &key, const QString &value) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(f.readAll());
  f.close();
  const QRegularExpression section(QStringLiteral("^\\[%1\\]\\s*$").arg(group), QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = section.match(text);
  ASSERT_TRUE(m.hasMatch()) << qPrintable(group);
  int end = text.indexOf(QRegularExpression(QStringLiteral("^\\["), QRegularExpression::MultilineOption),
                         m.capturedEnd());
  if (end < 0) end = text.size();
  QString body = text.mid(m.capturedEnd(), end - m.capturedEnd());
  const QRegularExpression line(QStringLiteral("^%1=.*$").arg(key), QRegularExpression::MultilineOption);
  if (body.contains(line))
    body.replace(line, key + QLatin1Char('=') + value);
  else
    body = QLatin1Char('\n') + key + QLatin1Char('=') + value + body;
  text = text.left(m.capturedEnd()) + body + text.mid(end);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.toUtf8());
}

// The sample board burned here unless a test names another.
const QString kBoard = QStringLiteral("r3400_emmc.cfg");

// A copy of the sample work directory burning a sample board (the eMMC one
// by default) over serial ports.
std::unique_ptr<WorkTree> sample_tree(const QString &board = kBoard) {
  auto tree = std::make_unique<WorkTree>();
  tree->copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  const QString platforms = tree->file(QStringLiteral("configs/platforms.cfg"));
  set_key(platforms, QStringLiteral("current"), QStringLiteral("burnway"), QStringLiteral("1"));
  set_key(platforms, QStringLiteral("current"), QStringLiteral("board"), board);
  return tree;
}

QString board_file(const WorkTree &tree, const QString &board = kBoard) {
  return tree.file(QStringLiteral("configs/R3400/") + board);
}

// What the configuration of a work directory gives a board.
struct Expected {
  QByteArray ginfo, spl, uboot, policy_block, stage2_config;
  quint32 ginfo_address = 0, spl_address = 0, uboot_address = 0;
  struct Item {
    QString file;              // the board's record of the item
    QList<QByteArray> values;  // what the first, second, ... board gets
  };
  QList<Item> items;
};

QByteArray read_policy(IPolicy *policy) {
  QByteArray data;
  QByteArray buffer(1 << 20, '\0');
  while (quint64(data.size()) < policy->size()) {
    const int n = policy->read(buffer.data(), quint64(buffer.size()));
    if (n <= 0) break;
    data.append(buffer.constData(), n);
  }
  return data;
}

// Works out the blocks, the images and `boards` rounds of every item from a
// copy of the tree (its counters advance as a burn's would).
Expected expected_for(const WorkTree &tree, int boards) {
  WorkTree copy;
  copy.copyFrom(tree.path());
  copy.activate();
  // Item files are named relative to the work directory, the core's
  // current folder.
  const QString current = QDir::currentPath();
  QDir::setCurrent(copy.path());
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();
  Expected e;
  unsigned int address = 0, d2i = 0;
  GMI->core_get_ginfo(e.ginfo, &address);
  e.ginfo_address = address;
  GMI->core_get_spl(e.spl, &address, &d2i, false);
  e.spl_address = address;
  GMI->core_get_uboot(e.uboot, &address, false);
  e.uboot_address = address;
  GMI->core_get_policy_param(e.policy_block);
  quint32 flash_info = 0;  // the serial link reports no flash
  GMI->core_get_stage2_config(e.stage2_config, &flash_info);
  for (int round = 0; round < boards; ++round) {
    PolicyList list;
    GMI->core_scan_policys(&list);
    int n = 0;
    for (IPolicy *p : qAsConst(list)) {
      if (!p->enabled) continue;
      if (round == 0)
        e.items.append({QStringLiteral("write_0x%1_0x%2.bin").arg(p->offset, 0, 16).arg(p->ops, 0, 16), {}});
      EXPECT_EQ(p->init(nullptr, nullptr, nullptr), 0) << qPrintable(p->label);
      e.items[n++].values.append(read_policy(p));
      p->close(true);
    }
    qDeleteAll(list);
  }
  QDir::setCurrent(current);
  return e;
}

QByteArray file_bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// A core process (the test build) in front-end mode and its link, with a
// single-instance key of its own and a free front-end port.
class CoreRun {
 public:
  CoreRun(const QString &work_dir, const QMap<QString, QString> &variables) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KILNAR_TEST_BOARDS"));
    env.remove(QStringLiteral("KILNAR_EMULATED_UART_BOARDS"));
    env.remove(QStringLiteral("KILNAR_SERIAL_PORTS"));
    static std::atomic<int> runs{0};
    env.insert(QStringLiteral("KILNAR_TEST_INSTANCE_KEY"),
               QStringLiteral("kilnar_test_%1_%2_%3")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++runs)
                   .arg(QUuid::createUuid().toString(QUuid::Id128).left(8)));
    env.insert(QStringLiteral("KILNAR_TEST_PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(work_dir);
    // To files: a pipe nobody empties would stop the core once it is full.
    m_process.setStandardOutputFile(m_logs.filePath(QStringLiteral("stdout")));
    m_process.setStandardErrorFile(m_logs.filePath(QStringLiteral("stderr")));
    m_process.start(QStringLiteral(KILNAR_CORE_EXE), {QStringLiteral("frontend")});
  }
  ~CoreRun() { finish(); }

  // Connects and sends the start command, once this core reported the port
  // it listens on.
  bool start() {
    if (!m_process.waitForStarted(10000)) return false;
    QElapsedTimer timer;
    timer.start();
    const QString listens = m_logs.filePath(QStringLiteral("stdout"));
    const QRegularExpression port_line(QStringLiteral("test link port=(\\d+)"));
    quint16 port = 0;
    while (port == 0) {
      const QRegularExpressionMatch m = port_line.match(QString::fromUtf8(file_bytes(listens)));
      if (m.hasMatch()) port = static_cast<quint16>(m.captured(1).toUInt());
      else if (m_process.state() != QProcess::Running || timer.elapsed() > 10000) return false;
      else QThread::msleep(20);
    }
    while (timer.elapsed() < 10000) {
      m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
      if (m_socket.waitForConnected(500)) {
        m_socket.write("0:0:0:0:;");
        return m_socket.waitForBytesWritten(2000);
      }
      m_socket.abort();
      QThread::msleep(100);
    }
    return false;
  }

  void send(const QByteArray &line) {
    m_socket.write(line);
    m_socket.waitForBytesWritten(2000);
  }

  // Receives until `done` holds for the lines so far, at most `ms`.
  bool wait(const std::function<bool(const QList<Line> &)> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done(lines)) {
      if (timer.elapsed() > ms || m_socket.state() != QAbstractSocket::ConnectedState) return done(lines);
      m_socket.waitForReadyRead(100);
      take();
    }
    return true;
  }

  // Closing the link ends the core.
  void finish() {
    if (m_finished) return;
    m_finished = true;
    m_socket.disconnectFromHost();
    if (!m_process.waitForFinished(15000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
    out = QString::fromUtf8(file_bytes(m_logs.filePath(QStringLiteral("stdout"))));
    err = QString::fromUtf8(file_bytes(m_logs.filePath(QStringLiteral("stderr"))));
  }

  QString diagnose() {
    finish();
    QStringList wire;
    for (const Line &l : qAsConst(lines))
      wire.append(QStringLiteral("%1:%2:%3:%4:%5").arg(l.id).arg(l.slot).arg(l.arg).arg(l.event).arg(l.value));
    return QStringLiteral("--- wire ---\n%1\n--- stdout ---\n%2\n--- stderr (end) ---\n%3")
        .arg(wire.join(QLatin1Char('\n')), out.right(6000), err.right(6000));
  }

  QList<Line> lines;
  QString out, err;

 private:
  void take() {
    m_pending += m_socket.readAll();
    int end;
    while ((end = m_pending.indexOf(';')) >= 0) {
      const QString raw = QString::fromUtf8(m_pending.left(end));
      m_pending.remove(0, end + 1);
      const QStringList f = raw.split(QLatin1Char(':'));
      if (f.size() < 5) continue;
      lines.append({f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt(), f.mid(4).join(QLatin1Char(':'))});
    }
  }

  QTemporaryDir m_logs;
  QProcess m_process;
  QTcpSocket m_socket;
  QByteArray m_pending;
  bool m_finished = false;
};

QList<Line> of_slot(const QList<Line> &lines, int slot) {
  QList<Line> out;
  for (const Line &l : lines)
    if (l.slot == slot) out.append(l);
  return out;
}

bool finished(const QList<Line> &lines, int slot) {
  for (const Line &l : of_slot(lines, slot))
    if (l.event == kFinish) return true;
  return false;
}

QStringList statuses(const QList<Line> &lines, int slot) {
  QStringList out;
  for (const Line &l : of_slot(lines, slot))
    if (l.event == kStatus) out.append(l.value);
  return out;
}

Line last_finish(const QList<Line> &lines, int slot) {
  Line found;
  found.event = -1;
  for (const Line &l : of_slot(lines, slot))
    if (l.event == kFinish) found = l;
  return found;
}

// Compares one board's record with what the configuration gives; the items
// whose value differs per board are collected in `per_board`.
void check_record(const QString &record, const Expected &e, QList<QList<QByteArray>> *per_board) {
  auto at = [&](const QString &name) { return file_bytes(record + QLatin1Char('/') + name); };
  EXPECT_EQ(at(QStringLiteral("download0_0x%1.bin").arg(e.ginfo_address, 8, 16, QLatin1Char('0'))), e.ginfo);
  EXPECT_EQ(at(QStringLiteral("download1_0x%1.bin").arg(e.spl_address, 8, 16, QLatin1Char('0'))), e.spl);
  EXPECT_EQ(at(QStringLiteral("download2_0x%1.bin").arg(e.uboot_address, 8, 16, QLatin1Char('0'))), e.uboot);
  EXPECT_EQ(at(QStringLiteral("config0.bin")), e.policy_block);
  EXPECT_EQ(at(QStringLiteral("config1.bin")), e.stage2_config);
  QList<QByteArray> values;
  for (const Expected::Item &item : e.items) values.append(at(item.file));
  per_board->append(values);
  const QString journal = QString::fromUtf8(at(QStringLiteral("journal.txt")));
  EXPECT_TRUE(journal.contains(QStringLiteral("\nbaudrate 921600\n")));
  EXPECT_TRUE(journal.contains(QRegularExpression(QStringLiteral("\ntime \\d{4}-"))));
  EXPECT_TRUE(journal.contains(QStringLiteral("\nreset\n")));
  EXPECT_FALSE(journal.contains(QStringLiteral("poweroff")));
  EXPECT_FALSE(journal.contains(QStringLiteral("noise"))) << qPrintable(journal);
}

// Each item went to every board, the boards taking the item's values in
// some order (counters hand them out in turn).
void check_items(const Expected &e, const QList<QList<QByteArray>> &per_board) {
  for (int i = 0; i < e.items.size(); ++i) {
    QList<QByteArray> got, want = e.items[i].values;
    for (const QList<QByteArray> &board : per_board) got.append(board.value(i));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << qPrintable(e.items[i].file);
  }
}

// Every board recorded below `records` got the configuration's bytes, and
// the boards together got each item's values.
void check_boards(const Expected &e, const QStringList &records) {
  QList<QList<QByteArray>> per_board;
  for (const QString &record : records) {
    SCOPED_TRACE(qPrintable(record));
    check_record(record, e, &per_board);
  }
  check_items(e, per_board);
}

// The variables of a core whose serial boards are emulated as `boards`
// says, each recording what it receives below `records`.
QMap<QString, QString> emulated_boards(const QTemporaryDir &records, const QString &boards) {
  return {{QStringLiteral("KILNAR_EMULATED_UART_BOARDS"), QStringLiteral("record=%1;%2").arg(records.path(), boards)}};
}

// The burn of `slot` ended in success after its items.
void expect_burned(CoreRun &core, int slot) {
  const Line end = last_finish(core.lines, slot);
  EXPECT_EQ(end.arg, 0) << qPrintable(core.diagnose());
  EXPECT_EQ(end.value, QStringLiteral("0")) << qPrintable(core.diagnose());
}

}  // namespace

TEST(UartEndToEnd, TwoBoardsAreProbedAndBurnedFromTheSampleBoard) {
  auto tree = sample_tree();
  const Expected e = expected_for(*tree, 2);
  ASSERT_FALSE(e.items.isEmpty());
  QTemporaryDir records;
  CoreRun core(tree->path(), emulated_boards(records, QStringLiteral("2")));
  ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
  ASSERT_TRUE(core.wait([](const QList<Line> &l) { return finished(l, 0) && finished(l, 1); }, 90000))
      << qPrintable(core.diagnose());
  core.finish();

  for (int slot = 0; slot < 2; ++slot) {
    const QList<Line> lines = of_slot(core.lines, slot);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().event, kAdd) << qPrintable(core.diagnose());
    EXPECT_EQ(lines.first().id, slot);
    expect_burned(core, slot);
  }
  check_boards(e, {records.filePath(QStringLiteral("uart0")), records.filePath(QStringLiteral("uart1"))});
  // Both burns were counted.
  INIArgument board;
  board.setFile(board_file(*tree));
  EXPECT_EQ(ini::to_int(board.value(QStringLiteral("info"), QStringLiteral("complete"))), 2);
}

// The boards with SPI NOR flash burn over a serial line too: the link
// reports no flash id, so no chip is looked up, the flash name is reported
// empty, and a partition without a fixed size gives no end to check
// against.
TEST(UartEndToEnd, NorSampleBoardsAreBurned) {
  for (const QString &board : {QStringLiteral("r3400_sfc_nor.cfg"), QStringLiteral("r3400_evb_v1.cfg")}) {
    SCOPED_TRACE(qPrintable(board));
    auto tree = sample_tree(board);
    const Expected e = expected_for(*tree, 1);
    ASSERT_FALSE(e.items.isEmpty());
    QTemporaryDir records;
    CoreRun core(tree->path(), emulated_boards(records, QStringLiteral("ok")));
    ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
    ASSERT_TRUE(core.wait([](const QList<Line> &l) { return finished(l, 0); }, 90000)) << qPrintable(core.diagnose());
    core.finish();
    expect_burned(core, 0);
    QStringList names;
    for (const Line &l : of_slot(core.lines, 0))
      if (l.event == kFlashName) names.append(l.value);
    EXPECT_EQ(names, QStringList{QString()});
    check_boards(e, {records.filePath(QStringLiteral("uart0"))});
  }
}

TEST(UartEndToEnd, InjectedFaultsEndWithTheirStatus) {
  auto tree = sample_tree();
  // Short waits for acknowledgements keep the silent cases short.
  set_key(board_file(*tree), QStringLiteral("debug"), QStringLiteral("stage2_init_timeout"), QStringLiteral("1"));
  enum Ending { Fails, Succeeds, Leaves };
  struct Case {
    const char *fault;
    Ending ending;
    const char *status;  // the last status text of a failure
    int arg;             // of EVENT_FINISH: -1 before the items, else the item's seq
  };
  const Case cases[] = {
      {"boot66@identify#2", Fails, "NEED RESET", -1},     // the board still runs a second stage
      {"silence@identify#2", Fails, "DETECTED ERR", -1},  // silent after the probe
      {"boot66@run1", Fails, "STAGE1 RUN ERR", -1},
      {"silence@init", Fails, "STAGE2 INIT ERR", -1},
      {"crc@ack#1+", Fails, "CRC ERR", 0},                // the board finds every write corrupt
      {"close@chunkdata#2", Leaves, "DISCONNECT", 0},     // the port goes during the first item
      {"crc@data#2", Succeeds, "", 0},                    // a download block is sent again
      {"crc@chunkdata#2", Succeeds, "", 0},               // a chunk is sent again
      {"lose@ack", Succeeds, "", 0},                      // a lost status: the write is repeated
  };
  const int count = int(sizeof cases / sizeof cases[0]);
  const Expected e = expected_for(*tree, 3);
  QTemporaryDir records;
  QStringList faults;
  for (const Case &c : cases) faults << QLatin1String(c.fault);
  CoreRun core(tree->path(), emulated_boards(records, faults.join(QLatin1Char(';'))));
  ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
  auto left = [](const QList<Line> &l, int slot) {
    for (const Line &x : of_slot(l, slot))
      if (x.event == kDel) return true;
    return false;
  };
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(core.wait(
      [&](const QList<Line> &l) {
        for (int slot = 0; slot < count; ++slot)
          if (!finished(l, slot) || (cases[slot].ending == Leaves && !left(l, slot))) return false;
        return true;
      },
      120000))
      << qPrintable(core.diagnose());
  core.finish();

  QList<QList<QByteArray>> per_board;
  for (int slot = 0; slot < count; ++slot) {
    const Case &c = cases[slot];
    SCOPED_TRACE(c.fault);
    const Line end = last_finish(core.lines, slot);
    const QStringList texts = statuses(core.lines, slot);
    EXPECT_EQ(end.arg, c.arg) << qPrintable(texts.join(QLatin1Char('|')));
    if (c.ending == Succeeds) {
      EXPECT_EQ(end.value, QStringLiteral("0")) << qPrintable(texts.join(QLatin1Char('|')));
      // Repeated blocks and writes still leave the configuration's bytes.
      check_record(records.path() + QStringLiteral("/uart%1").arg(slot), e, &per_board);
      continue;
    }
    EXPECT_EQ(end.value, QStringLiteral("-1"));
    if (c.ending == Leaves) {
      // The removal may stop the burn before its status is sent.
      EXPECT_TRUE(left(core.lines, slot));
      if (!texts.isEmpty() && texts.last() != QLatin1String("ERASING")) {
        EXPECT_EQ(texts.last(), QLatin1String(c.status));
      }
      continue;
    }
    ASSERT_FALSE(texts.isEmpty()) << qPrintable(core.diagnose());
    EXPECT_EQ(texts.last(), QLatin1String(c.status)) << qPrintable(texts.join(QLatin1Char('|')));
  }
  check_items(e, per_board);
  // The lost status was taken by repeating the write.
  EXPECT_TRUE(core.out.contains(QStringLiteral("(8)stage2_write error(-138), we will retry in 500 ms")))
      << qPrintable(core.out.right(3000));
  // Every fault ended in bounded time (the slowest: a boot ROM that stays
  // silent, five identification frames of about 1.7 s each).
  EXPECT_LT(timer.elapsed(), 60000);
}

TEST(UartEndToEnd, AStopEndsTheWaitForASilentBoard) {
  auto tree = sample_tree();
  QTemporaryDir records;
  // Silent after the probe: the boot ROM's identification is repeated
  // until the stop reaches it.
  CoreRun core(tree->path(), emulated_boards(records, QStringLiteral("silence@identify#2")));
  ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
  ASSERT_TRUE(core.wait([](const QList<Line> &l) { return !of_slot(l, 0).isEmpty(); }, 30000))
      << qPrintable(core.diagnose());
  QThread::msleep(300);
  QElapsedTimer timer;
  timer.start();
  core.send("0:0:0:1:;");
  ASSERT_TRUE(core.wait(
      [](const QList<Line> &l) {
        for (const Line &x : l)
          if (x.event == 2) return true;  // EVENT_STOPPED
        return false;
      },
      30000))
      << qPrintable(core.diagnose());
  // Well before the identification's own bound (five frames of about
  // 1.7 s each), with room for a loaded machine.
  EXPECT_LT(timer.elapsed(), 5000);
}

TEST(UartEndToEnd, KeyBurningIsRefusedOverSerial) {
  auto tree = sample_tree();
  set_key(board_file(*tree), QStringLiteral("efuse"), QStringLiteral("security_burnkey"), QStringLiteral("1"));
  QTemporaryDir records;
  CoreRun core(tree->path(), emulated_boards(records, QStringLiteral("ok")));
  ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
  ASSERT_TRUE(core.wait([](const QList<Line> &l) { return finished(l, 0); }, 90000)) << qPrintable(core.diagnose());
  core.finish();
  EXPECT_EQ(statuses(core.lines, 0).value(0), QStringLiteral("SEC EN ERR")) << qPrintable(core.diagnose());
  EXPECT_EQ(last_finish(core.lines, 0).value, QStringLiteral("-1"));
  EXPECT_TRUE(core.out.contains(QStringLiteral("(0) secure boot is not available over the serial line")));
  // No key went to the board and nothing was written.
  const QString journal = QString::fromUtf8(file_bytes(records.path() + QStringLiteral("/uart0/journal.txt")));
  EXPECT_FALSE(journal.contains(QStringLiteral("\nwrite "))) << qPrintable(journal);
}

TEST(UartEndToEnd, ASimulatorInAnotherProcessIsBurnedThroughANamedPort) {
  auto tree = sample_tree();
  const Expected e = expected_for(*tree, 1);
  QTemporaryDir records;
  QProcess sim;
  sim.start(QStringLiteral(KILNAR_UART_SIM_EXE),
            {QStringLiteral("--links"), records.filePath(QStringLiteral("ports")),
             QStringLiteral("record=%1;ok").arg(records.filePath(QStringLiteral("rec")))});
  ASSERT_TRUE(sim.waitForStarted(5000));
  QByteArray announced;
  QElapsedTimer timer;
  timer.start();
  while (!announced.contains('\n') && timer.elapsed() < 5000) {
    sim.waitForReadyRead(100);
    announced += sim.readAllStandardOutput();
  }
  const QStringList words = QString::fromUtf8(announced).trimmed().split(QLatin1Char(' '));
  ASSERT_EQ(words.size(), 2) << announced.constData();
  EXPECT_EQ(words[0], QStringLiteral("uart0"));
  EXPECT_EQ(words[1], records.filePath(QStringLiteral("ports/uart0")));

  {
    CoreRun core(tree->path(), {{QStringLiteral("KILNAR_SERIAL_PORTS"), words[1]}});
    ASSERT_TRUE(core.start()) << qPrintable(core.diagnose());
    ASSERT_TRUE(core.wait([](const QList<Line> &l) { return finished(l, 0); }, 90000)) << qPrintable(core.diagnose());
    core.finish();
    EXPECT_EQ(last_finish(core.lines, 0).value, QStringLiteral("0")) << qPrintable(core.diagnose());
    EXPECT_TRUE(core.out.contains(words[1] + QStringLiteral(" add(0-")));
  }
  check_boards(e, {records.filePath(QStringLiteral("rec/uart0"))});

  sim.terminate();
  ASSERT_TRUE(sim.waitForFinished(5000));
  EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(words[1]));
}
