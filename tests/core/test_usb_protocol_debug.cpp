// The USB boot protocol with debugging on: downloaded stages are read back,
// compared, and kept as files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "UsbScriptBackend.h"
#include "WorkTree.h"
#include "libusb_legacy_protocol.h"

namespace {

// Runs the stage downloads with debug value 1, where the protocol reads each stage back from its
// load address, compares it with the image and keeps it as a file before starting it.
// board_gives_back scripts what the bulk read-back returns. SetUp moves the current directory into
// the work tree, so the kept files land where tree.read and tree.file find them, and TearDown
// moves it back.
const char kPath[] = "\\\\?\\usb#vid_a108&pid_3400#1-2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class UsbProtocolDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("board.cfg"), QByteArray(), "[debug]\nvalue=1\n");
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_init();
    previous = QDir::currentPath();
    QDir::setCurrent(tree.path());
    // The image is filled with char(i * 31), so it is not uniform and a changed last byte is told
    // apart.
    for (int i = 0; i < image.size(); ++i) image[i] = char(i * 31);
    protocol = new libusb_legacy_protocol(kPath);
    usb.clear();
  }
  void TearDown() override {
    delete protocol;
    QDir::setCurrent(previous);
  }

  // The board gives back the image with `change` applied to its last byte
  // and `moved` bytes (all by default).
  void board_gives_back(char change, int moved = -1) {
    // Only bulk reads are scripted: the copy is image with its last byte XORed by change, and the
    // count returned is moved, or the full size when moved is -1; change 0 gives an exact copy.
    usb.answer = [this, change, moved](const UsbCall &c, char *b) {
      if (c.kind == 'r') {
        QByteArray back = image;
        back[back.size() - 1] = char(back.at(back.size() - 1) ^ change);
        std::memcpy(b, back.constData(), size_t(c.size));
        return moved < 0 ? c.size : moved;
      }
      return UsbScriptBackend::default_answer(c, b);
    };
  }

  WorkTree tree;
  QString previous;
  UsbScriptBackend usb;
  libusb_legacy_protocol *protocol = nullptr;
  QByteArray image = QByteArray(2000, '\0');
};

TEST_F(UsbProtocolDebug, StagesAreReadBackComparedAndKept) {
  const auto *data = reinterpret_cast<const unsigned char *>(image.constData());
  board_gives_back(0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(protocol->run_stage1_firmware(data, image.size(), 0x80001000u, 0x800, false, true), 0);
  // address, length, data, address, length, read back, d2i length, run
  EXPECT_EQ(usb.requests(), (QList<int>{1, 2, 'W', 1, 2, 'R', 2, 4}));
  const QList<UsbCall> calls = usb.calls();
  // The read-back is one 2000-byte read from endpoint 0x81 with a 200000 ms timeout, compared with
  // image and kept as spl_test_file before run request 4.
  EXPECT_EQ(calls[5].endpoint, 0x81);
  EXPECT_EQ(calls[5].size, 2000);
  EXPECT_EQ(calls[5].timeout, 200000);
  EXPECT_EQ(tree.read(QStringLiteral("spl_test_file")), image);

  usb.clear();
  // For stage 2 the flush (request 3) comes before the read-back, and run request 5 only after it;
  // the copy is kept as uboot_test_file.
  ASSERT_EQ(protocol->run_stage2_firmware(data, image.size(), 0x80100000u, false, true), 0);
  EXPECT_EQ(usb.requests(), (QList<int>{1, 2, 'W', 3, 1, 2, 'R', 5}));
  EXPECT_EQ(tree.read(QStringLiteral("uboot_test_file")), image);
  testing::internal::GetCapturedStdout();
}

TEST_F(UsbProtocolDebug, ADifferentOrShortReadBackFailsAndNothingIsStarted) {
  const auto *data = reinterpret_cast<const unsigned char *>(image.constData());
  struct Case {
    char change;
    int moved;
  };
  // Three bad read-backs: last byte flipped, 1999 of 2000 bytes, none; each must keep both stages
  // from their run requests and leave no kept file, and only the reads that moved bytes must print
  // the compare message.
  for (const Case &c : {Case{1, -1}, Case{0, 1999}, Case{0, 0}}) {
    board_gives_back(c.change, c.moved);
    usb.clear();
    testing::internal::CaptureStdout();
    EXPECT_NE(protocol->run_stage1_firmware(data, image.size(), 0x80001000u, 0, false, true), 0);
    EXPECT_NE(protocol->run_stage2_firmware(data, image.size(), 0x80100000u, false, true), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.moved != 0) {
      EXPECT_NE(out.find("compare error!"), std::string::npos) << out;
    }
    const QList<int> requests = usb.requests();
    EXPECT_FALSE(requests.contains(4)) << c.moved;
    EXPECT_FALSE(requests.contains(5)) << c.moved;
    EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("spl_test_file"))));
    EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("uboot_test_file"))));
  }
}

}  // namespace
