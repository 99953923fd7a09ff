// The efuse module's stage-2 block, checked against bytes worked out by hand.
#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LogCapture.h"
#include "LittleEndianWords.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "WorkTree.h"

namespace {

// Fixture that writes a minimal work tree for board "R3400" with the given board file, and reads
// the efuse module back from the module registry.
class ModuleEfuseTest : public ::testing::Test {
 protected:
  // load() relies on GMI, so it is fetched before each test body runs.
  void SetUp() override { GMI = get_module_manager(); }
  void load(const QByteArray &board) {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), board);
    tree.activate();
    // The tree must be written and activated first; otherwise the core would load its
    // configuration from the previous tree.
    GMI->core_load_config();
  }
  static ModuleBase *module() { return module_registry().value(QStringLiteral("efuse")); }
  WorkTree tree;
};

// One row of the stage-2 table: the [efuse] keys added after security_burnkey=1, the byte count
// getInfo must return, and the two words expected after the tag.
struct BlockCase {
  const char *name;
  QByteArray efuse;  // [efuse] keys
  // A negative result means getInfo must refuse the keys; gpio and active are then unused.
  int result;
  quint32 gpio;
  quint32 active;
};

class ModuleEfuseBlock : public ModuleEfuseTest, public ::testing::WithParamInterface<BlockCase> {};

// Each case loads its keys, asks for the stage-2 block and checks either the refusal or the 16
// bytes and the two log lines.
TEST_P(ModuleEfuseBlock, BlockCarriesEnablePinAndLevel) {
  const BlockCase &c = GetParam();
  load("[efuse]\nsecurity_burnkey=1\n" + c.efuse);
  LogCapture log;
  // A sentinel that is never dereferenced. The refusal branch checks that getInfo left the pointer
  // unchanged.
  const char *p = reinterpret_cast<const char *>(0x1);
  ASSERT_EQ(module()->getInfo(&p, INFO_STAGE2, nullptr), c.result);
  // A refused pin writes no block but must log a line naming efuse_gpio.
  if (c.result < 0) {
    EXPECT_EQ(p, reinterpret_cast<const char *>(0x1));
    EXPECT_TRUE(log.contains(QStringLiteral("efuse_gpio"))) << log.lines().join('\n').toStdString();
    return;
  }
  // The four-byte tag plus three words make the 16 bytes checked. For pin_12_active_high this is
  // "SUFE" followed by 8, 12 and 1. For both_absent the last two words are 0xFFFFFFFF.
  const QByteArray expected = QByteArray("SUFE", 4) + words({8, c.gpio, c.active});
  EXPECT_EQ(QByteArray(p, 16).toHex(' '), expected.toHex(' '));
  // The log prints the words as signed values, so 0xFFFFFFFF is expected as -1.
  EXPECT_TRUE(log.contains(QStringLiteral("efuse_en_gpio: %1").arg(qint32(c.gpio))));
  EXPECT_TRUE(log.contains(QStringLiteral("efuse_en_active: %1").arg(qint32(c.active))));
}

// The case name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleEfuseBlock,
    ::testing::Values(BlockCase{"both_absent", "", 16, 0xFFFFFFFF, 0xFFFFFFFF},
                      BlockCase{"pin_12_active_high", "efuse_gpio=12\nefuse_en_active=1\n", 16, 12, 1},
                      BlockCase{"level_not_decimal", "efuse_gpio=7\nefuse_en_active=0x1\n", 16, 7, 0},
                      // An empty pin is the form's "no pin typed": word 0.
                      BlockCase{"pin_empty", "efuse_gpio=\nefuse_en_active=1\n", 16, 0, 1},
                      // Other text that is not decimal may not turn into GPIO 0.
                      BlockCase{"pin_in_hex", "efuse_gpio=0xc\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_is_a_name", "efuse_gpio=PB12\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_name_PB20", "efuse_gpio=PB20\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_hex_0x14", "efuse_gpio=0x14\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_letter_o", "efuse_gpio=2O\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_too_large", "efuse_gpio=99999999999\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_beyond_31_bits", "efuse_gpio=2147483648\nefuse_en_active=1\n", -1, 0, 0},
                      // -1 is "no pin", as an absent key; other negative
                      // numbers are no pin number.
                      BlockCase{"pin_negative", "efuse_gpio=-5\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_minus_one", "efuse_gpio=-1\nefuse_en_active=1\n", 16, 0xFFFFFFFF, 1},
                      BlockCase{"pin_with_spaces", "efuse_gpio=\" 12 \"\nefuse_en_active=1\n", 16, 12, 1},
                      // A sign reads as the settings library's decimal
                      // conversion reads it, as the burn always took it.
                      BlockCase{"pin_plus_five", "efuse_gpio=+5\nefuse_en_active=1\n", 16, 5, 1},
                      BlockCase{"pin_minus_zero", "efuse_gpio=-0\nefuse_en_active=1\n", 16, 0, 1},
                      BlockCase{"pin_minus_one_with_zero", "efuse_gpio=-01\nefuse_en_active=1\n", 16, 0xFFFFFFFF, 1},
                      BlockCase{"pin_plus_minus", "efuse_gpio=+-5\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_minus_two", "efuse_gpio=-2\nefuse_en_active=1\n", -1, 0, 0},
                      BlockCase{"pin_largest", "efuse_gpio=2147483647\nefuse_en_active=0\n", 16, 0x7FFFFFFF, 0}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// An empty pin has always given GPIO 0; it still does, and the burn says so.
TEST_F(ModuleEfuseTest, AnEmptyPinIsGpioZeroWithAWarning) {
  // Both an empty value and a quoted run of spaces count as an empty pin.
  for (const QByteArray &pin : {QByteArray("efuse_gpio=\n"), QByteArray("efuse_gpio=\"  \"\n")}) {
    SCOPED_TRACE(pin.constData());
    load("[efuse]\n" + pin + "efuse_en_active=0\n");
    LogCapture log;
    // Unlike the table cases, this test starts from null and checks only the success path.
    const char *p = nullptr;
    ASSERT_EQ(module()->getInfo(&p, INFO_STAGE2, nullptr), 16);
    EXPECT_EQ(QByteArray(p, 16).toHex(' '), (QByteArray("SUFE", 4) + words({8, 0, 0})).toHex(' '));
    // The warning names the full path of the board file that load() wrote.
    EXPECT_TRUE(log.contains(QStringLiteral("efuse_gpio in %1 is empty: the board gets GPIO 0 as the efuse enable pin")
                                 .arg(tree.file(QStringLiteral("configs/R3400/b.cfg")))))
        << log.lines().join('\n').toStdString();
  }
}

TEST_F(ModuleEfuseTest, VisibleOnlyWithTheGroup) {
  load("[info]\n");
  EXPECT_FALSE(module()->isVisible());
  // The group name is upper case here, yet the module is expected to turn visible.
  load("[EFUSE]\nefuse_gpio=1\n");
  EXPECT_TRUE(module()->isVisible());
}

TEST_F(ModuleEfuseTest, SegmentsNeedTheFormAndOtherCodesFail) {
  // A segment key is present, but with no editor form open, asking for segments must return 0 and
  // leave the pointer untouched.
  load("[efuse]\nefuse_segment0=\"OTP,0,255\"\n");
  const char *p = reinterpret_cast<const char *>(0x1);
  EXPECT_EQ(module()->getInfo(&p, INFO_EFUSE_SEGMENTS, nullptr), 0);
  EXPECT_EQ(p, reinterpret_cast<const char *>(0x1));
  LogCapture log;
  // For an info code the module does not serve, getInfo returns -1 and logs the code it could not
  // find.
  EXPECT_EQ(module()->getInfo(&p, INFO_NAND_IMAGE_COUNT, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 8 type in the efuse")));
}

}  // namespace
