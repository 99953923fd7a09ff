// The USB boot protocol against a scripted USB backend: the requests, blocks
// and bulk transfers that reach the board, worked out from the protocol's
// request table, and how the protocol reads the board's answers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <ctime>
#include <thread>

#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "UsbScriptBackend.h"
#include "WorkTree.h"
#include "libusb_legacy_protocol.h"

namespace {

// Drives libusb_legacy_protocol against UsbScriptBackend, which records each control ('c') and
// bulk ('w'/'r') call and answers it through the optional answer hook or its default answer. Each
// test clears the record, calls protocol methods and compares the recorded calls field by field
// with the expected request, value, index, length and timeout. Settings written by WorkTree reach
// the protocol through the global module interface, so SetUp writes and activates the tree and
// initialises GMI before building the protocol on kPath. stage2_send_cmd_config leaves its check
// flags in the protocol, and later stage2_write and stage2_read calls act on them.
const char kPath[] = "\\\\?\\usb#vid_a108&pid_3400#1-2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Request-type values compared with UsbCall::type; OUT is used for requests carrying data or
// commands to the board, IN for those the board answers.
constexpr int OUT = 0x40;
constexpr int IN = 0xC0;

// A control call as the table of requests gives it.
struct Req {
  // One expected control call, in the field order the tables below write them; timeout is in
  // milliseconds as the backend records it.
  int type, request, value, index, size, timeout;
};

// Checks every field of one recorded control call; what names the case in failure messages, since
// table-driven tests share this one assertion site.
void expect_control(const UsbCall &c, const Req &r, const char *what) {
  EXPECT_EQ(c.kind, 'c') << what;
  EXPECT_EQ(c.type, r.type) << what;
  EXPECT_EQ(c.request, r.request) << what;
  EXPECT_EQ(c.value, r.value) << what;
  EXPECT_EQ(c.index, r.index) << what;
  EXPECT_EQ(c.size, r.size) << what;
  EXPECT_EQ(c.timeout, r.timeout) << what;
}

// Checks a bulk call: kind is 'w' for a write or 'r' for a read, plus endpoint, length and
// timeout; payloads are compared separately where they matter.
void expect_bulk(const UsbCall &c, char kind, int endpoint, int size, int timeout, const char *what) {
  EXPECT_EQ(c.kind, kind) << what;
  EXPECT_EQ(c.endpoint, endpoint) << what;
  EXPECT_EQ(c.size, size) << what;
  EXPECT_EQ(c.timeout, timeout) << what;
}

// Deterministic filler (i*7 + seed*13) & 0xFF, so seed 1 gives 13, 20, 27, ...; different seeds
// keep the payloads of different steps from matching by chance.
QByteArray pattern(int n, int seed = 1) {
  QByteArray out(n, '\0');
  for (int i = 0; i < n; ++i) out[i] = char((i * 7 + seed * 13) & 0xFF);
  return out;
}

// Views the array's bytes as the unsigned pointer the protocol methods take, without copying; the
// array must outlive the call.
const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

class UsbProtocol : public ::testing::Test {
 protected:
  // Order matters: settings are written and activated before GMI is created and initialised, and
  // only then is the protocol built, because its constructor already depends on the ADB setting
  // and opens the device.
  void SetUp() override {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("board.cfg"), QByteArray(),
                 "[debug]\nvalue=0\n[adb]\nid=\"1234,34\"\nerase_uboot=1\n");
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_init();
    protocol = new libusb_legacy_protocol(kPath);
    // Slot 3 shows up as "(3)" in the protocol's log lines, which WriteFailures matches.
    protocol->slot = 3;
    // Drops the calls made while constructing, so each test's calls() starts with its own
    // transfers; opened_path and claimed are left as they are, which the first test relies on.
    usb.clear();
  }
  void TearDown() override { delete protocol; }

  WorkTree tree;
  UsbScriptBackend usb;
  libusb_legacy_protocol *protocol = nullptr;
  // Passed to every blocking call; tests set it, directly or from a helper thread, to end waits
  // early.
  StopFlag stop{false};
};

// Construction in SetUp opened kPath and claimed interface 0; deleting the protocol closes the
// device once, and a failed open leaves an object that reports itself invalid.
TEST_F(UsbProtocol, OpensTheDeviceOfItsPathAndClaimsInterfaceZero) {
  EXPECT_EQ(usb.opened_path, QByteArray(kPath));
  EXPECT_EQ(usb.claimed, 0);
  EXPECT_TRUE(protocol->is_valid());
  EXPECT_FALSE(protocol->is_adb_device());
  delete protocol;
  protocol = nullptr;
  EXPECT_EQ(usb.closed, 1);

  // With open_ok false the scripted open fails for the next protocol built.
  usb.open_ok = false;
  libusb_legacy_protocol unopened(kPath);
  EXPECT_FALSE(unopened.is_valid());
}

// The setting id "1234,34" is compared as numbers with the vendor and product ids, so pid_0034 and
// pid_34 match while pid_3400 does not, and 34 in the port part does not count; a matched board is
// valid though its device is never opened.
TEST_F(UsbProtocol, AdbBoardsAreMatchedOnTheirNumericIdsAndNeverOpened) {
  struct Case {
    const char *path;
    bool adb;
  };
  const Case cases[] = {
      {"\\\\?\\USB#VID_1234&PID_0034#5-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {"\\\\?\\usb#vid_1234&pid_34#5-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      // The digits 34 appear, the product id is another number.
      {"\\\\?\\usb#vid_1234&pid_3400#5-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
      {"\\\\?\\usb#vid_a108&pid_0034#1-34#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
  };
  for (const Case &c : cases) {
    // Cleared per case, so an empty path afterwards shows this constructor opened nothing.
    usb.opened_path.clear();
    libusb_legacy_protocol p(c.path);
    EXPECT_EQ(p.is_adb_device(), c.adb) << c.path;
    EXPECT_TRUE(p.is_valid()) << c.path;
    EXPECT_EQ(usb.opened_path.isEmpty(), c.adb) << c.path;
  }
  // Without the ADB erase setting an ADB pair is an ordinary board. (The
  // blank line makes the file another size, so the settings see the change
  // even when it falls within one tick of the file's time stamp.)
  tree.write(QStringLiteral("configs/platforms.cfg"),
             "[current]\nplatform=\"0,R3400\"\nboard=board.cfg\n[debug]\nvalue=0\n\n[adb]\nid=\"1234,34\"\nerase_uboot=0\n");
  libusb_legacy_protocol p(cases[0].path);
  EXPECT_FALSE(p.is_adb_device());
  EXPECT_EQ(usb.opened_path, QByteArray(cases[0].path));
}

// Each case calls one method and lists, in order, the control calls it must make; with the default
// answers each call must return 0.
TEST_F(UsbProtocol, RequestsWithoutBulkDataFollowTheRequestTable) {
  char info[32] = {};
  unsigned char flash[3] = {};
  struct Case {
    const char *what;
    std::function<int()> call;
    QList<Req> expected;
  };
  // Worked values: the file length 0x1234ABCD5678 arrives as value 0xABCD and index 0x5678, so
  // only its low 32 bits reach the request; stage2_init(7, ...) waits 7000 ms for the
  // acknowledgement (request 16), the security requests 50000 ms.
  const QList<Case> cases = {
      {"cpu info", [&] { return protocol->get_cpu_info(info, 8); }, {{IN, 0, 0, 0, 8, 2000}}},
      {"stage-2 cpu info", [&] { return protocol->stage2_get_cpu_info(info, 12); }, {{IN, 0, 0, 0, 12, 2000}}},
      {"reboot", [&] { return protocol->send_cmd_reboot(); }, {{OUT, 22, 0, 0, 0, 2000}}},
      {"power off", [&] { return protocol->send_cmd_poweroff(); }, {{OUT, 23, 0, 0, 0, 2000}}},
      {"file length", [&] { return protocol->stage2_send_file_length(0x1234ABCD5678ull); },
       {{OUT, 2, 0xABCD, 0x5678, 0, 5000}}},
      {"flash info", [&] { return protocol->get_flash_info(flash); }, {{IN, 38, 0, 0, 3, 2000}}},
      {"init", [&] { return protocol->stage2_init(7, 0, &stop); }, {{OUT, 17, 0, 0, 0, 2000}, {IN, 16, 0, 0, 4, 7000}}},
      {"security init", [&] { return protocol->send_security_start(&stop); },
       {{OUT, 32, 0, 0, 0, 2000}, {IN, 16, 0, 0, 4, 50000}}},
      {"security rckey", [&] { return protocol->send_security_rckey(&stop); },
       {{OUT, 33, 0, 0, 0, 2000}, {IN, 16, 0, 0, 4, 50000}}},
      {"security burn enable", [&] { return protocol->send_security_burn_en(&stop); },
       {{OUT, 36, 0, 0, 0, 2000}, {IN, 16, 0, 0, 4, 50000}}},
  };
  for (const Case &c : cases) {
    // Cleared per case so each expectation sees only that method's calls.
    usb.clear();
    EXPECT_EQ(c.call(), 0) << c.what;
    const QList<UsbCall> calls = usb.calls();
    // ASSERT rather than EXPECT, since the loop below indexes both lists by the same position.
    ASSERT_EQ(calls.size(), c.expected.size()) << c.what;
    for (int i = 0; i < calls.size(); ++i) expect_control(calls.at(i), c.expected.at(i), c.what);
  }
}

// The address 0xB3540008 goes as value 0xB354 and index 0x0008, then the length 4, then a 4-byte
// bulk read from endpoint 0x81 with a 5000 ms timeout.
TEST_F(UsbProtocol, BootRomMemoryReadAndGlobalInfo) {
  unsigned char word[4] = {};
  EXPECT_EQ(protocol->send_cmd_bootrom(0xB3540008u, 4, word), 0);
  QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 3);
  expect_control(calls[0], {OUT, 1, 0xB354, 0x0008, 0, 2000}, "address");
  expect_control(calls[1], {OUT, 2, 0, 4, 0, 2000}, "length");
  expect_bulk(calls[2], 'r', 0x81, 4, 5000, "read");

  // A short memory read fails.
  usb.clear();
  // Only 2 of the 4 bytes arrive on the read; every other call keeps its default answer.
  usb.answer = [](const UsbCall &c, char *b) { return c.kind == 'r' ? 2 : UsbScriptBackend::default_answer(c, b); };
  EXPECT_EQ(protocol->send_cmd_bootrom(0xB3540008u, 4, word), -1);
  // Reset so the rest of the test runs on default answers again.
  usb.answer = nullptr;

  const QByteArray ginfo = pattern(300);
  // send_length false drops the length request, leaving address and data; the 300 bytes go in one
  // write with a 200000 ms timeout either way.
  for (bool send_length : {true, false}) {
    usb.clear();
    EXPECT_EQ(protocol->send_stage1_global_info(bytes(ginfo), ginfo.size(), 0x80001000u, send_length), 0);
    calls = usb.calls();
    ASSERT_EQ(calls.size(), send_length ? 3 : 2);
    expect_control(calls[0], {OUT, 1, 0x8000, 0x1000, 0, 2000}, "ginfo address");
    if (send_length) expect_control(calls[1], {OUT, 2, 0, 300, 0, 2000}, "ginfo length");
    expect_bulk(calls.last(), 'w', 0x01, 300, 200000, "ginfo data");
    EXPECT_EQ(calls.last().data, ginfo);
  }
}

TEST_F(UsbProtocol, StageDownloadsLoadBelowASecureAddressAndStartAtIt) {
  const QByteArray spl = pattern(5000, 2);
  ASSERT_EQ(protocol->run_stage1_firmware(bytes(spl), spl.size(), 0x80001800u, 0x3000, true, true), 0);
  QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 5);
  // With secure set, stage 1 is loaded 1536 bytes below its start: 0x80001800 - 1536 = 0x80001200,
  // sent as value 0x8000 and index 0x1200, while the run request 4 still gets 0x80001800.
  const quint32 secure1 = 0x80001800u - 1536;
  expect_control(calls[0], {OUT, 1, int(secure1 >> 16), int(secure1 & 0xFFFF), 0, 2000}, "stage 1 address");
  expect_control(calls[1], {OUT, 2, 0, 5000, 0, 2000}, "stage 1 length");
  expect_bulk(calls[2], 'w', 0x01, 5000, 200000, "stage 1 data");
  EXPECT_EQ(calls[2].data, spl);
  // 0x3000 + 512 = 0x3200 is sent after the data and before the run.
  expect_control(calls[3], {OUT, 2, 0, 0x3000 + 512, 0, 2000}, "d2i length");
  expect_control(calls[4], {OUT, 4, 0x8000, 0x1800, 0, 2000}, "run stage 1");

  // Not secure, without the length: the image goes to the address itself.
  usb.clear();
  ASSERT_EQ(protocol->run_stage1_firmware(bytes(spl), spl.size(), 0x80001800u, 0, false, false), 0);
  calls = usb.calls();
  ASSERT_EQ(calls.size(), 3);
  expect_control(calls[0], {OUT, 1, 0x8000, 0x1800, 0, 2000}, "plain address");
  expect_bulk(calls[1], 'w', 0x01, 5000, 200000, "plain data");
  expect_control(calls[2], {OUT, 4, 0x8000, 0x1800, 0, 2000}, "plain run");

  usb.clear();
  const QByteArray uboot = pattern(70000, 3);
  ASSERT_EQ(protocol->run_stage2_firmware(bytes(uboot), uboot.size(), 0x80100000u, true, true), 0);
  calls = usb.calls();
  ASSERT_EQ(calls.size(), 5);
  // Stage 2 is loaded 2048 bytes lower: 0x80100000 - 2048 = 0x800FF800 (value 0x800F, index
  // 0xF800); its length 70000 = 0x11170 is split into value 0x0001 and index 0x1170, and the flush
  // request 3 comes between data and run request 5.
  const quint32 secure2 = 0x80100000u - 2048;
  expect_control(calls[0], {OUT, 1, int(secure2 >> 16), int(secure2 & 0xFFFF), 0, 2000}, "stage 2 address");
  expect_control(calls[1], {OUT, 2, 0x0001, 70000 - 0x10000, 0, 2000}, "stage 2 length");
  expect_bulk(calls[2], 'w', 0x01, 70000, 200000, "stage 2 data");
  expect_control(calls[3], {OUT, 3, 0, 0, 0, 2000}, "flush");
  expect_control(calls[4], {OUT, 5, 0x8010, 0x0000, 0, 2000}, "run stage 2");
}

// Every call must fail before any transfer: 0x400 lies below the 1536-byte secure offset, 0x7FF
// below the 2048-byte one, and 0xFFFFFF00 + 0x200 or 0xFFFFFF01 + 0x200 would pass 2^32.
TEST_F(UsbProtocol, LoadAddressesThatWouldWrapAreRefusedBeforeAnyTransfer) {
  const QByteArray image = pattern(0x200);
  // Keeps the error messages these refusals print out of the test output.
  testing::internal::CaptureStdout();
  EXPECT_NE(protocol->run_stage1_firmware(bytes(image), image.size(), 0x400, 0, true, true), 0);
  EXPECT_NE(protocol->run_stage2_firmware(bytes(image), image.size(), 0x7FF, true, true), 0);
  EXPECT_NE(protocol->run_stage2_firmware(bytes(image), image.size(), 0xFFFFFF00u, false, true), 0);
  EXPECT_NE(protocol->send_stage1_global_info(bytes(image), image.size(), 0xFFFFFF01u, true), 0);
  // An image that was not found arrives empty: nothing is started.
  EXPECT_NE(protocol->run_stage1_firmware(bytes(image), 0, 0x80000000u, 0, false, true), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(usb.calls().isEmpty());
}

// stage2_send_cmd_config sets the checks the next stage2_write uses: with neither check the CRC
// field is 0, with either one it holds reference_crc of the chunk.
TEST_F(UsbProtocol, WriteBlockCarriesTheChunkAndItsCrcWhenAskedFor) {
  const QByteArray chunk = pattern(4096, 5);
  const QByteArray config = pattern(64, 9);
  struct Case {
    bool transfer_check, read_back_check;
    quint32 crc;
  };
  const Case cases[] = {{false, false, 0}, {true, false, reference_crc(chunk)}, {false, true, reference_crc(chunk)}};
  for (const Case &c : cases) {
    ASSERT_EQ(protocol->stage2_send_cmd_config(c.transfer_check, c.read_back_check, bytes(config), config.size(), &stop), 0);
    // Cleared after the config so calls() holds only the write's three transfers.
    usb.clear();
    ASSERT_EQ(protocol->stage2_write(bytes(chunk), chunk.size(), 0x1122334455667788ull, 0x100000, 0x60002, &stop, 10, 0,
                                     false),
              0);
    const QList<UsbCall> calls = usb.calls();
    ASSERT_EQ(calls.size(), 3);
    expect_control(calls[0], {OUT, 18, 0, 0, 40, 200000}, "write block");
    // The 40-byte block: the two 64-bit arguments and the chunk length 4096 as three 8-byte
    // fields, the 4-byte 0x60002, the 4-byte CRC, then 8 zero bytes: 8+8+8+4+4+8 = 40.
    const QByteArray block = le(0x1122334455667788ull, 8) + le(0x100000, 8) + le(4096, 8) + le(0x60002, 4) +
                             le(c.crc, 4) + QByteArray(8, '\0');
    EXPECT_EQ(calls[0].data.toHex(), block.toHex());
    expect_bulk(calls[1], 'w', 0x01, 4096, 20000, "chunk");
    EXPECT_EQ(calls[1].data, chunk);
    // The third call is the acknowledgement; its timeout is worked through in the next test.
    EXPECT_EQ(calls[2].request, 16);
  }
}

TEST_F(UsbProtocol, AcknowledgementWaitOfAChunk) {
  const QByteArray chunk = pattern(16);
  struct Case {
    quint64 done;
    bool erase;
    int ack_wait, erase_time;
    int timeout;
  };
  // The first chunk of an item waits the caller's time; later chunks and an
  // erased item's first chunk wait at least 50 s, or the erase time.
  const Case cases[] = {{0, false, 7, 0, 7000}, {16, false, 7, 0, 50000}, {0, true, 7, 0, 50000}, {0, false, 7, 90, 90000},
                        {32, false, 7, 90, 90000}};
  // Worked: done 0, no erase, no erase time gives 7 × 1000 = 7000 ms; done 16 or an erased item
  // gives 50000 ms; an erase time of 90 gives 90000 ms whether or not done is 0.
  for (const Case &c : cases) {
    usb.clear();
    ASSERT_EQ(protocol->stage2_write(bytes(chunk), 16, 0, c.done, 1, &stop, c.ack_wait, c.erase_time, c.erase), 0);
    const QList<UsbCall> calls = usb.calls();
    ASSERT_EQ(calls.size(), 3);
    expect_control(calls[2], {IN, 16, 0, 0, 4, c.timeout}, "ack");
  }
}

// Each failure gives its result, and data_sent tells whether a byte of the
// chunk went out before it.
TEST_F(UsbProtocol, WriteFailures) {
  const QByteArray chunk = pattern(300);
  testing::internal::CaptureStdout();
  // The board's status word is the result.
  for (qint32 status : {-22, -5, -1}) {
    // Every acknowledgement (request 16) answers with the status word; the block and chunk still
    // went out before it, so data_sent must be set.
    usb.answer = [status](const UsbCall &c, char *b) {
      if (c.kind == 'c' && c.request == 16) {
        UsbScriptBackend::put32(b, status);
        return 4;
      }
      return UsbScriptBackend::default_answer(c, b);
    };
    // Reset per case so data_sent being true afterwards shows this call set it.
    protocol->data_sent = false;
    EXPECT_EQ(protocol->stage2_write(bytes(chunk), 300, 0, 0, 1, &stop, 5, 0, false), status);
    EXPECT_TRUE(protocol->data_sent);
  }
  // A short bulk write gives the bytes not written.
  usb.answer = [](const UsbCall &c, char *b) { return c.kind == 'w' ? 100 : UsbScriptBackend::default_answer(c, b); };
  protocol->data_sent = false;
  // 100 of the 300 bytes moved, so 300 - 100 = 200 comes back.
  EXPECT_EQ(protocol->stage2_write(bytes(chunk), 300, 0, 0, 1, &stop, 5, 0, false), 200);
  EXPECT_TRUE(protocol->data_sent);
  // A write block that moved nothing is a failure, not a success, and no
  // byte of the chunk followed it.
  usb.answer = [](const UsbCall &c, char *b) {
    // Request 18 moving 0 bytes must end the write before the chunk is sent.
    return (c.kind == 'c' && c.request == 18) ? 0 : UsbScriptBackend::default_answer(c, b);
  };
  // Set true first so the expectation shows the failed write clears it.
  protocol->data_sent = true;
  EXPECT_NE(protocol->stage2_write(bytes(chunk), 300, 0, 0, 1, &stop, 5, 0, false), 0);
  EXPECT_FALSE(protocol->data_sent);
  const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
  // The log line carries slot 3 from SetUp, the method name, a number and the 100 of the short
  // write.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                                     R"(\(3\)libusb_legacy_protocol::stage2_write:\d+ bulk write error! \(100\)scripted error)"))
                  .match(out)
                  .hasMatch())
      << qPrintable(out);

  // Nothing to write, or a stop already requested: no transfer, no success.
  usb.answer = nullptr;
  usb.clear();
  testing::internal::CaptureStdout();
  // A zero-length chunk fails without touching the device.
  EXPECT_NE(protocol->stage2_write(bytes(chunk), 0, 0, 0, 1, &stop, 5, 0, false), 0);
  testing::internal::GetCapturedStdout();
  // With the stop already set, both calls return failures before any transfer, as the empty call
  // record confirms.
  stop = true;
  EXPECT_NE(protocol->stage2_write(bytes(chunk), 300, 0, 0, 1, &stop, 5, 0, false), 0);
  EXPECT_NE(protocol->stage2_init(5, 0, &stop), 0);
  EXPECT_TRUE(usb.calls().isEmpty());
}

// The 40-byte config block starts with the data length 164 in 4 bytes followed by 36 zeros; the
// data goes in one 164-byte write, then the acknowledgement waits 50000 ms.
TEST_F(UsbProtocol, ConfigurationBlockIsRetriedFourTimes) {
  const QByteArray data = pattern(164, 4);
  ASSERT_EQ(protocol->stage2_send_cmd_config(true, false, bytes(data), data.size(), &stop), 0);
  QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 3);
  expect_control(calls[0], {OUT, 20, 0, 0, 40, 5000}, "config block");
  EXPECT_EQ(calls[0].data.toHex(), (le(164, 4) + QByteArray(36, '\0')).toHex());
  expect_bulk(calls[1], 'w', 0x01, 164, 5000, "config data");
  EXPECT_EQ(calls[1].data, data);
  expect_control(calls[2], {IN, 16, 0, 0, 4, 50000}, "config ack");

  usb.clear();
  // Each acknowledgement answers -1, so block, data and ack are repeated: after 4 block requests
  // the call gives -5, not the board's -1.
  usb.answer = [](const UsbCall &c, char *b) {
    if (c.kind == 'c' && c.request == 16) {
      UsbScriptBackend::put32(b, -1);
      return 4;
    }
    return UsbScriptBackend::default_answer(c, b);
  };
  EXPECT_EQ(protocol->stage2_send_cmd_config(true, false, bytes(data), data.size(), &stop), -5);
  EXPECT_EQ(usb.requests().count(20), 4);

  // An empty configuration goes as any other: length 0 in the block, an
  // empty bulk transfer, the acknowledgement.
  usb.clear();
  usb.answer = nullptr;
  // A null pointer with length 0 is accepted and still makes all three transfers.
  ASSERT_EQ(protocol->stage2_send_cmd_config(false, false, nullptr, 0, &stop), 0);
  calls = usb.calls();
  ASSERT_EQ(calls.size(), 3);
  expect_control(calls[0], {OUT, 20, 0, 0, 40, 5000}, "empty config block");
  EXPECT_EQ(calls[0].data.toHex(), QByteArray(40, '\0').toHex());
  expect_bulk(calls[1], 'w', 0x01, 0, 5000, "empty config data");
  expect_control(calls[2], {IN, 16, 0, 0, 4, 50000}, "empty config ack");
}

TEST_F(UsbProtocol, ShortAndEmptyAnswersAreFailures) {
  char info[32] = {};
  unsigned char flash[3] = {};
  testing::internal::CaptureStdout();
  // Each IN control transfer moves 2 of the bytes asked for, then none; neither counts as success.
  for (int moved : {2, 0}) {
    usb.answer = [moved](const UsbCall &c, char *b) {
      return (c.kind == 'c' && c.type == IN) ? moved : UsbScriptBackend::default_answer(c, b);
    };
    const int cpu = protocol->get_cpu_info(info, 8);
    EXPECT_NE(cpu, 0) << moved;
    if (moved > 0) {
      EXPECT_EQ(cpu, moved);  // a short answer gives its count
    }
    EXPECT_NE(protocol->get_flash_info(flash), 0) << moved;
  }
  // The second stage's CPU info is asked four times.
  usb.clear();
  int asked = 0;
  // The first two cpu-info requests time out (-110) and the third moves its full size, so success
  // comes on try 3; with every request failing, try 4 ends in -5.
  usb.answer = [&asked](const UsbCall &c, char *b) {
    if (c.kind == 'c' && c.request == 0) return ++asked < 3 ? -110 : c.size;
    return UsbScriptBackend::default_answer(c, b);
  };
  EXPECT_EQ(protocol->stage2_get_cpu_info(info, 8), 0);
  EXPECT_EQ(asked, 3);
  // Every transfer now fails with -110, which stage2_init also returns after its five init
  // requests.
  usb.answer = [](const UsbCall &, char *) { return -110; };
  usb.clear();
  EXPECT_EQ(protocol->stage2_get_cpu_info(info, 8), -5);
  EXPECT_EQ(usb.requests().count(0), 4);
  // The initialisation request is sent five times before it fails.
  usb.clear();
  EXPECT_EQ(protocol->stage2_init(5, 0, &stop), -110);
  EXPECT_EQ(usb.requests().count(17), 5);
  testing::internal::GetCapturedStdout();
}

// With the transfer check set, a read sends a 40-byte block (request 19), asks the board for count
// and CRC with request 25, reads the full buffer of 16 in bulk, then waits for the
// acknowledgement; count is the board's 5, not the buffer size.
TEST_F(UsbProtocol, ReadChecksTheBoardsCrcAndGivesTheCountReceived) {
  const QByteArray sent = pattern(5, 8);
  quint32 board_crc = reference_crc(sent);
  // Request 25 answers count 5 and board_crc, each bulk read the 5 bytes of sent; board_crc is
  // captured by reference, so flipping it later changes the answer.
  usb.answer = [&](const UsbCall &c, char *b) {
    if (c.kind == 'c' && c.request == 25) {
      UsbScriptBackend::put32(b, 5);
      UsbScriptBackend::put32(b + 4, qint32(board_crc));
      return 8;
    }
    if (c.kind == 'r') {
      std::memcpy(b, sent.constData(), 5);
      return 5;
    }
    return UsbScriptBackend::default_answer(c, b);
  };
  const QByteArray config = pattern(8);
  ASSERT_EQ(protocol->stage2_send_cmd_config(true, false, bytes(config), 8, &stop), 0);
  usb.clear();
  unsigned char buffer[16] = {};
  quint64 count = 0;
  ASSERT_EQ(protocol->stage2_read(buffer, 16, &count, 0, 0x40000, 0x60004, &stop), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 5), sent);
  QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 4);
  expect_control(calls[0], {OUT, 19, 0, 0, 40, 2000}, "read block");
  // Read block: 8-byte 0, 8-byte 0x40000, the buffer size 16 in 8 bytes, the 4-byte 0x60004, then
  // 12 zero bytes.
  EXPECT_EQ(calls[0].data.toHex(), (le(0, 8) + le(0x40000, 8) + le(16, 8) + le(0x60004, 4) + QByteArray(12, '\0')).toHex());
  expect_control(calls[1], {IN, 25, 0, 0, 8, 10000}, "crc");
  expect_bulk(calls[2], 'r', 0x81, 16, 2000, "data");
  expect_control(calls[3], {IN, 16, 0, 0, 4, 10000}, "ack");

  testing::internal::CaptureStdout();
  // One flipped bit in the board's CRC makes the read fail with -5.
  board_crc ^= 1;
  EXPECT_EQ(protocol->stage2_read(buffer, 16, &count, 0, 0, 1, &stop), -5);
  testing::internal::GetCapturedStdout();

  // Without the transfer-data check no CRC is asked for.
  ASSERT_EQ(protocol->stage2_send_cmd_config(false, true, bytes(config), 8, &stop), 0);
  usb.clear();
  count = 0;
  // Only read_back_check is set now: no request 25 is sent, yet count is still 5.
  ASSERT_EQ(protocol->stage2_read(buffer, 16, &count, 0, 0, 1, &stop), 0);
  EXPECT_FALSE(usb.requests().contains(25));
  EXPECT_EQ(count, 5u);
}

TEST_F(UsbProtocol, SecurityEnableCarriesTheSignExtendedFlag) {
  // The flag byte is read as signed char and widened to 32 bits: 0xFF goes as -1 with all four
  // bytes 0xFF, 0x01 as 1, 0x00 as 0.
  for (unsigned char flag : {0x01, 0xFF, 0x00}) {
    usb.clear();
    ASSERT_EQ(protocol->send_security_en(&flag, &stop), 0);
    const QList<UsbCall> calls = usb.calls();
    ASSERT_EQ(calls.size(), 2);
    expect_control(calls[0], {OUT, 37, 0, 0, 40, 2000}, "security enable");
    EXPECT_EQ(calls[0].data.toHex(), (le(quint32(qint32(static_cast<signed char>(flag))), 4) + QByteArray(36, '\0')).toHex());
    expect_control(calls[1], {IN, 16, 0, 0, 4, 50000}, "ack");
  }
  // With every transfer failing (-32), each security request returns -1 rather than the transfer's
  // error.
  usb.answer = [](const UsbCall &, char *) { return -32; };
  unsigned char flag = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(protocol->send_security_en(&flag, &stop), -1);
  EXPECT_EQ(protocol->send_security_start(&stop), -1);
  EXPECT_EQ(protocol->send_security_rckey(&stop), -1);
  EXPECT_EQ(protocol->send_security_burn_en(&stop), -1);
  testing::internal::GetCapturedStdout();
}

TEST_F(UsbProtocol, TimeBlockIsTheCurrentUtcTime) {
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(protocol->send_cmd_sync_time(), 0);
  const std::time_t after = std::time(nullptr);
  const QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 1);
  // Request 21 with value 1 carries eight struct tm fields of the UTC time as 4-byte values, then
  // 0xFFFFFFFF and 4 zero bytes.
  expect_control(calls[0], {OUT, 21, 1, 0, 40, 5000}, "time");
  bool matched = false;
  // The clock can tick during the call, so every second from before to after is tried.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm u{};
    gmtime_r(&t, &u);
    const QByteArray block = le(u.tm_sec, 4) + le(u.tm_min, 4) + le(u.tm_hour, 4) + le(u.tm_mday, 4) +
                             le(u.tm_mon, 4) + le(u.tm_year, 4) + le(u.tm_wday, 4) + le(u.tm_yday, 4) +
                             le(0xFFFFFFFFu, 4) + QByteArray(4, '\0');
    matched = matched || calls[0].data == block;
  }
  EXPECT_TRUE(matched) << calls[0].data.toHex().constData();
}

TEST_F(UsbProtocol, AcknowledgementPoll) {
  // No budget: the second wait, without asking.
  EXPECT_EQ(protocol->get_ack(0, 0, &stop), 0);
  EXPECT_TRUE(usb.calls().isEmpty());

  // A board that fails the request at once is not ready.
  usb.answer = [](const UsbCall &, char *) { return -19; };
  // Failing at once with -19 gives -138 after a single request, not the transfer's error.
  EXPECT_EQ(protocol->get_ack(50, 10, &stop), -138);
  EXPECT_EQ(usb.calls().size(), 1);

  // A request that times out after its whole budget: the budget is used up
  // and the transfer's error comes back.
  usb.clear();
  // Each request sleeps up to 1050 ms, then times out; a budget of 2 gives a first request of 2000
  // ms, and the second gets only the 1000 ms left before the budget is spent.
  usb.answer = [](const UsbCall &c, char *) {
    QThread::msleep(quint32(std::min(c.timeout, 1050)));
    return -110;
  };
  EXPECT_EQ(protocol->get_ack(2, 0, &stop), -110);
  QList<UsbCall> calls = usb.calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].timeout, 2000);
  EXPECT_EQ(calls[1].timeout, 1000);

  // A stop ends the pause between two requests: here a pause of 99 s
  // after the first request.
  usb.clear();
  QElapsedTimer timer;
  timer.start();
  // Sets the stop 1.4 s in, during the pause; get_ack must return -138 long before 99 s, with no
  // second request.
  std::thread stopper([this] {
    QThread::msleep(1400);
    stop = true;
  });
  EXPECT_EQ(protocol->get_ack(600, 0, &stop), -138);
  stopper.join();
  EXPECT_LT(timer.elapsed(), 30000);
  EXPECT_EQ(usb.calls().size(), 1);
}

TEST_F(UsbProtocol, CrcPollEndsOnAStopEvenWhenTheBoardFailsAtOnce) {
  const QByteArray config = pattern(8);
  ASSERT_EQ(protocol->stage2_send_cmd_config(true, false, bytes(config), 8, &stop), 0);
  // Every CRC request fails at once with -19; the stop set after 200 ms must end the poll within 3
  // s with a negative result.
  usb.answer = [](const UsbCall &c, char *b) {
    return (c.kind == 'c' && c.request == 25) ? -19 : UsbScriptBackend::default_answer(c, b);
  };
  std::thread stopper([this] {
    QThread::msleep(200);
    stop = true;
  });
  unsigned char buffer[8];
  quint64 count = 0;
  testing::internal::CaptureStdout();
  QElapsedTimer timer;
  timer.start();
  EXPECT_LT(protocol->stage2_read(buffer, 8, &count, 0, 0, 1, &stop), 0);
  testing::internal::GetCapturedStdout();
  stopper.join();
  EXPECT_LT(timer.elapsed(), 3000);
}

}  // namespace
