// R5200, R5800 and KXX register words from the worked examples: each case
// turns a chip file and board settings into the words the examples give.
// Unless a case says otherwise: ddrfreq 400 MHz (tCK 2500 ps), bank8 1,
// dw32 1, cs0 1, cs1 0, and a chip file that holds the family's default
// lists (fixtures/innophy for R5200 and R5800, fixtures/ddrs for KXX).
#include <gtest/gtest.h>

#include <memory>

#include "DdrTestSupport.h"
#include "KXX_DDRParamCreator.h"
#include "R5200_DDRParamCreator.h"
#include "R5800_DDRParamCreator.h"
#include "WorkTree.h"

namespace {

enum class Family { R5200, R5800, KXX };

struct Word {
  int index;
  quint32 value;
};

struct Field {
  int word;
  int lo;
  int hi;
  quint32 value;
};

struct FamilyCase {
  const char *name;
  Family family;
  QString type_name;
  int type;
  qint64 ddrfreq;
  KeyList chip_keys;
  KeyList board_ddr;       // replaces or adds board keys of group "ddr"
  int first_word;          // words[i] is struct word first_word + i
  QVector<quint32> words;
  QVector<Field> fields;
  QStringList printed;     // texts expected on stdout
};

void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.name; }

std::unique_ptr<DDRCreatorBase> make_creator(Family f, INIArgument *board) {
  switch (f) {
    case Family::R5200: return std::make_unique<R5200_DDRParamCreator>(board);
    case Family::R5800: return std::make_unique<R5800_DDRParamCreator>(board);
    case Family::KXX: return std::make_unique<KXX_DDRParamCreator>(board);
  }
  return nullptr;
}

int struct_size(Family f) { return f == Family::R5200 ? 184 : f == Family::R5800 ? 188 : 124; }

QString chip_of(Family f, const QString &type_name) {
  if (f == Family::KXX) {
    if (type_name == QLatin1String("LPDDR2")) return QStringLiteral("lp2_test.cfg");
    if (type_name == QLatin1String("DDR2")) return QStringLiteral("d2_test.cfg");
    return QStringLiteral("d3_test.cfg");
  }
  if (type_name == QLatin1String("LPDDR2")) return QStringLiteral("lp2_inno.cfg");
  if (type_name == QLatin1String("LPDDR3")) return QStringLiteral("lp3_inno.cfg");
  if (type_name == QLatin1String("DDR2")) return QStringLiteral("d2_inno.cfg");
  return QStringLiteral("d3_inno.cfg");
}

class FamilyWords : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyWords, AsTheWorkedExamplesGive) {
  const FamilyCase &c = GetParam();
  WorkTree tree;
  DdrSetup setup;
  setup.type_name = c.type_name;
  setup.type = c.type;
  setup.chip = chip_of(c.family, c.type_name);
  setup.fixture_folder = c.family == Family::KXX ? QStringLiteral("ddrs") : QStringLiteral("innophy");
  setup.ddrfreq = c.ddrfreq;
  setup.chip_keys = c.chip_keys;
  for (const auto &kv : c.board_ddr) {
    auto it = std::find_if(setup.board_ddr.begin(), setup.board_ddr.end(),
                           [&kv](const QPair<QByteArray, QByteArray> &e) { return e.first == kv.first; });
    if (it != setup.board_ddr.end())
      it->second = kv.second;
    else
      setup.board_ddr.append(kv);
  }
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(setup.board_file));
  std::unique_ptr<DDRCreatorBase> creator = make_creator(c.family, &board);
  const CreatorRun run = run_creator(*creator, setup, tree);
  ASSERT_EQ(run.result, struct_size(c.family)) << qPrintable(run.printed);
  ASSERT_EQ(run.payload.size(), struct_size(c.family));
  if (c.family != Family::KXX) {
    // The chip header is left to the DDR module.
    EXPECT_EQ(run.payload.left(44), QByteArray(44, '\0'));
  }
  for (int i = 0; i < c.words.size(); ++i) {
    const int index = c.first_word + i;
    EXPECT_EQ(word_at(run.payload, index), c.words[i])
        << "word " << index << " = 0x" << std::hex << word_at(run.payload, index);
  }
  for (const Field &f : c.fields) {
    const quint32 w = word_at(run.payload, f.word);
    const quint32 mask = f.hi - f.lo + 1 >= 32 ? 0xFFFFFFFFu : ((1u << (f.hi - f.lo + 1)) - 1u);
    EXPECT_EQ((w >> f.lo) & mask, f.value)
        << "word " << f.word << " bits " << f.lo << "-" << f.hi << " of 0x" << std::hex << w;
  }
  for (const QString &text : c.printed) EXPECT_TRUE(run.printed.contains(text)) << qPrintable(text) << "\n" << qPrintable(run.printed);
}

const QString L2 = QStringLiteral("LPDDR2"), L3 = QStringLiteral("LPDDR3"), D3 = QStringLiteral("DDR3"),
              D2 = QStringLiteral("DDR2");

// R5200 struct words.
enum { CFG = 11, DLMR = 13, MMAP0 = 15, MMAP1 = 16, REFCNT = 17, T1 = 18, T2 = 19, T3 = 20, T4 = 21, T5 = 22,
       AUTOSR_CNT = 23, AUTOSR_EN = 24, MEMCFG = 29, PHY_CL = 30, PHY_CWL = 31, MR0 = 32, MR1 = 33, MR2 = 34,
       MR3 = 35, MR10 = 36, MR11 = 37, MR63 = 38, REMAP = 41 };

// The R5200 LPDDR2 example, words 11 to 45.
const QVector<quint32> kR5200Lpddr2 = {
    0x82002629, 0x0000B092, 0,          0,          0x000020F8, 0x00002800, 0x40610081, 0x03090603, 0x040B0306,
    0x030C040C, 0x181E1206, 0x0E0620A2, 0x10000101, 0,          1,          1,          0x11111111, 0x00000113,
    0x00000013, 6,          3,          0,          0x00000183, 0x00000204, 0x00000302, 0x00000AFF, 0,
    0x00003F00, 134217728,  0,          0x030E0D0C, 0x07060504, 0x0B0A0908, 0x0F020100, 0x13121110};

// The R5200 DDR3 example (ROW 14, COL 10 on both chip selects, 16-bit,
// 8 banks, CL 6, CWL 5, WL 5 tck, RL 6 tck, board rtt_nom 1), words 11 to 45.
const QVector<quint32> kR5200Ddr3 = {
    0x4A004A33, 0x0000B092, 2,          0,          0x000020F0, 0x000030F0, 0x40610081, 0x040A0605, 0x03070406,
    0x030C040C, 0x101E1206, 0x800450A2, 0x10000101, 0,          1,          1,          0x11111111, 0x00000113,
    0x00000010, 6,          5,          0x00000520, 0x00010024, 0x00020000, 0x00030000, 0,          0,
    0,          268435456,  268435456,  0x100F0E0D, 0x07060504, 0x0B0A0908, 0x0201000C, 0x13121103};
const KeyList kDdr3Chip = {{"ROW", "\"14,\""}, {"COL", "\"10,\""}, {"ROW1", "\"14,\""}, {"COL1", "\"10,\""},
                           {"CL", "\"6,\""},   {"CWL", "\"5,\""},  {"WL", "\"5,tck\""},  {"RL", "\"6,tck\""}};
const KeyList kDdr3Board = {{"dw32", "0"}, {"cs1", "1"}, {"rtt_nom", "1"}};

QVector<quint32> with(QVector<quint32> words, std::initializer_list<Word> changes, int first = 11) {
  for (const Word &w : changes) words[w.index - first] = w.value;
  return words;
}

// R5800: the R5200 words 11 to 40 with its own MEMCFG (and MR1), then six
// remap words.
QVector<quint32> r5800(const QVector<quint32> &r5200, std::initializer_list<Word> changes,
                       std::initializer_list<quint32> remap) {
  QVector<quint32> words = with(r5200.mid(0, 30), changes);
  for (quint32 w : remap) words.append(w);
  return words;
}

const KeyList kLpddr3Auto = {{"RL", "\"-1,ps\""}, {"WL", "\"-1,ps\""}};

INSTANTIATE_TEST_SUITE_P(
    R5200, FamilyWords,
    testing::Values(
        FamilyCase{"Lpddr2Example", Family::R5200, L2, 2, 400000000, {}, {}, 11, kR5200Lpddr2, {}, {}},
        // The table gives RL 6 and WL 3 whatever the chip file says.
        FamilyCase{"Lpddr2TableOverridesChip", Family::R5200, L2, 2, 400000000,
                   {{"RL", "\"9,tck\""}, {"WL", "\"9,tck\""}}, {}, 11, kR5200Lpddr2, {}, {}},
        FamilyCase{"Ddr3Example", Family::R5200, D3, 0, 400000000, kDdr3Chip, kDdr3Board, 11, kR5200Ddr3, {}, {}},
        // Default lists: WL 3 tck is 3 cycles, too few for DDR3.
        FamilyCase{"Ddr3Defaults", Family::R5200, D3, 0, 400000000, {}, {}, 32,
                   {0x00000540, 0x00010060, 0x00020000}, {{PHY_CL, 0, 31, 8}, {PHY_CWL, 0, 31, 6}},
                   {"ddr frequancy too fast. 3\n"}},
        FamilyCase{"Lpddr3Defaults", Family::R5200, L3, 3, 400000000, {}, {}, 33, {0x183, 0x200, 0, 0, 0, 0},
                   {}, {"the PHY don't support the WL(7500) or RL(7500)\n"}},
        // LPDDR3 latencies left to the table (-1 ps), with the data rate 2 x ddrfreq:
        // 800 MHz is row 1; 900 MHz lies between rows 1 and 2 and takes row 2;
        // 666 MHz is a multiple of row 0; 667 MHz takes row 1; 1260 MHz takes row 4.
        FamilyCase{"Lpddr3At400", Family::R5200, L3, 3, 400000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 4}, {PHY_CL, 0, 31, 6}, {PHY_CWL, 0, 31, 3}}, {}},
        FamilyCase{"Lpddr3At450", Family::R5200, L3, 3, 450000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 6}, {PHY_CL, 0, 31, 8}, {PHY_CWL, 0, 31, 4}}, {}},
        FamilyCase{"Lpddr3At333", Family::R5200, L3, 3, 333000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 1}, {PHY_CL, 0, 31, 3}, {PHY_CWL, 0, 31, 1}}, {}},
        FamilyCase{"Lpddr3At333_5", Family::R5200, L3, 3, 333500000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 4}, {PHY_CL, 0, 31, 6}, {PHY_CWL, 0, 31, 3}}, {}},
        // 630 MHz (tCK 1587): tWR 15 ns is 10 cycles, above 9: MR2 bit 4.
        FamilyCase{"Lpddr3At630", Family::R5200, L3, 3, 630000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 31, 0x218}, {PHY_CL, 0, 31, 10}, {PHY_CWL, 0, 31, 6}, {MR11, 0, 31, 0xB02},
                    {MR10, 0, 31, 0xAAB}, {MR63, 0, 31, 0x3FFC}, {MR3, 0, 31, 0x302}},
                   {}},
        FamilyCase{"Lpddr3At620", Family::R5200, L3, 3, 620000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 8}, {PHY_CL, 0, 31, 10}, {PHY_CWL, 0, 31, 6}}, {}},
        // LPDDR2 latencies: 600 MHz (row 2, RL 4, WL 2), below row 0, above row 6;
        // at 600 MHz tWR is 10 cycles: a warning, and (10 - 2) & 7 = 0 in MR1.
        FamilyCase{"Lpddr2At300", Family::R5200, L2, 2, 300000000, {}, {}, 0, {}, {{MR2, 0, 31, 0x202}}, {}},
        FamilyCase{"Lpddr2At150", Family::R5200, L2, 2, 150000000, {}, {}, 0, {}, {{MR2, 0, 31, 0x201}}, {}},
        FamilyCase{"Lpddr2At600", Family::R5200, L2, 2, 600000000, {}, {}, 0, {},
                   {{MR2, 0, 31, 0x206}, {MR1, 0, 31, 0x103}}, {"ddr param error "}},
        // DDR2 at 200 MHz (tCK 5000), 4 banks, ROW 13, COL 10, CL 4, CWL 3, WL 3 tck, RL 4 tck.
        FamilyCase{"Ddr2Example", Family::R5200, D2, 4, 200000000,
                   {{"COL", "\"10,\""}, {"CL", "\"4,\""}, {"CWL", "\"3,\""}, {"WL", "\"3,tck\""}, {"RL", "\"4,tck\""}},
                   {{"bank8", "0"}}, 0, {},
                   {{MR0, 0, 31, 0x543}, {MR1, 0, 31, 0x2040}, {T1, 0, 31, 0x050C0303}, {T2, 0, 31, 0x01060304},
                    {T5, 0, 31, 0x38000052}, {PHY_CL, 0, 31, 4}, {PHY_CWL, 0, 31, 3}, {MEMCFG, 0, 31, 0x11}},
                   {"ddr frequancy too fast. 3\n. 5000\n"}},
        // CL 8 is coded 1, for the PHY as well.
        FamilyCase{"Ddr2Cl8", Family::R5200, D2, 4, 200000000,
                   {{"COL", "\"10,\""}, {"CL", "\"8,\""}, {"CWL", "\"3,\""}, {"WL", "\"3,tck\""}, {"RL", "\"4,tck\""}},
                   {{"bank8", "0"}}, 0, {}, {{MR0, 0, 31, 0x513}, {PHY_CL, 0, 31, 1}}, {}},
        // BL 4: MR1 keeps its address and tWR bits; G = 2; MEMCFG bit 4 clear.
        FamilyCase{"Lpddr2Bl4", Family::R5200, L2, 2, 400000000, {{"BL", "\"4,\""}}, {}, 0, {},
                   {{MR1, 0, 31, 0x180}, {MR2, 0, 31, 0}, {MR3, 0, 31, 0}, {MR10, 0, 31, 0}, {MR63, 0, 31, 0},
                    {T3, 8, 13, 2}, {MEMCFG, 4, 4, 0}},
                   {"BL(4) only support 8\n"}},
        // Refresh: tREFI 7800 ns at 800 MHz (tCK 1250) is 6240 clocks:
        // 6240 / 16 = 390 > 255, 6240 / 32 = 195 with divider 1.
        FamilyCase{"Refresh800", Family::R5200, L2, 2, 800000000, {{"tREFI", "\"7800,ns\""}}, {}, 0, {},
                   {{REFCNT, 0, 31, 0x40C30083}}, {}},
        // tXP of 0 becomes 1.
        FamilyCase{"TxpZero", Family::R5200, L2, 2, 400000000, {{"tXP", "\"0,ns\""}}, {}, 0, {}, {{T5, 4, 7, 1}}, {}},
        // Chip selects of 256 MiB and 128 MiB: all-zero remap.
        FamilyCase{"RemapUnequal", Family::R5200, L2, 2, 400000000, {{"ROW1", "\"14,\""}, {"COL1", "\"9,\""}},
                   {{"cs1", "1"}}, REMAP, {0, 0, 0, 0, 0}, {}, {}},
        // R5200 remap with COL 11, ROW 14, 32-bit, 8 banks: only two bits move,
        // to entries 2 and 3.
        FamilyCase{"RemapCol11", Family::R5200, L2, 2, 400000000, {{"ROW", "\"14,\""}, {"COL", "\"11,\""}}, {},
                   REMAP, {0x100F0100, 0x07060504, 0x0B0A0908, 0x020E0D0C, 0x13121103}, {}, {}},
        // ddr_chip_odt 1 sets CFG bit 2; auto_sr 1 enables self-refresh.
        FamilyCase{"OdtAndAutoSr", Family::R5200, L2, 2, 400000000, {}, {{"ddr_chip_odt", "1"}, {"auto_sr", "1"}}, 0,
                   {}, {{CFG, 0, 31, 0x8200262D}, {AUTOSR_EN, 0, 31, 1}}, {}}),
    [](const testing::TestParamInfo<FamilyCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    R5800, FamilyWords,
    testing::Values(
        FamilyCase{"Lpddr2Example", Family::R5800, L2, 2, 400000000, {}, {}, 11,
                   r5800(kR5200Lpddr2, {{MEMCFG, 0x00000089}},
                         {0x10020100, 0x07061211, 0x0B0A0908, 0x0F0E0D0C, 0x13050403, 0x17161514}),
                   {}, {}},
        FamilyCase{"Ddr3Example", Family::R5800, D3, 0, 400000000, kDdr3Chip, kDdr3Board, 11,
                   r5800(kR5200Ddr3, {{MEMCFG, 0x0000008A}, {MR1, 0x00010007}},
                         {0x11020100, 0x07141312, 0x0B0A0908, 0x0F0E0D0C, 0x05040310, 0x17161506}),
                   {}, {}},
        // DDR3 defaults without board keys: DLL disabled, dic 1, rtt_nom 0.
        FamilyCase{"Ddr3Defaults", Family::R5800, D3, 0, 400000000, {}, {}, 32, {0x00000540, 0x00010003}, {}, {}},
        // 1260 MHz is row 3 exactly (RL 9, WL 5, code 7); 1240 MHz takes row 3 too.
        FamilyCase{"Lpddr3At630", Family::R5800, L3, 3, 630000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 7}, {PHY_CL, 0, 31, 9}, {PHY_CWL, 0, 31, 5}}, {}},
        FamilyCase{"Lpddr3At620", Family::R5800, L3, 3, 620000000, kLpddr3Auto, {}, 0, {},
                   {{MR2, 0, 3, 7}, {PHY_CL, 0, 31, 9}, {PHY_CWL, 0, 31, 5}}, {}},
        // COL 11, ROW 14, 32-bit, 8 banks: the three bank bits move to 5, 6, 7.
        FamilyCase{"RemapCol11", Family::R5800, L2, 2, 400000000, {{"ROW", "\"14,\""}, {"COL", "\"11,\""}}, {},
                   REMAP, {0x03020100, 0x15141304, 0x0B0A0908, 0x0F0E0D0C, 0x05121110, 0x17160706}, {}, {}},
        // 16-bit, 4 banks, COL 9, ROW 13: n 2, M 10, start 15.
        FamilyCase{"Remap16Bit4Banks", Family::R5800, L2, 2, 400000000, {}, {{"bank8", "0"}, {"dw32", "0"}}, REMAP,
                   {0x100F0100, 0x07060504, 0x0B0A0908, 0x020E0D0C, 0x13121103, 0x17161514}, {}, {}},
        FamilyCase{"RemapUnequal", Family::R5800, L2, 2, 400000000, {{"ROW1", "\"14,\""}, {"COL1", "\"9,\""}},
                   {{"cs1", "1"}}, REMAP, {0, 0, 0, 0, 0, 0}, {}, {}},
        // MEMCFG of DDR2 with BL 4: type 0, bit 3 clear, bit 7 set.
        FamilyCase{"MemcfgDdr2Bl4", Family::R5800, D2, 4, 400000000, {{"BL", "\"4,\""}}, {}, 0, {},
                   {{MEMCFG, 0, 31, 0x80}}, {}}),
    [](const testing::TestParamInfo<FamilyCase> &info) { return std::string(info.param.name); });

// KXX struct words.
enum { K_CFG = 0, K_CTRL = 1, K_MMAP0 = 4, K_MMAP1 = 5, K_REFCNT = 6, K_T1 = 7, K_T5 = 11, K_T6 = 12, K_MEMCFG = 14,
       K_MR0 = 17, K_MR1 = 18, K_MR2 = 19, K_MR3 = 20, K_MR10 = 21, K_MR63 = 23, K_REMAP = 26 };

INSTANTIATE_TEST_SUITE_P(
    KXX, FamilyWords,
    testing::Values(
        FamilyCase{"Lpddr2Example", Family::KXX, L2, 2, 400000000, {}, {}, 0,
                   {0x09EA8943, 0x00000002, 0,          0,          0x000020F8, 0x00002800, 0x00600001, 0x03090603,
                    0x01120C06, 0x200C061E, 0x0F630020, 0xFF0A0403, 0x0E180505, 0,          0x00000013, 6,
                    3,          0,          0x00000183, 0x00000204, 0x00000302, 0x00000AFF, 0,          0x00003F00,
                    134217728,  0,          0x030E0D0C, 0x07060504, 0x0B0A0908, 0x0F020100, 0x13121110},
                   {}, {}},
        FamilyCase{"Ddr3Example", Family::KXX, D3, 0, 400000000,
                   {{"ROW", "\"14,\""}, {"COL", "\"10,\""}, {"ROW1", "\"14,\""}, {"COL1", "\"10,\""},
                    {"CL", "\"6,\""}, {"WL", "\"5,tck\""}, {"RL", "\"6,tck\""}},
                   kDdr3Board, 0, {},
                   {{K_CFG, 0, 31, 0x12ED92C2}, {K_MMAP0, 0, 31, 0x20F0}, {K_MMAP1, 0, 31, 0x30F0},
                    {K_MR0, 0, 31, 0x420}, {K_MR1, 0, 31, 0x10007}, {K_MR2, 0, 31, 0x20000}, {K_MR3, 0, 31, 0x30000},
                    {K_T5, 0, 31, 0xFF070304}, {K_T6, 0, 31, 0x80140505}, {K_REMAP, 0, 31, 0x100F0E0D},
                    {K_REMAP + 1, 0, 31, 0x07060504}, {K_REMAP + 2, 0, 31, 0x0B0A0908},
                    {K_REMAP + 3, 0, 31, 0x0201000C}, {K_REMAP + 4, 0, 31, 0x13121103}},
                   {}},
        FamilyCase{"Ddr3Defaults", Family::KXX, D3, 0, 400000000, {}, {}, 0, {}, {{K_MR2, 0, 31, 0x20000}},
                   {"ddr frequancy too fast. 3\n. 2500\n"}},
        FamilyCase{"Ddr2Example", Family::KXX, D2, 4, 200000000,
                   {{"COL", "\"10,\""}, {"CL", "\"4,\""}, {"WL", "\"3,tck\""}, {"RL", "\"4,tck\""}}, {{"bank8", "0"}},
                   0, {},
                   {{K_MR0, 0, 31, 0x443}, {K_MR1, 0, 31, 0x2000}, {K_T1, 0, 31, 0x02080303},
                    {K_T5, 0, 31, 0xFF060102}, {K_REFCNT, 0, 31, 0x002F0001}, {K_REMAP, 0, 31, 0x03020E0D}},
                   {}},
        // LPDDR2 latencies: 600 MHz between rows 2 and 3 takes row 3 (5, 2);
        // below row 0 (3, 1); above row 6 (8, 4).
        FamilyCase{"Lpddr2At300", Family::KXX, L2, 2, 300000000, {}, {}, 0, {}, {{K_MR2, 0, 31, 0x203}}, {}},
        FamilyCase{"Lpddr2At150", Family::KXX, L2, 2, 150000000, {}, {}, 0, {}, {{K_MR2, 0, 31, 0x201}}, {}},
        FamilyCase{"Lpddr2At600", Family::KXX, L2, 2, 600000000, {}, {}, 0, {}, {{K_MR2, 0, 31, 0x206}}, {}},
        // BL 4: MR1 with its address and nWR bits only; the rest 0.
        FamilyCase{"Lpddr2Bl4", Family::KXX, L2, 2, 400000000, {{"BL", "\"4,\""}}, {}, 0, {},
                   {{K_MR1, 0, 31, 0x180}, {K_MR2, 0, 31, 0}, {K_MR3, 0, 31, 0}, {K_MR10, 0, 31, 0},
                    {K_MR63, 0, 31, 0}},
                   {"BL(4) only support 8\n"}},
        // tRAS 45 ns: 18 cycles; tRFC 80 ns: 15; tXP 25 ns: 10 cycles, low bits 2.
        FamilyCase{"BaseTimings", Family::KXX, D3, 0, 400000000, {}, {}, 0, {},
                   {{K_T1 + 1, 16, 21, 18}, {K_T1 + 3, 24, 29, 15}, {K_T1 + 3, 4, 6, 2}, {K_REFCNT, 0, 31, 0x00600001}},
                   {}},
        // power_down above 0: CTRL 0x5002.
        FamilyCase{"PowerDown", Family::KXX, D3, 0, 400000000, {}, {{"power_down", "1"}}, 0, {},
                   {{K_CTRL, 0, 31, 0x5002}}, {}},
        // 8 MiB on one chip select: 2^(12+10) x 1 bank (bank8 2) x 2 bytes
        // (dw32 0): both memory-map words 0.
        FamilyCase{"Mmap8M", Family::KXX, D3, 0, 400000000, {{"ROW", "\"12,\""}, {"COL", "\"10,\""}},
                   {{"bank8", "2"}, {"dw32", "0"}}, 0, {},
                   {{K_MMAP0, 0, 31, 0}, {K_MMAP1, 0, 31, 0}, {24, 0, 31, 8388608}}, {}},
        // 64 MiB and 128 MiB on the two chip selects: all-zero remap.
        FamilyCase{"RemapUnequal", Family::KXX, L2, 2, 400000000,
                   {{"ROW", "\"12,\""}, {"ROW1", "\"13,\""}, {"COL1", "\"9,\""}}, {{"cs1", "1"}}, K_REMAP,
                   {0, 0, 0, 0, 0}, {}, {}}),
    [](const testing::TestParamInfo<FamilyCase> &info) { return std::string(info.param.name); });

// KXX bank8 outside 0..2 (absent included) is refused.
TEST(KxxBanks, OutsideTheThreeCodesIsAConfigurationError) {
  for (const QByteArray &bank8 : {QByteArray("3"), QByteArray("-1")}) {
    WorkTree tree;
    DdrSetup setup;
    setup.type_name = L2;
    setup.type = 2;
    setup.chip = QStringLiteral("lp2_test.cfg");
    setup.board_ddr[0].second = bank8;
    setup.write(tree);
    INIArgument board;
    board.setFile(tree.file(setup.board_file));
    KXX_DDRParamCreator creator(&board);
    const CreatorRun run = run_creator(creator, setup, tree);
    EXPECT_EQ(run.result, -1) << bank8.constData();
    EXPECT_TRUE(run.printed.contains(QLatin1String("don't support the ddr bank.!")));
  }
}

// Type codes without a class: KXX 1 says nothing, KXX 3 and R5200 1 say so.
TEST(FamilyTypes, CodesWithoutAClass) {
  INIArgument board;
  struct Row {
    Family family;
    int type;
    const char *printed;
  };
  for (const Row &row : {Row{Family::KXX, 1, ""}, Row{Family::KXX, 3, "not find this ddr type! type = 3\n"},
                         Row{Family::R5200, 1, "not find this ddr type! type = 1\n"},
                         Row{Family::R5800, 5, "not find this ddr type! type = 5\n"}}) {
    std::unique_ptr<DDRCreatorBase> creator = make_creator(row.family, &board);
    testing::internal::CaptureStdout();
    creator->select_ddr_type(row.type);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
    QByteArray out;
    EXPECT_EQ(creator->get_stage1_param(out), -1);
  }
}

// The R5200 DDR2 default list has CL twice: the first (5 tck) stays.
TEST(FamilyTypes, R5200Ddr2KeepsTheFirstCl) {
  INIArgument board;
  R5200_DDRParamCreator creator(&board);
  creator.select_ddr_type(4);
  char line[64];
  QStringList lines;
  void *handle = nullptr;
  while ((handle = creator.get_param_line(handle, line, sizeof(line))) != nullptr) lines.append(QString::fromLatin1(line));
  EXPECT_TRUE(lines.contains(QStringLiteral("CL,5,tck")));
  EXPECT_TRUE(lines.contains(QStringLiteral("CWL,5,")));
}

}  // namespace
