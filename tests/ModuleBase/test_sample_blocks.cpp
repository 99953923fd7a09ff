// The sample work directory through the module interface, with the real
// info, gpio, debug and efuse modules and stubs for the others: the bytes of
// global_info and stage2_config are worked out by hand from the sample files.
#include <QFile>

#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LittleEndianWords.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "StubModule.h"
#include "WorkTree.h"

namespace {

// These stubs live for the whole test program and stand in for the modules not run for real here;
// each fixture resets them before use.
StubModule g_ddr(QStringLiteral("ddr"));
StubModule g_policy(QStringLiteral("policy"));
StubModule g_sfc(QStringLiteral("sfc"));
StubModule g_mmc(QStringLiteral("mmc"));
StubModule g_nand(QStringLiteral("nand"));

// Stands in for the R3400 DDR block until the DDR module gives it.
QByteArray stub_ddr_block() {
  // The block is two header words plus 196 bytes counting 0 to 195, so 8 + 196 = 204 bytes, the
  // last term of the global_info size.
  QByteArray b = words({0x44445200, 196});
  for (int i = 0; i < 196; ++i) b.append(char(i));
  return b;
}

class SampleWorkdir : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    for (StubModule *m : {&g_ddr, &g_policy, &g_sfc, &g_mmc, &g_nand}) {
      m->reset();
      // A stage2 result of 0 with no data means the stage2 config holds only the blocks of the
      // real debug and efuse modules.
      m->answerResult(INFO_STAGE2, 0);  // nothing to send from the stand-ins
    }
    g_ddr.answer(INFO_STAGE1, stub_ddr_block());
    // core_init comes after the stubs are primed, since it reloads the modules and the policy
    // module's answer is read during it.
    GMI->core_init();
  }
  WorkTree tree;
};

TEST_F(SampleWorkdir, GlobalInfoBytes) {
  QByteArray out;
  unsigned addr = 0;
  // 32 bytes are "FIDB" and seven words (4 + 28); 160 are thirteen words (52) and nine zeroed
  // 12-byte entries (108); 204 is the DDR block.
  ASSERT_EQ(GMI->core_get_ginfo(out, &addr), 32 + 160 + 204);
  QByteArray expected = QByteArray("FIDB", 4) + words({184, 24000000, 1000000000, 400000000, 0, 2, 115200});
  expected += words({3, 1, 0xc0000, 3,  // UART2 pins; three device settings
                     0, 1, 0xfc0000,    // dev0_config0_0
                     0, 6, 0x1000000,   // dev0_config0_1
                     3, 3, 0x3000});    // dev2_config1_0
  expected += QByteArray(9 * 12, '\0');
  expected += stub_ddr_block();
  EXPECT_EQ(out.toHex(' '), expected.toHex(' '));
  EXPECT_EQ(addr, 0x80001000u);
}

TEST_F(SampleWorkdir, Stage2ConfigBytes) {
  QByteArray out;
  const unsigned char flash_info[3] = {0, 0, 0};
  // The debug block is "\0GBD" and six words (4 + 24 = 28); the efuse block is "SUFE" and three
  // words (4 + 12 = 16).
  ASSERT_EQ(GMI->core_get_stage2_config(out, const_cast<unsigned char *>(flash_info)), 28 + 16);
  const QByteArray expected = QByteArray("\x00GBD", 4) + words({20, 1, 1, 0, 0, 0}) +  // debug
                              QByteArray("SUFE", 4) + words({8, 12, 1});              // efuse
  EXPECT_EQ(out.toHex(' '), expected.toHex(' '));
}

TEST_F(SampleWorkdir, MissingUartEntryLeavesNoGlobalInfo) {
  QByteArray board = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  // The edit reaches core_get_ginfo without a reload; with the changed value no global_info is
  // built, and the old contents of out are cleared.
  board.replace("uart_gpio=2", "uart_gpio=7");
  tree.write(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"), board);
  QByteArray out("previous");
  unsigned addr = 0;
  EXPECT_EQ(GMI->core_get_ginfo(out, &addr), -1);
  EXPECT_TRUE(out.isEmpty());
}

TEST_F(SampleWorkdir, ImagesAndKeyMaterial) {
  QByteArray out;
  unsigned addr = 0, d2i = 0;
  EXPECT_EQ(GMI->core_get_spl(out, &addr, &d2i, true), 4608);
  EXPECT_EQ(out.left(4), QByteArray("SPLS"));
  EXPECT_EQ(addr, 0x80001800u);
  EXPECT_EQ(d2i, 0x4000u);
  EXPECT_EQ(GMI->core_get_uboot(out, &addr, false), 16384);
  EXPECT_EQ(addr, 0x80100000u);
  // Passing true instead of false adds 512 bytes to the uboot image (16896 against 16384).
  EXPECT_EQ(GMI->core_get_uboot(out, &addr, true), 16896);

  // Two header words, then 65 words: 8 + 4 * 65 = 268 bytes.
  EXPECT_EQ(GMI->core_get_nku(out), 8 + 4 * 65);
  EXPECT_EQ(out.left(8), words({64, 1}));
  EXPECT_EQ(out.right(4), words({0x00010001}));
  EXPECT_EQ(GMI->core_get_uk(out), 32);
  EXPECT_EQ(out, words({0x5AFE0000, 0x5AFE0001, 0x5AFE0002, 0x5AFE0003, 0x5AFE0004, 0x5AFE0005, 0x5AFE0006,
                        0x5AFE0007}));
}

TEST_F(SampleWorkdir, Settings) {
  EXPECT_EQ(GMI->core_get_burnway(), 0);
  EXPECT_EQ(GMI->core_get_usb_ids(), UsbIdList({{0xa108, 0x3400}}));
  EXPECT_EQ(GMI->core_get_adb_ids(), UsbIdList({{0xa108, 0x3401}}));
  EXPECT_FALSE(GMI->core_get_erase_uboot());
  EXPECT_TRUE(GMI->core_get_force_reset());
  EXPECT_FALSE(GMI->core_get_power_off());
  EXPECT_TRUE(GMI->core_get_sync_time());
  EXPECT_TRUE(GMI->core_get_log());
  EXPECT_TRUE(GMI->core_get_transfer_data_chk());
  EXPECT_FALSE(GMI->core_get_read_back_chk());
  EXPECT_EQ(GMI->core_get_stage2_init_timeout(), 10);
  EXPECT_EQ(GMI->core_get_transfer_size(), 1048576);
  EXPECT_EQ(GMI->core_get_cpu_info_length(), 8);
  EXPECT_TRUE(GMI->core_get_boot_stage_send_length());
  EXPECT_EQ(GMI->core_get_str_to_hex(), 0);
  EXPECT_FALSE(GMI->core_get_security_burnkey());
  EXPECT_FALSE(GMI->core_get_security_enable());
  EXPECT_EQ(GMI->core_get_efuse_status_address(), 0xb3540008u);
}

}  // namespace
