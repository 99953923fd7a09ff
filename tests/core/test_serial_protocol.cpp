// SerialProtocol against emulated UART boards on pseudo-terminals: the real
// QSerialPort on one side, a board that checks every frame, line and CRC on
// the other. Expected bytes are written out from the frame formats.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "IDevice.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "SerialProtocol.h"
#include "UartBoard.h"
#include "UartBoardSpec.h"
#include "WorkTree.h"

using emulator::UartBoard;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out += char(v);
  return out;
}

QByteArray with_crc(const char *text, int crc) { return QByteArray(text) + char(crc); }

const unsigned char *u8(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

QByteArray pattern(int size, int seed) {
  QByteArray out(size, '\0');
  for (int i = 0; i < size; ++i) out[i] = char((i * 31 + seed) & 0xFF);
  return out;
}

class FakeDevice : public IDevice {
 public:
  int get_slot() override { return 0; }
  IProtocol *get_protocol() override { return nullptr; }
  int start_burn() override { return 0; }
  bool stop() override { return true; }
  bool is_running() override { return false; }
  const std::atomic<bool> *get_stop_flag() override { return &flag; }
  std::atomic<bool> flag{false};
};

class SerialProtocolTest : public ::testing::Test {
 protected:
  // A plugged board with the given options ("ok" for none), recording under
  // the test's folder, and a protocol on its port.
  void make(const QString &options = QStringLiteral("ok")) {
    QList<emulator::UartBoardSpec> specs;
    QString error;
    ASSERT_TRUE(emulator::parse_uart_boards(options, &specs, nullptr, &error)) << qPrintable(error);
    // Through a link of its own: a port path that went away cannot reach
    // another process's pseudo-terminal that took its number.
    board.reset();
    board = std::make_unique<UartBoard>(specs.at(0), records.filePath(QStringLiteral("port%1").arg(++made)),
                                        records.path());
    ASSERT_TRUE(board->plug(&error)) << qPrintable(error);
    protocol = std::make_unique<SerialProtocol>(board->port_path());
    protocol->slot = 3;
    protocol->set_stop_flag(&stop);
  }

  // Takes the board through its boot ROM into the second stage.
  void to_stage2() {
    const QByteArray image = pattern(64, 1);
    ASSERT_EQ(protocol->run_stage2_firmware(u8(image), image.size(), 0x80100000u, false, false), 0);
    ASSERT_EQ(protocol->stage2_get_cpu_info(nullptr, 0), 0);
  }

  bool journal_has(const QString &line) const { return board->journal().contains(line); }
  QString journal() const { return board->journal().join(QLatin1Char('\n')); }
  QByteArray recorded(const QString &file) const {
    QFile f(board->record_path() + QLatin1Char('/') + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir records;
  int made = 0;
  StopFlag stop{false};
  std::unique_ptr<UartBoard> board;
  std::unique_ptr<SerialProtocol> protocol;
};

}  // namespace

TEST_F(SerialProtocolTest, DownloadOfTenBytesInChunksOfFour) {
  make();
  protocol->set_stage1_chunk_size(4);
  board->clear_received();
  const QByteArray data = bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(protocol->send_stage1_global_info(u8(data), data.size(), 0x80000000u, true), 0);

  const QByteArray header("data56789abcdef6789ABCDE");
  const QByteArray expected = with_crc("write6780x800000000x004", 0x64) + header + bytes({0, 1, 2, 3, 0x22}) +
                              with_crc("write6780x800000040x004", 0x05) + header + bytes({4, 5, 6, 7, 0x13}) +
                              with_crc("write6780x800000080x002", 0x19) + header + bytes({8, 9, 0x19});
  EXPECT_EQ(board->received().toHex(), expected.toHex());
  EXPECT_EQ(recorded(QStringLiteral("download0_0x80000000.bin")), data);
  // A length of 0 sends nothing.
  board->clear_received();
  EXPECT_EQ(protocol->send_stage1_global_info(u8(data), 0, 0x80000000u, true), 0);
  EXPECT_TRUE(board->received().isEmpty());
}

TEST_F(SerialProtocolTest, ABurnFromBootRomToReset) {
  make();
  protocol->set_stage2_baud_rate(921600);
  char info[32];
  ASSERT_EQ(protocol->get_cpu_info(info, 8), 0);
  EXPECT_STREQ(info, "K37");

  const QByteArray ginfo = pattern(300, 1), spl = pattern(3000, 2), uboot = pattern(5000, 3);
  ASSERT_EQ(protocol->send_stage1_global_info(u8(ginfo), ginfo.size(), 0x80001000u, true), 0);
  ASSERT_EQ(protocol->run_stage1_firmware(u8(spl), spl.size(), 0x80001800u, 0x4000, false, true), 0);
  ASSERT_EQ(protocol->get_cpu_info(info, 8), 0);
  EXPECT_STREQ(info, "K37");
  ASSERT_EQ(protocol->run_stage2_firmware(u8(uboot), uboot.size(), 0x80100000u, false, true), 0);
  ASSERT_EQ(protocol->stage2_get_cpu_info(info, 8), 0);

  const QByteArray policy_block = pattern(64, 4), stage2_config = pattern(200, 5);
  ASSERT_EQ(protocol->stage2_send_cmd_config(true, false, u8(policy_block), quint32(policy_block.size()), &stop), 0);
  EXPECT_TRUE(protocol->transfer_data_check());
  EXPECT_FALSE(protocol->read_back_check());
  ASSERT_EQ(protocol->stage2_send_cmd_config(true, false, u8(stage2_config), quint32(stage2_config.size()), &stop), 0);
  ASSERT_EQ(protocol->stage2_init(1, 0, &stop), 0);
  const QByteArray image = pattern(10000, 6);
  ASSERT_EQ(protocol->stage2_write(u8(image), quint64(image.size()), 0x40000, 0, 0xC0006, &stop, 5, 0, false), 0);
  ASSERT_EQ(protocol->stage2_write(u8(image), 500, 0x40000, 10000, 0xC0006, &stop, 5, 0, false), 0);
  const QDateTime before = QDateTime::currentDateTimeUtc();
  ASSERT_EQ(protocol->send_cmd_sync_time(), 0);
  ASSERT_EQ(protocol->send_cmd_reboot(), 0);

  EXPECT_EQ(recorded(QStringLiteral("download0_0x80001000.bin")), ginfo);
  EXPECT_EQ(recorded(QStringLiteral("download1_0x80001800.bin")), spl);
  EXPECT_EQ(recorded(QStringLiteral("download2_0x80100000.bin")), uboot);
  EXPECT_EQ(recorded(QStringLiteral("config0.bin")), policy_block);
  EXPECT_EQ(recorded(QStringLiteral("config1.bin")), stage2_config);
  EXPECT_EQ(recorded(QStringLiteral("write_0x40000_0xc0006.bin")), image + image.left(500));
  const QByteArray time = recorded(QStringLiteral("time.bin"));
  ASSERT_EQ(time.size(), 36);
  EXPECT_EQ(quint8(time.at(20)), before.date().year() - 1900);

  const QStringList j = board->journal();
  const QStringList order = {QStringLiteral("identify"),
                             QStringLiteral("run1 0x80001800"),
                             QStringLiteral("flush"),
                             QStringLiteral("run2 0x80100000"),
                             QStringLiteral("baudrate 921600"),
                             QStringLiteral("config 64"),
                             QStringLiteral("baudrate 921600"),
                             QStringLiteral("config 200"),
                             QStringLiteral("init"),
                             QStringLiteral("write addr=262144 offs=0 len=10000 ops=786438 transize=4096"),
                             QStringLiteral("chunk 2 1808"),
                             QStringLiteral("ack addr=262144 offs=0 len=10000 ok"),
                             QStringLiteral("reset")};
  int at = 0;
  for (const QString &line : order) {
    at = j.indexOf(line, at);
    EXPECT_GE(at, 0) << qPrintable(line) << "\n" << qPrintable(journal());
    if (at < 0) break;
  }
  // Both speed-change lines reached the board at a speed it understood.
  for (const QString &line : j) {
    EXPECT_FALSE(line.startsWith(QLatin1String("noise"))) << qPrintable(journal());
    EXPECT_FALSE(line.startsWith(QLatin1String("answer garbled"))) << qPrintable(journal());
  }
  // After the reset the board is in its boot ROM at the boot speed again.
  ASSERT_EQ(protocol->get_cpu_info(info, 8), 0);
  EXPECT_STREQ(info, "K37");
}

TEST_F(SerialProtocolTest, WriteExampleByteForByte) {
  make();
  to_stage2();
  protocol->set_stage2_transfer_size(4);
  board->clear_received();
  const QByteArray data("0123456789");
  ASSERT_EQ(protocol->stage2_write(u8(data), 10, 4096, 0, 0x10002, &stop, 2, 0, false), 0);
  EXPECT_EQ(board->received(),
            QByteArray("cmd:write,med:,addr:4096,offs:0,len:10,ops:65538,crc:1501247545,transize:4\n"
                       "crc:1503224450,index:0,length:4\n0123"
                       "crc:3002293268,index:1,length:4\n4567"
                       "crc:4139571699,index:2,length:2\n89"));
  // A length of 0 sends the line alone and still waits for the status.
  board->clear_received();
  ASSERT_EQ(protocol->stage2_write(u8(data), 0, 4096, 10, 0x10002, &stop, 2, 0, false), 0);
  EXPECT_EQ(board->received(), QByteArray("cmd:write,med:,addr:4096,offs:10,len:0,ops:65538,crc:4294967295,transize:4\n"));
}

TEST_F(SerialProtocolTest, SecondStageLinesOnTheWire) {
  make();
  to_stage2();
  const QByteArray block = pattern(20, 7);
  board->clear_received();
  ASSERT_EQ(protocol->stage2_send_cmd_config(false, false, u8(block), 20, &stop), 0);
  ASSERT_EQ(protocol->stage2_init(1, 0, &stop), 0);
  ASSERT_EQ(protocol->send_cmd_poweroff(), 0);
  const quint32 crc = emulator::board_crc32(block);
  EXPECT_EQ(board->received(), "cmd:baudrate,value:115200\ncmd:args,med:0,addr:0,offs:0,len:20,ops:0,crc:" +
                                   QByteArray::number(crc) + "\n" + block + "cmd:init\ncmd:poweroff\n");
  EXPECT_TRUE(journal_has(QStringLiteral("poweroff")));
}

TEST_F(SerialProtocolTest, OperationsWithoutExchange) {
  make();
  board->clear_received();
  unsigned char buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  quint64 status = 77;
  // Nothing can be read back over the serial line: a read is refused and
  // leaves the buffer and the status as they were.
  EXPECT_EQ(protocol->stage2_read(buffer, 8, &status, 0, 0, 0, &stop), -1);
  EXPECT_EQ(status, 77u);
  EXPECT_EQ(protocol->stage2_send_file_length(1234), 0);
  EXPECT_EQ(protocol->get_flash_info(buffer), 0);
  EXPECT_EQ(protocol->send_cmd_bootrom(0xB3540008u, 4, buffer), 0);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xAA);
  EXPECT_FALSE(protocol->is_adb_device());
  EXPECT_TRUE(protocol->is_valid());
  // Secure boot cannot be provisioned over the serial line: every step
  // refuses, so a burn that asks for keys fails instead of passing.
  const unsigned char burn_key = 1;
  EXPECT_EQ(protocol->send_security_en(&burn_key, &stop), -1);
  EXPECT_EQ(protocol->send_security_start(&stop), -1);
  EXPECT_EQ(protocol->send_security_rckey(&stop), -1);
  EXPECT_EQ(protocol->send_security_burn_en(&stop), -1);
  EXPECT_TRUE(board->received().isEmpty());

  SerialProtocol nowhere(records.path() + QStringLiteral("/no-such-port"));
  EXPECT_FALSE(nowhere.is_valid());
  EXPECT_EQ(nowhere.get_cpu_info(nullptr, 0), -1);
}

TEST_F(SerialProtocolTest, SilentPortIsNoReplyAfterFourEmptyReads) {
  make();
  QSerialPort port(board->port_path());
  ASSERT_TRUE(port.open(QIODevice::ReadWrite));
  port.setBaudRate(115200);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(protocol->receive_response(&port, "ACK", 3, 3), SerialProtocol::RESP_NO_REPLY);
  // Three 80 ms waits between four empty reads.
  EXPECT_GE(timer.elapsed(), 200);
  EXPECT_LT(timer.elapsed(), 20000);
  port.close();
}

// Each fault ends the operation it hits with the result the burn sequence
// turns into its status text, or is overcome by a repeat.
TEST_F(SerialProtocolTest, FaultsEndInTheirResult) {
  struct Case {
    const char *options;
    bool stage2;  // take the board to its second stage first
    std::function<int(SerialProtocol &, StopFlag *)> op;
    int expected;
    const char *journal;  // a line the board's journal must hold
  };
  const QByteArray data = pattern(5000, 9);
  auto download = [&](SerialProtocol &p, StopFlag *) {
    return p.send_stage1_global_info(u8(data), data.size(), 0x80001000u, false);
  };
  auto write = [&](SerialProtocol &p, StopFlag *s) {
    return p.stage2_write(u8(data), quint64(data.size()), 0, 0, 0xC0006, s, 1, 0, false);
  };
  const Case cases[] = {
      {"crc@data#2", false, download, 0, "fault crc at data#2"},          // repeated, accepted
      {"crc@data#1+", false, download, -1, "fault crc at data#10"},       // never accepted
      {"lose@announce", false, download, 0, "fault lose at announce#1"},  // announced again
      {"boot66@identify", false, [](SerialProtocol &p, StopFlag *) {
         char info[32];
         const int r = p.get_cpu_info(info, 8);
         return r == 0 && qstrcmp(info, "BOOT66XX") == 0 ? 66 : r;
       }, 66, "fault boot66 at identify#1"},
      {"boot66@run1", false, [&](SerialProtocol &p, StopFlag *) {
         return p.run_stage1_firmware(u8(data), 100, 0x80001800u, 0, false, false);
       }, -1, "fault boot66 at run1#1"},
      {"boot66@flush", false, [&](SerialProtocol &p, StopFlag *) {
         return p.run_stage2_firmware(u8(data), 100, 0x80100000u, false, false);
       }, -1, "fault boot66 at flush#1"},
      {"crc@chunkdata#1+", true, write, -22, "fault crc at chunkdata#5"},
      {"crc@chunkdata#2", true, write, 0, "fault crc at chunkdata#2"},
      {"crc@chunk#1+", true, write, -1, "fault crc at chunk#5"},
      {"crc@ack", true, write, -22, "fault crc at ack#1"},
      {"lose@ack", true, write, -138, "fault lose at ack#1"},
      {"close@chunkdata#2", true, write, -138, "port closed"},
      {"crc@init", true, [](SerialProtocol &p, StopFlag *s) { return p.stage2_init(1, 0, s); }, -1,
       "fault crc at init#1"},
      {"silence@init", true, [](SerialProtocol &p, StopFlag *s) { return p.stage2_init(0, 0, s); }, -138,
       "fault silence at init#1"},
      {"crc@args#1+", true, [](SerialProtocol &p, StopFlag *s) {
         const unsigned char block[4] = {1, 2, 3, 4};
         return p.stage2_send_cmd_config(false, false, block, 4, s);
       }, -5, "fault crc at args#4"},
      {"crc@reset#1+", true, [](SerialProtocol &p, StopFlag *) { return p.send_cmd_reboot(); }, -1,
       "fault crc at reset#5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    make(QString::fromLatin1(c.options));
    if (c.stage2) to_stage2();
    protocol->set_stage2_transfer_size(1024);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(c.op(*protocol, &stop), c.expected);
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(journal_has(QString::fromLatin1(c.journal))) << qPrintable(journal());
  }
  // A write whose status was lost is taken again in full.
  make(QStringLiteral("lose@ack"));
  to_stage2();
  EXPECT_EQ(write(*protocol, &stop), -138);
  EXPECT_EQ(write(*protocol, &stop), 0);
  EXPECT_EQ(recorded(QStringLiteral("write_0x0_0xc0006.bin")), data);
}

// data_sent tells whether a byte of the written data went out: not when
// the line that announces its first chunk is never taken, and also when the
// board refuses the data or the write's status is lost.
TEST_F(SerialProtocolTest, AWriteTellsWhetherAByteOfItsDataWentOut) {
  const QByteArray data = pattern(3000, 5);
  const struct {
    const char *options;
    int result;
    bool sent;
  } cases[] = {
      {"crc@chunk#1+", -1, false},
      {"crc@chunkdata#1+", -22, true},
      {"lose@ack", -138, true},
      {"ok", 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    make(QString::fromLatin1(c.options));
    to_stage2();
    protocol->set_stage2_transfer_size(1024);
    protocol->data_sent = !c.sent;
    EXPECT_EQ(protocol->stage2_write(u8(data), quint64(data.size()), 0, 0, 0xC0006, &stop, 1, 0, false), c.result);
    EXPECT_EQ(protocol->data_sent, c.sent);
  }
}

TEST_F(SerialProtocolTest, StopFlagEndsTheRepeats) {
  // Through the device's flag (the boot-ROM steps take none) and through
  // the flag a second-stage call passes.
  make(QStringLiteral("silence@identify"));
  FakeDevice device;
  SerialProtocol fresh(board->port_path());
  fresh.set_device(&device);
  std::thread setter([&] {
    QThread::msleep(300);
    device.flag = true;
  });
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(fresh.get_cpu_info(nullptr, 0), -1);
  EXPECT_LT(timer.elapsed(), 6000);  // five unanswered identifications take 8.5 s
  setter.join();

  make(QStringLiteral("silence@baudrate"));
  to_stage2();
  StopFlag flag{false};
  std::thread late([&] {
    QThread::msleep(300);
    flag = true;
  });
  timer.restart();
  const unsigned char block[4] = {1, 2, 3, 4};
  EXPECT_NE(protocol->stage2_send_cmd_config(false, false, block, 4, &flag), 0);
  EXPECT_LT(timer.elapsed(), 6000);  // the unanswered speed changes take 13 s
  late.join();
}

TEST_F(SerialProtocolTest, SpeedChangeReachesABoardAlreadySwitched) {
  make();
  to_stage2();
  protocol->set_stage2_baud_rate(460800);
  const QByteArray block = pattern(16, 1);
  ASSERT_EQ(protocol->stage2_send_cmd_config(false, false, u8(block), 16, &stop), 0);
  // A new protocol object does not know the board runs at 460800: its line
  // at the boot speed is noise to the board, the line at 460800 is taken.
  SerialProtocol other(board->port_path());
  other.set_stage2_baud_rate(460800);
  ASSERT_EQ(other.stage2_send_cmd_config(false, false, u8(block), 16, &stop), 0);
  ASSERT_EQ(other.stage2_init(1, 0, &stop), 0);
  const QStringList j = board->journal();
  EXPECT_EQ(j.count(QStringLiteral("baudrate 460800")), 2) << qPrintable(journal());
  EXPECT_TRUE(j.contains(QStringLiteral("noise: host at 115200 baud, board at 460800"))) << qPrintable(journal());
  EXPECT_EQ(j.count(QStringLiteral("config 16")), 2);
}

TEST_F(SerialProtocolTest, LinkSettingsComeFromTheBoardFile) {
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  struct Case {
    const char *debug;
    int baud;
    int size;
  } cases[] = {
      {"", 115200, 4096},
      {"uart_burn_baudrate=460800\nuart_transfer_size=1024\n", 460800, 1024},
      {"uart_burn_baudrate=fast\nuart_transfer_size=0\n", 115200, 4096},
      {"uart_burn_baudrate=-5\nuart_transfer_size=-3\n", 115200, 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.debug);
    WorkTree tree;
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), QByteArray("[debug]\n") + c.debug);
    tree.activate();
    GMI->core_init();
    SerialProtocol p(records.path() + QStringLiteral("/absent"));
    EXPECT_EQ(p.stage2_baud_rate(), c.baud);
    EXPECT_EQ(p.stage2_transfer_size(), c.size);
  }
  GMI = nullptr;
  SerialProtocol p(records.path() + QStringLiteral("/absent"));
  EXPECT_EQ(p.stage1_chunk_size(), 0x800);
  p.set_stage1_chunk_size(0x1000);  // would not fit the frame
  p.set_stage1_chunk_size(0);
  EXPECT_EQ(p.stage1_chunk_size(), 0x800);
  p.set_stage1_chunk_size(0xFFF);
  EXPECT_EQ(p.stage1_chunk_size(), 0xFFF);
}
