// The GPIO module's stage-1 block, checked against bytes worked out by hand
// from the board file's selection list and the firmware's pin tables.
#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LogCapture.h"
#include "LittleEndianWords.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "WorkTree.h"

namespace {

// The fixture's board always sets uart_gpio=2, so the UART pins are read from config2, whose last
// three fields (port, function, pin mask) fill the block's UART words.
const QByteArray kUart = "[uart_gpio]\nconfig2=\"UART2,2,0x3,0x1,0xc0000\"\n";
// Keys read as dev<device>_config<choice>_<entry>, and each value's last three fields become one
// 12-byte setting; device 2 has two choices, so the selection list decides which is used.
const QByteArray kDevices =
    "[gpio]\n"
    "dev0_config0_0=\"MSC0,pa,0,0x1,0xfc0000\"\n"
    "dev0_config0_1=\"MSC0,pa,0x1,0x6,0x1000000\"\n"
    "dev1_config0_0=\"SFC,pa,2,0x1,0xf\"\n"
    "dev2_config0_0=\"I2C0,pa,0,0x2,0x3000000\"\n"
    "dev2_config1_0=\"I2C0,pd,3,0x3,0x3000\"\n";

class ModuleGPIOTest : public ::testing::Test {
 protected:
  void SetUp() override { GMI = get_module_manager(); }

  // Every call builds a fresh tree and reloads the core, so each test sees only the board and
  // firmware text it passes in.
  void load(const QByteArray &board, const QByteArray &firmware = kUart + kDevices) {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[info]\nuart_gpio=2\n" + board, QByteArray(),
                 firmware);
    tree.activate();
    GMI->core_load_config();
  }

  int request(int type, QByteArray *block) {
    const char *p = nullptr;
    const int n = module()->getInfo(&p, type, nullptr);
    // A failed or empty answer leaves an empty array, so callers compare only the returned length
    // in that case.
    if (block != nullptr) *block = (n > 0 && p != nullptr) ? QByteArray(p, n) : QByteArray();
    return n;
  }
  static ModuleBase *module() { return module_registry().value(QStringLiteral("gpio")); }

  WorkTree tree;
};

TEST_F(ModuleGPIOTest, BlockListsUartPinsThenChosenDeviceEntries) {
  // Device 0 takes choice 0, device 1 is skipped by -1, and device 2 takes choice 1.
  load("[gpio]\nconfig=\"0,-1,1,\"\n");
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 168);
  // The block is 4 tag bytes, a size of 160 (168 minus the tag and the size word), the UART's
  // port, function and mask, then the setting count 3 and the settings in device order.
  QByteArray expected = QByteArray("OIPG", 4) + words({160, 3, 1, 0xc0000, 3,  //
                                                       0, 1, 0xfc0000,          // dev0_config0_0
                                                       1, 6, 0x1000000,         // dev0_config0_1
                                                       3, 3, 0x3000});          // dev2_config1_0
  // The remaining 9 of the 12 setting slots stay zero, which brings the block to 24 + 144 = 168
  // bytes.
  expected.append(QByteArray(9 * 12, '\0'));
  EXPECT_EQ(block.toHex(' '), expected.toHex(' '));
}

struct SelectionCase {
  const char *name;
  QByteArray config;  // [gpio] group of the board file
  quint32 count;
  quint32 first_port;  // port of the first setting, when count > 0
};

class ModuleGPIOSelection : public ModuleGPIOTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ModuleGPIOSelection, SelectionListChoosesTheSettings) {
  const SelectionCase &c = GetParam();
  load(c.config);
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 168);
  // The count sits at byte 20, right after the tag, the size and the three UART words.
  EXPECT_EQ(block.mid(20, 4), words({c.count}));
  if (c.count > 0) {
    EXPECT_EQ(block.mid(24, 4), words({c.first_port}));
  }
  // Settings beyond the count stay zero.
  EXPECT_EQ(block.mid(24 + 12 * int(c.count)), QByteArray(168 - 24 - 12 * int(c.count), '\0'));
}

// The expected counts show that an item is taken only when a comma follows it. For example,
// "0,-1,1" yields device 0's two settings and drops device 2, and an empty item "-1,," selects
// choice 0 of device 1, giving SFC with port 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleGPIOSelection,
    ::testing::Values(SelectionCase{"no_trailing_comma", "[gpio]\nconfig=\"0,-1,1\"\n", 2, 0},
                      SelectionCase{"config_absent", "", 0, 0},
                      SelectionCase{"config_empty", "[gpio]\nconfig=\n", 0, 0},
                      SelectionCase{"empty_item_is_config_0", "[gpio]\nconfig=\"-1,,\"\n", 1, 2},
                      SelectionCase{"all_unused", "[gpio]\nconfig=\"-1,-1,-1,\"\n", 0, 0},
                      SelectionCase{"device_without_entries", "[gpio]\nconfig=\"-1,-1,-1,0,\"\n", 0, 0}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) { return std::string(info.param.name); });

TEST_F(ModuleGPIOTest, EntriesStopAtTheFirstGap) {
  // dev0_config0_0 is absent, so dev0_config0_1 is never reached and the count is 0.
  load("[gpio]\nconfig=\"0,\"\n", kUart + "[gpio]\ndev0_config0_1=\"A,b,1,0x1,0x1\"\n");
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 168);
  EXPECT_EQ(block.mid(20, 4), words({0}));
}

TEST_F(ModuleGPIOTest, TwelveSettingsFitAndAThirteenthFailsTheBlock) {
  QByteArray firmware = kUart + "[gpio]\n";
  // Setting k has port k, written in hex, function 1 and mask 2, so slot 11 reads 11, 1, 2.
  for (int k = 0; k < 12; ++k) firmware += QStringLiteral("dev0_config0_%1=\"A,b,0x%2,0x1,0x2\"\n").arg(k).arg(k, 0, 16).toUtf8();
  load("[gpio]\nconfig=\"0,0,\"\n", firmware);
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE1, &block), 168);
  EXPECT_EQ(block.mid(20, 4), words({12}));
  EXPECT_EQ(block.mid(24 + 11 * 12, 12), words({11, 1, 2}));

  // A thirteenth setting from device 1 is added, and the block is requested without calling load
  // again.
  tree.write(QStringLiteral("firmwares/R3400/config.cfg"), firmware + "dev1_config0_0=\"B,c,1,0x1,0x2\"\n");
  LogCapture log;
  // Preset to a sentinel value, so the checks below show that a failed request leaves the pointer
  // untouched.
  const char *p = reinterpret_cast<const char *>(0x1);
  EXPECT_EQ(module()->getInfo(&p, INFO_STAGE1, nullptr), -1);
  EXPECT_EQ(p, reinterpret_cast<const char *>(0x1));
  EXPECT_TRUE(log.contains(QStringLiteral("more than 12"))) << log.lines().join('\n').toStdString();
}

struct FailCase {
  const char *name;
  QByteArray board;
  QByteArray firmware;
  const char *message;
};

class ModuleGPIOFail : public ModuleGPIOTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ModuleGPIOFail, BrokenEntryFailsWithALoggedError) {
  const FailCase &c = GetParam();
  load(c.board, c.firmware);
  LogCapture log;
  const char *p = reinterpret_cast<const char *>(0x1);
  EXPECT_EQ(module()->getInfo(&p, INFO_STAGE1, nullptr), -1);
  EXPECT_EQ(p, reinterpret_cast<const char *>(0x1));
  EXPECT_TRUE(log.contains(QLatin1String(c.message))) << log.lines().join('\n').toStdString();
  // A failing block logs no settings, so the "uart_gpio[0]" line must be absent.
  EXPECT_FALSE(log.contains(QStringLiteral("uart_gpio[0]"))) << "nothing is dumped";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleGPIOFail,
    ::testing::Values(FailCase{"uart_missing", "", kDevices, "config2"},
                      FailCase{"uart_four_fields", "", "[uart_gpio]\nconfig2=\"UART2,2,0x3,0x1\"\n", "config2"},
                      FailCase{"device_entry_four_fields", "[gpio]\nconfig=\"0,\"\n",
                               kUart + "[gpio]\ndev0_config0_0=\"A,b,1,0x1\"\n", "dev0_config0_0"}),
    [](const ::testing::TestParamInfo<FailCase> &info) { return std::string(info.param.name); });

TEST_F(ModuleGPIOTest, DumpPadsPortFunctionAndMask) {
  load("[gpio]\nconfig=\"-1,-1,1,\"\n");
  LogCapture log;
  ASSERT_EQ(request(INFO_STAGE1, nullptr), 168);
  // The UART line prints hex with 0x and fixed widths; device settings print the same widths
  // without the prefix.
  EXPECT_TRUE(log.contains(QStringLiteral("uart_gpio[0] | port=0x03,func=0x0001,pins=0x000c0000")));
  EXPECT_TRUE(log.contains(QStringLiteral("gpio[0] | port=03,func=0003,pins=00003000")));
}

TEST_F(ModuleGPIOTest, OtherRequestsAreLoggedAndFail) {
  load("");
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE2, nullptr), -1);
  // The log names the unhandled request by its number.
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 5 type in the gpio")));
}

}  // namespace
