// Every sample board file of examples/workdir loads with the real modules and
// gives the blocks a burn sends: global_info, the policy block, the stage-2
// configuration and the burn list.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "IPolicy.h"
#include "ModuleBase.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "Stage2Order.h"
#include "WorkTree.h"

namespace {

// The flash id the sample NOR chip reports.
constexpr quint32 kSampleNorFlashId = 0x5a4018;

QStringList sample_boards() {
  return QDir(source_dir() + QStringLiteral("/examples/workdir/configs/R3400"))
      .entryList({QStringLiteral("*.cfg")}, QDir::Files, QDir::Name);
}

// A copy of the sample work directory with `board` selected, loaded.
void load_sample_board(WorkTree &tree, const QString &board) {
  tree.copySample(board);
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();
}

TEST(SampleBoards, EveryBoardGivesItsBlocksAndBurnList) {
  const QStringList boards = sample_boards();
  ASSERT_FALSE(boards.isEmpty());
  for (const QString &board : boards) {
    SCOPED_TRACE(board.toStdString());
    WorkTree tree;
    load_sample_board(tree, board);

    QByteArray ginfo;
    unsigned int addr = 0;
    EXPECT_GT(GMI->core_get_ginfo(ginfo, &addr), 0);
    EXPECT_NE(addr, 0u);
    QByteArray policy_block;
    EXPECT_EQ(GMI->core_get_policy_param(policy_block), 0);
    EXPECT_EQ(policy_block.size(), 172);
    QByteArray stage2;
    quint32 flash_id = kSampleNorFlashId;
    EXPECT_GT(GMI->core_get_stage2_config(stage2, &flash_id), 0);
    QByteArray spl;
    QByteArray uboot;
    unsigned int d2i = 0;
    EXPECT_GT(GMI->core_get_spl(spl, &addr, &d2i, false), 0);
    EXPECT_GT(GMI->core_get_uboot(uboot, &addr, false), 0);

    PolicyList policies;
    EXPECT_EQ(GMI->core_scan_policys(&policies), 0);
    EXPECT_FALSE(policies.isEmpty());
    qDeleteAll(policies);
  }
}

// The stage-2 configuration of every sample board, byte for byte as it was
// when the block order was still the order of the module names: the order
// written out in kStage2Order must not move a block. The files in
// tests/examples/stage2/ hold the stage2.bin that
//   dump_config_blocks <copy with the board selected> <out dir> 5a4018
// wrote for each board; a change of a module's block that is meant renews
// them the same way.
TEST(SampleBoards, Stage2ConfigurationOfEveryBoardKeepsItsBlockOrder) {
  const QStringList boards = sample_boards();
  ASSERT_FALSE(boards.isEmpty());
  for (const QString &board : boards) {
    SCOPED_TRACE(board.toStdString());
    QFile recorded(source_dir() + QStringLiteral("/tests/examples/stage2/") + QFileInfo(board).completeBaseName() +
                   QStringLiteral(".bin"));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly)) << recorded.fileName().toStdString();
    WorkTree tree;
    load_sample_board(tree, board);
    QByteArray stage2;
    quint32 flash_id = kSampleNorFlashId;
    EXPECT_EQ(GMI->core_get_stage2_config(stage2, &flash_id), int(recorded.size()));
    EXPECT_EQ(stage2.toHex(' '), recorded.readAll().toHex(' '));
  }
}

// Every module the core links has its place in the stage-2 block order.
TEST(SampleBoards, EveryModuleHasAPlaceInTheStage2Order) {
  const QStringList modules = module_registry().keys();
  ASSERT_FALSE(modules.isEmpty());
  for (const QString &module : modules) EXPECT_NE(stage2_place(module), nullptr) << module.toStdString();
}

}  // namespace
