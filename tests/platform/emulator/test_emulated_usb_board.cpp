// Emulated USB boards driven by the real USB protocol: what they answer, what
// they record, and the faults they inject.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <thread>

#include "EmulatedHotplugSource.h"
#include "EmulatedUsbBackend.h"
#include "EmulatedUsbBoard.h"
#include "EmulatedUsbBoardSetup.h"
#include "UsbBackend.h"
#include "UsbDevicePath.h"
#include "libusb_legacy_protocol.h"

namespace {

// Views a QByteArray's data as the unsigned byte pointer the protocol calls take.
const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

// Deterministic bytes that differ per seed. 11*256 is a multiple of 256, so without the i/256 term
// the bytes would repeat every 256: with seed 1, byte 0 is 29 and byte 256 is (2816+29+1)&0xFF =
// 30.
QByteArray pattern(int n, int seed) {
  QByteArray out(n, '\0');
  for (int i = 0; i < n; ++i) out[i] = char((i * 11 + seed * 29 + i / 256) & 0xFF);
  return out;
}

// The first board of `text`; a parse failure is reported as a test failure, and value(0) then
// yields a default setup.
EmulatedUsbBoardSetup setup_of(const QString &text) {
  QList<EmulatedUsbBoardSetup> list;
  QString error;
  EXPECT_TRUE(EmulatedUsbBoardSetup::parse_list(text, &list, &error)) << qPrintable(error);
  return list.value(0);
}

// One board behind the emulated backend, with a protocol object on it.
class Rig {
 public:
  // A board that does not record has no folder.
  explicit Rig(const QString &text, bool record = true) : setup(setup_of(text)) {
    // The emulated backend is installed before the protocol is built below, so the protocol opens
    // `path` through it.
    platform::set_usb_backend(&backend);
    const QString path = platform::make_usb_interface_path(0xa108, 0x3400, setup.port);
    // Board number 0, so its records go to board0, the folder file() reads.
    board = std::make_shared<EmulatedUsbBoard>(setup, 0, path,
                                               record ? dir.path() + QStringLiteral("/board0") : QString());
    // left_after stays -1 until the board leaves, then holds the delay the board reports.
    board->set_leave_handler([this](int delay) { left_after = delay; });
    backend.attach(board);
    protocol = std::make_unique<libusb_legacy_protocol>(path.toLatin1().constData());
    protocol->slot = 1;
  }
  ~Rig() {
    // The protocol goes first, while the backend it was opened through is still installed; then
    // the global backend is cleared so the next Rig installs its own.
    protocol.reset();
    platform::set_usb_backend(nullptr);
  }
  // Empty when the board wrote no such file, for instance in a Rig made with record false.
  QByteArray file(const QString &name) const {
    QFile f(dir.path() + QStringLiteral("/board0/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QStringList log() const { return QString::fromUtf8(file(QStringLiteral("log.txt"))).split('\n', Qt::SkipEmptyParts); }
  // Lines that start with `word` and a space, so a word that only begins with `word` does not
  // match.
  QStringList log_starting(const QString &word) const { return log().filter(QRegularExpression("^" + word + " ")); }

  // The boot ROM steps up to a running second stage; 0 or the first failure.
  int boot() {
    // CPU info is asked twice: once from the boot ROM, and again after stage 1 runs, before stage
    // 2 is sent.
    char info[32] = {};
    int ret = protocol->get_cpu_info(info, 8);
    if (ret != 0) return ret;
    ret = protocol->send_stage1_global_info(bytes(ginfo), ginfo.size(), 0x80001000u, true);
    if (ret != 0) return ret;
    // 0x600 is the d2i value; the board logs it in decimal, as "d2i=1536" in
    // AnswersAWholeBurnAndRecordsWhatItReceived.
    ret = protocol->run_stage1_firmware(bytes(spl), spl.size(), 0x80002000u, 0x600, false, true);
    if (ret != 0) return ret;
    ret = protocol->get_cpu_info(info, 8);
    if (ret != 0) return ret;
    ret = protocol->run_stage2_firmware(bytes(uboot), uboot.size(), 0x80100000u, false, true);
    if (ret != 0) return ret;
    // The last step asks the running second stage; its result is boot()'s result.
    return protocol->stage2_get_cpu_info(info, 8);
  }
  int configure() {
    // Policy block, flash query, stage-2 block, initialisation; each step returns at the first
    // failure, so a fault in one step stops the rest.
    int ret = protocol->stage2_send_cmd_config(true, false, bytes(policy_block), policy_block.size(), &stop);
    if (ret != 0) return ret;
    unsigned char id[3] = {};
    ret = protocol->get_flash_info(id);
    if (ret != 0) return ret;
    ret = protocol->stage2_send_cmd_config(true, false, bytes(stage2_block), stage2_block.size(), &stop);
    if (ret != 0) return ret;
    return protocol->stage2_init(1, 0, &stop);
  }
  // Writes an item in chunks of `chunk` bytes, each up to four times.
  int write_item(const QByteArray &item, quint64 offset, quint32 ops, int chunk, int *attempts = nullptr) {
    // The item's whole length is announced before any chunk.
    int ret = protocol->stage2_send_file_length(quint64(item.size()));
    if (ret != 0) return ret;
    for (int done = 0; done < item.size(); done += chunk) {
      const int n = std::min(chunk, int(item.size()) - done);
      // Each attempt counts in `attempts`: with 3000 bytes in 1000-byte chunks there are three
      // chunks, and if chunk 2 fails twice the count is 1 + 3 + 1 = 5. After four failures the
      // last status is returned.
      for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempts != nullptr) ++*attempts;
        // `offset` is the item's target and `done` the chunk's position in it; the board logs
        // both, as offset=262144 done=4096 for 0x40000 and the second 4096-byte chunk.
        ret = protocol->stage2_write(bytes(item) + done, quint64(n), offset, quint64(done), ops, &stop, 1, 0, false);
        if (ret == 0) break;
      }
      if (ret != 0) return ret;
    }
    return 0;
  }

  QTemporaryDir dir;
  EmulatedUsbBoardSetup setup;
  EmulatedUsbBackend backend;
  std::shared_ptr<EmulatedUsbBoard> board;
  std::unique_ptr<libusb_legacy_protocol> protocol;
  // Passed to every call that waits for the board.
  StopFlag stop{false};
  int left_after = -1;
  // Each block has its own seed, so a block recorded under the wrong file name shows as a
  // mismatch.
  const QByteArray ginfo = pattern(400, 1), spl = pattern(6000, 2), uboot = pattern(40000, 3);
  const QByteArray policy_block = pattern(164, 4), stage2_block = pattern(900, 5);
};

// The second board sets every option at once; its faults are kept in the order they are written.
TEST(EmulatedUsbBoardSetup, ParsesBoardsAndRefusesMalformedOnes) {
  QList<EmulatedUsbBoardSetup> boards;
  QString error;
  ASSERT_TRUE(EmulatedUsbBoardSetup::parse_list(
      QStringLiteral("1-1;2-1.4,at=300,id=1234:00a1,boot,secure,stay,nocheck,flash=c84018,crc=3*2,"
                     "remove=chunk2,short=detect:0,noack=init*1,late=policy:1500,status=chunk4:-5,ackdelay=20"),
      &boards, &error))
      << qPrintable(error);
  ASSERT_EQ(boards.size(), 2);
  EXPECT_EQ(boards[0].port, QStringLiteral("1-1"));
  EXPECT_FALSE(boards[0].has_ids);
  const EmulatedUsbBoardSetup &b = boards[1];
  EXPECT_EQ(b.port, QStringLiteral("2-1.4"));
  EXPECT_EQ(b.arrive_ms, 300);
  EXPECT_TRUE(b.has_ids);
  EXPECT_EQ(b.vendor, 0x1234u);
  EXPECT_EQ(b.product, 0xa1u);
  EXPECT_TRUE(b.in_stage2 && b.secure && b.stay && !b.verify_crc);
  EXPECT_EQ(b.flash_id, 0xc84018u);
  EXPECT_EQ(b.ack_delay_ms, 20);
  ASSERT_EQ(b.faults.size(), 6);
  // crc=3*2 becomes step chunk3 with count 2: crc=N names chunk N.
  EXPECT_EQ(b.faults[0].step, QStringLiteral("chunk3"));
  EXPECT_EQ(b.faults[0].times, 2);
  // faults[2] is short=detect:0, faults[4] late=policy:1500 and faults[5] status=chunk4:-5; the
  // number after the colon lands in value.
  EXPECT_EQ(b.faults[2].value, 0);
  EXPECT_EQ(b.faults[4].value, 1500);
  EXPECT_EQ(b.faults[5].value, -5);

  for (const char *bad : {"1-1,remove=nowhere", "1-1,after=0", "1-1,crc=0", "1-1,late=init", "1-1,id=12345:1", "1 1",
                          "1-1,at=-5", "1-1,colour=red", "1-1,noack"}) {
    // Each malformed list fails and leaves a message in `error`.
    EXPECT_FALSE(EmulatedUsbBoardSetup::parse_list(QString::fromLatin1(bad), &boards, &error)) << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

TEST(EmulatedUsbBoard, AnswersAWholeBurnAndRecordsWhatItReceived) {
  // flash=ef4018 sets the id get_flash_info reports below.
  Rig rig(QStringLiteral("1-3,flash=ef4018"));
  char info[32] = {};
  ASSERT_EQ(rig.protocol->get_cpu_info(info, 8), 0);
  EXPECT_EQ(QByteArray(info), QByteArray("R3400-V1"));
  ASSERT_EQ(rig.boot(), 0);
  std::memset(info, 0, sizeof(info));
  ASSERT_EQ(rig.protocol->stage2_get_cpu_info(info, 8), 0);
  // After boot() the second stage answers with text containing BOOT.
  EXPECT_TRUE(QByteArray(info).contains("BOOT"));
  ASSERT_EQ(rig.protocol->stage2_send_cmd_config(true, false, bytes(rig.policy_block), rig.policy_block.size(), &rig.stop), 0);
  unsigned char id[3] = {};
  ASSERT_EQ(rig.protocol->get_flash_info(id), 0);
  // The three id bytes come low byte first: 0x18, 0x40, 0xef make 0xef4018.
  EXPECT_EQ(quint32(id[0]) | quint32(id[1]) << 8 | quint32(id[2]) << 16, 0xef4018u);
  ASSERT_EQ(rig.protocol->stage2_send_cmd_config(true, false, bytes(rig.stage2_block), rig.stage2_block.size(), &rig.stop), 0);
  // Secure-boot steps with their key material.
  const QByteArray nku = pattern(520, 6), uk = pattern(40, 7);
  unsigned char burn_key = 1;
  ASSERT_EQ(rig.protocol->send_security_en(&burn_key, &rig.stop), 0);
  ASSERT_EQ(rig.protocol->send_security_start(&rig.stop), 0);
  ASSERT_EQ(rig.protocol->send_security_rckey(&rig.stop), 0);
  // ops 1 and 2 write the two keys, which the board records as key1.bin and key2.bin.
  ASSERT_EQ(rig.protocol->stage2_write(bytes(nku), nku.size(), 0, 0, 1, &rig.stop, 50, 0, false), 0);
  ASSERT_EQ(rig.protocol->stage2_write(bytes(uk), uk.size(), 0, 0, 2, &rig.stop, 50, 0, false), 0);
  ASSERT_EQ(rig.protocol->stage2_init(1, 0, &rig.stop), 0);
  const QByteArray item = pattern(10000, 8), sn = QByteArray("SN-000123");
  // 10000 bytes at 0x40000 in 4096-byte chunks make three chunks (4096, 4096, 1808); the 9-byte
  // serial number adds a fourth, which gives the four chunk lines checked below.
  ASSERT_EQ(rig.write_item(item, 0x40000, 0x10001, 4096), 0);
  ASSERT_EQ(rig.write_item(sn, 0, 0x60002, 4096), 0);
  // Reads give back what was written, with the board's CRC.
  unsigned char buffer[64] = {};
  quint64 count = 0;
  // Reading 64 bytes at 0x40000 + 100 with the item's ops gives back item bytes 100 to 163.
  ASSERT_EQ(rig.protocol->stage2_read(buffer, 64, &count, 0, 0x40000 + 100, 0x10001, &rig.stop), 0);
  EXPECT_EQ(count, 64u);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 64), item.mid(100, 64));
  // The serial number written with ops 0x60002 is read with 0x60004: an 8-byte header whose first
  // byte is the length, then the bytes.
  ASSERT_EQ(rig.protocol->stage2_read(buffer, 64, &count, 0, 0, 0x60004, &rig.stop), 0);
  EXPECT_EQ(count, quint64(8 + sn.size()));
  EXPECT_EQ(buffer[0], sn.size());
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer) + 8, sn.size()), sn);
  ASSERT_EQ(rig.protocol->send_cmd_sync_time(), 0);
  ASSERT_EQ(rig.protocol->send_cmd_reboot(), 0);
  // The reboot makes the board leave, and it reports a 200 ms delay.
  EXPECT_EQ(rig.left_after, 200);

  EXPECT_EQ(rig.file(QStringLiteral("global_info.bin")), rig.ginfo);
  EXPECT_EQ(rig.file(QStringLiteral("stage1.bin")), rig.spl);
  EXPECT_EQ(rig.file(QStringLiteral("stage2.bin")), rig.uboot);
  EXPECT_EQ(rig.file(QStringLiteral("config0.bin")), rig.policy_block);
  EXPECT_EQ(rig.file(QStringLiteral("config1.bin")), rig.stage2_block);
  EXPECT_EQ(rig.file(QStringLiteral("key1.bin")), nku);
  EXPECT_EQ(rig.file(QStringLiteral("key2.bin")), uk);
  EXPECT_EQ(rig.log_starting(QStringLiteral("run_stage1")), QStringList{QStringLiteral("run_stage1 80002000 d2i=1536")});
  EXPECT_EQ(rig.log_starting(QStringLiteral("security_en")), QStringList{QStringLiteral("security_en 1")});
  EXPECT_EQ(rig.log_starting(QStringLiteral("file_length")),
            (QStringList{QStringLiteral("file_length 10000"), QStringLiteral("file_length 9")}));
  // Every chunk at its offset, its data at the position its line names.
  const QStringList chunks = rig.log_starting(QStringLiteral("chunk"));
  ASSERT_EQ(chunks.size(), 4);
  EXPECT_TRUE(chunks[1].startsWith(QStringLiteral("chunk 2 offset=262144 done=4096 length=4096 ops=10001 ")))
      << qPrintable(chunks[1]);
  // chunks.bin is every accepted chunk's data in arrival order: the item followed by the serial
  // number.
  const QByteArray all = rig.file(QStringLiteral("chunks.bin"));
  EXPECT_EQ(all, item + sn);
  EXPECT_EQ(rig.log_starting(QStringLiteral("time")).size(), 1);
  EXPECT_TRUE(rig.log().contains(QStringLiteral("reboot")));
}

TEST(EmulatedUsbBoard, CorruptedChunksAreRefusedWithACrcStatus) {
  // Chunk 2 is corrupted twice: its third attempt goes through.
  Rig rig(QStringLiteral("1-1,crc=2*2"));
  ASSERT_EQ(rig.boot(), 0);
  ASSERT_EQ(rig.configure(), 0);
  int attempts = 0;
  const QByteArray item = pattern(3000, 9);
  ASSERT_EQ(rig.write_item(item, 0, 0x10001, 1000, &attempts), 0);
  EXPECT_EQ(attempts, 5);
  const QStringList chunks = rig.log_starting(QStringLiteral("chunk"));
  // Five chunk lines: chunk 1, chunk 2's two refusals and its success, then chunk 3.
  ASSERT_EQ(chunks.size(), 5);
  // -22 is the status the board gives a chunk whose CRC does not match; write_item passes it on.
  EXPECT_TRUE(chunks[1].contains(QStringLiteral("status=-22 at=-1")));
  EXPECT_TRUE(chunks[2].contains(QStringLiteral("status=-22 at=-1")));
  EXPECT_TRUE(chunks[3].startsWith(QStringLiteral("chunk 2 ")) && chunks[3].contains(QStringLiteral("status=0")));
  // Only accepted chunks are kept, so the file equals the item.
  EXPECT_EQ(rig.file(QStringLiteral("chunks.bin")), item);

  // Corrupted every time: the write fails with the board's CRC status.
  Rig always(QStringLiteral("1-1,crc=1"));
  ASSERT_EQ(always.boot(), 0);
  ASSERT_EQ(always.configure(), 0);
  // crc=1 without a count corrupts chunk 1 on every attempt; the fourth refusal's -22 is returned.
  EXPECT_EQ(always.write_item(item, 0, 0x10001, 1000), -22);
}

TEST(EmulatedUsbBoard, ABoardThatDoesNotRecordStillChecksEveryChunkAndKeepsItsSerialNumber) {
  // Chunk 2 is corrupted twice, and half of chunk 3's first transfer is
  // lost: the CRC the board works out as the data comes sees both.
  Rig rig(QStringLiteral("1-1,crc=2*2,short=chunk3:300*1"), false);
  ASSERT_EQ(rig.boot(), 0);
  ASSERT_EQ(rig.configure(), 0);
  int attempts = 0;
  const QByteArray item = pattern(3000, 9);
  ASSERT_EQ(rig.write_item(item, 0, 0x10001, 1000, &attempts), 0);
  // Chunk 2 takes three attempts and chunk 3 two, after its short first transfer: 1 + 3 + 2 = 6.
  EXPECT_EQ(attempts, 6);
  // Three chunks accepted despite three refused transfers.
  EXPECT_EQ(rig.board->chunks_accepted(), 3);
  // With record false, nothing at all is created in the Rig's directory.
  EXPECT_TRUE(QDir(rig.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

  const QByteArray sn("SN-000777"), mac("02:11:22:33:44:55");
  ASSERT_EQ(rig.write_item(sn, 0, 0x60002, 4096), 0);
  ASSERT_EQ(rig.write_item(mac, 0, 0x60003, 4096), 0);
  // Each value is read back with its write ops plus 2 (0x60002 gives 0x60004, 0x60003 gives
  // 0x60005), answered from what the board kept without a folder.
  for (const auto &[ops, value] : {std::make_pair(0x60004u, sn), std::make_pair(0x60005u, mac)}) {
    unsigned char buffer[64] = {};
    quint64 count = 0;
    ASSERT_EQ(rig.protocol->stage2_read(buffer, 64, &count, 0, 0, ops, &rig.stop), 0);
    EXPECT_EQ(count, quint64(8 + value.size()));
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer) + 8, value.size()), value);
  }

  Rig always(QStringLiteral("1-1,crc=1"), false);
  ASSERT_EQ(always.boot(), 0);
  ASSERT_EQ(always.configure(), 0);
  EXPECT_EQ(always.write_item(item, 0, 0x10001, 1000), -22);
}

TEST(EmulatedUsbBoard, StepFaults) {
  // The protocol's printouts during these faults are captured and dropped.
  testing::internal::CaptureStdout();
  {
    // Removed when the second configuration block comes.
    Rig rig(QStringLiteral("1-1,remove=config"));
    ASSERT_EQ(rig.boot(), 0);
    EXPECT_NE(rig.configure(), 0);
    EXPECT_FALSE(rig.board->attached());
    EXPECT_EQ(rig.left_after, 200);
    char info[32];
    // After the removal the protocol's calls return kNoDevice, and the backend can no longer open
    // the path.
    EXPECT_EQ(rig.protocol->get_cpu_info(info, 8), EmulatedUsbBoard::kNoDevice);
    EXPECT_EQ(rig.backend.open_by_path(rig.board->path().toLatin1().constData()), nullptr);
    EXPECT_TRUE(rig.backend.strerror().contains("No such device"));
  }
  {
    // A short or empty CPU-info answer, and a board in its second stage.
    char info[32] = {};
    Rig empty(QStringLiteral("1-1,short=detect:0"));
    EXPECT_NE(empty.protocol->get_cpu_info(info, 8), 0);
    Rig half(QStringLiteral("1-1,short=detect"));
    // short=detect without a byte count makes get_cpu_info return 4 instead of 0 for the 8 bytes
    // asked.
    EXPECT_EQ(half.protocol->get_cpu_info(info, 8), 4);
    Rig boot(QStringLiteral("1-1,boot"));
    ASSERT_EQ(boot.protocol->get_cpu_info(info, 8), 0);
    EXPECT_TRUE(QByteArray(info).toUpper().contains("BOOT"));
  }
  {
    // The efuse status word with and without the secure-boot bit.
    for (bool secure : {false, true}) {
      Rig rig(secure ? QStringLiteral("1-1,secure") : QStringLiteral("1-1"));
      // Filled with 0xFF, so a word the board left unwritten could not pass as 0.
      unsigned char word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      ASSERT_EQ(rig.protocol->send_cmd_bootrom(0xB3540008u, 4, word), 0);
      const quint32 value = quint32(word[0]) | quint32(word[1]) << 8 | quint32(word[2]) << 16 | quint32(word[3]) << 24;
      // Only 0x100 separates the secure board's word from the plain one's.
      EXPECT_EQ(value, secure ? 0x100u : 0u);
    }
  }
  {
    // A status word other than success, and a short chunk transfer that a
    // second attempt repairs.
    Rig rig(QStringLiteral("1-1,status=chunk2:-5,short=chunk1*1"));
    ASSERT_EQ(rig.boot(), 0);
    ASSERT_EQ(rig.configure(), 0);
    int attempts = 0;
    // Chunk 1's short first transfer costs one retry, 2 attempts; chunk 2 returns -5 on all four
    // attempts, and that status ends the write.
    EXPECT_EQ(rig.write_item(pattern(2000, 1), 0, 0x10001, 1000, &attempts), -5);
    EXPECT_EQ(attempts, 2 + 4);
  }
  testing::internal::GetCapturedStdout();
}

TEST(EmulatedUsbBoard, LateAndMissingAcknowledgements) {
  testing::internal::CaptureStdout();
  Rig rig(QStringLiteral("1-1,late=policy:1200,noack=init*1"));
  ASSERT_EQ(rig.boot(), 0);
  QElapsedTimer timer;
  timer.start();
  // configure() is not used here: the policy block is sent alone, so the timer measures only its
  // late acknowledgement.
  ASSERT_EQ(rig.protocol->stage2_send_cmd_config(true, false, bytes(rig.policy_block), rig.policy_block.size(), &rig.stop),
            0);
  // The late acknowledgement still counts as success; only the elapsed time shows the delay.
  EXPECT_GE(timer.elapsed(), 1200);
  // The acknowledgement of the first initialisation never comes: the one-
  // second wait runs out; the next initialisation is answered.
  timer.restart();
  EXPECT_NE(rig.protocol->stage2_init(1, 0, &rig.stop), 0);
  EXPECT_GE(timer.elapsed(), 1000);
  // *1 limits the missing acknowledgement to one initialisation, so this second one succeeds.
  EXPECT_EQ(rig.protocol->stage2_init(1, 0, &rig.stop), 0);
  testing::internal::GetCapturedStdout();
}

TEST(EmulatedUsbBoard, UnpluggingEndsAWaitForAnAcknowledgement) {
  // noack=init without a count: no initialisation is ever acknowledged.
  Rig rig(QStringLiteral("1-1,noack=init"));
  ASSERT_EQ(rig.boot(), 0);
  // Unplugs from another thread 300 ms in, while stage2_init below is waiting.
  std::thread unplug([&rig] {
    QThread::msleep(300);
    rig.board->unplug(QStringLiteral("test"));
  });
  QElapsedTimer timer;
  timer.start();
  testing::internal::CaptureStdout();
  // A 30 s wait that has to end early with a failure once the board is gone.
  EXPECT_NE(rig.protocol->stage2_init(30, 0, &rig.stop), 0);
  testing::internal::GetCapturedStdout();
  unplug.join();
  // Far below the wait's own 30 s.
  EXPECT_LT(timer.elapsed(), 20000);
}

TEST(EmulatedHotplugSource, BoardsArriveAfterTheFirstStartAndLeaveAfterAReboot) {
  QTemporaryDir dir;
  QList<EmulatedUsbBoardSetup> setups;
  QString error;
  // Board 2 comes to board 0's port 100 ms after board 0 left.
  ASSERT_TRUE(EmulatedUsbBoardSetup::parse_list(
      QStringLiteral("1-1,boot;1-2,at=150,id=1234:5678,boot;1-1,after=0,at=100"), &setups, &error));
  // Boards without id= take the pair this function returns, a108,3400, as the path checked below
  // shows.
  EmulatedHotplugSource source(setups, dir.path(), [] { return QPair<quint32, quint32>(0xa108, 0x3400); });
  // Building the source installs its backend as the global one the protocols open through.
  EXPECT_EQ(platform::usb_backend(), &source.backend());
  QSignalSpy arrived(&source, &platform::UsbHotplugSource::arrived);
  QSignalSpy removed(&source, &platform::UsbHotplugSource::removed);
  QTest::qWait(100);
  // 100 ms without a start brought no arrival.
  EXPECT_EQ(arrived.count(), 0);  // nothing before the start
  ASSERT_TRUE(source.start());
  // at=150 puts board 1 after board 0, so the arrivals come in that order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 2; }, 30000)) << arrived.count();
  const QString first = arrived.at(0).at(0).toString();
  EXPECT_EQ(first, platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("1-1")));
  EXPECT_EQ(arrived.at(1).at(0).toString(), platform::make_usb_interface_path(0x1234, 0x5678, QStringLiteral("1-2")));
  EXPECT_EQ(removed.count(), 0);

  {
    // The protocol is destroyed at the end of this block, before the wait for the removal.
    libusb_legacy_protocol protocol(first.toLatin1().constData());
    ASSERT_TRUE(protocol.is_valid());
    ASSERT_EQ(protocol.send_cmd_reboot(), 0);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.count() == 3; }, 30000)) << arrived.count();
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.at(0).at(0).toString(), first);
  // The third arrival is board 2, under the same path as the first.
  EXPECT_EQ(arrived.at(2).at(0).toString(), first);
  // Each board records into its own boardN folder under the source's directory.
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/board0/log.txt")));
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/board1/log.txt")));

  // While stopped, a removal is not reported.
  source.stop();
  {
    libusb_legacy_protocol protocol(arrived.at(1).at(0).toString().toLatin1().constData());
    // Power-off also takes board 1 away, but with the source stopped the removed spy stays at 1.
    ASSERT_EQ(protocol.send_cmd_poweroff(), 0);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !source.board(1)->attached(); }, 30000));
  EXPECT_EQ(removed.count(), 1);
}

}  // namespace
