// The serial-flash page of the configuration dialog, driven offscreen: the
// [sfc] keys, the partition table and its dialog, the NOR chip table and its
// dialog, the export button, and what a save writes.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogConfig.h"
#include "Dialog_norinfo.h"
#include "Dialog_spipartition.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "LogCapture.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"
#include "SFCForm.h"
#include "WorkTree.h"
#include "dialog_spinand.h"

namespace {

const QString kBoard = QStringLiteral("r3400_sfc_nor.cfg");
const QString kDatabase = QStringLiteral("configs/spiflashinfo.cfg");

ModuleBase *sfc() { return module_registry().value(QStringLiteral("sfc")); }

// A chip record of 59 fields with the given name and id.
QString chip(const QString &name, const QString &id) {
  QStringList f{name, id, "8388608", "256", "65536", "c7", "1", "0", "400", "5", "5", "20", "50"};
  for (int k = 0; k < 7; ++k) f << "3" << "0" << "3" << "0";
  for (int k = 0; k < 3; ++k) f << "5" << "0" << "1" << "0" << "1" << "0";
  return f.join(QLatin1Char(','));
}

QByteArray database(const QStringList &records) {
  QByteArray text = "[spinor]\ncount=" + QByteArray::number(records.size()) + "\n";
  for (int i = 0; i < records.size(); ++i)
    text += "[norkey" + QByteArray::number(i) + "]\nvalue=\"" + records[i].toUtf8() + "\"\n";
  return text;
}

class SfcEditorTest : public EditorFixture {
 protected:
  SfcEditorTest() : EditorFixture(QStringLiteral("SFC")) {}
  void SetUp() override {
    EditorFixture::SetUp();
    selectBoard(kBoard);
  }

  SFCForm *open() {
    openDialog();
    form = qobject_cast<SFCForm *>(tabPage(QStringLiteral("SFC")));
    EXPECT_NE(form, nullptr);
    return form;
  }
  void click(const char *name) { QTest::mouseClick(w<QPushButton>(name), Qt::LeftButton); }
  QTableWidget *partitions() { return w<QTableWidget>("tableWidget_spiPartition"); }
  QTableView *chips() { return w<QTableView>("tableWidget_spinor_info"); }
  QStringList row(QTableView *t, int r) {
    QStringList out;
    for (int c = 0; c < t->model()->columnCount(); ++c) out << cell(t, r, c);
    return out;
  }
  QString boardText() { return QString::fromUtf8(tree.read(QStringLiteral("configs/R3400/") + kBoard)); }
  QString boardValue(const QString &group, const QString &key) {
    INIArgument ini;
    ini.setFile(boardPath(kBoard));
    return ini::to_text(ini.value(group, key));
  }
  // Adds a row through the partition dialog.
  void addPartition(const QString &name, const QString &offset, const QString &size) {
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<Dialog_spipartition *>(d);
      p->widgets()->lineEdit_spipartition_name->setText(name);
      p->widgets()->comboBox_spipartition_offset->setEditText(offset);
      p->widgets()->lineEdit_spipartition_size->setText(size);
      p->widgets()->lineEdit_spipartition_flags->setText(QStringLiteral("0"));
      QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_spipar_add");
  }
  // Update on partition row `r` with only its size changed, then OK.
  void resizePartition(int r, const QString &size) {
    partitions()->setCurrentCell(r, 0);
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<Dialog_spipartition *>(d);
      p->widgets()->lineEdit_spipartition_size->setText(size);
      QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_spipar_update");
  }
  // Modify on chip row `r`: the chip dialog's field 8 set to 999, then OK.
  void modifyChip(int r) {
    selectRow(chips(), r);
    prompts.dialogs << [](QDialog *d) {
      auto *n = qobject_cast<Dialog_norinfo *>(d);
      norinfo_edits().at(8)->setText(QStringLiteral("999"));
      QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
      return n->result();
    };
    click("pushButton_modify_spinorinfo");
  }
  QByteArray block(quint32 id) {
    sfc()->reload();
    const char *data = nullptr;
    const int n = sfc()->getInfo(&data, INFO_STAGE2, &id);
    return n > 0 ? QByteArray(data, n) : QByteArray();
  }

  // The mask flags the burn's NOR block gives the sample's third
  // partition (rootfs); 0xFFFFFFFF when there is no such block. The block's
  // entries start at 32 + 148 and are 48 bytes each, mask_flags at 40.
  quint32 rootfs_flags() {
    const QByteArray b = block(0x5a4017);
    const int at = 180 + 2 * 48 + 40;
    return b.size() == 772 ? quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
                                 quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24
                           : 0xFFFFFFFFu;
  }

  SFCForm *form = nullptr;
};

// ---- loading, unedited save, screenshot -----------------------------------

TEST_F(SfcEditorTest, AnUneditedSaveOfEachSampleBoardChangesNoFileAndNoBlock) {
  for (const char *board : {"r3400_sfc_nor.cfg", "r3400_sfc_nand.cfg", "r3400_evb_v1.cfg", "r3400_policies.cfg"}) {
    SCOPED_TRACE(board);
    selectBoard(QLatin1String(board));
    open();
    const QByteArray before = block(0x5a4017);
    ASSERT_FALSE(before.isEmpty());
    const auto files = snapshotTree();
    pressSave();
    EXPECT_TRUE(prompts.take().size() == 1);  // the question only
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(snapshotTree(), files);
    EXPECT_EQ(block(0x5a4017), before);
  }
}

TEST_F(SfcEditorTest, ThePageShowsTheSampleBoardAndIsCapturedForTheReadme) {
  open();
  EXPECT_EQ(w<QComboBox>("comboBox_spi_block_size")->currentText(), QStringLiteral("65536"));
  EXPECT_EQ(w<QComboBox>("comboBox_sfc_frequency")->currentText(), QStringLiteral("50000000"));
  EXPECT_TRUE(w<QCheckBox>("checkBox_burn_quad")->isChecked());
  EXPECT_FALSE(w<QCheckBox>("checkBox_download_params")->isChecked());
  // NOR in use: two erase types, the chip page at position 1.
  EXPECT_EQ(w<QComboBox>("comboBox_erase_type")->count(), 2);
  auto *tabs = w<QTabWidget>("spisfc");
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("norinfo"));
  EXPECT_EQ(rowCount(chips()), 3);
  EXPECT_EQ(cell(chips(), 1, 0), QStringLiteral("KL25Q128"));
  EXPECT_EQ(partitions()->rowCount(), 3);
  EXPECT_EQ(row(partitions(), 2), (QStringList{"rootfs", "0x340000", "-1", "0", "MTD_MODE"}));

  dialog->resize(900, 520);
  dialog->show();
  tabs->setCurrentIndex(0);
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("sfc")).isEmpty());
  tabs->setCurrentIndex(2);
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("sfc_partitions")).isEmpty());
  tabs->setCurrentIndex(1);
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("sfc_norinfo")).isEmpty());
}

TEST_F(SfcEditorTest, OutsideNorTheChipPageIsRemovedAndTheBadBlockEraseIsOffered) {
  selectBoard(QStringLiteral("r3400_sfc_nand.cfg"));
  setKey(tree.file(QStringLiteral("configs/platforms.cfg")), QStringLiteral("debug"), QStringLiteral("value"), "1");
  open();
  auto *tabs = w<QTabWidget>("spisfc");
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Partition"));
  // Debugging is on; the reserve box is ticked.
  auto *erase = w<QComboBox>("comboBox_erase_type");
  QStringList items;
  for (int i = 0; i < erase->count(); ++i) items << erase->itemText(i);
  EXPECT_EQ(items, (QStringList{"Part Erase", "All Erase without reserved part", "All Erase with reserved part",
                                "All Erase with bad block"}));
  EXPECT_EQ(partitions()->columnCount(), 6);
  EXPECT_EQ(row(partitions(), 1), (QStringList{"factory", "0x100000", "0x40000", "0", "MTD_MODE", "True"}));
  EXPECT_EQ(row(partitions(), 0).last(), QStringLiteral("False"));
}

// ---- [sfc] keys -----------------------------------------------------------

TEST_F(SfcEditorTest, OnlyTheKeysTheOperatorChangedAreWritten) {
  INIArgument board;
  board.setFile(boardPath(kBoard));
  board.remove(QStringLiteral("sfc/blocksize"));
  board.remove(QStringLiteral("sfc/force_erase"));
  board.setValue(QStringLiteral("sfc"), QStringLiteral("boot_quad"), QStringLiteral("yes"));
  ASSERT_TRUE(board.sync());
  open();
  w<QCheckBox>("checkBox_burn_quad")->setChecked(false);
  w<QCheckBox>("checkBox_download_params")->setChecked(true);
  w<QComboBox>("comboBox_sfc_frequency")->setEditText(QStringLiteral("100000000"));
  pressSave();
  EXPECT_EQ(boardValue("sfc", "burn_quad"), QStringLiteral("0"));
  EXPECT_EQ(boardValue("sfc", "download_params"), QStringLiteral("1"));
  EXPECT_EQ(boardValue("sfc", "sfc_frequency"), QStringLiteral("100000000"));
  // Untouched: absent keys stay absent, a text the box cannot show stays.
  EXPECT_EQ(boardValue("sfc", "blocksize"), QStringLiteral("-1"));
  EXPECT_EQ(boardValue("sfc", "force_erase"), QStringLiteral("-1"));
  EXPECT_EQ(boardValue("sfc", "boot_quad"), QStringLiteral("yes"));
  EXPECT_EQ(boardValue("spiPartition", "Partition0"), QStringLiteral("uboot,0x0,0x40000,0,MTD_MODE"));
}

TEST_F(SfcEditorTest, TheReserveBoxAddsTheReservedColumnAndChangesTheEraseTypes) {
  open();
  auto *reserve = w<QCheckBox>("checkBox_reserve_part");
  reserve->setChecked(true);
  EXPECT_EQ(partitions()->columnCount(), 6);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(cell(partitions(), r, 5), QStringLiteral("False"));
  EXPECT_EQ(w<QComboBox>("comboBox_erase_type")->count(), 3);
  w<QComboBox>("comboBox_erase_type")->setCurrentIndex(2);
  pressSave();
  EXPECT_EQ(boardValue("sfc", "reserve_partition"), QStringLiteral("1"));
  EXPECT_EQ(boardValue("sfc", "force_erase"), QStringLiteral("2"));
  // The rows were not edited: they keep their stored lines ("False" and no
  // sixth field mean the same to the burn).
  EXPECT_EQ(boardValue("spiPartition", "Partition1"), QStringLiteral("kernel,0x40000,0x300000,0,MTD_MODE"));
  reserve = nullptr;
  open();
  w<QCheckBox>("checkBox_reserve_part")->setChecked(false);
  EXPECT_EQ(partitions()->columnCount(), 5);
  EXPECT_EQ(w<QComboBox>("comboBox_erase_type")->count(), 2);
}

// ---- partition table ------------------------------------------------------

TEST_F(SfcEditorTest, PartitionsAreAddedUpdatedMovedAndDeletedThroughTheDialog) {
  open();
  // Add: the dialog comes prefilled from the last row.
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Dialog_spipartition *>(d);
    EXPECT_EQ(p->widgets()->lineEdit_spipartition_name->text(), QStringLiteral("rootfs"));
    EXPECT_EQ(p->widgets()->comboBox_spipartition_offset->currentText(), QStringLiteral("0x340000"));
    p->widgets()->lineEdit_spipartition_name->setText(QStringLiteral("data"));
    p->widgets()->comboBox_spipartition_offset->setCurrentIndex(1);  // MTDPART_OFS_NXTBLK
    p->widgets()->lineEdit_spipartition_size->setText(QStringLiteral("0x10000"));
    p->widgets()->lineEdit_spipartition_flags->clear();
    p->widgets()->comboBox_spipartition_mode->setCurrentIndex(1);
    QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_spipar_add");
  ASSERT_EQ(partitions()->rowCount(), 4);
  EXPECT_EQ(row(partitions(), 3), (QStringList{"data", "-2", "0x10000", "", "UBI_MANAGER"}));

  // Update row 2 (rootfs) to a fixed size.
  resizePartition(2, QStringLiteral("0x4b0000"));
  EXPECT_EQ(row(partitions(), 2), (QStringList{"rootfs", "0x340000", "0x4b0000", "0", "MTD_MODE"}));

  // Up, Down; Up on the first row changes nothing.
  partitions()->setCurrentCell(3, 0);
  click("pushButton_spipar_up");
  EXPECT_EQ(cell(partitions(), 2, 0), QStringLiteral("data"));
  EXPECT_EQ(partitions()->currentRow(), 2);
  click("pushButton_spipar_down");
  EXPECT_EQ(cell(partitions(), 3, 0), QStringLiteral("data"));
  partitions()->setCurrentCell(0, 0);
  click("pushButton_spipar_up");
  EXPECT_EQ(cell(partitions(), 0, 0), QStringLiteral("uboot"));

  // Cancel adds nothing.
  prompts.dialogs << [](QDialog *) { return int(QDialog::Rejected); };
  click("pushButton_spipar_add");
  EXPECT_EQ(partitions()->rowCount(), 4);

  // Delete removes the selected row at once, without a question; the rows
  // after it move up.
  partitions()->setCurrentCell(1, 0);
  prompts.take();
  click("pushButton_spipar_delete");
  EXPECT_TRUE(prompts.take().isEmpty());
  ASSERT_EQ(partitions()->rowCount(), 3);
  EXPECT_EQ(row(partitions(), 0), (QStringList{"uboot", "0x0", "0x40000", "0", "MTD_MODE"}));
  EXPECT_EQ(row(partitions(), 1), (QStringList{"rootfs", "0x340000", "0x4b0000", "0", "MTD_MODE"}));
  EXPECT_EQ(row(partitions(), 2), (QStringList{"data", "-2", "0x10000", "", "UBI_MANAGER"}));
  pressSave();
  EXPECT_EQ(boardValue("spiPartition", "count"), QStringLiteral("3"));
  EXPECT_EQ(boardValue("spiPartition", "Partition0"), QStringLiteral("uboot,0x0,0x40000,0,MTD_MODE"));
  EXPECT_EQ(boardValue("spiPartition", "Partition1"), QStringLiteral("rootfs,0x340000,0x4b0000,0,MTD_MODE"));
  EXPECT_EQ(boardValue("spiPartition", "Partition2"), QStringLiteral("data,-2,0x10000,,UBI_MANAGER"));
  EXPECT_EQ(boardValue("spiPartition", "Partition3"), QStringLiteral("-1"));
}

TEST_F(SfcEditorTest, ASaveOfFewerRowsLeavesExactlyTheirKeys) {
  INIArgument board;
  board.setFile(boardPath(kBoard));
  board.setValue("spiPartition", "count", "5");
  board.setValue("spiPartition", "Partition3", "d,0x700000,0x10000,0,MTD_MODE");
  board.setValue("spiPartition", "Partition4", "e,0x710000,0x10000,0,MTD_MODE");
  ASSERT_TRUE(board.sync());
  open();
  for (int i = 0; i < 2; ++i) {
    partitions()->setCurrentCell(3, 0);
    click("pushButton_spipar_delete");
  }
  pressSave();
  const QString text = boardText();
  const QString group = text.mid(text.indexOf("[spiPartition]"));
  // The group keeps its lines in the file's order.
  EXPECT_TRUE(group.startsWith(QStringLiteral("[spiPartition]\ncount=3\nPartition0=\"uboot,0x0,0x40000,0,MTD_MODE\"\n"
                                              "Partition1=\"kernel,0x40000,0x300000,0,MTD_MODE\"\n"
                                              "Partition2=\"rootfs,0x340000,-1,0,MTD_MODE\"\n")))
      << group.toStdString();
  EXPECT_FALSE(group.contains("Partition3"));
}

// A save that writes nothing (here refused: a key it writes changed on
// disk) leaves the page's changes pending: the next save writes them all,
// the [sfc] key, the partitions and the chip database.
TEST_F(SfcEditorTest, ChangesStayPendingUntilTheyAreInTheFiles) {
  open();
  dialog->show();
  w<QCheckBox>("checkBox_burn_quad")->setChecked(false);
  partitions()->setCurrentCell(2, 0);
  click("pushButton_spipar_delete");
  selectRow(chips(), 2);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  prompts.take();
  setKey(boardPath(kBoard), "sfc", "burn_quad", "2");
  const auto files = snapshotTree();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save, no reload
  QTest::mouseClick(button(QStringLiteral("pushButton_config_save")), Qt::LeftButton);
  EXPECT_EQ(snapshotTree(), files);
  EXPECT_EQ(prompts.lines().size(), 2);
  EXPECT_TRUE(prompts.lines().last().contains("[sfc] burn_quad was \"1\" when the page was loaded and is \"2\" now."))
      << prompts.lines().join('\n').toStdString();
  prompts.take();

  setKey(boardPath(kBoard), "sfc", "burn_quad", "1");
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  EXPECT_EQ(boardValue("sfc", "burn_quad"), QStringLiteral("0"));
  EXPECT_EQ(boardValue("spiPartition", "count"), QStringLiteral("2"));
  EXPECT_EQ(boardValue("spiPartition", "Partition2"), QStringLiteral("-1"));
  INIArgument db;
  db.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(db.value("spinor", "count")), QStringLiteral("2"));
  EXPECT_EQ(ini::to_text(db.value("norkey2", "value")), QStringLiteral("-1"));
}

// Removing the last rows writes the count and removes their lines; every
// other line of the file stays as it is, a comment, a spelling the editor
// would not write and a stored line the table does not show whole included.
TEST_F(SfcEditorTest, RemovingTheLastPartitionsChangesOnlyTheCountAndTheirLines) {
  const QString board = QStringLiteral("configs/R3400/") + kBoard;
  const QString sample = boardText();
  const int from = sample.indexOf("[spiPartition]\n");
  const int to = sample.indexOf("\n\n", from);
  ASSERT_TRUE(from >= 0 && to > from);
  const QString group = QStringLiteral(
      "[spiPartition]\n; offsets in bytes\ncount=4\nPartition0 = \"uboot,0x0,0x40000,0,MTD_MODE\"\n"
      "Partition1=kernel,0x40000,0x300000,0,MTD_MODE,True\nPartition2=\"rootfs,0x340000,0x400000,0,MTD_MODE\"\n"
      "Partition3=\"data,0x740000,-1,0,MTD_MODE\"");
  const QString before = sample.left(from) + group + sample.mid(to);
  tree.write(board, before.toUtf8());
  open();
  ASSERT_EQ(partitions()->rowCount(), 4);
  EXPECT_EQ(row(partitions(), 1), (QStringList{"kernel", "0x40000", "0x300000", "0", "MTD_MODE"}));
  for (int r : {3, 2}) {
    partitions()->setCurrentCell(r, 0);
    click("pushButton_spipar_delete");
  }
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  const QString kept = QStringLiteral(
      "[spiPartition]\n; offsets in bytes\ncount=2\nPartition0 = \"uboot,0x0,0x40000,0,MTD_MODE\"\n"
      "Partition1=kernel,0x40000,0x300000,0,MTD_MODE,True");
  EXPECT_EQ(boardText(), sample.left(from) + kept + sample.mid(to));
}

// The chip database is saved by key like the board file: a chip record the
// page changed that was also changed on disk since the load refuses the save
// and is named; a record the page did not change keeps what is on disk.
TEST_F(SfcEditorTest, AChipRecordChangedOnDiskRefusesTheSaveOfItsRowAndOthersKeepTheDisk) {
  const QString first = chip("FIRST25", "0x11"), second = chip("SECOND25", "0x22"), third = chip("THIRD25", "0x33");
  tree.write(kDatabase, database({first, second, third}));
  open();
  dialog->show();
  modifyChip(1);
  const QString edited = row(chips(), 1).join(QLatin1Char(','));
  ASSERT_TRUE(edited.startsWith("SECOND25,0x22,8388608,256,65536,c7,1,0,999,"));
  const QString elsewhere = chip("SECOND25", "0x23"), third_on_disk = chip("THIRD25B", "0x34");
  setKey(tree.file(kDatabase), "norkey1", "value", elsewhere.toUtf8().constData());
  setKey(tree.file(kDatabase), "norkey2", "value", third_on_disk.toUtf8().constData());
  prompts.take();
  const auto files = snapshotTree();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save, no reload
  QTest::mouseClick(button(QStringLiteral("pushButton_config_save")), Qt::LeftButton);
  EXPECT_EQ(snapshotTree(), files);
  ASSERT_EQ(prompts.lines().size(), 2);
  EXPECT_EQ(prompts.lines().at(1),
            QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk since the page "
                           "loaded it.\n%1: [norkey1] value was \"%2\" when the page was loaded and is \"%3\" now."
                           "\nReload the page?")
                .arg(tree.file(kDatabase), second, elsewhere));
  prompts.take();

  // The record the page changed is as loaded again: the save goes through
  // and leaves the record it did not change as it is on disk.
  setKey(tree.file(kDatabase), "norkey1", "value", second.toUtf8().constData());
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  EXPECT_EQ(key(tree.file(kDatabase), "norkey1", "value"), edited);
  EXPECT_EQ(key(tree.file(kDatabase), "norkey0", "value"), first);
  EXPECT_EQ(key(tree.file(kDatabase), "norkey2", "value"), third_on_disk);
  EXPECT_EQ(key(tree.file(kDatabase), "spinor", "count"), QStringLiteral("3"));
}

TEST_F(SfcEditorTest, OverlappingPartitionsAreMarkedRedWithThePrompt) {
  open();
  auto *prompt = w<QLabel>("label_spipartition_prompt");
  EXPECT_TRUE(prompt->text().isEmpty());
  partitions()->setCurrentCell(1, 0);
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Dialog_spipartition *>(d);
    p->widgets()->comboBox_spipartition_offset->setEditText(QStringLiteral("0x30000"));
    QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_spipar_update");
  EXPECT_EQ(prompt->text(), QStringLiteral("Partition overlap! check partition offset and partition size"));
  EXPECT_EQ(partitions()->item(0, 2)->background().color(), QColor(Qt::red));
  EXPECT_EQ(partitions()->item(1, 1)->background().color(), QColor(Qt::red));

  // An end beyond 2 GiB is no negative number: 0x7ff00000 + 0x200000 ends
  // above 0x80000000, past the next offset.
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Dialog_spipartition *>(d);
    p->widgets()->comboBox_spipartition_offset->setEditText(QStringLiteral("0x40000"));
    QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_spipar_update");
  EXPECT_TRUE(prompt->text().isEmpty());
  EXPECT_EQ(partitions()->item(1, 1)->background().color(), QColor(Qt::transparent));

  // A row following one that ends at 0 is not compared.
  QMap<qint64, qint64> *map = nullptr;
  EXPECT_EQ(sfc()->getInfo(&map, INFO_PARTITIONS, nullptr), 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->value(0x40000), 0x300000);
  EXPECT_EQ(map->value(0x340000), -1);
  EXPECT_EQ(map->size(), 3);
}

TEST_F(SfcEditorTest, PartitionLinesTheBurnCannotReadAreNotSaved) {
  INIArgument board;
  board.setFile(boardPath(kBoard));
  board.setValue("spiPartition", "count", "4");
  board.setValue("spiPartition", "Partition3", "x,0x800000");  // three fields short
  ASSERT_TRUE(board.sync());
  open();
  EXPECT_EQ(row(partitions(), 3), (QStringList{"x", "0x800000", "NULL", "NULL", "NULL"}));
  const auto files = snapshotTree();
  // Unchanged, the table is not written back, so the save goes through.
  partitions()->setCurrentCell(0, 0);
  click("pushButton_spipar_delete");
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Partition row 3 is incomplete (NULL): update or delete it."});
  EXPECT_EQ(snapshotTree(), files);
  prompts.take();

  partitions()->setCurrentCell(2, 0);
  click("pushButton_spipar_delete");
  pressSave();
  EXPECT_EQ(boardValue("spiPartition", "count"), QStringLiteral("2"));
  EXPECT_EQ(boardValue("spiPartition", "Partition1"), QStringLiteral("rootfs,0x340000,-1,0,MTD_MODE"));
}

// A size reads as a signed 32-bit hexadecimal number, as the burn reads
// it; only -1 (to the end of the flash) may be negative, and the burn
// refuses any other negative size, so the page does not save it.
TEST_F(SfcEditorTest, ANegativeSizeOtherThanMinusOneIsNotSaved) {
  const struct {
    const char *size;
    bool saved;
    quint32 in_block;  // the partition's size word when saved
  } cases[] = {{"-2", false, 0}, {"-0x300000", false, 0}, {"-1", true, 0xFFFFFFFF}, {"-0x1", true, 0xFFFFFFFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    open();
    resizePartition(1, QLatin1String(c.size));
    const QString line = QStringLiteral("kernel,0x40000,%1,0,MTD_MODE").arg(QLatin1String(c.size));
    prompts.take();
    if (!c.saved) {
      const auto files = snapshotTree();
      pressSave(false);
      EXPECT_EQ(prompts.lines(),
                QStringList{QStringLiteral("warning|Warning|Partition row 2: \"%1\" has the negative size %2; only -1 "
                                           "(to the end of the flash) may be negative")
                                .arg(line, QLatin1String(c.size))});
      EXPECT_EQ(snapshotTree(), files);
      prompts.take();
      continue;
    }
    pressSave();
    EXPECT_EQ(boardValue("spiPartition", "Partition1"), line);
    // sfc_param_block: 32-byte head; the NOR block's partition table at
    // 32 + 148; entry 1 holds name, then size and offset.
    const QByteArray b = block(0x5a4017);
    ASSERT_EQ(b.size(), 772);
    const int entry = 180 + 48;
    EXPECT_EQ(b.mid(entry, 7), QByteArray("kernel\0", 7));
    const auto u32_at = [&b](int at) {
      return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
             quint32(quint8(b[at + 3])) << 24;
    };
    EXPECT_EQ(u32_at(entry + 32), c.in_block);
    EXPECT_EQ(u32_at(entry + 36), 0x40000u);
  }
}

// The page reads a partition row with the burn's parse: an offset or size
// the burn would refuse, and a field the burn would send otherwise than
// written, stop the save with a warning naming the row, and no byte is
// written. The same rows written into the board file by hand fail the
// burn's block (offset and size) or are logged by it.
TEST_F(SfcEditorTest, PartitionFieldsTheBurnDoesNotReadAsWrittenAreNotSaved) {
  const struct {
    const char *name, *offset, *size, *flags;
    const char *why;   // the warning after "Partition row 4: "; %1 is the row's line
    bool block_fails;  // the burn refuses the block with that line
  } cases[] = {
      {"p", "zz", "0x10000", "0", "\"%1\" has the offset \"zz\", which is not a signed 32-bit hexadecimal number",
       true},
      {"p", "0x-1", "0x10000", "0",
       "\"%1\" has the offset \"0x-1\", which is not a signed 32-bit hexadecimal number", true},
      {"p", "mtdpart_ofs_nxtblk", "0x10000", "0",
       "\"%1\" has the offset \"mtdpart_ofs_nxtblk\", which is not a signed 32-bit hexadecimal number", true},
      {"p", "0x1000000", "-1x", "0",
       "\"%1\" has the size \"-1x\", which is not a signed 32-bit hexadecimal number", true},
      {"p", "0x1000000", "0xFFD00000", "0",
       "\"%1\" has the size \"0xFFD00000\", which is not a signed 32-bit hexadecimal number", true},
      {"p", "0x1000000", "0x10000", "ro",
       "\"%1\" has the flags \"ro\", which are not a hexadecimal number: the board gets the flags 0", false},
      {"p234567890123456789012345678901X", "0x1000000", "0x10000", "0",
       "partition name \"p234567890123456789012345678901X\" is 32 bytes long: the board gets its first 32 bytes "
       "without a terminating zero",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    open();
    prompts.dialogs << [&c](QDialog *d) {
      auto *p = qobject_cast<Dialog_spipartition *>(d);
      p->widgets()->lineEdit_spipartition_name->setText(QLatin1String(c.name));
      p->widgets()->comboBox_spipartition_offset->setEditText(QLatin1String(c.offset));
      p->widgets()->lineEdit_spipartition_size->setText(QLatin1String(c.size));
      p->widgets()->lineEdit_spipartition_flags->setText(QLatin1String(c.flags));
      QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_spipar_add");
    ASSERT_EQ(partitions()->rowCount(), 4);
    const QString line = QStringLiteral("%1,%2,%3,%4,MTD_MODE")
                             .arg(QLatin1String(c.name), QLatin1String(c.offset), QLatin1String(c.size),
                                  QLatin1String(c.flags));
    prompts.take();
    const auto files = snapshotTree();
    pressSave(false);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|Partition row 4: ") +
                                           QString::fromLatin1(c.why).arg(line)});
    EXPECT_EQ(snapshotTree(), files);
    prompts.take();

    // The line written by hand: the burn refuses the block or logs the field.
    setKeys(boardPath(kBoard), "spiPartition", {{"count", "4"}, {"Partition3", line}});
    LogCapture log;
    const QByteArray b = block(0x5a4017);
    EXPECT_EQ(b.isEmpty(), c.block_fails);
    EXPECT_TRUE(log.contains(QStringLiteral("[spiPartition] Partition3: ") + QString::fromLatin1(c.why).arg(line)))
        << log.lines().join('\n').toStdString();
    setKeys(boardPath(kBoard), "spiPartition", {{"count", "3"}});
    setKey(boardPath(kBoard), "spiPartition", "Partition3", nullptr);
  }
}

// The NOR parameter block has room for ten partitions; a NOR board with
// more fails every burn. The SPI NAND block has no such limit.
TEST_F(SfcEditorTest, ANorBoardTakesAtMostTenPartitions) {
  auto u32_at = [](const QByteArray &b, int at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
  };
  const struct {
    const char *board;
    int stored;  // rows of the sample board
    bool nor;
  } cases[] = {{"r3400_sfc_nor.cfg", 3, true}, {"r3400_sfc_nand.cfg", 4, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.board);
    selectBoard(QLatin1String(c.board));
    open();
    for (int i = c.stored; i < 11; ++i)
      addPartition(QStringLiteral("p%1").arg(i), QStringLiteral("0x%1").arg(0x1000000 + i * 0x10000, 0, 16),
                   QStringLiteral("0x10000"));
    ASSERT_EQ(partitions()->rowCount(), 11);
    prompts.take();
    if (!c.nor) {
      pressSave();
      EXPECT_EQ(key(boardPath(QLatin1String(c.board)), "spiPartition", "count"), QStringLiteral("11"));
      // sfc_param_block: 32-byte head, then the NAND sub-block's magic and
      // partition_num.
      const QByteArray b = block(0);
      ASSERT_EQ(b.size(), 40 + 48 * 11);
      EXPECT_EQ(u32_at(b, 36), 11u);
      continue;
    }
    const auto files = snapshotTree();
    pressSave(false);
    EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Partition table: 11 partitions; at most 10 fit."});
    EXPECT_EQ(snapshotTree(), files);
    prompts.take();
    partitions()->setCurrentCell(10, 0);
    click("pushButton_spipar_delete");
    pressSave();
    // sfc_param_block: 32-byte head; the NOR block's partition table at
    // 32 + 148, ten entries of 48 bytes, then num_partition_info.
    const QByteArray b = block(0x5a4017);
    ASSERT_EQ(b.size(), 772);
    EXPECT_EQ(u32_at(b, 180 + 480), 10u);
    const int last = 180 + 48 * 9;
    EXPECT_EQ(b.mid(last, 3), QByteArray("p9\0", 3));
    EXPECT_EQ(u32_at(b, last + 32), 0x10000u);     // size
    EXPECT_EQ(u32_at(b, last + 36), 0x1090000u);   // offset
  }
}

// A partition line the operator did not edit is saved as it is stored: its
// reserved flag reaches the board whatever the reserve box says.
TEST_F(SfcEditorTest, RowsTheOperatorDidNotEditKeepTheirStoredLine) {
  auto u32_at = [](const QByteArray &b, int at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
  };
  const QString kernel = QStringLiteral("kernel,0x40000,0x300000,0,MTD_MODE,True");
  for (const char *reserve : {static_cast<const char *>(nullptr), "0"}) {
    SCOPED_TRACE(reserve != nullptr ? reserve : "absent");
    setKey(boardPath(kBoard), "sfc", "reserve_partition", reserve);
    setKeys(boardPath(kBoard), "spiPartition",
            {{"count", "3"},
             {"Partition0", "uboot,0x0,0x40000,0,MTD_MODE"},
             {"Partition1", kernel},
             {"Partition2", "rootfs,0x340000,-1,0,MTD_MODE"}});
    open();
    ASSERT_EQ(partitions()->columnCount(), 5);
    // Update rootfs to a fixed size, then move uboot below kernel.
    resizePartition(2, QStringLiteral("0x400000"));
    partitions()->setCurrentCell(0, 0);
    click("pushButton_spipar_down");
    pressSave();
    EXPECT_EQ(boardValue("spiPartition", "Partition0"), kernel);
    EXPECT_EQ(boardValue("spiPartition", "Partition1"), QStringLiteral("uboot,0x0,0x40000,0,MTD_MODE"));
    EXPECT_EQ(boardValue("spiPartition", "Partition2"), QStringLiteral("rootfs,0x340000,0x400000,0,MTD_MODE"));
    // The NOR block's entries at 32 + 148: name, size, offset, mask_flags.
    const QByteArray b = block(0x5a4017);
    ASSERT_EQ(b.size(), 772);
    EXPECT_EQ(b.mid(180, 7), QByteArray("kernel\0", 7));
    EXPECT_EQ(u32_at(b, 180 + 32), 0x300000u);
    EXPECT_EQ(u32_at(b, 180 + 40), 0x30000000u);  // flags 0, reserved
    EXPECT_EQ(u32_at(b, 180 + 48 + 40), 0u);
    EXPECT_EQ(u32_at(b, 180 + 96 + 32), 0x400000u);

    // The Reserved column shows the flag the burn uses.
    w<QCheckBox>("checkBox_reserve_part")->setChecked(true);
    EXPECT_EQ(cell(partitions(), 0, 5), QStringLiteral("True"));
    EXPECT_EQ(cell(partitions(), 1, 5), QStringLiteral("False"));
  }
}

// The partition dialog shows a row reserved exactly when the burn reads it
// so (a sixth and last field "True"), and an update of the size alone keeps
// a reserved field "True" or "False", shown or not: the burn sends the flags
// it sent before. A stored field the burn reads otherwise than written
// ("yes") is shown as not reserved, and written so ("False").
TEST_F(SfcEditorTest, AnUpdateOfTheSizeKeepsTheReservedFieldAsTheBurnReadsIt) {
  // rootfs with flags 0: reserved, the burn sends 0x30000000; else 0.
  const struct {
    const char *reserve;  // [sfc] reserve_partition: 1 shows the Reserved box
    const char *field;    // the stored line's fields after the manager mode
    bool ticked;          // the box shows the partition reserved
    quint32 flags;        // mask_flags the burn sends, before and after
    const char *written;  // the reserved field saved with the new size
  } cases[] = {
      {"0", "True", true, 0x30000000u, "True"}, {"1", "True", true, 0x30000000u, "True"},
      {"1", "False", false, 0u, "False"},       {"1", "yes", false, 0u, "False"},
      {"1", "true", false, 0u, "False"},        {"1", "1", false, 0u, "False"},
      {"1", "True,x", false, 0u, "False"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("reserve_partition=") + c.reserve + ", " + c.field);
    const QString stored = QStringLiteral("rootfs,0x340000,0x400000,0,MTD_MODE,") + QLatin1String(c.field);
    setKey(boardPath(kBoard), "sfc", "reserve_partition", c.reserve);
    setKeys(boardPath(kBoard), "spiPartition", {{"Partition2", stored}});
    open();
    ASSERT_EQ(rootfs_flags(), c.flags);
    const bool shown = c.reserve[0] == '1';
    // Update on rootfs with the size changed.
    partitions()->setCurrentCell(2, 0);
    prompts.dialogs << [&](QDialog *d) {
      auto *p = qobject_cast<Dialog_spipartition *>(d);
      QCheckBox *box = p->widgets()->checkBox_reserved_part_enable;
      EXPECT_EQ(box->isHidden(), !shown);
      if (shown) {
        EXPECT_EQ(box->isChecked(), c.ticked);
      }
      p->widgets()->lineEdit_spipartition_size->setText(QStringLiteral("0x500000"));
      QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_spipar_update");
    prompts.take();
    pressSave();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
    EXPECT_EQ(boardValue("spiPartition", "Partition2"),
              QStringLiteral("rootfs,0x340000,0x500000,0,MTD_MODE,") + QLatin1String(c.written));
    EXPECT_EQ(rootfs_flags(), c.flags);
  }
}

// A stored reserved field the burn reads otherwise than written (not a
// sixth and last "True" or "False") is read as not reserved. The table's
// Reserved column and Add show that reading; an edit of another row saves
// without a word about it and keeps the row's line; an update of the row
// shows the Reserved box, unticked, whatever the reserve setting: OK with
// nothing changed keeps the line byte for byte, a changed row is written as
// the box shows it.
TEST_F(SfcEditorTest, AReservedFieldTheBurnReadsAsNotReservedIsShownSoAndWrittenSoWhenItsRowChanges) {
  // The fields after the manager mode.
  const char *const shapes[] = {"true",   "yes",  "1",      "",          "TRUE",      "false",     "0",
                                "no",     " True", "True ", "True,x",    "False,x",   "True,True", "x,True"};
  const QString uboot = QStringLiteral("uboot,0x0,0x40000,0,MTD_MODE");
  for (const char *reserve : {"0", "1"}) {
    for (const char *shape : shapes) {
      SCOPED_TRACE(std::string("reserve_partition=") + reserve + ", \"" + shape + "\"");
      const QString stored = QStringLiteral("rootfs,0x340000,0x400000,0,MTD_MODE,") + QLatin1String(shape);
      setKey(boardPath(kBoard), "sfc", "reserve_partition", reserve);
      setKeys(boardPath(kBoard), "spiPartition", {{"Partition0", uboot}, {"Partition2", stored}});
      ASSERT_EQ(key(boardPath(kBoard), "spiPartition", "Partition2"), stored);
      open();
      ASSERT_EQ(rootfs_flags(), 0u);  // the burn: not reserved
      const bool column = reserve[0] == '1';
      if (column) {
        EXPECT_EQ(cell(partitions(), 2, 5), QStringLiteral("False"));
        // Add starts from the last row as the table shows it.
        partitions()->setCurrentCell(2, 0);
        prompts.dialogs << [](QDialog *d) {
          auto *p = qobject_cast<Dialog_spipartition *>(d);
          EXPECT_FALSE(p->widgets()->checkBox_reserved_part_enable->isChecked());
          return int(QDialog::Rejected);
        };
        click("pushButton_spipar_add");
        ASSERT_EQ(partitions()->rowCount(), 3);
      }

      // An edit of another row is saved; rootfs keeps its stored line.
      resizePartition(0, QStringLiteral("0x30000"));
      prompts.take();
      pressSave();
      EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
      EXPECT_EQ(boardValue("spiPartition", "Partition0"), QStringLiteral("uboot,0x0,0x30000,0,MTD_MODE"));
      EXPECT_EQ(key(boardPath(kBoard), "spiPartition", "Partition2"), stored);
      prompts.take();

      // Update of rootfs: the box shows the burn's reading. `size` is typed
      // (none: nothing is changed), the box ticked with `tick`.
      open();
      auto update = [&](const char *size, bool tick) {
        partitions()->setCurrentCell(2, 0);
        prompts.dialogs << [size, tick](QDialog *d) {
          auto *p = qobject_cast<Dialog_spipartition *>(d);
          QCheckBox *box = p->widgets()->checkBox_reserved_part_enable;
          EXPECT_FALSE(box->isHidden());
          EXPECT_FALSE(box->isChecked());
          if (tick) box->click();
          if (size != nullptr) p->widgets()->lineEdit_spipartition_size->setText(QLatin1String(size));
          QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
          return p->result();
        };
        click("pushButton_spipar_update");
      };
      // OK with nothing changed: the row is as it was, and nothing is
      // written.
      update(nullptr, false);
      const auto files = snapshotTree();
      pressSave();
      EXPECT_EQ(changedFiles(files, snapshotTree()), QStringList());
      prompts.take();

      // The size changed: written as shown, not reserved.
      open();
      update("0x500000", false);
      prompts.take();
      pressSave();
      EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
      EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
      EXPECT_EQ(boardValue("spiPartition", "Partition2"), QStringLiteral("rootfs,0x340000,0x500000,0,MTD_MODE,False"));
      EXPECT_EQ(rootfs_flags(), 0u);
      prompts.take();

      // Ticked, the row is saved reserved, and the burn sends it so.
      setKeys(boardPath(kBoard), "spiPartition", {{"Partition2", stored}});
      open();
      update(nullptr, true);
      pressSave();
      EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
      EXPECT_EQ(boardValue("spiPartition", "Partition2"), QStringLiteral("rootfs,0x340000,0x400000,0,MTD_MODE,True"));
      EXPECT_EQ(rootfs_flags(), 0x30000000u);
      prompts.take();
    }
  }
}

// A row whose fields are spelled otherwise than the partition dialog writes
// them (a keyword offset, a manager mode in other letters or not listed, a
// reserved field other than True or False, fewer fields): OK with nothing
// changed keeps its line byte for byte, also a line the burn refuses, with
// the Reserved column shown or not.
TEST_F(SfcEditorTest, OkWithNothingChangedKeepsARowSpelledOtherwiseThanTheDialogWrites) {
  const char *const lines[] = {
      "rootfs,0x340000,0x400000,0,mtd_mode,yes",           "rootfs,MTDPART_OFS_APPEND,0x400000,0,MTD_MODE,true",
      "rootfs,MTDPART_OFS_NXTBLK,0x400000,0,MTD_MODE",     "rootfs,0x340000,0x400000,0,ubi_manager",
      "rootfs,0x340000,0x400000",                          "rootfs,0x340000,0x400000,,MTD_D_MODE,True,x",
  };
  for (const char *reserve : {"0", "1"}) {
    for (const char *line : lines) {
      SCOPED_TRACE(std::string("reserve_partition=") + reserve + ", " + line);
      setKey(boardPath(kBoard), "sfc", "reserve_partition", reserve);
      setKeys(boardPath(kBoard), "spiPartition", {{"Partition2", QLatin1String(line)}});
      open();
      const auto files = snapshotTree();
      partitions()->setCurrentCell(2, 0);
      prompts.dialogs << [](QDialog *d) {
        auto *p = qobject_cast<Dialog_spipartition *>(d);
        QTest::mouseClick(p->widgets()->pushButton_ok, Qt::LeftButton);
        return p->result();
      };
      click("pushButton_spipar_update");
      prompts.take();
      pressSave();
      EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
      EXPECT_EQ(changedFiles(files, snapshotTree()).join(' ').toStdString(), "");
      EXPECT_EQ(key(boardPath(kBoard), "spiPartition", "Partition2").toStdString(), line);
      prompts.take();
    }
  }
}

// ---- partition dialog -----------------------------------------------------

TEST_F(SfcEditorTest, ThePartitionDialogTurnsKeywordsIntoNumbersAndKeepsOtherText) {
  const struct {
    const char *offset;
    const char *field;
  } cases[] = {{"MTDPART_OFS_APPEND", "-1"}, {"MTDPART_OFS_NXTBLK", "-2"}, {"MTDPART_OFS_RETAIN", "-3"},
               {"mtdpart_ofs_nxtblk", "mtdpart_ofs_nxtblk"}, {"0x1000", "0x1000"}};
  for (const auto &c : cases) {
    Dialog_spipartition d;
    d.set_partition(QString(), false);
    d.widgets()->lineEdit_spipartition_name->setText("p");
    d.widgets()->comboBox_spipartition_offset->setEditText(QLatin1String(c.offset));
    d.widgets()->lineEdit_spipartition_size->setText("0x100");
    QTest::mouseClick(d.widgets()->pushButton_ok, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.result_line(), QStringLiteral("p,%1,0x100,,MTD_MODE").arg(QLatin1String(c.field)));
  }
  Dialog_spipartition fresh;
  EXPECT_EQ(fresh.widgets()->comboBox_spipartition_offset->currentText(), QStringLiteral("MTDPART_OFS_APPEND"));
  EXPECT_EQ(fresh.widgets()->comboBox_spipartition_mode->currentText(), QStringLiteral("MTD_MODE"));
}

TEST_F(SfcEditorTest, ThePartitionDialogPrefillsAndRefuses) {
  Dialog_spipartition d;
  d.set_partition(QStringLiteral("boot,-1,0x40000,,MTD_D_MODE,True,"), true);
  EXPECT_EQ(d.widgets()->comboBox_spipartition_offset->currentText(), QStringLiteral("-1"));
  EXPECT_EQ(d.widgets()->comboBox_spipartition_mode->currentText(), QStringLiteral("MTD_D_MODE"));
  EXPECT_TRUE(d.widgets()->checkBox_reserved_part_enable->isChecked());
  EXPECT_FALSE(d.widgets()->checkBox_reserved_part_enable->isHidden());
  QTest::mouseClick(d.widgets()->pushButton_ok, Qt::LeftButton);
  EXPECT_EQ(d.result_line(), QStringLiteral("boot,-1,0x40000,,MTD_D_MODE,True"));

  Dialog_spipartition five;
  five.set_partition(QStringLiteral("boot,0x0,0x40000,0,MTD_MODE,True,"), false);
  EXPECT_TRUE(five.widgets()->checkBox_reserved_part_enable->isHidden());
  QTest::mouseClick(five.widgets()->pushButton_ok, Qt::LeftButton);
  EXPECT_EQ(five.result_line(), QStringLiteral("boot,0x0,0x40000,0,MTD_MODE"));

  // An empty name, offset or size: OK does nothing; a "," in a field is
  // refused with a warning.
  Dialog_spipartition empty;
  empty.widgets()->lineEdit_spipartition_size->setText("0x100");
  QTest::mouseClick(empty.widgets()->pushButton_ok, Qt::LeftButton);
  EXPECT_EQ(empty.result(), QDialog::Rejected);
  EXPECT_TRUE(empty.result_line().isEmpty());
  empty.widgets()->lineEdit_spipartition_name->setText("a,b");
  QTest::mouseClick(empty.widgets()->pushButton_ok, Qt::LeftButton);
  EXPECT_EQ(empty.result(), QDialog::Rejected);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|A partition field cannot contain \",\"!"});
}

TEST_F(SfcEditorTest, TheSpiNandDialogMultipliesItsProductFields) {
  dialog_spinand d;
  QTest::mouseClick(d.findChild<QPushButton *>("pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(prompts.lines(),
            QStringList{"warning|Warning|There are some empty informations,please fill all informations !"});
  EXPECT_EQ(d.result(), QDialog::Rejected);
  for (QLineEdit *e : d.line_edits()) e->setText("1");
  d.findChild<QLineEdit *>("lineEdit_block_size")->setText("2048*64");
  d.findChild<QLineEdit *>("lineEdit_chip_size")->setText("x*2");
  QTest::mouseClick(d.findChild<QPushButton *>("pushButton_ok"), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.result_line(), QStringLiteral("1,1,1,1,131072,0,1,1,1,1,1"));
}

// ---- NOR chip table -------------------------------------------------------

TEST_F(SfcEditorTest, ASearchADeletionAndASaveLoseExactlyThatChip) {
  QStringList records;
  for (int i = 0; i < 60; ++i)
    records << chip(QStringLiteral("CHIP%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("0x%1").arg(0x100 + i, 0, 16));
  tree.write(kDatabase, database(records));
  open();
  ASSERT_EQ(rowCount(chips()), 60);

  w<QLineEdit>("lineEdit_search")->setText(QStringLiteral("CHIP4"));  // name column: CHIP40..CHIP49
  click("pushButton_search");
  int shown = 0;
  for (int r = 0; r < 60; ++r) shown += isRowHidden(chips(), r) ? 0 : 1;
  EXPECT_EQ(shown, 10);

  selectRow(chips(), 43);
  prompts.answers << QMessageBox::No;
  click("pushButton_delete_spinorinfo");
  EXPECT_EQ(rowCount(chips()), 60);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  EXPECT_EQ(prompts.lines(), (QStringList{"question|Delete|Do you want to remove the norinfo of CHIP43 (id 0x12b)?",
                                          "question|Delete|Do you want to remove the norinfo of CHIP43 (id 0x12b)?"}));
  prompts.take();
  // Clearing the search shows every remaining row again.
  w<QLineEdit>("lineEdit_search")->clear();
  for (int r = 0; r < rowCount(chips()); ++r) EXPECT_FALSE(isRowHidden(chips(), r)) << r;

  pressSave();
  records.removeAt(43);
  INIArgument db;
  db.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(db.value("spinor", "count")), QStringLiteral("59"));
  for (int i = 0; i < 59; ++i) EXPECT_EQ(ini::to_text(db.value(QStringLiteral("norkey%1").arg(i), "value")), records[i]) << i;
  EXPECT_FALSE(db.hasGroup("norkey59"));
}

TEST_F(SfcEditorTest, IdsAreComparedAsNumbers) {
  tree.write(kDatabase, database({chip("A", "0x1122"), chip("B", "1122"), chip("C", "0x11"), chip("D", "ZZ"),
                                  chip("E", "zz")}));
  open();
  auto red = [this](int r) { return background(chips(), r, 1) == QColor(Qt::red); };
  EXPECT_TRUE(red(0));
  EXPECT_TRUE(red(1));
  EXPECT_FALSE(red(2));  // 0x11 is contained in 0x1122, but another number
  EXPECT_TRUE(red(3));   // no numbers: the same text ignoring case
  EXPECT_TRUE(red(4));
  EXPECT_EQ(w<QLabel>("label_spinor_prompt")->text(), QStringLiteral("id repeat!"));
  for (int r : {4, 3, 1}) {
    selectRow(chips(), r);
    prompts.answers << QMessageBox::Yes;
    click("pushButton_delete_spinorinfo");
  }
  EXPECT_FALSE(red(0));
  EXPECT_TRUE(w<QLabel>("label_spinor_prompt")->text().isEmpty());
}

TEST_F(SfcEditorTest, SearchingPicksTheColumnByWhetherTheTextIsAHexNumber) {
  tree.write(kDatabase, database({chip("XYZ25", "0x1c20"), chip("ABC25", "0xab"), chip("Q0", "0x5")}));
  open();
  const struct {
    const char *text;
    QList<int> hidden;
  } cases[] = {{"xyz", {1, 2}}, {"0x1c", {1, 2}}, {"1c", {1, 2}}, {"abc", {0, 1, 2}}, {"0", {0, 1}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    w<QLineEdit>("lineEdit_search")->setText(QLatin1String(c.text));
    click("pushButton_search");
    QList<int> hidden;
    for (int r = 0; r < 3; ++r)
      if (isRowHidden(chips(), r)) hidden << r;
    EXPECT_EQ(hidden, c.hidden);
  }
}

TEST_F(SfcEditorTest, AChipIsAddedFromATemplateAndChangedThroughTheDialog) {
  open();
  selectRow(chips(), 1);
  prompts.dialogs << [](QDialog *d) {
    auto *n = qobject_cast<Dialog_norinfo *>(d);
    EXPECT_EQ(norinfo_edits().size(), 59);
    EXPECT_EQ(norinfo_edits().at(0)->text(), QStringLiteral("KL25Q128"));
    norinfo_edits().at(0)->setText(QStringLiteral("NEW25Q32"));
    norinfo_edits().at(1)->setText(QStringLiteral("0xef4016"));
    QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return n->result();
  };
  click("pushButton_add_spinorinfo");
  ASSERT_EQ(rowCount(chips()), 4);
  EXPECT_EQ(cell(chips(), 3, 0), QStringLiteral("NEW25Q32"));
  EXPECT_EQ(cell(chips(), 3, 2), QStringLiteral("16777216"));

  // A row added since the last save gives a blank dialog.
  selectRow(chips(), 3);
  prompts.dialogs << [](QDialog *) {
    EXPECT_TRUE(norinfo_edits().at(0)->text().isEmpty());
    return int(QDialog::Rejected);
  };
  click("pushButton_add_spinorinfo");

  modifyChip(0);
  pressSave();
  INIArgument db;
  db.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(db.value("spinor", "count")), QStringLiteral("4"));
  EXPECT_TRUE(ini::to_text(db.value("norkey0", "value")).startsWith("KL25Q64,0x5a4017,8388608,256,65536,c7,1,0,999,"));
  EXPECT_TRUE(ini::to_text(db.value("norkey3", "value")).startsWith("NEW25Q32,0xef4016,16777216,"));
  // Untouched chips keep their text exactly.
  EXPECT_EQ(ini::to_text(db.value("norkey2", "value")).left(20), QStringLiteral("TRL25Q256,0x7b4019,3"));
}

// A copy keeps the id of its template; the burn would take the first chip
// of that id, so a save is refused until the copy has an id of its own.
TEST_F(SfcEditorTest, ASaveIsRefusedWhileTwoChipsShareAnId) {
  open();
  selectRow(chips(), 1);
  prompts.dialogs << [](QDialog *d) {
    auto *n = qobject_cast<Dialog_norinfo *>(d);
    QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return n->result();
  };
  click("pushButton_add_spinorinfo");
  ASSERT_EQ(rowCount(chips()), 4);
  ASSERT_EQ(cell(chips(), 3, 1), QStringLiteral("0x5a4018"));
  prompts.take();

  const auto files = snapshotTree();
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|The NOR chips KL25Q128 (row 2) and KL25Q128 (row 4) have the "
                                         "same id 0x5a4018; the burn would use only the first. Change the id of one "
                                         "of them or delete it."});
  EXPECT_EQ(snapshotTree(), files);
  prompts.take();

  // With an id of its own the copy is saved after the other chips.
  selectRow(chips(), 3);
  prompts.dialogs << [](QDialog *d) {
    auto *n = qobject_cast<Dialog_norinfo *>(d);
    norinfo_edits().at(1)->setText(QStringLiteral("0xef4018"));
    QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return n->result();
  };
  click("pushButton_modify_spinorinfo");
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  INIArgument db;
  db.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(db.value("spinor", "count")), QStringLiteral("4"));
  const QString kl25q128 = ini::to_text(db.value("norkey1", "value"));
  EXPECT_EQ(ini::to_text(db.value("norkey3", "value")),
            QString(kl25q128).replace(QStringLiteral(",0x5a4018,"), QStringLiteral(",0xef4018,")));
}

TEST_F(SfcEditorTest, TheChipDialogRefusesWhatTheDatabaseCannotKeep) {
  const QString good = chip("GOOD", "0x12");
  const struct {
    int field;
    const char *text;
    const char *warning;
  } cases[] = {
      {5, "", "There are some empty informations,please fill all informations !"},
      {0, "A234567890123456789012345678901X", "the name is 32 bytes long, at most 31 fit"},
      {3, "1,2", "page size contains \",\""},
      {1, "0xZZ", "id \"0xZZ\" is not a hexadecimal number from 0 to 0xffffffff"},
      {14, "256", "rs_dummy_byte \"256\" is not a decimal number from 0 to 255"},
      {8, "NULL", "block erase time \"NULL\" is not a decimal number from 0 to 4294967295"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Dialog_norinfo d;
    d.set_template(good);
    norinfo_edits().at(c.field)->setText(QLatin1String(c.text));
    QTest::mouseClick(d.widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.norinfo, good);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") + QLatin1String(c.warning)});
    prompts.take();
  }
  Dialog_norinfo ok;
  ok.set_template(good);
  norinfo_edits().at(0)->setText(QStringLiteral("A23456789012345678901234567890X"));  // 31 bytes
  QTest::mouseClick(ok.widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_EQ(ok.result(), QDialog::Accepted);
}

TEST_F(SfcEditorTest, TheChipDialogFillsItsFieldsAsTheRecordAllows) {
  {
    Dialog_norinfo shown;
    shown.set_template(chip("KL25Q64", "0x5a4017"));
    shown.show();
    EXPECT_FALSE(save_screenshot(&shown, QStringLiteral("sfc_norinfo_dialog")).isEmpty());
  }
  Dialog_norinfo d;
  EXPECT_EQ(d.windowTitle(), QStringLiteral("NOR FLASH INFO"));
  d.set_template(QStringLiteral("a,b,c"));  // not 59 fields: fields stay empty
  EXPECT_TRUE(norinfo_edits().at(0)->text().isEmpty());
  EXPECT_EQ(d.norinfo, QStringLiteral("a,b,c"));
  d.set_norinfo(chip("X", "1").section(',', 0, 12));  // 13 fields
  EXPECT_EQ(norinfo_edits().at(12)->text(), QStringLiteral("50"));
  EXPECT_EQ(norinfo_edits().at(13)->text(), QStringLiteral("NULL"));
  EXPECT_EQ(norinfo_edits().at(58)->text(), QStringLiteral("NULL"));
  d.set_norinfo(chip("Y", "2") + QLatin1Char(','));  // 60 parts, the last empty
  EXPECT_EQ(norinfo_edits().at(0)->text(), QStringLiteral("Y"));
  EXPECT_EQ(norinfo_edits().at(58)->text(), QStringLiteral("0"));
  // The list selects the page; pages keep their contents.
  auto *list = d.widgets()->listWidget_status;
  list->setCurrentRow(2);
  EXPECT_EQ(d.widgets()->stackedWidget_status->currentIndex(), 2);
  list->setCurrentRow(0);
  EXPECT_EQ(norinfo_edits().at(58)->text(), QStringLiteral("0"));
  QTest::mouseClick(d.widgets()->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(d.norinfo, QStringLiteral("a,b,c"));
}

TEST_F(SfcEditorTest, ADatabaseThatDidNotLoadIsNeverSavedOver) {
  const QByteArray broken = "[spinor]\n; count lost\n[norkey0]\nvalue=\"" + chip("KEPT", "0x1").toUtf8() + "\"\n";
  tree.write(kDatabase, broken);
  open();
  EXPECT_EQ(rowCount(chips()), 0);
  prompts.dialogs << [](QDialog *d) {
    auto *n = qobject_cast<Dialog_norinfo *>(d);
    n->set_template(chip("NEW", "0x2"));
    QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return n->result();
  };
  click("pushButton_add_spinorinfo");
  ASSERT_EQ(rowCount(chips()), 1);
  prompts.take();
  pressSave(false);
  ASSERT_EQ(prompts.shown.size(), 1);
  EXPECT_TRUE(prompts.shown[0].text.endsWith("configs/spiflashinfo.cfg did not load; it is not saved over."))
      << prompts.shown[0].text.toStdString();
  EXPECT_EQ(tree.read(kDatabase), broken);
}

TEST_F(SfcEditorTest, AStoredRecordTheEditorWouldRefuseIsKeptAsItIs) {
  // A long name and a short record load as they are and survive a save
  // that deletes another chip.
  const QString long_name = chip("LONG_NAME_OF_THIRTY_TWO_BYTES_XX", "0x31");
  const QString short_record = chip("SHORT", "0x32").section(',', 0, 57);
  tree.write(kDatabase, database({long_name, short_record, chip("GONE", "0x33")}));
  open();
  EXPECT_EQ(cell(chips(), 0, 0), QStringLiteral("LONG_NAME_OF_THIRTY_TWO_BYTES_XX"));
  EXPECT_EQ(cell(chips(), 1, 58), QStringLiteral("NULL"));
  selectRow(chips(), 2);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  pressSave();
  INIArgument db;
  db.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(db.value("norkey0", "value")), long_name);
  EXPECT_EQ(ini::to_text(db.value("norkey1", "value")), short_record);
  EXPECT_EQ(ini::to_text(db.value("spinor", "count")), QStringLiteral("2"));
}

TEST_F(SfcEditorTest, TheChipTableFollowsTheWorkDirectory) {
  open();
  ASSERT_EQ(rowCount(chips()), 3);
  WorkTree other;
  other.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  other.write(kDatabase, database({chip("OTHER", "0x99")}));
  other.activate();
  QDir::setCurrent(other.path());
  open();
  ASSERT_EQ(rowCount(chips()), 1);
  EXPECT_EQ(cell(chips(), 0, 0), QStringLiteral("OTHER"));
  selectRow(chips(), 0);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  pressSave();
  EXPECT_TRUE(other.read(kDatabase).contains("count=0"));
  EXPECT_TRUE(tree.read(kDatabase).contains("count=3"));
  QDir::setCurrent(tree.path());
  tree.activate();
}

// A search can hide the selected chip; the buttons act only on a chip the
// operator sees, and the question names it.
TEST_F(SfcEditorTest, ChipButtonsActOnlyOnAVisibleSelectedChip) {
  open();
  selectRow(chips(), 1);
  w<QLineEdit>("lineEdit_search")->setText(QStringLiteral("TRL"));
  click("pushButton_search");
  ASSERT_TRUE(isRowHidden(chips(), 1));
  click("pushButton_delete_spinorinfo");
  click("pushButton_modify_spinorinfo");  // a dialog would fail: none is scripted
  click("pushButton_export_norinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"information||please select nor parameter!"});
  prompts.take();
  EXPECT_EQ(rowCount(chips()), 3);

  w<QLineEdit>("lineEdit_search")->clear();
  ASSERT_FALSE(isRowHidden(chips(), 1));
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  EXPECT_EQ(prompts.lines(),
            QStringList{"question|Delete|Do you want to remove the norinfo of KL25Q128 (id 0x5a4018)?"});
  ASSERT_EQ(rowCount(chips()), 2);
  EXPECT_EQ(cell(chips(), 1, 0), QStringLiteral("TRL25Q256"));
}

// A stored count far beyond the records: the page shows the records there
// are, says so once, and never makes a row per count. The partition count
// likewise.
TEST_F(SfcEditorTest, CountsBeyondTheRecordsShowTheRecordsPresent) {
  QByteArray db = "[spinor]\ncount=40000000\n";
  const QStringList records{chip("FIRST", "0x11"), chip("SECOND", "0x22"), chip("THIRD", "0x33")};
  // Records 0, 1 and 7: an absent record in between makes no row either.
  const int keys[] = {0, 1, 7};
  for (int i = 0; i < 3; ++i)
    db += "[norkey" + QByteArray::number(keys[i]) + "]\nvalue=\"" + records[i].toUtf8() + "\"\n";
  tree.write(kDatabase, db);
  setKey(boardPath(kBoard), "spiPartition", "count", "40000000");
  LogCapture log;
  open();
  ASSERT_EQ(rowCount(chips()), 3);
  EXPECT_EQ(row(chips(), 2), records[2].split(QLatin1Char(',')));
  EXPECT_EQ(log.lines().filter(QStringLiteral("[spinor] count is 40000000, but only 3 chip records")).size(), 1);
  ASSERT_EQ(partitions()->rowCount(), 3);
  EXPECT_EQ(cell(partitions(), 2, 0), QStringLiteral("rootfs"));
  EXPECT_EQ(log.lines().filter(QStringLiteral("[spiPartition] count is 40000000, but only 3")).size(), 1);

  // An unedited save writes nothing; a deletion writes the records shown.
  auto files = snapshotTree();
  pressSave();
  EXPECT_EQ(snapshotTree(), files);
  selectRow(chips(), 0);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_spinorinfo");
  pressSave();
  INIArgument saved;
  saved.setFile(tree.file(kDatabase));
  EXPECT_EQ(ini::to_text(saved.value("spinor", "count")), QStringLiteral("2"));
  EXPECT_EQ(ini::to_text(saved.value("norkey0", "value")), records[1]);
  EXPECT_EQ(ini::to_text(saved.value("norkey1", "value")), records[2]);
}

// ---- export ---------------------------------------------------------------

TEST_F(SfcEditorTest, TheExportButtonWritesTheSelectedChipIntoTheCurrentFolder) {
  open();
  click("pushButton_export_norinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"information||please select nor parameter!"});
  prompts.take();

  selectRow(chips(), 1);
  click("pushButton_export_norinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"information||norinfo export completed!"});
  prompts.take();
  const QByteArray header = tree.read(QStringLiteral("norinfo.h"));
  EXPECT_TRUE(header.contains("\t.name = \"KL25Q128\",\n\t.id = 0x5a4018,\n")) << header.constData();
  EXPECT_TRUE(header.contains("\t\t{.name=\"rootfs\",.size=0xffffffff,.offset=0x340000,.mask_flags=0,.manager_mode=0},\n"));
  EXPECT_TRUE(tree.read(QStringLiteral("norinfo.json")).contains("\"0x5a4018\": {"));

  // A chip not yet saved to the database has no record to build from.
  prompts.dialogs << [](QDialog *d) {
    auto *n = qobject_cast<Dialog_norinfo *>(d);
    n->set_template(chip("UNSAVED", "0x77"));
    QTest::mouseClick(n->widgets()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return n->result();
  };
  chips()->clearSelection();
  click("pushButton_add_spinorinfo");
  prompts.take();
  selectRow(chips(), 3);
  click("pushButton_export_norinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"information||No saved nor chip has the id 0x77: nothing exported!"});
  EXPECT_TRUE(tree.read(QStringLiteral("norinfo.h")) == header);
}

TEST_F(SfcEditorTest, AChipRecordTheBurnRefusesIsNamedByTheExport) {
  QStringList zero = chip("ZERO25Q", "0x5a4018").split(QLatin1Char(','));
  zero[4] = QStringLiteral("0");  // erase size
  tree.write(kDatabase, database({chip("GOOD", "0x5a4017"), zero.join(QLatin1Char(','))}));
  open();
  selectRow(chips(), 1);
  click("pushButton_export_norinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"information||The nor chip record [norkey1] cannot be exported: chip "
                                         "\"ZERO25Q\" has an erase size of 0"});
  EXPECT_FALSE(QFile::exists(tree.file(QStringLiteral("norinfo.h"))));
}

}  // namespace
