// The "ddr" module: the block head, the choice of family, the chip-id block
// and the refusals of settings that cannot be expressed.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "DdrTestSupport.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "LogCapture.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "StubModule.h"
#include "BlockWriter.h"
#include "WorkTree.h"

namespace {

// Stand-ins for the board-info and GPIO modules, which global_info asks too.
StubModule g_info(QStringLiteral("info"));
StubModule g_gpio(QStringLiteral("gpio"));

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

  // The stand-ins give global_info a 24-byte info block and a 160-byte GPIO
  // block.
  static void answer_info_and_gpio() {
    QByteArray info("FIDB", 4), gpio("OIPG", 4);
    BlockWriter(info).u32(24);
    info.append(QByteArray(24, 'i'));
    BlockWriter(gpio).u32(160);
    gpio.append(QByteArray(160, 'g'));
    g_info.answer(INFO_STAGE1, info);
    g_gpio.answer(INFO_STAGE1, gpio);
  }

  // An R5200 (creator_version 2) LPDDR2 setup of the chip file fixtures.
  static DdrSetup header_setup(const QByteArray &creator_version, const QString &type_name = QStringLiteral("LPDDR2"),
                               int type = 2) {
    DdrSetup s;
    s.type_name = type_name;
    s.type = type;
    s.fixture_folder = QStringLiteral("innophy");
    s.chip = type_name == QLatin1String("LPDDR3") ? QStringLiteral("lp3_inno.cfg") : QStringLiteral("lp2_inno.cfg");
    s.board_ddr.append({"creator_version", creator_version});
    return s;
  }
  void set_platform(const QByteArray &platform) {
    tree.write(QStringLiteral("configs/platforms%1.cfg").arg(++platforms),
               "[current]\nplatform=\"" + platform + "\"\nboard=board.cfg\n\n[debug]\nvalue=1\n");
    ASSERT_EQ(current_config.open(tree.file(QStringLiteral("configs/platforms%1.cfg").arg(platforms))), 0);
  }

  WorkTree tree;
  DdrSetup setup;
  QString printed;
  int boards = 0;
  int platforms = 0;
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

// The sample board (R3400, the 2 Gbit x16 DDR3 chip at 400 MHz on a 16-bit
// bus with 8 banks and one chip select): global_info ends with its DDR
// block. Stand-ins give the info and GPIO blocks.
TEST_F(ModuleDdr, SampleBoardGlobalInfoCarriesTheDdrBlock) {
  WorkTree sample;
  sample.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  set_config_path(sample.path());
  ASSERT_EQ(board_config.open(sample.file(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"))), 0);
  ASSERT_EQ(firmware_config.open(sample.file(QStringLiteral("firmwares/R3400/config.cfg"))), 0);
  answer_info_and_gpio();

  QByteArray out;
  unsigned addr = 0;
  testing::internal::CaptureStdout();
  const int n = get_module_manager()->core_get_ginfo(out, &addr);
  const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
  ASSERT_EQ(n, 32 + 160 + 204) << qPrintable(printed);
  // No range check fails for this chip.
  EXPECT_FALSE(printed.contains(QLatin1String("ddr param set error"))) << qPrintable(printed);
  EXPECT_EQ(word_at(out, 1), 24u + 160u);
  const QByteArray block = out.mid(192);
  EXPECT_EQ(word_at(block, 0), 0x44445200u);
  EXPECT_EQ(word_at(block, 1), 196u);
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
  // No chip-id block for the R3400 family.
  EXPECT_EQ(request(INFO_STAGE2, nullptr), 0);
}

// The bank count, the bus width and the chip selects each select one of a
// few modes. In global_info (the block the first stage gets) a present
// value the family has no mode for gives no block, with a log line naming
// key and value; only the KXX family has a one-bank mode (bank8 2). An
// absent bank8 keeps the block it always gave, with a warning.
TEST_F(ModuleDdr, ModeSettingsOutsideTheFamilysModesGiveNoGlobalInfo) {
  answer_info_and_gpio();
  set_platform("0,R3400");

  enum FamilyBit { R3400 = 1, R5200 = 2, R5800 = 4, KXX = 8, ALL = 15 };
  struct Family {
    const char *name;
    FamilyBit bit;
    DdrSetup setup;
    int ddr_block;  // bytes of the DDR block when it is built
  };
  DdrSetup kxx;
  kxx.type_name = QStringLiteral("LPDDR2");
  kxx.type = 2;
  kxx.chip = QStringLiteral("lp2_test.cfg");
  kxx.board_ddr.append(qMakePair(QByteArray("creator_version"), QByteArray("1")));
  const Family families[] = {{"R3400", R3400, DdrSetup(), 204},
                             {"R5200", R5200, header_setup("2"), 192},
                             {"R5800", R5800, header_setup("3"), 196},
                             {"KXX", KXX, kxx, 132}};
  struct Row {
    QByteArray key;
    const char *value;   // null: the key is absent
    int accepted_by;     // families that build the block
    const char *logged;  // logged by the families that refuse, and for an absent key by all
  };
  const Row rows[] = {
      {"bank8", "0", ALL, ""},
      {"bank8", "1", ALL, ""},
      {"bank8", " 1 ", ALL, ""},
      {"bank8", "2", KXX, "bank8 of group ddr is \"2\"; it must be 0 (4 banks) or 1 (8 banks)"},
      {"bank8", "3", 0, "bank8 of group ddr is \"3\""},
      {"bank8", "eight", 0, "bank8 of group ddr is \"eight\""},
      {"bank8", nullptr, R3400 | R5200 | R5800, "DDR setting bank8 of group ddr is absent"},
      {"dw32", "0", ALL, ""},
      {"dw32", "2", 0, "dw32 of group ddr is \"2\"; it must be 0 (16-bit) or 1 (32-bit)"},
      {"dw32", "-2", 0, "dw32 of group ddr is \"-2\""},
      {"cs0", "2", 0, "cs0 of group ddr is \"2\"; it must be 0 (no chip) or 1 (a chip)"},
      {"cs1", "4", 0, "cs1 of group ddr is \"4\""},
      {"cs1", "1x", 0, "cs1 of group ddr is \"1x\""},
  };
  for (const Family &family : families) {
    for (const Row &row : rows) {
      SCOPED_TRACE(QStringLiteral("%1 %2=%3")
                       .arg(QLatin1String(family.name), QLatin1String(row.key),
                            row.value != nullptr ? QLatin1String(row.value) : QLatin1String("(absent)"))
                       .toStdString());
      DdrSetup s = family.setup;
      for (int i = 0; i < s.board_ddr.size(); ++i) {
        if (s.board_ddr.at(i).first != row.key) continue;
        if (row.value == nullptr)
          s.board_ddr.removeAt(i);
        else
          s.board_ddr[i].second = row.value;
        break;
      }
      use(s);
      LogCapture log;
      QByteArray out;
      unsigned addr = 0;
      testing::internal::CaptureStdout();
      const int n = get_module_manager()->core_get_ginfo(out, &addr);
      const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
      const QString logged = log.lines().join(QLatin1Char('\n'));
      const bool accepted = (row.accepted_by & family.bit) != 0;
      EXPECT_EQ(n, accepted ? 32 + 160 + family.ddr_block : -1) << qPrintable(logged + printed);
      if (*row.logged != '\0' && (!accepted || row.value == nullptr)) {
        EXPECT_TRUE(log.contains(QLatin1String(row.logged))) << qPrintable(logged);
      }
    }
  }
}

// bank8, dw32, cs0 and cs1 stored empty have always read as 0 (the settings
// library's integer conversion): each family builds the block it builds
// for "0", with a warning naming the key.
TEST_F(ModuleDdr, EmptyModeSettingsReadAsZero) {
  set_platform("0,R3400");
  DdrSetup kxx;
  kxx.type_name = QStringLiteral("LPDDR2");
  kxx.type = 2;
  kxx.chip = QStringLiteral("lp2_test.cfg");
  kxx.board_ddr.append(qMakePair(QByteArray("creator_version"), QByteArray("1")));
  const struct {
    const char *name;
    DdrSetup setup;
  } families[] = {{"R3400", DdrSetup()}, {"R5200", header_setup("2")}, {"R5800", header_setup("3")}, {"KXX", kxx}};
  for (const auto &family : families) {
    for (const QByteArray key : {"bank8", "dw32", "cs0", "cs1"}) {
      SCOPED_TRACE(std::string(family.name) + " " + key.constData());
      QByteArray blocks[2];
      for (int empty = 0; empty < 2; ++empty) {
        DdrSetup s = family.setup;
        for (auto &kv : s.board_ddr)
          if (kv.first == key) kv.second = empty ? QByteArray("") : QByteArray("0");
        use(s);
        LogCapture log;
        ASSERT_GT(request(INFO_STAGE1, &blocks[empty]), 0) << qPrintable(log.lines().join('\n') + printed);
        EXPECT_EQ(log.contains(QStringLiteral("DDR setting %1 of group ddr is empty (read as 0)")
                                   .arg(QLatin1String(key))),
                  empty == 1);
        module()->reload();
      }
      EXPECT_EQ(blocks[1].toHex().toStdString(), blocks[0].toHex().toStdString());
    }
  }
}

// R5200: the 184-byte struct behind the 44-byte chip header.
TEST_F(ModuleDdr, R5200BlockCarriesTheChipHeader) {
  use(header_setup("2"));
  LogCapture log;
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 192) << qPrintable(printed);
  EXPECT_EQ(word_at(block, 0), 0x44445200u);
  EXPECT_EQ(word_at(block, 1), 184u);
  const QByteArray payload = block.mid(8);
  // "lp2_inno.cfg" without ".cfg", then zeros.
  EXPECT_EQ(payload.left(32), QByteArray("lp2_inno") + QByteArray(24, '\0'));
  // 128 MiB -> capacity 1, ESMT -> vendor 1, lpddr2 -> flag 0: id 1 | 1 << 3.
  EXPECT_EQ(word_at(payload, 8), 0x9u);
  EXPECT_EQ(word_at(payload, 9), 2u);
  EXPECT_EQ(word_at(payload, 10), 400000000u);
  EXPECT_EQ(word_at(payload, 11), 0x82002629u);  // DDRC_CFG of the LPDDR2 example
  EXPECT_EQ(word_at(payload, 45), 0x13121110u);
  EXPECT_TRUE(log.contains(QStringLiteral("ddr name:lp2_inno")));
  EXPECT_TRUE(log.contains(QStringLiteral("ddr id:9")));

  // creator_version 2 sends the chip id in both halves, and again the same.
  QByteArray chip_id;
  ASSERT_EQ(request(INFO_STAGE2, &chip_id), 12);
  EXPECT_EQ(chip_id.toHex(), QByteArray("00524444" "04000000" "09000900"));
  EXPECT_EQ(printed, QStringLiteral("ddr chip id: 90009\n"));
  ASSERT_EQ(request(INFO_STAGE2, &chip_id), 12);
  EXPECT_EQ(word_at(chip_id, 2), 0x00090009u);
}

// R5200, LPDDR3, ESMT, 256 MiB: 0 | 1 << 3 | 1 << 6 = 0x48.
TEST_F(ModuleDdr, R5200Lpddr3ChipId) {
  DdrSetup s = header_setup("2", QStringLiteral("LPDDR3"), 3);
  s.chip_keys = {{"ROW", "\"14,\""}};
  use(s);
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 192);
  EXPECT_EQ(word_at(block, 2 + 8), 0x48u);
  EXPECT_EQ(word_at(block, 2 + 9), 3u);
  ASSERT_EQ(request(INFO_STAGE2, &block), 12);
  EXPECT_EQ(word_at(block, 2), 0x00480048u);
}

// The chip-id fields for sizes, vendors and type names.
struct HeaderCase {
  const char *name;
  KeyList chip_keys;
  KeyList board_ddr;
  QByteArray current_type;  // empty: "2,LPDDR2"
  quint32 id;
  quint32 type;
  const char *log;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class ModuleDdrHeader : public ModuleDdr, public testing::WithParamInterface<HeaderCase> {};

TEST_P(ModuleDdrHeader, IdAndType) {
  const HeaderCase &c = GetParam();
  DdrSetup s = header_setup("2");
  s.chip_keys = c.chip_keys;
  for (const auto &kv : c.board_ddr) s.board_ddr.append(kv);
  if (!c.current_type.isEmpty()) {
    s.type_name = QString::fromLatin1(c.current_type.split(',').at(1));
    s.chip = QStringLiteral("lp2_inno.cfg");
    s.chip_text = ddr_fixture(QStringLiteral("innophy/LPDDR2/lp2_inno.cfg"));
  }
  use(s);
  LogCapture log;
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 192) << qPrintable(printed);
  EXPECT_EQ(word_at(block, 2 + 8), c.id);
  EXPECT_EQ(word_at(block, 2 + 9), c.type);
  if (c.log != nullptr) {
    EXPECT_TRUE(log.contains(QLatin1String(c.log)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ModuleDdrHeader,
    testing::Values(
        // 512 MiB + 512 MiB -> 7; ESMT 1 << 3.
        HeaderCase{"Capacity1G", {{"ROW", "\"14,\""}, {"COL", "\"10,\""}, {"ROW1", "\"14,\""}, {"COL1", "\"10,\""}},
                   {{"cs1", "1"}}, {}, 7 | 1 << 3, 2, nullptr},
        // 256 MiB + 0 -> 0.
        HeaderCase{"Capacity256M", {{"ROW", "\"14,\""}}, {}, {}, 0 | 1 << 3, 2, nullptr},
        // 64 MiB + 32 MiB = 96 MiB: not in the table.
        HeaderCase{"Capacity96M", {{"ROW", "\"12,\""}, {"ROW1", "\"11,\""}, {"COL1", "\"9,\""}}, {{"cs1", "1"}}, {},
                   0 | 1 << 3, 2, "Not found ddr capacity:96"},
        HeaderCase{"VendorLowerCase", {{"vendor", "winbond"}}, {}, {}, 1, 2, nullptr},
        HeaderCase{"VendorMixedCase", {{"vendor", "pMd"}}, {}, {}, 1 | 5 << 3, 2, nullptr},
        HeaderCase{"VendorNanya", {{"vendor", "Nanya"}}, {}, {}, 1 | 2 << 3, 2, nullptr},
        HeaderCase{"VendorUnknown", {{"vendor", "ACME"}}, {}, {}, 1, 2, nullptr},
        // A type name outside the table: flag 0, the type number as code.
        HeaderCase{"TypeNameUnknown", {}, {}, "2,LP2X", 1 | 1 << 3, 2, "Not found ddr type:LP2X"},
        // DDR3 name: flag 2, code 0 (R5200 DDR3 chip of the LPDDR2 fixture's geometry).
        HeaderCase{"TypeNameDdr3", {}, {}, "0,ddr3", 1 | 1 << 3 | 2 << 6, 0, nullptr}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST_F(ModuleDdr, HeaderNameRules) {
  struct Row {
    QString file;
    QByteArray field;
  };
  const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz.cfg");
  for (const Row &row : {Row{QStringLiteral("abcdefgh.cfg"), QByteArray("abcdefgh") + QByteArray(24, '\0')},
                         Row{forty, forty.left(32).toLatin1()}}) {
    DdrSetup s = header_setup("2");
    s.chip_text = ddr_fixture(QStringLiteral("innophy/LPDDR2/lp2_inno.cfg"));
    s.chip = row.file;
    use(s);
    QByteArray block;
    ASSERT_EQ(request(INFO_STAGE1, &block), 192);
    EXPECT_EQ(block.mid(8, 32), row.field);
  }
  // A name of fewer than four characters cannot lose its extension.
  DdrSetup s = header_setup("2");
  s.chip_text = ddr_fixture(QStringLiteral("innophy/LPDDR2/lp2_inno.cfg"));
  s.chip = QStringLiteral("a.c");
  use(s);
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("the chip file name \"a.c\" is too short")));
}

TEST_F(ModuleDdr, R5800BlockWithHeaderButNoChipIdBlock) {
  EXPECT_IN_CHILD([this] {
    use(header_setup("3"));
    QByteArray block;
    if (request(INFO_STAGE1, &block) != 196 || word_at(block, 1) != 188u) return false;
    if (word_at(block, 2 + 8) != 0x9u) return false;  // the R5800 header carries the id
    return request(INFO_STAGE2, nullptr) == 0;
  }());
}

TEST_F(ModuleDdr, ChipIdBeforeAnyStage1RequestIsZero) {
  EXPECT_IN_CHILD([this] {
    use(header_setup("2"));
    QByteArray block;
    return request(INFO_STAGE2, &block) == 12 && word_at(block, 2) == 0u;
  }());
}

// KXX: the platform's chip model decides the R3900 header.
TEST_F(ModuleDdr, KxxPlatforms) {
  DdrSetup s;
  s.type_name = QStringLiteral("LPDDR2");
  s.type = 2;
  s.chip = QStringLiteral("lp2_test.cfg");
  s.board_ddr.append(qMakePair(QByteArray("creator_version"), QByteArray("1")));

  set_platform("0,R3400");
  use(s);
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 132);
  EXPECT_EQ(word_at(block, 1), 124u);
  EXPECT_EQ(word_at(block, 2), 0x09EA8943u);  // DDRC_CFG of the KXX LPDDR2 example
  EXPECT_EQ(request(INFO_STAGE2, nullptr), 0);

  set_platform("3,r3900");
  use(s);
  ASSERT_EQ(request(INFO_STAGE1, &block), 176);
  EXPECT_EQ(word_at(block, 1), 168u);
  EXPECT_EQ(block.mid(8, 32), QByteArray("lp2_test") + QByteArray(24, '\0'));
  // 128 MiB (words 24 and 25 behind the header) -> 1; ESMT -> 1; lpddr2 -> 0.
  EXPECT_EQ(word_at(block, 2 + 8), 0x9u);
  EXPECT_EQ(word_at(block, 2 + 9), 2u);
  EXPECT_EQ(word_at(block, 2 + 11), 0x09EA8943u);
  QByteArray chip_id;
  ASSERT_EQ(request(INFO_STAGE2, &chip_id), 12);
  EXPECT_EQ(word_at(chip_id, 2), 0x00090009u);

  // KXX on R3900 with a DDR2 name: flag 1, code 4.
  DdrSetup d2 = s;
  d2.type_name = QStringLiteral("DDR2");
  d2.type = 4;
  d2.chip = QStringLiteral("d2_test.cfg");
  use(d2);
  ASSERT_EQ(request(INFO_STAGE1, &block), 176);
  EXPECT_EQ(word_at(block, 2 + 8), 1u | 4u << 3 | 1u << 6);  // ZENTEL
  EXPECT_EQ(word_at(block, 2 + 9), 4u);

  set_platform("R3900");
  use(s);
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("platform of group current is \"R3900\"")));
}

// Each family dumps its struct with debugging on, also from the cache.
TEST_F(ModuleDdr, FamilyDumps) {
  struct Row {
    QByteArray version;
    int defines;  // "#define" lines
    int lines;    // all dump lines (KXX: 24 words, 2 sizes, the remap head, 5 words, "}")
  };
  set_platform("0,R3400");
  for (const Row &row : {Row{"2", 31, 36}, Row{"3", 31, 37}, Row{"1", 27, 33}}) {
    DdrSetup s = header_setup(row.version);
    if (row.version == "1") {
      s.fixture_folder = QStringLiteral("ddrs");
      s.chip = QStringLiteral("lp2_test.cfg");
    }
    use(s);
    for (int call = 0; call < 3; ++call) {
      LogCapture log;
      ASSERT_GT(request(INFO_STAGE1, nullptr), 0);
      const QStringList lines = log.lines();
      EXPECT_EQ(lines.filter(QStringLiteral("#define")).size(), row.defines) << row.version.constData();
      const int remap = lines.filter(QStringLiteral(",0x")).size() + lines.filter(QRegularExpression(QStringLiteral("^\"?}"))).size();
      EXPECT_EQ(row.defines + remap, row.lines) << row.version.constData();
    }
  }
}

// KXX type code 1 has no class: no block.
TEST_F(ModuleDdr, KxxLpddrHasNoBlock) {
  DdrSetup s;
  s.type_name = QStringLiteral("LPDDR");
  s.type = 1;
  s.chip = QStringLiteral("lp1_test.cfg");
  s.board_ddr.append(qMakePair(QByteArray("creator_version"), QByteArray("1")));
  use(s);
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
}

// A configuration load (the core's start, a new work directory) may select
// another board file. The block then follows the settings of the board file
// now loaded, also those that the memory-type classes read only when they
// are made (the mode-register settings) and those read only when the words
// are computed (auto_sr), even when the basic settings and the chip file
// are the same as before.
TEST_F(ModuleDdr, ReloadTakesTheSettingsOfTheBoardFileNowLoaded) {
  // R3400 DDR3 at 400 MHz: MR1 (struct word 14) carries rtt_nom at bits 2,
  // 6 and 9 and dic at bits 1 and 5; AUTOSR_EN is word 11.
  const struct {
    const char *rtt_nom;
    const char *dic;
    const char *auto_sr;
    quint32 mr1;
    quint32 autosr_en;
  } boards_in_turn[] = {
      {"1", "0", "0", 0x4u, 0u},
      {"2", "1", "1", 0x42u, 1u},
      {"1", "0", "0", 0x4u, 0u},
  };
  for (const auto &b : boards_in_turn) {
    SCOPED_TRACE(b.rtt_nom);
    DdrSetup s;
    s.board_ddr.append({QByteArray("rtt_nom"), QByteArray(b.rtt_nom)});
    s.board_ddr.append({QByteArray("dic"), QByteArray(b.dic)});
    s.board_ddr.append({QByteArray("auto_sr"), QByteArray(b.auto_sr)});
    use(s);
    module()->reload();
    QByteArray block;
    ASSERT_EQ(request(INFO_STAGE1, &block), 204) << qPrintable(printed);
    EXPECT_EQ(word_at(block, 2 + 14), b.mr1);
    EXPECT_EQ(word_at(block, 2 + 11), b.autosr_en);
  }
}

// The chip-id block of a KXX board on an R3900 platform is not sent for a
// board file loaded after it whose family sends none.
TEST_F(ModuleDdr, ReloadForgetsTheChipIdOfThePreviousBoardFile) {
  EXPECT_IN_CHILD([this] {
    DdrSetup kxx;
    kxx.type_name = QStringLiteral("LPDDR2");
    kxx.type = 2;
    kxx.chip = QStringLiteral("lp2_test.cfg");
    kxx.board_ddr.append(qMakePair(QByteArray("creator_version"), QByteArray("1")));
    set_platform("3,R3900");
    use(kxx);
    module()->reload();
    if (request(INFO_STAGE1, nullptr) != 176 || request(INFO_STAGE2, nullptr) != 12) return false;

    set_platform("0,R3400");
    use(DdrSetup());
    module()->reload();
    return request(INFO_STAGE1, nullptr) == 204 && request(INFO_STAGE2, nullptr) == 0;
  }());
}

// Requests 4 and 5 share the buffer and the chip id; asked in turn from two
// threads every answer is still a whole block. The answer points into the
// module's buffer, which the next request rewrites: like the module
// manager, each caller copies it before anyone asks again.
TEST_F(ModuleDdr, Stage1AndChipIdRequestsDoNotMix) {
  use(header_setup("2"));
  std::atomic<int> bad{0};
  std::mutex callers;
  auto hammer = [&bad, &callers](int type, int length, quint32 size) {
    for (int i = 0; i < 300; ++i) {
      QByteArray copy;
      int n = 0;
      {
        std::lock_guard<std::mutex> asking(callers);
        const char *data = nullptr;
        n = module()->getInfo(&data, type, nullptr);
        if (n > 0) copy = QByteArray(data, n);
      }
      if (n != length) {
        ++bad;
        continue;
      }
      if (word_at(copy, 0) != 0x44445200u || word_at(copy, 1) != size) ++bad;
    }
  };
  testing::internal::CaptureStdout();
  std::thread stage1(hammer, int(INFO_STAGE1), 192, 184u);
  std::thread stage2(hammer, int(INFO_STAGE2), 12, 4u);
  stage1.join();
  stage2.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
