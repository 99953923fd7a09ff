// R3400 register words, checked word by word against values worked out by
// hand from the register formulas. Unless a case says otherwise: ddrfreq
// 400 MHz (tCK = 1e9 / 400000 = 2500 ps), bank8 1, dw32 1, cs0 1, cs1 0, and
// the chip files of fixtures/ddrs (the default timings of each type; the
// DDR2 file has CL 5 cycles, WL 4 tck and RL 5 tck).
#include <gtest/gtest.h>

#include "DDRParamCreator.h"
#include "DdrTestSupport.h"
#include "WorkTree.h"

namespace {

// Words shared by every full struct of this file.
//  geometry: 2^(9+13) x 8 banks x 4 bytes = 134217728 bytes (128 MiB)
//  MMAP0 = 0x20 * 256 + (-(0x08) & 0xFF) = 0x20F8
//  MMAP1 = ((0x08000000 + 0x20000000) >> 24) * 256 + 0 = 0x2800
//  REFCNT: 3900000 / 2500 - 16 = 1544; 1544 / 16 = 96 -> 0x00600001
//  PTR0: cyc(50 ns) = 20; cyc(5120 ns) = 2048 -> 2048 << 6; bit 21
//  RZQ bytes as little-endian words; remap: w 2, n 3, s 12 -> entries
//  12, 13, 14 swap with 0, 1, 2.
const quint32 kRzqWords[8] = {0x03020100, 0x05040706, 0x0F0E0D0C, 0x09080B0A,
                              0x1B1A1918, 0x1D1C1F1E, 0x17161514, 0x11101312};
const quint32 kRemapWords[5] = {0x030E0D0C, 0x07060504, 0x0B0A0908, 0x0F020100, 0x13121110};

QVector<quint32> full_struct(std::initializer_list<quint32> words0_to_33) {
  QVector<quint32> v(words0_to_33);
  for (quint32 w : kRzqWords) v.append(w);
  v.append(134217728);
  v.append(0);
  for (quint32 w : kRemapWords) v.append(w);
  return v;
}

struct FullCase {
  const char *name;
  QString type_name;
  int type;
  QString chip;
  QVector<quint32> words;
};

class R3400FullStruct : public testing::TestWithParam<FullCase> {};

TEST_P(R3400FullStruct, EveryWordAsComputedFromTheFormulas) {
  const FullCase &c = GetParam();
  WorkTree tree;
  DdrSetup setup;
  setup.type_name = c.type_name;
  setup.type = c.type;
  setup.chip = c.chip;
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  const CreatorRun run = run_creator(creator, setup, tree);
  ASSERT_EQ(run.result, 196) << qPrintable(run.printed);
  ASSERT_EQ(run.payload.size(), 196);
  ASSERT_EQ(c.words.size(), 49);
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(word_at(run.payload, i), c.words[i]) << "word " << i << " = 0x" << std::hex << word_at(run.payload, i);
  }
}

// DDR3, default list: CL 5, tMRD 4 tck, tXSDLL 512 tck, tMOD 12 tck, tXPDLL 10
// tck, tCKESR 4 tck, tCKSRE 5 tck, tXS 5 tck, tRTP 4 tck, tCCD 4 tck, tFAW 50
// ns; WL = RL = 3 tck = 7500 ps; board rtt_nom default 1.
//  CFG: rows 13-4=9&7=1 at 27-29 and 11-13, cols 9&7=1 at 24-26 and 8-10,
//       bits 23,22,21,15,6,1,0, type 6 at 17-19 -> 0x09EC8943
//  TIMING1: tRTP 4 <<24 | (1+3+4)=8 <<16 | tWR 6 <<8 | WL 3     = 0x04080603
//  TIMING2: tCCD 4 <<24 | tRAS 18 <<16 | tRCD 12 <<8 | RL 3      = 0x04120C03
//  TIMING3: bit 29 | cyc8(12500)=1 <<24 | tRP 12 <<16 | tRRD 6 <<8 | tRC 30
//  TIMING4: ((84999/2500)/2 - 1)=15 <<24 | 3 <<21 | (2+1) <<16 | tXP 10&7 <<4
//           | cyc8(tCKESR)-1 = 0 <<8 | tMRD 4-1                  = 0x0F630023
//  TIMING5: cyc4(1280000)=128 <<24 | (cyc(10000)+2)=6 <<16 | (3-2) <<8 | 3-1
//  TIMING6: cyc(50000)=20 <<16 | 0x505
//  DCR 3 | 1<<3; MR0: CL-4=1 <<4 | nWR 6 -> 2 <<9; MR1: rtt_nom 1 -> bit 2
//  PTR1: cyc(500 us)=200000 | cyc(90000)=36 <<19; PTR2: 80000 | 512 <<17
//  DTPR0: tRC 30 <<25 | tRRD 6 <<21 | tRAS 18 <<16 | 12 <<12 | 12 <<8
//         | tWTR 1 <<5 | tRTP 4 <<2 | tMRD 4&3
//  DTPR1: tRFC 32 <<16 | tMOD 12&3 <<9 | tFAW 20 <<3
//  DTPR2: bit 28 | tCKESR 4 <<15 | 10 <<10 | 512
//  PGCR: cs0 <<18 | 0x1802E02; ZQNCR1 5*16+11; {40000,60000} {60000,60000}
const FullCase kDdr3 = {"DDR3", QStringLiteral("DDR3"), 0, QStringLiteral("d3_test.cfg"),
                        full_struct({0x09EC8943, 0x0000C91A, 0x000020F8, 0x00002800, 0x00600001, 0x04080603,
                                     0x04120C03, 0x210C061E, 0x0F630023, 0x80060102, 0x00140505, 0,
                                     0x0000000B, 0x00000410, 0x00000004, 0, 0, 0x00220014, 0x01230D40,
                                     0x04013880, 0x3CD2CC30, 0x002000A0, 0x10022A00, 0x01842E02, 0,
                                     0x00090881, 0x00090881, 0x00090881, 0x00090881, 0x5B, 40000, 60000,
                                     60000, 60000})};

// LPDDR: CL 3 (also the read latency, 3 ps), tMRD 2 tck, tDQSSMAX 1 tck,
// tXSRD 200 ns.
//  CFG type 3 -> 0x09E68943
//  TIMING1: BL/2=4 <<24 | cyc(5000)+4=6 <<16 | tWR 6 <<8 | 1  = 0x04060601
//  TIMING2: BL/2 <<24 | 18 <<16 | 12 <<8 | CL 3               = 0x04120C03
//  TIMING3: bits 24-26 cleared                                = 0x200C061E
//  TIMING4: 15 <<24 | 3 <<21 | 3 <<16 | cyc8(80000)-1=3 <<8 | 2 <<4 | 2-1
//  TIMING5: cyc4(200000)=20 <<24 | (4+3)=7 <<16 | (3-2) <<8 | (1-1)
//  MR0: 3 <<4 | log2(8); MR2 1 <<3; PTR1 80000 | 1 <<25; PTR2 0x042DA072
//  DTPR0: base | BL/2=4 <<2 | cyc(tMRD)=2; DTPR1: 32 <<16 | bits 4,7
//  DTPR2: bit 28 | tCKE 2 <<15 | tXP 10 <<10 | cyc(200000)=80
//  PGCR: 1 <<18 | 0x1002E03; ZQNCR1 123; impedance words 0
const FullCase kLpddr = {"LPDDR", QStringLiteral("LPDDR"), 1, QStringLiteral("lp1_test.cfg"),
                         full_struct({0x09E68943, 0x0000C91A, 0x000020F8, 0x00002800, 0x00600001, 0x04060601,
                                      0x04120C03, 0x200C061E, 0x0F630321, 0x14070100, 0x00000505, 0,
                                      0x00000008, 0x00000033, 0, 0x00000008, 0, 0x00220014, 0x02013880,
                                      0x042DA072, 0x3CD2CC32, 0x00200090, 0x10012850, 0x01042E03, 0,
                                      0x00090881, 0x00090881, 0x00090881, 0x00090881, 0x7B, 0, 0, 0, 0})};

// LPDDR2: 2 x 400 MHz = 800 MHz is row 4 exactly: RL 6, WL 3 cycles.
//  TIMING1: cyc(7500)=3 <<24 | (1+3+4+1)=9 <<16 | 6 <<8 | 3    = 0x03090603
//  TIMING2: cyc(tCCD)=1 <<24 | 18 <<16 | 12 <<8 | 6            = 0x01120C06
//  TIMING4: cyc8(15000)=1 -> 0 in 8-11; bits 0-1 0             = 0x0F630020
//  TIMING5: cyc4(140000)=14 <<24 | cyc(13000)+4=10 <<16
//           | cyc(17500)-2=5 <<8 | 3                           = 0x0E0A0503
//  TIMING6: cyc(60000)=24 <<16 | 0x505
//  MR1: (6-2) <<5 | 3; MR2 code 4; MR3 driver_strength 2
//  PTR1: 80000 | cyc(100 ns)=40 <<19; PTR2: cyc(11 us)=4400 | 400 <<17
//  DTPR0: base | cyc(tRTP)=3 <<2; DTPR1: 1 <<24 | 3 <<27 | 32 <<16 | 24 <<3
//  DTPR2: bit 28 | max(6,2) <<15 | 10 <<10 | cyc(140000)=56
//  ZQNCR1 7 | 0xB0; {60000,60000}; {40000,40000}
const FullCase kLpddr2 = {"LPDDR2", QStringLiteral("LPDDR2"), 2, QStringLiteral("lp2_test.cfg"),
                          full_struct({0x09EA8943, 0x0000C91A, 0x000020F8, 0x00002800, 0x00600001, 0x03090603,
                                       0x01120C06, 0x200C061E, 0x0F630020, 0x0E0A0503, 0x00180505, 0,
                                       0x0000000C, 0, 0x00000083, 0x00000004, 0x00000002, 0x00220014,
                                       0x01413880, 0x03201130, 0x3CD2CC2C, 0x192000C0, 0x10032838, 0x01842E02,
                                       0, 0x00090881, 0x00090881, 0x00090881, 0x00090881, 0xB7, 60000, 60000,
                                       40000, 40000})};

// LPDDR3: the first row above 400 MHz is 450 MHz: RL 8, WL 4 cycles.
//  TIMING1: 3 <<24 | (1+4+4+1)=10 <<16 | 6 <<8 | 4              = 0x030A0604
//  TIMING2: 1 <<24 | 18 <<16 | 12 <<8 | 8                       = 0x01120C08
//  TIMING5: 14 <<24 | cyc(15500)+4=11 <<16 | cyc(22500)-2=7 <<8 | 4
//  MR1 0x83; MR2 code of (8, 4) = 6; MR3 2; PHY timing as LPDDR2
const FullCase kLpddr3 = {"LPDDR3", QStringLiteral("LPDDR3"), 3, QStringLiteral("lp3_test.cfg"),
                          full_struct({0x09EA8943, 0x0000C91A, 0x000020F8, 0x00002800, 0x00600001, 0x030A0604,
                                       0x01120C08, 0x200C061E, 0x0F630020, 0x0E0B0704, 0x00180505, 0,
                                       0x0000000C, 0, 0x00000083, 0x00000006, 0x00000002, 0x00220014,
                                       0x01413880, 0x03201130, 0x3CD2CC2C, 0x192000C0, 0x10032838, 0x01842E02,
                                       0, 0x00090881, 0x00090881, 0x00090881, 0x00090881, 0xB7, 60000, 60000,
                                       40000, 40000})};

// DDR2: CL 5, WL 4 tck (10000), RL 5 tck (12500), tMRD 2 tck, tXSNR 137500
// ps, tXARD 3 tck, tXARDS 10 tck, tXSRD 200 tck, tCKESR 2 tck, tCCD 2 tck,
// tRTP 7500 ps, tFAW 45 ns; board rtt_nom default 2.
//  CFG type 4 -> 0x09E88943
//  TIMING1: cyc(tRTP)=3 <<24 | (4+5+1-1)=9 <<16 | 6 <<8 | 4    = 0x03090604
//  TIMING2: cyc(tCCD)=2 <<24 | 18 <<16 | 12 <<8 | 5            = 0x02120C05
//  TIMING4: ... | cyc8(5000)-1=0 <<8 | cyc(tMRD)-1=1           = 0x0F630021
//  TIMING5: max(cyc4 14, cyc4 50)=50 <<24 | 6 <<16 | (5-2) <<8 | (4-1)
//  TIMING6: cyc(45000)=18 <<16 | 0x505
//  MR0: BL 8 -> 3 | CL 5 <<4 | (6-1) <<9; MR1: rtt_nom bit 1 -> bit 6
//  PTR1: 80000 | cyc(400 ns)=160 <<19; PTR2 untouched (0)
//  DTPR0: base | (max(3,2)+4-2)=5 <<2 | cyc(tMRD)=2
//  DTPR1: 32 <<16 | 18 <<3; DTPR2: bit 28 | 2 <<15 | 10 <<10 | max(55,200)
//  ZQNCR1 6*16+11; {40000,55000}; {50000,55000}
const FullCase kDdr2 = {"DDR2", QStringLiteral("DDR2"), 4, QStringLiteral("d2_test.cfg"),
                        full_struct({0x09E88943, 0x0000C91A, 0x000020F8, 0x00002800, 0x00600001, 0x03090604,
                                     0x02120C05, 0x200C061E, 0x0F630021, 0x32060303, 0x00120505, 0,
                                     0x0000000A, 0x00000A53, 0x00000040, 0, 0, 0x00220014, 0x05013880, 0,
                                     0x3CD2CC36, 0x00200090, 0x100128C8, 0x01842E02, 0, 0x00090881,
                                     0x00090881, 0x00090881, 0x00090881, 0x6B, 40000, 55000, 50000, 55000})};

INSTANTIATE_TEST_SUITE_P(Types, R3400FullStruct, testing::Values(kDdr3, kLpddr, kLpddr2, kLpddr3, kDdr2),
                         [](const testing::TestParamInfo<FullCase> &info) { return std::string(info.param.name); });

// Single fields under changed settings: word index, bits lo..hi, value.
struct Field {
  int word;
  int lo;
  int hi;
  quint32 value;
};

struct FieldCase {
  const char *name;
  QString type_name;
  int type;
  QString chip;
  qint64 ddrfreq;
  KeyList chip_keys;
  KeyList board_ddr;
  QVector<Field> fields;
  const char *printed;  // text expected on stdout, or null
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class R3400Fields : public testing::TestWithParam<FieldCase> {};

TEST_P(R3400Fields, FieldsAsComputedFromTheFormulas) {
  const FieldCase &c = GetParam();
  WorkTree tree;
  DdrSetup setup;
  setup.type_name = c.type_name;
  setup.type = c.type;
  setup.chip = c.chip;
  setup.ddrfreq = c.ddrfreq;
  setup.chip_keys = c.chip_keys;
  for (const auto &kv : c.board_ddr) {
    bool replaced = false;
    for (auto &existing : setup.board_ddr)
      if (existing.first == kv.first) {
        existing.second = kv.second;
        replaced = true;
      }
    if (!replaced) setup.board_ddr.append(kv);
  }
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  const CreatorRun run = run_creator(creator, setup, tree);
  ASSERT_EQ(run.result, 196) << qPrintable(run.printed);
  for (const Field &f : c.fields) {
    const quint32 w = word_at(run.payload, f.word);
    const quint32 mask = f.hi - f.lo + 1 >= 32 ? 0xFFFFFFFFu : ((1u << (f.hi - f.lo + 1)) - 1u);
    EXPECT_EQ((w >> f.lo) & mask, f.value) << "word " << f.word << " bits " << f.lo << "-" << f.hi << " of 0x"
                                           << std::hex << w;
  }
  if (c.printed != nullptr) {
    EXPECT_TRUE(run.printed.contains(QLatin1String(c.printed))) << qPrintable(run.printed);
  }
}

// Word numbers of the struct.
enum { CFG = 0, MMAP0 = 2, MMAP1 = 3, REFCNT = 4, T1 = 5, T2 = 6, T3 = 7, T4 = 8, T5 = 9, MR0 = 13, MR1 = 14,
       MR2 = 15, DTPR0 = 20, DTPR1 = 21, DX0 = 25, DX1 = 26, DX2 = 27, DX3 = 28, SIZE0 = 42, SIZE1 = 43,
       REMAP = 44 };

const QString D3 = QStringLiteral("DDR3"), D2 = QStringLiteral("DDR2"), L2 = QStringLiteral("LPDDR2"),
              L3 = QStringLiteral("LPDDR3");
const QString D3F = QStringLiteral("d3_test.cfg"), D2F = QStringLiteral("d2_test.cfg"),
              L2F = QStringLiteral("lp2_test.cfg"), L3F = QStringLiteral("lp3_test.cfg");

INSTANTIATE_TEST_SUITE_P(
    Settings, R3400Fields,
    testing::Values(
        // The default base timings at 400 MHz.
        FieldCase{"BaseTimings", D3, 0, D3F, 400000000, {}, {},
                  {{T2, 16, 21, 18}, {T2, 8, 13, 12}, {T3, 16, 21, 12}, {T3, 0, 5, 30}, {DTPR0, 25, 30, 30},
                   {DTPR1, 16, 23, 32}, {T4, 24, 29, 15}},
                  "ddr param set error type:tRP report:too large for ddr phy!"},
        // tRAS 90 ns = 36 cycles: the controller field takes it, the 5-bit
        // PHY field keeps 36 & 31 = 4 and reports.
        FieldCase{"tRAS90", D3, 0, D3F, 400000000, {{"tRAS", "\"90,ns\""}}, {},
                  {{T2, 16, 21, 36}, {DTPR0, 16, 20, 4}},
                  "ddr param set error type:tRAS report:too large for ddr phy!"},
        // tREFI 7800 ns: 3120 - 16 = 3104, / 16 = 194 -> 0x00C20001;
        // 15600 ns: 6224 / 16 = 389 > 255, / 32 = 194, divider 1.
        FieldCase{"tREFI7800", D3, 0, D3F, 400000000, {{"tREFI", "\"7800,ns\""}}, {}, {{REFCNT, 0, 31, 0x00C20001}},
                  nullptr},
        FieldCase{"tREFI15600", D3, 0, D3F, 400000000, {{"tREFI", "\"15600,ns\""}}, {},
                  {{REFCNT, 0, 31, 0x00C20003}}, nullptr},
        // tREFI below 16 clocks: v = 10 - 16 < 0.
        FieldCase{"tREFITooSmall", D3, 0, D3F, 400000000, {{"tREFI", "\"25,ns\""}}, {}, {},
                  "ddr param set error type:tREFI report:too small for Controller"},
        // 256 MiB (ROW 14, COL 9): MMAP0 0x20 * 256 + (-16 & 0xFF) = 0x20F0,
        // MMAP1 (0x30000000 >> 24) * 256 = 0x3000.
        FieldCase{"Mmap256M", D3, 0, D3F, 400000000, {{"ROW", "\"14,\""}}, {},
                  {{MMAP0, 0, 31, 0x20F0}, {MMAP1, 0, 31, 0x3000}, {SIZE0, 0, 31, 268435456}}, nullptr},
        // 1 GiB (ROW 15, COL 10): above 512 MiB with cs1 0:
        // MMAP0 = -((2 * 0x40000000) >> 24) & 0xFF = 0x80, MMAP1 0xFF00.
        FieldCase{"Mmap1G", D3, 0, D3F, 400000000, {{"ROW", "\"15,\""}, {"COL", "\"10,\""}}, {},
                  {{MMAP0, 0, 31, 0x80}, {MMAP1, 0, 31, 0xFF00}}, nullptr},
        // Two chips of 512 MiB: t = ~0x40; MMAP0 = 0xE0 & t = 0xA0,
        // MMAP1 = 0x20 * 256 + 0xA0.
        FieldCase{"MmapTwo512M", D3, 0, D3F, 400000000,
                  {{"ROW", "\"14,\""}, {"COL", "\"10,\""}, {"ROW1", "\"14,\""}, {"COL1", "\"10,\""}},
                  {{"cs1", "1"}},
                  {{MMAP0, 0, 31, 0xA0}, {MMAP1, 0, 31, 0x20A0}, {SIZE1, 0, 31, 536870912},
                   {CFG, 27, 29, 2}, {CFG, 24, 26, 2}, {CFG, 7, 7, 1}},
                  nullptr},
        // 8 MiB (ROW 12, COL 8, 4 banks, 16-bit) with cs1 0: both 0.
        FieldCase{"Mmap8M", D3, 0, D3F, 400000000, {{"ROW", "\"12,\""}, {"COL", "\"8,\""}},
                  {{"bank8", "0"}, {"dw32", "0"}}, {{MMAP0, 0, 31, 0}, {MMAP1, 0, 31, 0}, {SIZE0, 0, 31, 8388608}},
                  nullptr},
        // 16-bit bus: slices 0 and 1 enabled, 2 and 3 left at 0x90E80.
        FieldCase{"Bus16", D3, 0, D3F, 400000000, {}, {{"dw32", "0"}},
                  {{DX0, 0, 31, 0x90881}, {DX1, 0, 31, 0x90881}, {DX2, 0, 31, 0x90E80}, {DX3, 0, 31, 0x90E80},
                   {CFG, 0, 0, 0}},
                  nullptr},
        // Remap, DDR3 32-bit COL 10 ROW 14 8 banks cs0: entries 14, 15, 16
        // swap with 0, 1, 2: 0E 0F 10 03 | 04 05 06 07 | ... | 0C 0D 00 01 | 02 11 12 13.
        FieldCase{"Remap", D3, 0, D3F, 400000000, {{"ROW", "\"14,\""}, {"COL", "\"10,\""}}, {},
                  {{REMAP, 0, 31, 0x03100F0E}, {REMAP + 1, 0, 31, 0x07060504}, {REMAP + 2, 0, 31, 0x0B0A0908},
                   {REMAP + 3, 0, 31, 0x01000D0C}, {REMAP + 4, 0, 31, 0x13121102}},
                  nullptr},
        // Unequal chip selects (128 MiB + 256 MiB): all-zero remap.
        FieldCase{"RemapUnequal", D3, 0, D3F, 400000000, {{"ROW1", "\"14,\""}, {"COL1", "\"9,\""}}, {{"cs1", "1"}},
                  {{REMAP, 0, 31, 0}, {REMAP + 1, 0, 31, 0}, {REMAP + 2, 0, 31, 0}, {REMAP + 3, 0, 31, 0},
                   {REMAP + 4, 0, 31, 0}},
                  nullptr},
        // auto_sr above 0 enables self-refresh.
        FieldCase{"AutoSr", D3, 0, D3F, 400000000, {}, {{"auto_sr", "1"}}, {{11, 0, 31, 1}}, nullptr},
        // LPDDR2 at 450 MHz: h = 900 MHz lies between rows 800 and 933 MHz:
        // row 5, RL 7, WL 4, MR2 code 5 (tCK 2222).
        FieldCase{"Lpddr2At450", L2, 2, L2F, 450000000, {}, {},
                  {{MR2, 0, 31, 5}, {T1, 0, 5, 4}, {T2, 0, 5, 7}}, nullptr},
        // LPDDR2 at 300 MHz: h = 600 MHz between rows 533 and 667: row 3 (5, 2), code 3.
        FieldCase{"Lpddr2At300", L2, 2, L2F, 300000000, {}, {}, {{MR2, 0, 31, 3}}, nullptr},
        // LPDDR2 at 150 MHz: below the first row: RL 3, WL 1, code 1.
        FieldCase{"Lpddr2At150", L2, 2, L2F, 150000000, {}, {}, {{MR2, 0, 31, 1}}, nullptr},
        // LPDDR2 driver strength from the board file.
        FieldCase{"Lpddr2Driver", L2, 2, L2F, 400000000, {}, {{"driver_strength", "3"}}, {{16, 0, 31, 3}}, nullptr},
        // LPDDR3 at 533 MHz (tCK 1876): no row above, RL and WL stay 3 tck:
        // the pair (3, 3) has no code; MR1 keeps nWR (cyc(15000) = 8 -> 6 << 5)
        // and BL; MR2 and MR3 stay 0.
        FieldCase{"Lpddr3At533", L3, 3, L3F, 533000000, {}, {},
                  {{MR1, 0, 31, 0xC3}, {MR2, 0, 31, 0}, {16, 0, 31, 0}},
                  "it cann't find RL latency,when ddr frequancy is 533000000"},
        // LPDDR3 at 150 MHz: first row above is 200 MHz: RL 6, WL 3, code 4.
        FieldCase{"Lpddr3At150", L3, 3, L3F, 150000000, {}, {}, {{MR2, 0, 31, 4}}, nullptr},
        // LPDDR2 with BL 4: MR1 bits 0-2 = log2(4).
        FieldCase{"Lpddr2Bl4", L2, 2, L2F, 400000000, {{"BL", "\"4,\""}}, {}, {{MR1, 0, 2, 2}}, nullptr},
        // LPDDR2 with BL 2: the PHY step stops after nWR; MR2 stays 0.
        FieldCase{"Lpddr2Bl2", L2, 2, L2F, 400000000, {{"BL", "\"2,\""}}, {}, {{MR1, 0, 31, 0x80}, {MR2, 0, 31, 0}},
                  "BL(2) should is 4 or 8 or 16"},
        // DDR3 CAS write latency by tCK: 400 MHz (2500) -> 5, code 0;
        // 533 MHz (1876) -> 6; 800 MHz (1250) -> 8; 1000 MHz (1000) too fast -> 2.
        FieldCase{"Ddr3Cwl533", D3, 0, D3F, 533000000, {}, {}, {{MR2, 3, 5, 1}}, nullptr},
        FieldCase{"Ddr3Cwl800", D3, 0, D3F, 800000000, {}, {}, {{MR2, 3, 5, 3}}, nullptr},
        FieldCase{"Ddr3Cwl1000", D3, 0, D3F, 1000000000, {}, {}, {{MR2, 3, 5, 2}}, "ddr frequancy too fast. 1000000000"},
        // DDR3 tWR 15 ns: at 533 MHz cyc = 8 -> code 4; at 800 MHz 12 -> 6;
        // at 400 MHz 6 -> 2 (as in the full struct).
        FieldCase{"Ddr3Wr533", D3, 0, D3F, 533000000, {}, {}, {{MR0, 9, 11, 4}}, nullptr},
        FieldCase{"Ddr3Wr800", D3, 0, D3F, 800000000, {}, {}, {{MR0, 9, 11, 6}}, nullptr},
        // At 550 MHz (tCK 1818): tWR 15 ns is 9 cycles -> (9 + 1) / 2 = 5;
        // tCK 1500..1874 gives CWL 7 -> 2 in MR2 bits 3-5.
        FieldCase{"Ddr3At550", D3, 0, D3F, 550000000, {}, {}, {{MR0, 9, 11, 5}, {MR2, 3, 5, 2}}, nullptr},
        // DDR3 tWR 50 ns: 20 cycles is outside 5..12; the bits stay 0.
        FieldCase{"Ddr3WrOutside", D3, 0, D3F, 400000000, {{"tWR", "\"50,ns\""}}, {}, {{MR0, 9, 11, 0}},
                  "ddr param set error type:tWR report:valid value is between from 5 to 12."},
        // DDR3 electrical settings: dic 3 -> bits 1 and 5; rtt_nom 7 -> bits 2, 6, 9;
        // rtt_wr 2 -> MR2 bits 9-10; power_down 1 -> MR0 bit 12; dll_disable 1 -> MR1 bit 0.
        FieldCase{"Ddr3Electrical", D3, 0, D3F, 400000000, {},
                  {{"dic", "3"}, {"rtt_nom", "7"}, {"rtt_wr", "2"}, {"power_down", "1"}, {"dll_disable", "1"}},
                  {{MR1, 0, 31, 0x267}, {MR2, 9, 10, 2}, {MR0, 12, 12, 1}}, nullptr},
        // DDR3 BL 4: MR0 bits 0-1 = 2.
        FieldCase{"Ddr3Bl4", D3, 0, D3F, 400000000, {{"BL", "\"4,\""}}, {}, {{MR0, 0, 1, 2}}, nullptr},
        // DDR3 with RL of -1 ps: auto mode is not supported.
        FieldCase{"Ddr3AutoRl", D3, 0, D3F, 400000000, {{"RL", "\"-1,ps\""}}, {}, {},
                  "ddr param set error type:ddr3 report:cann't surpport auto mode!"},
        // DDR2 CL 6 -> MR0 bits 4-6 = 6; CL 1 reports and leaves them 0.
        FieldCase{"Ddr2Cl6", D2, 4, D2F, 400000000, {{"CL", "\"6,\""}}, {}, {{MR0, 4, 6, 6}}, nullptr},
        FieldCase{"Ddr2Cl1", D2, 4, D2F, 400000000, {{"CL", "\"1,\""}}, {}, {{MR0, 4, 6, 0}},
                  "ddr param set error type:CL report:it should be between 2 and 6."},
        // DDR2 BL 4 -> MR0 bits 0-2 = 2, TIMING5 bits 16-21 = 4.
        FieldCase{"Ddr2Bl4", D2, 4, D2F, 400000000, {{"BL", "\"4,\""}}, {}, {{MR0, 0, 2, 2}, {T5, 16, 21, 4}},
                  nullptr},
        // DDR2 with the default list's CL of 5 tck: 12500 ps, outside 2..7.
        FieldCase{"Ddr2ClInTck", D2, 4, D2F, 400000000, {{"CL", "\"5,tck\""}}, {}, {{MR0, 4, 6, 0}},
                  "ddr param set error type:CL report:it should be between 2 and 6."}),
    [](const testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

}  // namespace
