// The debug module's stage-2 block, checked against bytes worked out by hand.
#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LogCapture.h"
#include "LittleEndianWords.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "WorkTree.h"

namespace {

// Each test writes a minimal R3400 tree holding one board file, activates it and loads the
// configuration. It then asks the "debug" module for a block of a given info type.
class ModuleDebugTest : public ::testing::Test {
 protected:
  void SetUp() override { GMI = get_module_manager(); }
  // The order matters: the tree must exist and be active before core_load_config reads it.
  void load(const QByteArray &board) {
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), board);
    tree.activate();
    GMI->core_load_config();
  }
  int request(int type, QByteArray *block) {
    const char *p = nullptr;
    const int n = module_registry().value(QStringLiteral("debug"))->getInfo(&p, type, nullptr);
    // The block is copied only for a positive count with a data pointer; otherwise it is left
    // empty.
    if (block != nullptr) *block = (n > 0 && p != nullptr) ? QByteArray(p, n) : QByteArray();
    return n;
  }
  WorkTree tree;
};

TEST_F(ModuleDebugTest, BlockCarriesTheThreeSwitches) {
  load("[debug]\nlog=1\ntransfer_data_chk=0\ntransfer_size=4096\n");
  LogCapture log;
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE2, &block), 28);
  // The 28 bytes are a 4-byte tag and six words. The first word, 20, counts the five words after
  // it (28 - 8). Then come log 1 and transfer_data_chk 0. The absent read_back_chk gives
  // 0xFFFFFFFF, logged as -1.
  const QByteArray expected = QByteArray("\x00GBD", 4) + words({20, 1, 0, 0xFFFFFFFF, 0, 0});
  EXPECT_EQ(block.toHex(' '), expected.toHex(' '));
  EXPECT_TRUE(log.contains(QStringLiteral("log_enabled: 1")));
  EXPECT_TRUE(log.contains(QStringLiteral("transfer_data_chk: 0")));
  EXPECT_TRUE(log.contains(QStringLiteral("read_back_chk: -1")));
}

TEST_F(ModuleDebugTest, NonDecimalTextGivesZero) {
  // The uppercase section name is still read. "0x1", "yes" and an empty value each give 0 in the
  // three switch words at bytes 8 to 19.
  load("[DEBUG]\nlog=0x1\ntransfer_data_chk=yes\nread_back_chk=\n");
  QByteArray block;
  ASSERT_EQ(request(INFO_STAGE2, &block), 28);
  EXPECT_EQ(block.mid(8, 12), words({0, 0, 0}));
}

TEST_F(ModuleDebugTest, StageOneIsNotAnswered) {
  load("[debug]\n");
  LogCapture log;
  EXPECT_EQ(request(INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 4 type in the debug")));
}

}  // namespace
