// The parameter machinery shared by the DDR families, exercised through the
// R3400 creator: chip-file loading, units, parameter lines, change
// detection, configuration errors and the type list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "DDRParamCreator.h"
#include "DDRParamObject.h"
#include "DdrTestSupport.h"
#include "LogCapture.h"
#include "WorkTree.h"
#include "ddr_type_list.h"

namespace {

QStringList param_lines(DDRCreatorBase &creator, int size = 64) {
  QStringList lines;
  QByteArray buffer(size, 'x');
  void *handle = nullptr;
  while ((handle = creator.get_param_line(handle, buffer.data(), size)) != nullptr)
    lines.append(QString::fromLatin1(buffer.constData()));
  EXPECT_EQ(buffer.at(0), '\0');  // the end leaves an empty text
  return lines;
}

QStringList error_lines(DDRCreatorBase &creator) {
  QStringList lines;
  char buffer[128];
  void *handle = nullptr;
  while ((handle = creator.get_error_line(handle, buffer, sizeof(buffer))) != nullptr)
    lines.append(QString::fromLatin1(buffer));
  return lines;
}

// A DDR3 setup in a fresh tree, with its board file opened.
struct Bench {
  WorkTree tree;
  DdrSetup setup;
  INIArgument board;
  DDRParamCreator creator{&board};

  explicit Bench(const KeyList &chip_keys = {}) {
    setup.chip_keys = chip_keys;
    setup.write(tree);
    board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  }
  CreatorRun run() { return run_creator(creator, setup, tree); }
  void set_board(const char *group, const char *key, const QString &value) {
    board.setValue(QLatin1String(group), QLatin1String(key), value);
    board.sync();
  }
};

TEST(DdrParamLines, FreshDdr3ObjectListsBaseAndTypeParametersInByteOrder) {
  INIArgument board;
  DDRParamCreator creator(&board);
  EXPECT_EQ(creator.get_param_line(nullptr, nullptr, 0), nullptr);  // no object yet
  creator.select_ddr_type(0);
  const QStringList lines = param_lines(creator);
  ASSERT_EQ(lines.size(), 29);
  // Upper-case names sort before lower-case ones.
  EXPECT_EQ(lines.mid(0, 9), (QStringList{"BL,8,", "CL,5,", "COL,9,", "COL1,0,", "RL,3,tck", "ROW,13,",
                                         "ROW1,0,", "WL,3,tck", "tCCD,4,tck"}));
  // A small buffer cuts the text.
  EXPECT_EQ(param_lines(creator, 4).value(0), QStringLiteral("BL,"));
}

TEST(DdrParamLines, TypeCodeKeepsOrReplacesTheObject) {
  INIArgument board;
  DDRParamCreator creator(&board);
  creator.select_ddr_type(2);
  DDRParamObject *first = creator.param();
  ASSERT_NE(first, nullptr);
  creator.select_ddr_type(2);
  EXPECT_EQ(creator.param(), first);
  creator.select_ddr_type(4);
  ASSERT_NE(creator.param(), nullptr);
  EXPECT_EQ(creator.param()->type(), 4);
  // DDR2 takes tMRD from its own list; LPDDR2's tDQSCK is gone.
  EXPECT_TRUE(creator.param()->has_param("tXSNR"));
  EXPECT_FALSE(creator.param()->has_param("tDQSCK"));
}

TEST(DdrParamLines, TypeWithoutClassLeavesNoObject) {
  WorkTree tree;
  DdrSetup setup;
  setup.type = 7;
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  const CreatorRun run = run_creator(creator, setup, tree);
  EXPECT_EQ(run.result, -1);
  EXPECT_TRUE(run.payload.isEmpty());
  EXPECT_TRUE(run.printed.contains(QLatin1String("not find this ddr type! type = 7\n")));
  QByteArray out;
  EXPECT_EQ(creator.get_stage1_param(out), -1);
  EXPECT_TRUE(out.isEmpty());
  char text[] = "tRAS,5,ns";
  EXPECT_EQ(creator.set_param_line(text, 9), -1);
  EXPECT_EQ(creator.get_param_line(nullptr, text, 9), nullptr);
  EXPECT_EQ(creator.get_error_line(nullptr, text, 9), nullptr);
}

// Chip-file values of tRAS and what they load as.
struct LoadCase {
  const char *name;
  QByteArray file_value;  // empty: key absent
  qint32 value;
  const char *unit;
  quint32 ps;
};
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }


class DdrParamLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(DdrParamLoad, ValueAndUnit) {
  const LoadCase &c = GetParam();
  WorkTree tree;
  DdrSetup setup;
  QByteArray chip = ddr_fixture(QStringLiteral("ddrs/DDR3/d3_test.cfg"));
  chip.replace("tRAS=\"45,ns\"\n", c.file_value.isEmpty() ? QByteArray() : "tRAS=" + c.file_value + "\n");
  setup.chip_text = chip;
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  // The unit "ns" from the default list is what a malformed value keeps.
  LogCapture log;
  const CreatorRun run = run_creator(creator, setup, tree);
  ASSERT_EQ(run.result, 196);
  const ddr_param_entry entry = creator.param()->params().value("tRAS");
  EXPECT_EQ(entry.value, c.value);
  EXPECT_STREQ(entry.unit, c.unit);
  EXPECT_EQ(creator.param()->param_ps("tRAS"), c.ps);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DdrParamLoad,
    testing::Values(LoadCase{"ValueAndNs", "\"45,ns\"", 45, "ns", 45000},
                    // Fewer than two fields: -1, the unit stays (ns): -1 x 1000 unsigned.
                    LoadCase{"NoComma", "45", -1, "ns", 0xFFFFFC18u},
                    LoadCase{"Absent", "", -1, "ns", 0xFFFFFC18u},
                    // An empty unit leaves the number as it stands (as ps).
                    LoadCase{"EmptyUnit", "\"45,\"", 45, "", 45},
                    LoadCase{"UpperCaseUnit", "\"45,NS\"", 45, "NS", 45000},
                    LoadCase{"Tck", "\"3,tck\"", 3, "tck", 7500},
                    // A unit of 8 or more characters is cut to 7.
                    LoadCase{"LongUnit", "\"45,nanoseconds\"", 45, "nanosec", 45}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST(DdrParamLoad, PicosecondsOfKnownAndUnknownNames) {
  Bench bench;
  ASSERT_EQ(bench.run().result, 196);
  DDRParamObject *p = bench.creator.param();
  EXPECT_EQ(p->tck(), 2500u);  // 400000000 Hz
  EXPECT_EQ(p->param_ps("tRAS"), 45000u);
  EXPECT_EQ(p->param_ps("tWTR"), 2500u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(p->param_ps("tNOSUCH"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ddr param name error! tNOSUCH\n");
}

struct LineCase {
  const char *name;
  QByteArray text;
  int result;
  qint32 value;  // tRAS afterwards
  const char *unit;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }


class DdrSetParamLine : public testing::TestWithParam<LineCase> {};

TEST_P(DdrSetParamLine, ChangesTheMapOnly) {
  const LineCase &c = GetParam();
  INIArgument board;
  DDRParamCreator creator(&board);
  creator.select_ddr_type(0);
  QByteArray text = c.text;
  EXPECT_EQ(creator.set_param_line(text.data(), text.size()), c.result);
  const ddr_param_entry entry = creator.param()->params().value("tRAS");
  EXPECT_EQ(entry.value, c.value);
  EXPECT_STREQ(entry.unit, c.unit);
  EXPECT_EQ(creator.param()->params().size(), 29);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DdrSetParamLine,
    testing::Values(LineCase{"Hex", "tRAS,0x2D,ns", 0, 45, "ns"}, LineCase{"OctalNoUnit", "tRAS,055", 0, 45, ""},
                    LineCase{"Decimal", "tRAS,50,ps", 0, 50, "ps"},
                    LineCase{"UnknownName", "tNOSUCH,5,ns", 0, 45, "ns"},
                    LineCase{"NameOnly", "tRAS", -1, 45, "ns"}, LineCase{"NoName", ",5,ns", -1, 45, "ns"}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(DdrSetParamLine, LengthZeroSavesTheChipFile) {
  Bench bench;
  ASSERT_EQ(bench.run().result, 196);
  char text[] = "tRAS,50,ns";
  ASSERT_EQ(bench.creator.set_param_line(text, int(sizeof(text) - 1)), 0);
  ASSERT_EQ(bench.creator.set_param_line(text, 0), 0);
  INIArgument chip;
  chip.setFile(QString::fromUtf8(bench.setup.chip_path(bench.tree)));
  EXPECT_EQ(ini::to_text(chip.value(QStringLiteral("ddr"), QStringLiteral("tRAS"))), QStringLiteral("50,ns"));
  EXPECT_EQ(ini::to_text(chip.value(QStringLiteral("ddr"), QStringLiteral("CL"))), QStringLiteral("5,"));
  // Keys that are no parameters stay.
  EXPECT_EQ(ini::to_text(chip.value(QStringLiteral("ddr"), QStringLiteral("vendor"))), QStringLiteral("NANYA"));
}

TEST(DdrSetParamLine, SavingOnlyNamedParametersAndAFailedWrite) {
  Bench bench;
  ASSERT_EQ(bench.run().result, 196);
  const QString path = QString::fromUtf8(bench.setup.chip_path(bench.tree));
  char text[] = "tRAS,50,ns";
  ASSERT_EQ(bench.creator.set_param_line(text, int(sizeof(text) - 1)), 0);
  char other[] = "tRP,31,ns";
  ASSERT_EQ(bench.creator.set_param_line(other, int(sizeof(other) - 1)), 0);
  ASSERT_TRUE(bench.creator.param()->save_params({QByteArray("tRAS")}));
  INIArgument chip;
  chip.setFile(path);
  EXPECT_EQ(ini::to_text(chip.value(QStringLiteral("ddr"), QStringLiteral("tRAS"))), QStringLiteral("50,ns"));
  EXPECT_NE(ini::to_text(chip.value(QStringLiteral("ddr"), QStringLiteral("tRP"))), QStringLiteral("31,ns"));

  // A chip file that can no longer be written is a failure, not a success.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path));
  EXPECT_FALSE(bench.creator.param()->save());
  EXPECT_EQ(bench.creator.set_param_line(text, 0), -1);
}

TEST(DdrRewrite, WritesLoadableValuesAndLeavesNoObject) {
  Bench bench(KeyList{{"tRAS", "\"42,ns\""}});
  const QByteArray path = bench.setup.chip_path(bench.tree);
  bench.creator.rewrite_param_file(path);
  EXPECT_EQ(bench.creator.param(), nullptr);
  // Rewritten values load again as they were.
  ASSERT_EQ(bench.creator.load_param_file(0, path), 0);
  EXPECT_EQ(bench.creator.param()->params().value("tRAS").value, 42);
  EXPECT_STREQ(bench.creator.param()->params().value("tRAS").unit, "ns");
}

// The computation runs only when a basic setting or the chip file changed.
TEST(DdrChangeDetection, RecomputesOnlyOnChanges) {
  Bench bench;
  // tRP of 30 ns is 12 cycles, above the PHY's 11: every computation reports it.
  const QString report = QStringLiteral("ddr param set error type:tRP report:too large for ddr phy!");
  CreatorRun first = bench.run();
  ASSERT_EQ(first.result, 196);
  EXPECT_TRUE(first.printed.contains(report));
  EXPECT_FALSE(first.printed.contains(QLatin1String("size =")));

  // The second call finds the settings unchanged but no digest yet.
  CreatorRun second = bench.run();
  EXPECT_TRUE(second.printed.contains(QLatin1String("size = 32\n")));
  EXPECT_TRUE(second.printed.contains(report));

  // From the third call on the cached words are copied.
  CreatorRun third = bench.run();
  EXPECT_TRUE(third.printed.contains(QLatin1String("size = 32\n")));
  EXPECT_FALSE(third.printed.contains(report));
  const QRegularExpression pair(QStringLiteral("^[0-9a-f]{2} [0-9a-f]{2}$"), QRegularExpression::MultilineOption);
  EXPECT_EQ(third.printed.count(pair), 32);
  EXPECT_EQ(third.payload, first.payload);

  // auto_sr is no basic setting: it takes effect with the next computation.
  bench.set_board("ddr", "auto_sr", QStringLiteral("1"));
  CreatorRun cached = bench.run();
  EXPECT_EQ(word_at(cached.payload, 11), 0u);

  // A changed chip file recomputes (tRAS 100 ns: 40 cycles), and auto_sr
  // now counts.
  bench.setup.chip_keys = {{"tRAS", "\"100,ns\""}};
  bench.setup.write(bench.tree);
  bench.board.sync();
  bench.set_board("ddr", "auto_sr", QStringLiteral("1"));
  CreatorRun changed = bench.run();
  EXPECT_TRUE(changed.printed.contains(report));
  EXPECT_EQ((word_at(changed.payload, 6) >> 16) & 0x3F, 40u);
  EXPECT_EQ(word_at(changed.payload, 11), 1u);

  // A changed basic setting recomputes before any digest is taken.
  bench.run();
  bench.set_board("ddr", "bank8", QStringLiteral("0"));
  CreatorRun banks = bench.run();
  EXPECT_FALSE(banks.printed.contains(QLatin1String("size =")));
  EXPECT_TRUE(banks.printed.contains(report));
  EXPECT_EQ(word_at(banks.payload, 42), 134217728u / 2);

  // The error map keeps one report per name, in name order.
  const QStringList errors = error_lines(bench.creator);
  EXPECT_TRUE(errors.contains(QStringLiteral("tRAS,too large for ddr phy!")));
  EXPECT_EQ(errors.filter(QRegularExpression(QStringLiteral("^tRP,"))).size(), 1);
}

// Board settings the registers cannot express: the struct is refused.
struct RefusedCase {
  const char *name;
  qint64 ddrfreq;
  QByteArray ddrfreq_text;  // used when ddrfreq is -2
  KeyList chip_keys;
  KeyList board_ddr;
  const char *log;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }


class DdrRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(DdrRefused, NoStructAndALoggedConfigurationError) {
  const RefusedCase &c = GetParam();
  WorkTree tree;
  DdrSetup setup;
  setup.ddrfreq = c.ddrfreq == -2 ? -1 : c.ddrfreq;
  if (c.ddrfreq == -2) setup.board_extra = "[info]\nddrfreq=" + c.ddrfreq_text + "\n";
  setup.chip_keys = c.chip_keys;
  for (const auto &kv : c.board_ddr) setup.board_ddr.append(kv);
  setup.write(tree);
  if (c.ddrfreq == -2) {
    // One [info] group only: rewrite the board file with the text value.
    QByteArray text = setup.board_text();
    text.replace("[info]\n\n", "");
    tree.write(QStringLiteral("configs/R3400/board.cfg"), text);
  }
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  LogCapture log;
  const CreatorRun run = run_creator(creator, setup, tree);
  EXPECT_EQ(run.result, -1);
  EXPECT_TRUE(run.payload.isEmpty());
  EXPECT_TRUE(log.contains(QLatin1String(c.log))) << qPrintable(log.lines().join(QLatin1Char('\n')));
  // Unchanged settings give the same answer from the cache.
  QByteArray again;
  EXPECT_EQ(creator.get_stage1_param(again), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DdrRefused,
    testing::Values(RefusedCase{"FrequencyAbsent", -1, {}, {}, {}, "ddrfreq of group info is -1"},
                    RefusedCase{"FrequencyZero", 0, {}, {}, {}, "ddrfreq of group info is 0"},
                    RefusedCase{"FrequencyBelow1000", 999, {}, {}, {}, "ddrfreq of group info is 999"},
                    RefusedCase{"FrequencyText", -2, "fast", {}, {}, "ddrfreq of group info is fast"},
                    RefusedCase{"Bus64", 400000000, {}, {}, {{"dw32", "2"}}, "dw32 of group ddr is \"2\""},
                    // 5 rows and no column bits: the bank bits would move
                    // from entry -5, below the table.
                    RefusedCase{"RemapOutside", 400000000, {}, {{"ROW", "\"5,\""}, {"COL", "\"0,\""}}, {},
                                "does not fit its 20 entries"},
                    // 2^(12+17) x 8 x 4 bytes = 16 GiB.
                    RefusedCase{"ChipTooLarge", 400000000, {}, {{"ROW", "\"17,\""}, {"COL", "\"12,\""}}, {},
                                "chip select 0: 12 columns and 17 rows"}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(DdrRefused, LowestFrequencyIsComputed) {
  WorkTree tree;
  DdrSetup setup;
  setup.ddrfreq = 1000;  // tCK 1000000000 ps
  setup.write(tree);
  INIArgument board;
  board.setFile(tree.file(QStringLiteral("configs/R3400/board.cfg")));
  DDRParamCreator creator(&board);
  EXPECT_EQ(run_creator(creator, setup, tree).result, 196);
}

TEST(DdrTypeList, KeysInOrderUpToTheFirstAbsentOne) {
  WorkTree tree;
  tree.write(QStringLiteral("ddrs/ddr.cfg"), "[ddrs]\nddr0=DDR3\nddr1=LPDDR\nddr2=LPDDR2\nddr4=DDR2\n");
  EXPECT_EQ(ddr::read_type_list(tree.path()), (QStringList{"DDR3", "LPDDR", "LPDDR2"}));
  QByteArray many = "[ddrs]\n";
  for (int i = 0; i < 120; ++i) many += "ddr" + QByteArray::number(i) + "=T" + QByteArray::number(i) + "\n";
  tree.write(QStringLiteral("ddrs/ddr.cfg"), many);
  const QStringList types = ddr::read_type_list(tree.path());
  EXPECT_EQ(types.size(), 100);
  EXPECT_EQ(types.last(), QStringLiteral("T99"));
}

}  // namespace
