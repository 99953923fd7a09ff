// The "ddr" module: the block head, the choice of family, the chip-id block
// and the refusals of settings that cannot be expressed.
#include <gtest/gtest.h>

#include <QFile>

#include <thread>

#include "ChildProcess.h"
#include "DdrTestSupport.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "LogCapture.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "WorkTree.h"

namespace {

class ModuleDdr : public testing::Test {
 protected:
  void SetUp() override {
    GMI = get_module_manager();
    tree.write(QStringLiteral("configs/platforms.cfg"),
               "[current]\nplatform=\"0,R3400\"\nboard=board.cfg\n\n[debug]\nvalue=1\n");
    ASSERT_EQ(current_config.open(tree.file(QStringLiteral("configs/platforms.cfg"))), 0);
    set_config_path(tree.path());
  }

  // Writes the setup and opens its board file as the shared board file.
  void use(DdrSetup s) {
    s.board_file = QStringLiteral("configs/R3400/board%1.cfg").arg(++boards);
    s.write(tree);
    ASSERT_EQ(board_config.open(tree.file(s.board_file)), 0);
  }

  int request(int type, QByteArray *block) {
    const char *data = nullptr;
    testing::internal::CaptureStdout();
    const int n = module()->getInfo(&data, type, nullptr);
    printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    if (block != nullptr) *block = n > 0 && data != nullptr ? QByteArray(data, n) : QByteArray();
    return n;
  }

  static ModuleBase *module() { return module_registry().value(QStringLiteral("ddr")); }

  WorkTree tree;
  DdrSetup setup;
  QString printed;
  int boards = 0;
};

TEST_F(ModuleDdr, IsRegisteredUnderItsName) { ASSERT_NE(module(), nullptr); }

// Any creator_version other than 1, 2 and 3 selects the R3400 family: a
// 204-byte block with the 196-byte struct and no chip header.
TEST_F(ModuleDdr, R3400BlockForOtherCreatorVersions) {
  for (const QByteArray &version : {QByteArray(), QByteArray("0"), QByteArray("7")}) {
    SCOPED_TRACE(version.constData());
    DdrSetup s;
    if (!version.isEmpty()) s.board_ddr.append({"creator_version", version});
    use(s);
    QByteArray block;
    ASSERT_EQ(request(INFO_STAGE1, &block), 204) << qPrintable(printed);
    EXPECT_EQ(block.left(4), QByteArray::fromHex("00524444"));
    EXPECT_EQ(word_at(block, 1), 196u);
    // The DDR3 fixture at 400 MHz: DDRC_CFG first, the remap last.
    EXPECT_EQ(word_at(block, 2), 0x09EC8943u);
    EXPECT_EQ(word_at(block, 2 + 48), 0x13121110u);
    // No chip id for this family.
    EXPECT_EQ(request(INFO_STAGE2, nullptr), 0);
  }
}

// With debugging on, every block is dumped as "#define" lines.
TEST_F(ModuleDdr, DumpsTheStructToTheDebugLog) {
  use(setup);
  LogCapture log;
  ASSERT_EQ(request(INFO_STAGE1, nullptr), 204);
  const QStringList lines = log.lines();
  EXPECT_EQ(lines.filter(QStringLiteral("#define")).size(), 36);
  EXPECT_EQ(lines.filter(QStringLiteral("DDRC_CFG_VALUE")).value(0).contains(QLatin1String("0x09ec8943")), true);
  EXPECT_EQ(lines.filter(QStringLiteral("REMMAP_ARRAY")).value(0).contains(QLatin1String("{0x030e0d0c")), true);
  EXPECT_EQ(lines.filter(QStringLiteral("DDR_CHIP_0_SIZE")).value(0).contains(QLatin1String("134217728")), true);
}

TEST_F(ModuleDdr, OtherRequestCodesAreNotAnswered) {
  LogCapture log;
  const char *untouched = "x";
  EXPECT_EQ(module()->getInfo(&untouched, 9, nullptr), -1);
  EXPECT_STREQ(untouched, "x");
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 9 type in the ddr")));
}

// Settings that give no block: -1, a logged reason, the caller's pointer
// untouched.
struct BadCase {
  const char *name;
  QByteArray current_type;
  QByteArray current_ddr;
  const char *log;
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }


class ModuleDdrRefuses : public ModuleDdr, public testing::WithParamInterface<BadCase> {};

TEST_P(ModuleDdrRefuses, WithALoggedReason) {
  const BadCase &c = GetParam();
  use(setup);
  board_config.setValue(QStringLiteral("ddr"), QStringLiteral("current_type"), QString::fromLatin1(c.current_type));
  if (!c.current_ddr.isEmpty())
    board_config.setValue(QStringLiteral("ddr"), QStringLiteral("current_ddr"), QString::fromLatin1(c.current_ddr));
  board_config.sync();
  LogCapture log;
  const char *untouched = "x";
  EXPECT_EQ(module()->getInfo(&untouched, INFO_STAGE1, nullptr), -1);
  EXPECT_STREQ(untouched, "x");
  EXPECT_TRUE(log.contains(QLatin1String(c.log))) << qPrintable(log.lines().join(QLatin1Char('\n')));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ModuleDdrRefuses,
    testing::Values(BadCase{"TypeWithoutName", "0", "", "current_type of group ddr is \"0\""},
                    BadCase{"TypeAbsent", "-1", "", "current_type of group ddr is \"-1\""},
                    BadCase{"TypeFolderClimbs", "0,..", "", "the DDR type name \"..\""},
                    BadCase{"ChipInSubfolder", "0,DDR3", "../DDR3/d3_test.cfg", "is not a chip file name"},
                    // A type code without a class: no block instead of a zero-filled one.
                    BadCase{"TypeWithoutClass", "7,DDR3", "", "no DDR parameters for type 7 (DDR3)"}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

TEST_F(ModuleDdr, FrequencyBelow1000IsRefused) {
  setup.ddrfreq = 0;
  use(setup);
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("ddrfreq of group info is 0")));
}

TEST_F(ModuleDdr, FamiliesNotBuiltAnswerMinusOne) {
  for (const QByteArray &version : {QByteArray("1"), QByteArray("2"), QByteArray("3")}) {
    DdrSetup s;
    s.board_ddr.append({"creator_version", version});
    use(s);
    LogCapture log;
    EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("DDR creator version %1 ").arg(QLatin1String(version))));
  }
}

TEST_F(ModuleDdr, MissingChipFileEndsTheProcessOnTheMainThread) {
  setup.chip = QStringLiteral("absent.cfg");
  use(DdrSetup());
  board_config.setValue(QStringLiteral("ddr"), QStringLiteral("current_ddr"), QStringLiteral("absent.cfg"));
  board_config.sync();
  EXPECT_EXITS_WITH(
      {
        const char *data = nullptr;
        module()->getInfo(&data, INFO_STAGE1, nullptr);
      },
      1, "Not found .*ddrs/DDR3/absent.cfg");
}

TEST_F(ModuleDdr, MissingChipFileFailsOnlyTheRequestOnABurnThread) {
  use(setup);
  board_config.setValue(QStringLiteral("ddr"), QStringLiteral("current_ddr"), QStringLiteral("absent.cfg"));
  board_config.sync();
  int result = 0;
  std::thread burn([&result] {
    const char *data = nullptr;
    result = module()->getInfo(&data, INFO_STAGE1, nullptr);
  });
  burn.join();
  EXPECT_EQ(result, -1);
}

// The sample work directory's DDR3 chip (2 Gbit, x16) at 400 MHz on a
// 16-bit bus with 8 banks and one chip select.
TEST_F(ModuleDdr, SampleDdr3Chip) {
  WorkTree sample;
  sample.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  sample.write(QStringLiteral("configs/platforms.cfg"),
               "[current]\nplatform=\"0,R3400\"\nboard=board.cfg\n\n[debug]\nvalue=1\n");
  sample.write(QStringLiteral("configs/R3400/board.cfg"),
               "[info]\nddrfreq=400000000\n\n[ddr]\ncreator_version=0\ncurrent_type=\"0,DDR3\"\n"
               "current_ddr=ddr3_2gbit_x16.cfg\nbank8=1\ndw32=0\ncs0=1\ncs1=0\nauto_sr=0\n");
  ASSERT_EQ(board_config.open(sample.file(QStringLiteral("configs/R3400/board.cfg"))), 0);
  set_config_path(sample.path());
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 204);
  // No range check fails for this chip.
  EXPECT_FALSE(printed.contains(QLatin1String("ddr param set error"))) << qPrintable(printed);
  const QByteArray payload = block.mid(8);
  // CFG: (14-4)&7 = 2 at 27-29 and 11-13, 10&7 = 2 at 24-26 and 8-10,
  // bits 23, 22, 21, 15, 6, 1, type 6 at 17-19, dw32 0.
  EXPECT_EQ(word_at(payload, 0), 0x12EC9242u);
  // 2^24 x 8 x 2 = 256 MiB: MMAP0 0x20F0, MMAP1 0x3000.
  EXPECT_EQ(word_at(payload, 2), 0x20F0u);
  EXPECT_EQ(word_at(payload, 3), 0x3000u);
  // tREFI 7800 ns: 3104 / 16 = 194.
  EXPECT_EQ(word_at(payload, 4), 0x00C20001u);
  // MR0: CL 6 - 4 = 2 at 4-6, tWR 6 cycles -> 2 at 9-11; MR1 rtt_nom 1; CWL 5.
  EXPECT_EQ(word_at(payload, 13), 0x420u);
  EXPECT_EQ(word_at(payload, 14), 0x4u);
  EXPECT_EQ(word_at(payload, 15), 0u);
  // 16-bit: slices 0 and 1 enabled.
  EXPECT_EQ(word_at(payload, 25), 0x90881u);
  EXPECT_EQ(word_at(payload, 27), 0x90E80u);
  EXPECT_EQ(word_at(payload, 42), 268435456u);
  // Remap: w 1, n 3, s 12, start 13: entries 13, 14, 15 swap with 0, 1, 2.
  EXPECT_EQ(word_at(payload, 44), 0x030F0E0Du);
  EXPECT_EQ(word_at(payload, 47), 0x0201000Cu);
}

}  // namespace
