/*
 * Exercises the mmc module through getInfo. Each test writes a board file with an [mmc] group into
 * a WorkTree, activates it, builds a GMI and runs core_load_config, and only then asks the module,
 * which answers from that loaded configuration. INFO_STAGE2 yields a 256-byte block of
 * little-endian 32-bit words, compared with expected_block or hand-written hex, and the debug dump
 * is checked line by line. INFO_ERASE yields the force_erase mode. Lists that break the layout
 * make INFO_STAGE2 return -1, leave the out pointer untouched and log a message, and an unhandled
 * request such as INFO_PARTITIONS is refused the same way.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "../ModuleSFC/Bytes.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleMMC.h"
#include "WorkTree.h"

namespace {

// The module is looked up by the key "mmc" on every call instead of being kept, and the tests
// always call it after a core_load_config.
ModuleBase *mmc() { return module_registry().value(QStringLiteral("mmc")); }

// The address of this file-local int is a marker value for getInfo's out pointer: callers preset
// the pointer to it and afterwards check whether getInfo replaced it.
int sentinel_value;
const char *const kUntouched = reinterpret_cast<const char *>(&sentinel_value);

class MmcTest : public ::testing::Test {
 protected:
  // Loads a board file whose [mmc] group holds `keys`; debugging is on.
  void load(const QByteArray &keys) {
    // The board file b.cfg gets the [mmc] group plus `keys`. core_load_config has to come after
    // activate and create_gmi, because getInfo answers from the configuration that call loads.
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[mmc]\n" + keys, "[debug]\nvalue=1\n");
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
  }
  // The block of an INFO_STAGE2 request; *result gets the answer.
  QByteArray block(int *result, bool *out_set = nullptr) {
    const char *p = kUntouched;
    *result = mmc()->getInfo(&p, INFO_STAGE2, nullptr);
    // out_set becomes true only when getInfo wrote a pointer other than the marker.
    if (out_set != nullptr) *out_set = p != kUntouched;
    // The bytes are copied only for a positive length with a replaced pointer. A refusal (-1) or
    // an untouched pointer gives an empty array, so the marker is never read as block data.
    return *result > 0 && p != kUntouched ? QByteArray(p, *result) : QByteArray();
  }
  WorkTree tree;
};

// A block with the head, these 32-bit words and zeros elsewhere.
QByteArray expected_block(const std::vector<std::pair<int, quint32>> &words) {
  // Offsets the expected words use: head at 0 and 4, open_card 8, erase mode 12, range count 16,
  // ten 16-byte start/end ranges from 24, enhanced-area mode, start and length at 184, 188 and
  // 192, create_gpp 196, partition count 200, four 12-byte partitions (length, type, attribute)
  // from 204, and zero up to 256.
  Bytes e(256);
  // Every expected block starts with this same marker word and then 248, which equals the 256-byte
  // block less these eight head bytes.
  e.u32(0, 0x4D4D4300).u32(4, 248);
  // Offsets are byte offsets. A later pair at the same offset overwrites an earlier one, and words
  // not named stay zero.
  for (const auto &w : words) e.u32(w.first, w.second);
  return e.b;
}

TEST_F(MmcTest, BlockCarriesEveryListOfTheGroup) {
  // force_erase=2 selects the range list, uda_enh_area=2 takes the start and length from uda_form,
  // and each gpp_form item is length,type,attribute in KiB.
  load("open_card=1\nforce_erase=2\nerase_list=\"0x0,0x100000;0x200000,-1;\"\nuda_enh_area=2\n"
       "uda_form=\"1024,2048;4096,8192;\"\ncreate_gpp_area=1\ngpp_form=\"4096,1,2;8192,0,2;\"\n");
  // The capture starts after load, so it holds only the dump that this INFO_STAGE2 request writes.
  LogCapture log;
  int result = 0;
  const QByteArray b = block(&result);
  EXPECT_EQ(result, 256);
  // The zero runs stand for the eight unused 16-byte ranges and, further on, the two unused
  // 12-byte partitions plus the final four bytes.
  const QByteArray expected = QByteArray::fromHex(
      "00434d4d f8000000"
      "01000000"            // open_card
      "02000000"            // mmc_erase: ranges
      "02000000"            // range count
      "00000000"            // reserved
      "0000000000000000 0000100000000000"  // 0 .. 0x100000
      "0000200000000000 0000000000000000"  // 0x200000 .. -1, which reads as 0
      + QByteArray(8 * 16 * 2, '0') +
      "02000000"            // enhanced area from uda_form
      "00040000 00080000"   // first item only: 1024 KiB at 2048 KiB length
      "01000000"            // create_gpp
      "02000000"            // two partitions
      "00100000 01000000 00000000"  // 4096 KiB enhanced: no attribute
      "00200000 00000000 02000000"  // 8192 KiB extended, non-persistent
      + QByteArray(2 * 12 * 2, '0') + "00000000");
  // Guards the hand-written hex itself: if a zero run is miscounted, the test fails here rather
  // than in the byte compare.
  ASSERT_EQ(expected.size(), 256);
  EXPECT_EQ(b.toHex(), expected.toHex());

  const QStringList lines = log.lines();
  const QStringList dump = {"mmc_erase = 2",
                            "mmc_erase_range_count = 2",
                            "mmc_erase_range[0].start = 0",
                            "mmc_erase_range[0].end = 1048576",
                            "mmc_erase_range[1].start = 2097152",
                            "mmc_erase_range[1].end = 0",
                            "create_gpp = 1",
                            "gpp area_range_count = 2",
                            "gpp area_range[0].length_kib = 4096",
                            "gpp area_range[0].type = 1",
                            "gpp area_range[0].attribute = 0",
                            "gpp area_range[1].length_kib = 8192",
                            "gpp area_range[1].type = 0",
                            "gpp area_range[1].attribute = 2",
                            "mmc_enhanced_area = 2",
                            "mmc_enhanced area_range.start_kib = 1024",
                            "mmc_enhanced area_range.length_kib = 2048"};
  // The dump must have exactly these lines in this order. Each log line only has to contain its
  // expected text, so log prefixes do not matter.
  ASSERT_EQ(lines.size(), dump.size()) << lines.join('\n').toStdString();
  for (int i = 0; i < dump.size(); ++i) EXPECT_TRUE(lines.at(i).contains(dump.at(i))) << lines.at(i).toStdString();
}

// Item i covers i<<20 up to (i+1)<<20, written as hex digit i followed by five zeros. For example,
// i = 3 gives "0x300000,0x400000;" and i = 10 gives "0xa00000,0xb00000;".
QByteArray ranges(int n) {
  QByteArray list;
  for (int i = 0; i < n; ++i) list += "0x" + QByteArray::number(i, 16) + "00000,0x" + QByteArray::number(i + 1, 16) + "00000;";
  return "erase_list=\"" + list + "\"\n";
}

QByteArray gpp(int n) {
  QByteArray list;
  // Item i has length 1024*(i+1) KiB, type 0 and attribute 1. For example, n = 2 gives
  // "1024,0,1;2048,0,1;".
  for (int i = 0; i < n; ++i) list += QByteArray::number(1024 * (i + 1)) + ",0,1;";
  return "gpp_form=\"" + list + "\"\n";
}

struct BlockCase {
  const char *name;
  QByteArray keys;
  std::vector<std::pair<int, quint32>> words;
};

// Makes gtest print the case name instead of dumping the struct's bytes.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

class MmcBlocks : public MmcTest, public ::testing::WithParamInterface<BlockCase> {};

// Each case gives the board keys and the only non-zero words beyond the head. The whole block is
// compared as hex so that any stray word shows.
TEST_P(MmcBlocks, FieldsFollowTheGroup) {
  load(GetParam().keys);
  int result = 0;
  EXPECT_EQ(block(&result).toHex(), expected_block(GetParam().words).toHex());
  EXPECT_EQ(result, 256);
}

std::vector<std::pair<int, quint32>> max_lists() {
  // Fixed words: open_card 0, erase mode 2, ten ranges, no enhanced area, create_gpp 1 and four
  // partitions. The loops add ranges(10)'s starts and ends at 24+16i and 32+16i, and gpp(4)'s
  // lengths and attribute 1 at 204+12i and 212+12i.
  std::vector<std::pair<int, quint32>> w = {{8, 0}, {12, 2}, {16, 10}, {184, 0}, {196, 1}, {200, 4}};
  for (int i = 0; i < 10; ++i) {
    w.push_back({24 + 16 * i, quint32(i) << 20});
    w.push_back({32 + 16 * i, quint32(i + 1) << 20});
  }
  for (int i = 0; i < 4; ++i) {
    w.push_back({204 + 12 * i, quint32(1024 * (i + 1))});
    w.push_back({212 + 12 * i, 1});
  }
  return w;
}

// The cases show the conversions. The end "20" lands as 0x20, so list numbers are read as hex
// without a 0x prefix. 0x100000000 puts 1 in the high word at 28. Uda_enh_area=1 writes start 0
// and length 0xFFFFFFFF whatever uda_form says. Texts such as x, -5, y and z become 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MmcBlocks,
    ::testing::Values(
        // Absent open_card and create_gpp_area carry all ones; the absent
        // gpp_form still gives no partition.
        BlockCase{"OnlyEraseAndEnhancedArea", "force_erase=0\nuda_enh_area=0\n", {{8, 0xFFFFFFFF}, {196, 0xFFFFFFFF}}},
        // Whole device: the list is not read, however long it is.
        BlockCase{"WholeDeviceIgnoresTheList",
                  "open_card=0\nforce_erase=1\nuda_enh_area=0\ncreate_gpp_area=0\n" + ranges(11),
                  {{12, 1}}},
        BlockCase{"LastItemWithoutSemicolonIsNoItem",
                  "open_card=0\nforce_erase=2\nerase_list=\"0x0,0x100;0x200,0x300\"\nuda_enh_area=0\n"
                  "create_gpp_area=0\n",
                  {{12, 2}, {16, 1}, {32, 0x100}}},
        BlockCase{"AbsentEraseKeyStillReadsRanges",
                  "open_card=0\nerase_list=\"0x10,20;\"\nuda_enh_area=0\ncreate_gpp_area=0\n",
                  {{12, 0xFFFFFFFF}, {16, 1}, {24, 0x10}, {32, 0x20}}},
        BlockCase{"RangesAreSixtyFourBits",
                  "open_card=0\nforce_erase=2\nerase_list=\"0x100000000,0xFFFFFFFFFFFFFFFF;\"\nuda_enh_area=0\n"
                  "create_gpp_area=0\n",
                  {{12, 2}, {16, 1}, {28, 1}, {32, 0xFFFFFFFF}, {36, 0xFFFFFFFF}}},
        BlockCase{"LargestEnhancedAreaIgnoresTheForm",
                  "open_card=0\nforce_erase=0\nuda_enh_area=1\nuda_form=\"5,6;\"\ncreate_gpp_area=0\n",
                  {{184, 1}, {192, 0xFFFFFFFF}}},
        BlockCase{"EnhancedAreaWithoutForm", "open_card=0\nforce_erase=0\nuda_enh_area=2\ncreate_gpp_area=0\n",
                  {{184, 2}}},
        BlockCase{"NumbersThatDoNotConvertGiveZero",
                  "open_card=0\nforce_erase=0\nuda_enh_area=2\nuda_form=\"x,-5;\"\ncreate_gpp_area=1\n"
                  "gpp_form=\"4096,y,z;\"\n",
                  {{184, 2}, {196, 1}, {200, 1}, {204, 4096}}},
        BlockCase{"ListsAtTheirLimits",
                  "open_card=0\nforce_erase=2\nuda_enh_area=0\ncreate_gpp_area=1\n" + ranges(10) + gpp(4),
                  max_lists()}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadCase {
  const char *name;
  QByteArray keys;
  const char *message;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class MmcBadSetup : public MmcTest, public ::testing::WithParamInterface<BadCase> {};

// A refused request must return -1, leave the out pointer at the marker and log the given message.
TEST_P(MmcBadSetup, RefusesTheBlockWithAConfigurationError) {
  load(GetParam().keys);
  LogCapture log;
  int result = 0;
  // Starts true so that the check below shows block() actually reset it.
  bool out_set = true;
  block(&result, &out_set);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(out_set);
  EXPECT_TRUE(log.contains(QLatin1String(GetParam().message))) << log.lines().join('\n').toStdString();
}

// Eleven ranges is one more than the ten slots, and five partitions one more than four. The
// "1024,1" partition without an attribute is not named in its message, only "2048,0" is.
INSTANTIATE_TEST_SUITE_P(
    Table, MmcBadSetup,
    ::testing::Values(
        BadCase{"ElevenRanges", "force_erase=2\n" + ranges(11), "erase_list has 11 ranges, at most 10 fit"},
        BadCase{"RangeWithoutEnd", "force_erase=2\nerase_list=\"0x0,0x10;0x20;\"\n", "range \"0x20\" needs start,end"},
        BadCase{"FiveGppAreas", "force_erase=0\ncreate_gpp_area=1\n" + gpp(5), "gpp_form has 5 partitions, at most 4 fit"},
        BadCase{"ExtendedGppWithoutAttribute", "force_erase=0\ncreate_gpp_area=1\ngpp_form=\"1024,1;2048,0;\"\n",
                "partition \"2048,0\" needs length,type,attribute"},
        BadCase{"GppLengthOnly", "force_erase=0\ncreate_gpp_area=1\ngpp_form=\"1024;\"\n",
                "partition \"1024\" needs length,type,attribute"},
        BadCase{"EnhancedAreaWithoutLength", "force_erase=0\nuda_enh_area=2\nuda_form=\"1024;\"\n",
                "area \"1024\" needs start,length"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MmcTest, EraseModeIsTheForceEraseKey) {
  const struct {
    QByteArray keys;
    int mode;
  } cases[] = {{"", -1}, {"force_erase=0\n", 0}, {"force_erase=1\n", 1}, {"force_erase=2\n", 2}, {"force_erase=x\n", 0}};
  for (const auto &c : cases) {
    WorkTree t;  // a file of its own per case
    t.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[mmc]\n" + c.keys, "[debug]\nvalue=1\n");
    t.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
    // INFO_ERASE needs no out pointer and returns the mode itself.
    EXPECT_EQ(mmc()->getInfo(nullptr, INFO_ERASE, nullptr), c.mode) << c.keys.constData();
  }
  // Each case above had an [mmc] group, so the module is visible.
  EXPECT_TRUE(mmc()->isVisible());
}

TEST_F(MmcTest, OtherRequestsAreLoggedAndRefused) {
  load("force_erase=0\n");
  LogCapture log;
  const char *p = kUntouched;
  // INFO_PARTITIONS is refused: -1, the pointer left at the marker, and a log line naming the
  // request.
  EXPECT_EQ(mmc()->getInfo(&p, INFO_PARTITIONS, nullptr), -1);
  EXPECT_EQ(p, kUntouched);
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 3 type in the mmc")));
}

TEST_F(MmcTest, ChangedBoardFileCountsAtTheNextRequest) {
  load("force_erase=1\n");
  int result = 0;
  // Word 12 of the block is the erase mode, 1 as loaded.
  EXPECT_EQ(le32(block(&result), 12), 1u);
  // (a different length, so the settings notice the change within one clock tick)
  tree.write(QStringLiteral("configs/R3400/b.cfg"), "[mmc]\nforce_erase=0\nopen_card=0\n");
  // No load happens in between; the module itself notices the rewritten board file at this request
  // and answers 0.
  EXPECT_EQ(le32(block(&result), 12), 0u);
}

TEST(MmcVisibility, HiddenWithoutItsGroup) {
  WorkTree tree;
  // The board has an [sfc] group but no [mmc] group.
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[sfc]\n", "[debug]\nvalue=1\n");
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_load_config();
  EXPECT_FALSE(mmc()->isVisible());
}

TEST(MmcSampleBoard, EraseRangesOfTheSampleEmmcBoard) {
  WorkTree tree;
  // Starts from the sample work directory and switches the platform's board to the eMMC one.
  tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
  platforms.replace("board=r3400_evb_v1.cfg", "board=r3400_emmc.cfg");
  tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_load_config();
  const char *p = nullptr;
  ASSERT_EQ(mmc()->getInfo(&p, INFO_STAGE2, nullptr), 256);
  EXPECT_EQ(QByteArray(p, 256).toHex(),
            expected_block({{8, 1}, {12, 2}, {16, 2}, {32, 0x100000}, {40, 0x100000}, {48, 0x900000}}).toHex());
  EXPECT_EQ(mmc()->getInfo(nullptr, INFO_ERASE, nullptr), 2);
}

}  // namespace
