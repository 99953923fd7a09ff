// The NAND module's requests besides the block: the MTD partition map, the
// module operations and its use of the policy module.
#include <gtest/gtest.h>

#include <QMap>

#include "ChildProcess.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "nand_fixture.h"

namespace {
using Map = QMap<QString, QString>;

class NandModule : public NandFixture {
 protected:
  // Asks getInfo for the partition map of `mode` and optionally passes back its return code. A
  // copy of the map is returned only when the code is 0 and a map came back; otherwise the result
  // is empty.
  Map partitions(const char *mode, int *result = nullptr) {
    void *p = nullptr;
    const int r = nand_module()->getInfo(&p, INFO_PARTITIONS, const_cast<char *>(mode));
    if (result != nullptr) *result = r;
    return r == 0 && p != nullptr ? *static_cast<Map *>(p) : Map();
  }
};

TEST_F(NandModule, PartitionMapOfTheMtdRows) {
  writeBoard({{"mtd_partition", "boot,0,4,MTD_RAW,;root,4,60,MTD_UBI,rootfs/0/40|data/40/20|;"}});
  int result = -1;
  // Sub-partition offsets are added to their row's offset in MiB: root starts at 4, so data is at
  // 4 + 40 = 44 MiB = 0x2c00000.
  EXPECT_EQ(partitions("MTD_UBI", &result), (Map{{"rootfs", "0x400000"}, {"data", "0x2c00000"}}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(partitions("MTD_RAW"), (Map{{"boot", "0x0"}}));
  EXPECT_EQ(partitions("mtd_raw"), Map());  // the mode is compared exactly
}

TEST_F(NandModule, PartitionMapRowsAndOffsets) {
  const struct {
    const char *what;
    const char *value;
    Map want;
  } cases[] = {
      {"two raw partitions", "a,0,8,MTD_RAW,;b,8,16,MTD_RAW,;", {{"a", "0x0"}, {"b", "0x800000"}}},
      {"last row without ;", "a,0,8,MTD_RAW,;b,8,16,MTD_RAW,", {{"a", "0x0"}}},
      {"empty row ends the walk", "a,0,8,MTD_RAW,;;b,8,16,MTD_RAW,;", {{"a", "0x0"}}},
      {"-1 row ends the walk", "a,0,8,MTD_RAW,;-1;b,8,16,MTD_RAW,;", {{"a", "0x0"}}},
      {"short row passed over", "a,0;b,8,16,MTD_RAW,;", {{"b", "0x800000"}}},
      {"offsets of 2048 MiB and more", "big,4096,8,MTD_RAW,;", {{"big", "0x100000000"}}},
      {"sub-partition past 2048 MiB", "r,2040,64,MTD_RAW,hi/16/8|;", {{"hi", "0x80800000"}}},
      {"later duplicate wins", "a,0,8,MTD_RAW,;a,8,8,MTD_RAW,;", {{"a", "0x800000"}}},
      {"non-numeric offset reads 0", "a,x,8,MTD_RAW,;", {{"a", "0x0"}}},
      {"piece without / left out", "r,4,8,MTD_RAW,s|t/1/1|;", {{"t", "0x500000"}}},
      {"piece after the last | left out", "r,4,8,MTD_RAW,s/0/1|t/1/1;", {{"s", "0x400000"}}},
      {"absent key", "-1", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The board is rewritten for each case, so no case sees a row left over from another.
    writeBoard({{"mtd_partition", c.value}});
    EXPECT_EQ(partitions("MTD_RAW"), c.want);
  }
}

TEST_F(NandModule, ReloadTakesThePolicyModulesLiveRecord) {
  writeBoard({{"force_erase", "2"}, {"mtd_erase_mod", "1"}});
  reload_nand();
  // The reload reads the policy module once.
  EXPECT_EQ(test_policy().reloads, 1);
  EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_ERASE, nullptr), 0);
  // The policy module recomputes its record in place; the NAND module sees
  // it without another reload.
  useFlags(false, true);
  // INFO_ERASE follows the policy record at each call. The answers 1 and 2 match the values
  // written for mtd_erase_mod and force_erase.
  EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_ERASE, nullptr), 1);
  useFlags(true, false);
  EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_ERASE, nullptr), 2);
}

// A reload opens the chip database of whichever tree is active now, not the one opened before.
TEST_F(NandModule, ReloadReopensTheChipDatabaseOfTheCurrentWorkDirectory) {
  writeBoard({{"pin", "FunPN,,H;WPPIN,1,;"}});
  writeChips(chip_database({chip_fields(0)}));
  reload_nand();
  ASSERT_EQ(stage2(nullptr), 6748 + 168);

  WorkTree other;
  other.write("configs/nandinfo.cfg", chip_database({chip_fields(0), chip_fields(1), chip_fields(2)}));
  other.activate();
  reload_nand();
  EXPECT_EQ(stage2(nullptr), 6748 + 3 * 168);
  // Switches back to the fixture's tree so that later steps use it again.
  tree.activate();
}

TEST_F(NandModule, EditorOperationsWithoutTheForm) {
  writeBoard({{"force_erase", "1"}});
  ModuleBase *nand = nand_module();
  EXPECT_TRUE(nand->isVisible());
  nand->init();
  EXPECT_TRUE(nand->check());

  // A board file with only an [info] group makes the module report itself hidden once the board is
  // reloaded.
  tree.write("configs/R3400/r3400_test_board.cfg", "[info]\ncount=0\n");
  board_config.setFile(board_path);
  EXPECT_FALSE(nand->isVisible());
}

TEST_F(NandModule, UnknownRequestsAndMissingArguments) {
  reload_nand();
  LogCapture log;
  // A request the module does not handle returns -1, and the log names its number.
  EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_STAGE1, nullptr), -1);
  EXPECT_TRUE(log.contains("Not found 4 type in the nand"));
  void *p = nullptr;
  // Without a mode the request fails and leaves the output pointer untouched.
  EXPECT_EQ(nand_module()->getInfo(&p, INFO_PARTITIONS, nullptr), -1);
  EXPECT_EQ(p, nullptr);
}

TEST_F(NandModule, MissingChipDatabaseEndsTheProcess) {
  QFile::remove(tree.file("configs/nandinfo.cfg"));
  // Reloading without the database file ends the process with status 1 and a message that names
  // the path.
  EXPECT_EXITS_WITH(reload_nand(), 1, "Not found .*configs/nandinfo.cfg");
}

// The sample work directory's raw-NAND board builds its block on both paths.
TEST_F(NandModule, SampleBoardBuildsItsBlock) {
  WorkTree sample;
  sample.copyFrom(source_dir() + "/examples/workdir");
  sample.activate();
  board_config.open(sample.file("configs/R3400/r3400_nand.cfg"));
  INIArgument chips;
  chips.open(sample.file("configs/nandinfo.cfg"));
  const int count = ini::to_int(chips.value("nand", "count"));
  ASSERT_GT(count, 0);

  // As the sample's enabled policies give it: two NAND images.
  useFlags(true, false);
  // The count of NAND images comes from the policy record, and the block is built with two of
  // them.
  test_policy().image_count = 2;
  reload_nand();
  QByteArray block;
  ASSERT_EQ(stage2(&block), 6748 + 168 * count);
  EXPECT_EQ(block.mid(20, 8), QByteArray("ndxboot\0", 8));

  useFlags(false, true);
  test_policy().image_count = 0;
  // On the other flag setting the block keeps the same size, so only its contents depend on the
  // path taken.
  ASSERT_EQ(stage2(&block), 6748 + 168 * count);
  EXPECT_NE(block.mid(8 + 3440, 32), QByteArray(32, '\0'));
  // The erase answer on this path equals the board's mtd_erase_mod.
  EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_ERASE, nullptr),
            ini::to_int(board_config.value("nand", "mtd_erase_mod")));
  tree.activate();
}
}  // namespace
