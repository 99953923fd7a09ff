// The board-info module's stage-1 block, checked against bytes worked out by
// hand from the board file and the firmware configuration.
#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LogCapture.h"
#include "LittleEndianWords.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "WorkTree.h"

namespace {

// Only entries 0 and 2 exist, so uart_gpio=1 finds no config1. The second field of each entry is
// the number that ends up as uart_base: uart_gpio=2 reads config2 and gives 2.
const QByteArray kFirmware =
    "[uart_gpio]\ncount=3\nconfig0=\"UART0,0,0x5,0x0,0x30\"\nconfig2=\"UART2,2,0x3,0x1,0xc0000\"\n";

class ModuleInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { GMI = get_module_manager(); }

  // Loads a work directory with this [info] group and firmware config; the
  // debug switch is left absent, so debug lines are printed.
  void load(const QByteArray &info, const QByteArray &firmware = kFirmware) {
    // The tree is activated before core_load_config, so the load reads these files and not the
    // ones a previous test left behind.
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[info]\n" + info, QByteArray(), firmware);
    tree.activate();
    GMI->core_load_config();
  }

  int request(int type, QByteArray *block) {
    const char *p = nullptr;
    // The return value is the byte count, or -1 on a refused request; the bytes are copied only
    // when it is positive and a pointer came back.
    const int n = module()->getInfo(&p, type, nullptr);
    if (block != nullptr) *block = (n > 0 && p != nullptr) ? QByteArray(p, n) : QByteArray();
    return n;
  }
  static ModuleBase *module() { return module_registry().value(QStringLiteral("info")); }

  WorkTree tree;
};

TEST_F(ModuleInfoTest, BlockCarriesClocksUartAndBaudRate) {
  load("extal=12\ncpufreq=1000\nddrfreq=600\nuart_gpio=2\nbaud_rate=115200\n");
  LogCapture log;
  QByteArray block;
  // The block is 32 bytes: "FIDB" and seven little-endian words. The word at 4 is 24, the bytes
  // after the size field (six words: 12, 1000, 600, 0, 2, 115200). uart_base sits at offset 24 and
  // baud_rate at offset 28.
  EXPECT_EQ(request(INFO_STAGE1, &block), 32);
  const QByteArray expected = QByteArray("FIDB", 4) + words({24, 12, 1000, 600, 0, 2, 115200});
  EXPECT_EQ(block.toHex(' '), expected.toHex(' '));
  for (const char *line : {"extclk = 12", "cpufreq = 1000", "ddrfreq = 600", "uart_base = 2", "baud_rate = 115200"})
    EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
}

TEST_F(ModuleInfoTest, AbsentKeysGiveAllBitsSetAndPrintUnsigned) {
  load("extal=12\nddrfreq=600\nuart_gpio=2\nbaud_rate=115200\n");
  LogCapture log;
  QByteArray block;
  EXPECT_EQ(request(INFO_STAGE1, &block), 32);
  // Offset 12 is cpufreq. Its key is absent, so it reads as -1 and is stored as all bits set; the
  // log prints it as unsigned, 4294967295.
  EXPECT_EQ(block.mid(12, 4), words({0xFFFFFFFF}));
  EXPECT_TRUE(log.contains(QStringLiteral("cpufreq = 4294967295")));
}

struct UartCase {
  const char *name;
  QByteArray info;      // [info] keys
  QByteArray firmware;  // firmware config groups
  int result;
  quint32 uart_base;  // checked when result is 32
};

class ModuleInfoUart : public ModuleInfoTest, public ::testing::WithParamInterface<UartCase> {};

TEST_P(ModuleInfoUart, UartEntryDecidesTheBlock) {
  const UartCase &c = GetParam();
  load(c.info, c.firmware);
  // A non-null sentinel shows whether a failed request wrote through the out pointer.
  const char *p = reinterpret_cast<const char *>(0x1);
  const int n = module()->getInfo(&p, INFO_STAGE1, nullptr);
  EXPECT_EQ(n, c.result);
  if (c.result == 32) {
    EXPECT_EQ(QByteArray(p, 4 * 8).mid(24, 4), words({c.uart_base}));
  } else {
    EXPECT_EQ(p, reinterpret_cast<const char *>(0x1)) << "a failed request leaves *out alone";
  }
}

// An absent uart_gpio reads entry config-1. kFirmware has none, so index_absent fails, while a
// firmware that has one succeeds. A number field that is not decimal ("0x2", "two") gives 0. Four
// fields are refused and a sixth is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleInfoUart,
    ::testing::Values(
        UartCase{"index_absent", "baud_rate=1\n", kFirmware, -1, 0},
        UartCase{"entry_missing", "uart_gpio=1\n", kFirmware, -1, 0},
        UartCase{"four_fields", "uart_gpio=0\n", "[uart_gpio]\nconfig0=\"UART0,0,0x5,0x0\"\n", -1, 0},
        UartCase{"absent_index_reads_config_minus_1", "", "[uart_gpio]\nconfig-1=\"U,7,1,2,3\"\n", 32, 7},
        UartCase{"number_in_hex", "uart_gpio=0\n", "[uart_gpio]\nconfig0=\"UART0,0x2,0x5,0x0,0x30\"\n", 32, 0},
        UartCase{"number_is_a_name", "uart_gpio=0\n", "[uart_gpio]\nconfig0=\"UART0,two,0x5,0x0,0x30\"\n", 32, 0},
        UartCase{"six_fields", "uart_gpio=0\n", "[uart_gpio]\nconfig0=\"UART0,3,0x5,0x0,0x30,x\"\n", 32, 3}),
    [](const ::testing::TestParamInfo<UartCase> &info) { return std::string(info.param.name); });

TEST_F(ModuleInfoTest, MissingUartEntryIsLoggedAsConfigurationError) {
  load("uart_gpio=1\n");
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("config1"))) << log.lines().join('\n').toStdString();
}

TEST_F(ModuleInfoTest, EveryRequestRebuildsTheBlock) {
  load("extal=12\ncpufreq=1000\nddrfreq=600\nuart_gpio=2\nbaud_rate=115200\n");
  const char *p = nullptr;
  ASSERT_EQ(module()->getInfo(&p, INFO_STAGE1, nullptr), 32);
  // A caller raising the size field (as global_info does to its copy) does
  // not carry over to the next request.
  const_cast<char *>(p)[4] = char(184);
  QByteArray again;
  EXPECT_EQ(request(INFO_STAGE1, &again), 32);
  EXPECT_EQ(again.mid(4, 4), words({24}));
}

TEST_F(ModuleInfoTest, OtherRequestsAnswerZeroWithALogLine) {
  load("uart_gpio=2\n");
  // Every type except stage 1 answers 0 and logs the type's number.
  for (int type : {int(INFO_STAGE2), 6, int(INFO_ERASE)}) {
    LogCapture log;
    EXPECT_EQ(request(type, nullptr), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Not found %1 type in the info").arg(type)));
  }
}

}  // namespace
