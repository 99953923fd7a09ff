// A whole burn of the sample board with the real modules and a scripted
// board: what the board receives is what the work directory's files hold.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>

#include <memory>

#include "BurnTestKit.h"
#include "Device.h"
#include "DeviceLog.h"
#include "INIArgument.h"
#include "ModuleInterfaceFactory.h"
#include "WorkTree.h"

namespace {

QByteArray file_bytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString board_value(const WorkTree &tree, const QString &group, const QString &key) {
  INIArgument board;
  board.setFile(tree.file("configs/R3400/r3400_evb_v1.cfg"));
  return ini::to_text(board.value(group, key));
}

}  // namespace

TEST(SampleBurn, TheSampleBoardIsBurnedFromItsWorkDirectory) {
  WorkTree tree;
  tree.copyFrom(source_dir() + "/examples/workdir");
  tree.activate();
  // The images are named relative to the current directory.
  const QString saved_dir = QDir::currentPath();
  QDir::setCurrent(tree.path());
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();
  TestInteraction link;
  interaction_instance = &link;
  const QString sn_before = board_value(tree, "policy2", "attribute");
  const QString mac_before = board_value(tree, "policy3", "attribute");

  TestProtocol board;
  // The sample NOR chip's id, as the second stage reports it.
  board.flash_id[0] = 0x18;
  board.flash_id[1] = 0x40;
  board.flash_id[2] = 0x5a;
  EventRecorder events;
  {
    Device device(&board);
    device.set_event_manager(&events);
    device.start_burn();
    ASSERT_TRUE(device.wait(30000));
  }
  EXPECT_EQ(events.finishes(), QStringList{"F(0,0)"});

  const QString firmware = tree.file("firmwares/R3400/");
  const auto spl = board.calls_of("run_stage1_firmware").at(0);
  EXPECT_EQ(spl.data, file_bytes(firmware + "spl_ddr3.bin"));  // the board's DDR3 type
  EXPECT_EQ(spl.a, 0x80001800u);
  EXPECT_EQ(spl.b, 0x4000u);
  const auto uboot = board.calls_of("run_stage2_firmware").at(0);
  EXPECT_EQ(uboot.data, file_bytes(firmware + "uboot.bin"));
  EXPECT_EQ(uboot.a, 0x80100000u);
  const auto ginfo = board.calls_of("send_stage1_global_info").at(0);
  EXPECT_EQ(ginfo.a, 0x80001000u);
  EXPECT_GT(ginfo.data.size(), 0);
  const auto configs = board.calls_of("stage2_send_cmd_config");
  ASSERT_EQ(configs.size(), 2);
  QByteArray stage2;
  quint32 flash_id = 0x5a4018;
  GMI->core_get_stage2_config(stage2, &flash_id);
  EXPECT_EQ(configs.at(1).data, stage2);
  EXPECT_TRUE(configs.at(1).flag1);  // [debug] transfer_data_chk=1

  // The two images go whole (one chunk each) to their offsets; the serial
  // number and the MAC address follow, each shown as it was written.
  const auto writes = board.calls_of("stage2_write");
  ASSERT_EQ(writes.size(), 4);
  EXPECT_EQ(writes.at(0).data, file_bytes(tree.file("images/uboot.bin")));
  EXPECT_EQ(writes.at(0).a, 0x0u);
  EXPECT_EQ(writes.at(1).data, file_bytes(tree.file("images/kernel.bin")));
  EXPECT_EQ(writes.at(1).a, 0x40000u);
  EXPECT_EQ(writes.at(2).a, 0x7f9000u);
  EXPECT_EQ(writes.at(3).a, 0x7fa000u);
  EXPECT_GT(writes.at(2).data.size(), 0);
  EXPECT_GT(writes.at(3).data.size(), 0);
  for (const auto &w : writes) {
    EXPECT_EQ(w.ops, 0x60000u);
    EXPECT_EQ(w.b, 0u);
    EXPECT_EQ(w.wait, 10);  // [debug] stage2_init_timeout
  }
  // The serial-flash items are erased before they are written (erase mode
  // 0 of the board's [sfc] group).
  EXPECT_EQ(events.statuses(),
            (QStringList{"S@0:ERASING", "S@1:ERASING", "S@2:ERASING",
                         "S@2:" + QString::fromUtf8(writes.at(2).data.constData()), "S@3:ERASING",
                         "S@3:" + QString::fromUtf8(writes.at(3).data.constData())}));
  EXPECT_EQ(board.ops().mid(board.ops().size() - 2), (QStringList{"send_cmd_sync_time", "send_cmd_reboot"}));

  // Counters and the log of the run.
  EXPECT_EQ(board_value(tree, "info", "count"), "1");
  EXPECT_EQ(board_value(tree, "info", "complete"), "1");
  EXPECT_NE(board_value(tree, "policy2", "attribute"), sn_before);
  EXPECT_NE(board_value(tree, "policy3", "attribute"), mac_before);
  const QByteArray log =
      file_bytes(DeviceLog::instance(QStringLiteral("r3400_evb_v1.cfg"))->path());
  // The image items are named by the files they burned.
  const QByteArray expected = "port:3\npolicy0 image: " + tree.file("images/uboot.bin").toUtf8() +
                              "\npolicy0 write ret: ok\npolicy1 image: " + tree.file("images/kernel.bin").toUtf8() +
                              "\npolicy1 write ret: ok\npolicy2 write ret: ok\npolicy3 write ret: ok\n"
                              "all policy completed\n\n";
  EXPECT_TRUE(log.endsWith(expected)) << log.toStdString();
  interaction_instance = nullptr;
  QDir::setCurrent(saved_dir);
}
