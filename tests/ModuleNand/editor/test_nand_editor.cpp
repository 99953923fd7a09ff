// The NAND page of the configuration dialog, driven offscreen: the chip
// table and its dialog, the zone-manager partitions with the erase list and
// the map, the pins, the MTD partitions, what a save writes and refuses,
// and the NAND block the core builds from the result.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "AddNandInfoDialog.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "LogCapture.h"
#include "MTD_Nand_Manager.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"
#include "NandForm.h"
#include "Nand_Manager.h"
#include "nand_dialogs.h"

namespace {

// The sample NAND board that SetUp selects. value(), setKeys() and block() read this file unless
// another board is named.
const QString kBoard = QStringLiteral("r3400_nand.cfg");
// Chip database path inside the work tree. Tests rewrite it with database() or remove it to change
// what the chip table loads.
const QString kChips = QStringLiteral("configs/nandinfo.cfg");

// A chip record of 41 fields with the given identifiers and name.
QString chip(const QString &id, const QString &extid, const QString &name, const QString &nfi = "7,5,5,7") {
  // Fields 0 and 1 are ID and EXTID, 34 fixed numbers follow, field 36 is the name and fields 37
  // to 40 the nfi values, 41 in all. Field 29 (2048) is the one the dialog checks as PageSize, and
  // field 35 (0) is the type that tests swap through ",0,name,". Passing ",,," empties the nfi
  // values but keeps 41 fields.
  return id + "," + extid + ",1,24,1,8,3,64,0,0,1,1,1,0,0,12,5,12,12,100,60,300,20,100,70,300,20,5,0,2048,131072,64,2,1004,1024,0," +
         name + "," + nfi;
}

// Entries are numbered key0, key1 and so on in order, each value is quoted, and the file ends with
// a [nand] count equal to the number of records.
QByteArray database(const QStringList &records) {
  QByteArray text;
  for (int i = 0; i < records.size(); ++i)
    text += "[key" + QByteArray::number(i) + "]\nvalue=\"" + records[i].toUtf8() + "\"\n\n";
  return text + "[nand]\ncount=" + QByteArray::number(records.size()) + "\n";
}

class NandEditorTest : public EditorFixture {
 protected:
  NandEditorTest() : EditorFixture(QStringLiteral("NAND")) {}
  void SetUp() override {
    EditorFixture::SetUp();
    // The base setup runs first. Then every test starts on the sample NAND board until it calls
    // selectBoard itself.
    selectBoard(kBoard);
  }
  // Rewrites [nand] of a board file: keys with a null value are removed.
  void setKeys(const QList<QPair<QString, QString>> &keys, const QString &board_name = kBoard) {
    // Writes into the [nand] group of the named board, so the keys take effect at the next open().
    EditorFixture::setKeys(boardPath(board_name), QStringLiteral("nand"), keys);
  }
  NandForm *open() {
    // Each call opens the dialog anew, so the page loads the files as they are on disk. Tests call
    // open() again after a save or setKeys to see that state.
    openDialog();
    form = qobject_cast<NandForm *>(tabPage(QStringLiteral("NAND")));
    EXPECT_NE(form, nullptr);
    // The fixed size and show() give the widgets a real layout, which the map's column widths and
    // the screenshots depend on.
    dialog->resize(900, 560);
    dialog->show();
    dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"))->setCurrentWidget(form);
    return form;
  }
  // A real mouse click, so the button emits clicked() just as it would for a user.
  void click(const char *name) { QTest::mouseClick(w<QPushButton>(name), Qt::LeftButton); }
  QTableWidget *table(const char *name) { return w<QTableWidget>(name); }
  QTableWidget *parts() { return table("tableWidget_partition"); }
  QTableWidget *erase() { return table("tableWidget_erase"); }
  QTableWidget *pins() { return table("tableWidget_pin"); }
  QTableWidget *mtd() { return table("tableWidget_mtd_partition"); }
  // The chip table is a view over a model rather than a QTableWidget, so row() and the counts go
  // through the model and include hidden rows.
  QTableView *chips() { return w<QTableView>("tableWidget_nandinfo"); }
  static QStringList row(QTableView *t, int r) {
    QStringList out;
    // Reads every model column of row r, so the expected lists in the tests give all columns in
    // order.
    for (int c = 0; c < t->model()->columnCount(); ++c) out << cell(t, r, c);
    return out;
  }
  QStringList eraseList() {
    QStringList out;
    for (int r = 0; r < erase()->rowCount(); ++r)
      out << cell(erase(), r, 1) + (erase()->item(r, 0)->checkState() == Qt::Checked ? "=1" : "=0");
    return out;
  }
  // Presses the dialog's Save; what was shown before is dropped, so that
  // lines() holds what the save showed.
  void pressSave(bool expect_question = true) {
    prompts.take();
    EditorFixture::pressSave(expect_question);
  }
  QString value(const char *name, const QString &board_name = kBoard) {
    // Reads the key from the file on disk, not from the page, so it shows only what a save
    // actually wrote.
    return key(boardPath(board_name), QStringLiteral("nand"), QLatin1String(name));
  }
  QByteArray block() {
    ModuleBase *nand = module_registry().value(QStringLiteral("nand"));
    // reload() makes the module read the files again, so the block follows the last save. A build
    // that fails (n <= 0) gives an empty array.
    nand->reload();
    void *data = nullptr;
    const int n = nand->getInfo(&data, INFO_STAGE2, nullptr);
    return n > 0 ? QByteArray(static_cast<const char *>(data), n) : QByteArray();
  }
  // Queues a partition dialog that fills its fields and presses OK.
  void partitionDialog(const QString &name, const QString &offset, const QString &size, const QString &parent,
                       const QString &mode = QString(), const QString &cache = QString()) {
    // The lambda copies its arguments because it runs later, when the page opens its dialog. It
    // returns the dialog's result to whoever runs it.
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<AddPartitionDialog *>(d);
      EXPECT_NE(p, nullptr);
      // The parent is picked from the list when present and also typed as edit text. That way a
      // parent the list lacks, or one holding a comma, still reaches the dialog.
      const int at = p->comboBox_partition_parent->findText(parent);
      if (at >= 0) p->comboBox_partition_parent->setCurrentIndex(at);
      p->comboBox_partition_parent->setEditText(parent);
      p->comboBox_partition_name->setEditText(name);
      p->lineEdit_partition_startpage->setText(offset);
      p->lineEdit_partition_size->setText(size);
      // Mode and cache are set only when given, because for a sub-partition the dialog keeps those
      // combo boxes disabled.
      if (!mode.isEmpty()) p->comboBox_partition_manager_mode->setCurrentText(mode);
      if (!cache.isEmpty()) p->comboBox_partition_cache->setCurrentText(cache);
      QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
      return p->result();
    };
  }
  void pinDialog(const QString &name, const QString &id, const QString &attribute) {
    // Queued like partitionDialog. The PinID is free text, so a non-number such as "x5" passes the
    // dialog and is only checked at save.
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<AddPinDialog *>(d);
      EXPECT_NE(p, nullptr);
      p->comboBox_pin_name->setCurrentText(name);
      p->lineEdit_pin_id->setText(id);
      p->comboBox_pin_driverattribute->setCurrentText(attribute);
      QTest::mouseClick(p->pushButton_pin_ok, Qt::LeftButton);
      return p->result();
    };
  }

  NandForm *form = nullptr;
};

// ---- the sample board -----------------------------------------------------

TEST_F(NandEditorTest, AnUneditedSaveOfTheRawNandSampleChangesNoFileAndNoBlock) {
  open();
  // Taken before any save, so it can be compared byte for byte with the block after the save.
  const QByteArray before = block();
  ASSERT_FALSE(before.isEmpty());
  ASSERT_TRUE(before.contains("ndxboot"));  // the zone-manager part is in use
  const auto files = snapshotTree();
  pressSave();
  EXPECT_EQ(prompts.take().size(), 1);  // the question only
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // The snapshot covers the files of the work tree, so an equal snapshot shows the save wrote
  // nothing.
  EXPECT_EQ(snapshotTree(), files);
  EXPECT_EQ(block(), before);
}

TEST_F(NandEditorTest, ThePageShowsTheSampleBoardAndIsCapturedForTheReadme) {
  open();
  auto *tabs = w<QTabWidget>("tabWidget_nand_pin_config");
  EXPECT_EQ(w<QComboBox>("comboBox_force_erase")->currentText(), QStringLiteral("Normal Erase"));
  EXPECT_EQ(w<QComboBox>("comboBox_mtd_erase_mode")->currentText(), QStringLiteral("Force Erase"));
  EXPECT_EQ(w<QComboBox>("comboBox_total_size")->currentText(), QStringLiteral("512"));
  // In the sample's Normal Erase mode the erase list is disabled. Force_erase 2 enables it, as
  // EraseFlagsFollowTheirPartitionsNotTheirNames shows.
  EXPECT_FALSE(erase()->isEnabled());
  ASSERT_EQ(parts()->rowCount(), 5);
  // Columns are name, offset, size, manager mode, cache and parent. A top-level partition shows
  // None as its parent.
  EXPECT_EQ(row(parts(), 0), (QStringList{"ndxboot", "0", "8", "SPL_MANAGER", "UnCached", "None"}));
  EXPECT_EQ(row(parts(), 3), (QStringList{"ndcache", "0", "64", "<none>", "<none>", "ndextern"}));
  // Only top-level partitions are listed, one per partition in table order. Ndextern is the only
  // one not ticked in the sample.
  EXPECT_EQ(eraseList(), (QStringList{"ndxboot=1", "ndsystem=1", "ndextern=0"}));
  EXPECT_EQ(row(pins(), 1), (QStringList{"WPPIN", "20", ""}));
  // MTD columns are name, offset, size, mode and parent. Rootfs sits inside ndsystem.
  EXPECT_EQ(row(mtd(), 2), (QStringList{"rootfs", "0", "96", "<none>", "ndsystem"}));
  ASSERT_EQ(rowCount(chips()), 3);
  EXPECT_EQ(cell(chips(), 1, 0), QStringLiteral("VX4N2G08"));
  EXPECT_EQ(cell(chips(), 1, 1), QStringLiteral("0x3bdc"));
  EXPECT_EQ(cell(chips(), 1, 40), QStringLiteral("7"));
  EXPECT_EQ(w<QLabel>("label_erase_prompt")->text(), QString());

  tabs->setCurrentIndex(1);
  // The map is painted explicitly, so the capture of tab 1 holds the drawn strips.
  form->manager()->paint_partitions();
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("nand")).isEmpty());
  tabs->setCurrentIndex(0);
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("nand_chips")).isEmpty());
}

// ---- zone-manager partitions and erase list --------------------------------

TEST_F(NandEditorTest, ThePartsExampleValuesRoundTripThroughTheTables) {
  // Two top-level partitions; the second has two sub-partitions written as name/offset/size and
  // joined by "|". erase_partition is removed, so the flags start from the page's defaults.
  const QString partition =
      "ndboot,0,8,DIRECT_MANAGER,UnCached,;ndextern,8,256,ZONE_MANAGER,Cached,ndcache/0/16|nddata/16/240|;";
  const QString pin = "FunPN,,HH;WPPIN,52,;RB1,50,H;RB2,51,H;";
  const QString mtd_value = "a,0,8,MTD_RAW,;b,8,16,MTD_UBI,b1/0/4|b2/4/12|;c,24,8,MTD_RAW,;";
  setKeys({{"partition", partition}, {"erase_partition", QString()}, {"pin", pin}, {"mtd_partition", mtd_value}});
  open();
  ASSERT_EQ(parts()->rowCount(), 4);
  EXPECT_EQ(row(parts(), 2), (QStringList{"ndcache", "0", "16", "<none>", "<none>", "ndextern"}));
  // Without erase_partition, each partition starts ticked.
  EXPECT_EQ(eraseList(), (QStringList{"ndboot=1", "ndextern=1"}));
  QStringList order;
  for (int r = 0; r < mtd()->rowCount(); ++r) order << cell(mtd(), r, 0) + "/" + cell(mtd(), r, 4);
  // Sub-partition rows follow their parent, with the parent named in column 4.
  EXPECT_EQ(order, (QStringList{"a/None", "b/None", "b1/b", "b2/b", "c/None"}));
  const auto t = form->manager()->texts();
  EXPECT_EQ(t.value("partition"), partition);
  // partNum counts top-level partitions only: two here, though four rows are shown.
  EXPECT_EQ(t.value("partNum"), "2");
  EXPECT_EQ(t.value("erase_partition"), "1;1;");
  EXPECT_EQ(t.value("pin"), pin);
  // pinNum counts the ready/busy pins RB1 and RB2, not FunPN or WPPIN, which is why adding RB3
  // below makes it 3.
  EXPECT_EQ(t.value("pinNum"), "2");
  int count = 0;
  // Returns the serialised MTD table and stores the number of top-level partitions, 3, in count.
  EXPECT_EQ(form->mtd_manager()->value(&count), mtd_value);
  EXPECT_EQ(count, 3);

  // Through a real save: moving rows away and back writes nothing new, a
  // change in each table writes exactly the Part's rows.
  parts()->selectRow(0);
  // Down then up puts the row back where it was, so the saved partition text must equal the
  // original.
  click("pushButton_down_partition");
  click("pushButton_up_partition");
  mtd()->setCurrentCell(2, 0);  // b1 above b: still written inside b
  click("pushButton_mtd_up_partition");
  EXPECT_EQ(cell(mtd(), 1, 0), "b1");
  pinDialog("RB3", "53", "L");
  click("pushButton_add_pin");
  pressSave();
  EXPECT_EQ(value("partition"), partition);
  EXPECT_EQ(value("erase_partition"), "-1");  // the partitions did not change
  EXPECT_EQ(value("pin"), pin + "RB3,53,L;");
  EXPECT_EQ(value("pinNum"), "3");
  EXPECT_EQ(value("mtd_partition"), mtd_value);
}

TEST_F(NandEditorTest, EraseFlagsFollowTheirPartitionsNotTheirNames) {
  // The two partitions named a cannot be told apart by name, so their flags have to follow the
  // rows. force_erase 2 makes the list editable.
  setKeys({{"partition", "a,0,8,SPL_MANAGER,UnCached,;a,8,8,DIRECT_MANAGER,UnCached,;b,16,8,ZONE_MANAGER,Cached,;"},
           {"erase_partition", "0;1;0;"}, {"force_erase", "2"}});
  open();
  EXPECT_TRUE(erase()->isEnabled());
  EXPECT_EQ(eraseList(), (QStringList{"a=0", "a=1", "b=0"}));
  // The second "a" moves up: its flag goes with it, not with the name.
  parts()->selectRow(1);
  click("pushButton_up_partition");
  // Offset 8 in row 0 shows that the second a moved up, taking its flag 1 along.
  EXPECT_EQ(cell(parts(), 0, 1), "8");
  EXPECT_EQ(eraseList(), (QStringList{"a=1", "a=0", "b=0"}));
  // Renaming keeps the flag; a new partition starts ticked.
  parts()->selectRow(2);
  partitionDialog("c", "16", "8", "None", "ZONE_MANAGER", "Cached");
  click("pushButton_update_partition");
  partitionDialog("d", "24", "8", "None", "SPL_MANAGER", "UnCached");
  click("pushButton_add_partition");
  EXPECT_EQ(eraseList(), (QStringList{"a=1", "a=0", "c=0", "d=1"}));
  // Any erase mode keeps and saves the flags.
  w<QComboBox>("comboBox_force_erase")->setCurrentIndex(3);
  EXPECT_FALSE(erase()->isEnabled());
  pressSave();
  // Flags in the final row order: a at 8 is 1, a at 0 is 0, c (renamed from b) is 0, and the new d
  // is 1.
  EXPECT_EQ(value("erase_partition"), "1;0;0;1;");
  EXPECT_EQ(value("partNum"), "4");
  // Index 3 of the combo box is written as force_erase 3.
  EXPECT_EQ(value("force_erase"), "3");
}

TEST_F(NandEditorTest, AFlagCountThatDoesNotMatchIsReportedAndKeptByPosition) {
  // Two flags for the sample's three partitions.
  setKeys({{"erase_partition", "0;1;"}});
  open();
  EXPECT_EQ(w<QLabel>("label_erase_prompt")->text(),
            "erase_partition holds 2 flags for 3 partitions; the flags are kept by position.");
  // The missing flag erases, as the burn does for a partition without one.
  EXPECT_EQ(eraseList(), (QStringList{"ndxboot=0", "ndsystem=1", "ndextern=1"}));
  // The page reports the mismatch, but with no edit the save still writes nothing.
  const auto files = snapshotTree();
  pressSave();
  EXPECT_EQ(snapshotTree(), files);
}

TEST_F(NandEditorTest, RenamingAPartitionCarriesItsSubPartitionsAndDeletingRemovesThem) {
  open();
  parts()->selectRow(2);  // ndextern with ndcache and nddata
  // The new name keeps ndextern's range 128 to 512 (384 MB) and its sub-partitions.
  partitionDialog("ndbig", "128", "384", "None", "ZONE_MANAGER", "Cached");
  click("pushButton_update_partition");
  // Rows 3 and 4, ndcache and nddata, now name ndbig as their parent, so the saved text nests them
  // inside ndbig.
  EXPECT_EQ(cell(parts(), 3, 5), "ndbig");
  EXPECT_EQ(cell(parts(), 4, 5), "ndbig");
  pressSave();
  EXPECT_EQ(value("partition"),
            "ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,120,DIRECT_MANAGER,UnCached,;"
            "ndbig,128,384,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/320|;");
  // Flags keep their positions across a rename, so ndbig keeps ndextern's 0.
  EXPECT_EQ(value("erase_partition"), "1;1;0;");

  open();
  parts()->selectRow(2);
  // A No answer leaves all five rows. A Yes removes the partition together with both of its
  // sub-partitions, which leaves two rows.
  prompts.answers << QMessageBox::No;
  click("pushButton_delete_partition");
  EXPECT_EQ(parts()->rowCount(), 5);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_partition");
  EXPECT_EQ(prompts.take().last().text, "Do you want to remove current partition information?");
  EXPECT_EQ(parts()->rowCount(), 2);
  EXPECT_EQ(eraseList(), (QStringList{"ndxboot=1", "ndsystem=1"}));
  // A sub-partition goes alone.
  setKeys({});
  pressSave();
  EXPECT_EQ(value("partition"), "ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,120,DIRECT_MANAGER,UnCached,;");
  EXPECT_EQ(value("partNum"), "2");
  EXPECT_EQ(value("erase_partition"), "1;1;");
}

TEST_F(NandEditorTest, TheBurnsLimitsAreCheckedBeforeSave) {
  // Sixteen top-level partitions p0 to p15, each 1 MB at offset i. The row added below makes 17,
  // one more than the 16 that fit.
  QString sixteen;
  for (int i = 0; i < 16; ++i) sixteen += QStringLiteral("p%1,%1,1,SPL_MANAGER,UnCached,;").arg(i);
  const struct {
    const char *partition;
    const char *message;
  } cases[] = {
      {"", "Partition table: 17 partitions; at most 16 fit."},
      {"a,0,8,SPL_MANAGER,UnCached,s1/0/1|s2/1/1|s3/2/1|s4/3/1|s5/4/1|;",
       "Partition table: partition a has more than 4 sub-partitions."},
      {"abcdefghijabcdefghijabcdefghijab,0,8,SPL_MANAGER,UnCached,;",
       "Partition table: the name \"abcdefghijabcdefghijabcdefghijab\" must have 1 to 31 bytes and none of \",\", "
       "\";\", \"|\", \"/\"."},
      {"a,0x10,8,SPL_MANAGER,UnCached,;", "Partition table: a needs a decimal offset and size."},
      {"a,0,8,SPL_MANAGER,UnCached,;,8,8,SPL_MANAGER,UnCached,;",
       "Partition table: the name \"\" must have 1 to 31 bytes and none of \",\", \";\", \"|\", \"/\"."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // An empty case text stands for the sixteen-partition table.
    const QString value_text = *c.partition ? QString::fromLatin1(c.partition) : sixteen;
    setKeys({{"partition", value_text}, {"erase_partition", QString()}});
    open();
    // Any edit of the table: an added 17th row, or one more partition.
    partitionDialog("q", "100", "1", "None", "SPL_MANAGER", "UnCached");
    click("pushButton_add_partition");
    const auto files = snapshotTree();
    // No save question is expected: a table that breaks a limit is refused with a warning before
    // any question is asked.
    pressSave(false);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") + QString::fromUtf8(c.message)});
    EXPECT_EQ(snapshotTree(), files);
    prompts.take();
  }
  // A sub-partition whose parent is no partition.
  setKeys({{"partition", "a,0,8,SPL_MANAGER,UnCached,;"}});
  open();
  // The typed parent ndextern is not in this one-partition table. The dialog accepts it and only
  // the save refuses it.
  partitionDialog("s", "0", "1", "ndextern");
  click("pushButton_add_partition");
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Partition table: the parent ndextern of s is no partition."});
}

// Offsets and sizes are MB and TotalSize is the chip's size (the sample:
// 512 MB, filled to the end by ndextern 128..512 with ndcache 0..64 and
// nddata 64..384 inside it; on the MTD tab ndsystem 8..128 holds rootfs
// 0..96 and appfs 96..120). A table that runs past the chip's end, whose
// partitions overlap or whose sub-partition leaves its partition is not
// saved, and the message names the partitions.
TEST_F(NandEditorTest, PartitionsMustLieOnTheChipSideBySide) {
  // Fills the MTD dialog like partitionDialog does. Parent None makes a top-level MTD partition.
  const auto mtdDialog = [this](const QString &name, const QString &offset, const QString &size) {
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<Add_mtd_partitiondialog *>(d);
      EXPECT_NE(p, nullptr);
      p->comboBox_partition_parent->setCurrentText("None");
      p->comboBox_partition_name->setEditText(name);
      p->lineEdit_partition_startpage->setText(offset);
      p->lineEdit_partition_size->setText(size);
      QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
      return p->result();
    };
  };
  // Each case edits a freshly opened sample page and expects a single warning whose lines name
  // every conflict, with the files left untouched.
  const struct {
    const char *what;
    std::function<void()> edit;
    QString message;
  } cases[] = {
      {"past the chip's end",
       [&] {
         // 500 + 64 = 564 MB ends past the 512 MB chip and also overlaps ndextern at 128 to 512,
         // so the warning has both lines.
         partitionDialog("ndnew", "500", "64", "None", "ZONE_MANAGER", "Cached");
         click("pushButton_add_partition");
       },
       "Partition table: ndnew (500 to 564 MB) runs past the end of the 512 MB NAND (TotalSize).\n"
       "Partition table: ndnew (500 to 564 MB) overlaps ndextern (128 to 512 MB)."},
      {"across ndsystem",
       [&] {
         // The range 100 to 164 crosses the boundary at 128, so it overlaps both ndsystem and
         // ndextern.
         partitionDialog("ndnew", "100", "64", "None", "ZONE_MANAGER", "Cached");
         click("pushButton_add_partition");
       },
       "Partition table: ndnew (100 to 164 MB) overlaps ndsystem (8 to 128 MB).\n"
       "Partition table: ndnew (100 to 164 MB) overlaps ndextern (128 to 512 MB)."},
      {"shrunk parent",
       [&] {
         parts()->selectRow(2);
         // Ndextern shrinks to 256 MB, but nddata still ends at 64 + 320 = 384 MB inside it.
         partitionDialog("ndextern", "128", "256", "None", "ZONE_MANAGER", "Cached");
         click("pushButton_update_partition");
       },
       "Partition table: the sub-partition nddata (64 to 384 MB) does not fit inside ndextern, which has 256 MB."},
      {"overlapping sub-partitions",
       [&] {
         parts()->selectRow(4);
         // Nddata at 32 to 352 now overlaps ndcache at 0 to 64.
         partitionDialog("nddata", "32", "320", "ndextern");
         click("pushButton_update_partition");
       },
       "Partition table: the sub-partitions ndcache (0 to 64 MB) and nddata (32 to 352 MB) of ndextern overlap."},
      {"MTD across ndsystem",
       [&] {
         mtdDialog("ndnew", "100", "64");
         click("pushButton_mtd_add_partition");
       },
       "MTD partition table: ndnew (100 to 164 MB) overlaps ndsystem (8 to 128 MB).\n"
       "MTD partition table: ndnew (100 to 164 MB) overlaps ndextern (128 to 512 MB)."},
      {"a smaller chip",
       [&] {
         QComboBox *total = w<QComboBox>("comboBox_total_size");
         // On a 256 MB chip, the MTD ndextern at 128 to 512 no longer fits.
         total->setCurrentIndex(total->findText("256"));
       },
       "MTD partition table: ndextern (128 to 512 MB) runs past the end of the 256 MB NAND (TotalSize)."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    open();
    c.edit();
    // Prompts shown while editing are dropped, so only the save's lines are compared.
    prompts.take();
    const auto files = snapshotTree();
    pressSave(false);
    EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|" + c.message});
    EXPECT_EQ(snapshotTree(), files);
    prompts.take();
  }

  // On a chip of 1024 MB, partitions from 512 MB on fit beside the others.
  open();
  QComboBox *total = w<QComboBox>("comboBox_total_size");
  // On a 1024 MB chip, a partition at 512 to 1024 fits after ndextern ends at 512, and so does a
  // 64 MB MTD partition from 512.
  total->setCurrentIndex(total->findText("1024"));
  partitionDialog("ndnew", "512", "512", "None", "ZONE_MANAGER", "Cached");
  click("pushButton_add_partition");
  mtdDialog("ndnew", "512", "64");
  click("pushButton_mtd_add_partition");
  pressSave();
  // TotalSize is written as the combo box text.
  EXPECT_EQ(value("NandTotalSize"), "1024");
  EXPECT_TRUE(value("partition").endsWith(";ndnew,512,512,ZONE_MANAGER,Cached,;"));
  EXPECT_TRUE(value("mtd_partition").endsWith(";ndnew,512,64,MTD_RAW,;"));
}

// The rows are joined by "," and ";": a typed text holding them would
// become other fields, so the dialogs refuse it and say why.
TEST_F(NandEditorTest, ThePartitionDialogsRefuseSeparatorsInTheirTexts) {
  open();
  // Kept so each refused dialog can be shown to add no row.
  const int zone_rows = parts()->rowCount();
  const int mtd_rows = mtd()->rowCount();
  // What the dialogs showed besides being run.
  const auto warnings = [this] { return prompts.lines().filter(QRegularExpression("^warning\\|")); };
  const struct {
    const char *name, *offset, *size;
    const char *message;
  } cases[] = {
      {"nd,new", "600", "8", "The partition name \"nd,new\" may not hold \",\" or \";\"."},
      {"nd;new", "600", "8", "The partition name \"nd;new\" may not hold \",\" or \";\"."},
      {"ndnew", "600,5", "8", "The offset \"600,5\" may not hold \",\" or \";\"."},
      {"ndnew", "600", "8;", "The size \"8;\" may not hold \",\" or \";\"."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    prompts.take();
    // Each text is tried in the zone-manager dialog and then in the MTD dialog below. Both must
    // warn with the same message and leave their table's row count as it was.
    partitionDialog(c.name, c.offset, c.size, "None", "ZONE_MANAGER", "Cached");
    click("pushButton_add_partition");
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("warning|Warning|") + c.message});
    EXPECT_EQ(parts()->rowCount(), zone_rows);
    prompts.take();
    prompts.dialogs << [=](QDialog *d) {
      auto *p = qobject_cast<Add_mtd_partitiondialog *>(d);
      p->comboBox_partition_parent->setCurrentText("None");
      p->comboBox_partition_name->setEditText(c.name);
      p->lineEdit_partition_startpage->setText(c.offset);
      p->lineEdit_partition_size->setText(c.size);
      QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_mtd_add_partition");
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("warning|Warning|") + c.message});
    EXPECT_EQ(mtd()->rowCount(), mtd_rows);
  }
  // A sub-partition's parent is typed too.
  prompts.take();
  // A parent holding a comma is refused just like the other fields.
  partitionDialog("ndnew", "0", "8", "ndextern,x");
  click("pushButton_add_partition");
  EXPECT_EQ(warnings(), QStringList{"warning|Warning|The parent \"ndextern,x\" may not hold \",\" or \";\"."});
  EXPECT_EQ(parts()->rowCount(), zone_rows);
}

TEST_F(NandEditorTest, ThePartitionMapDrawsOneStripPerParentWithClampedWidths) {
  // Partition a is 256 MB and b is 4096 MB on a 1024 MB chip. Each has one sub-partition.
  setKeys({{"partition", "a,0,256,SPL_MANAGER,UnCached,s/0/16|;b,256,4096,ZONE_MANAGER,Cached,t/0/32|;"},
           {"NandTotalSize", "1024"}});
  open();
  auto *map = table("tableWidget_paint");
  // A 512-pixel map of a 1024 MB chip gives half a pixel per MB.
  map->setFixedWidth(512);
  form->manager()->paint_partitions();
  ASSERT_EQ(map->columnCount(), 2);
  // 256 MB × 512 / 1024 gives 128 pixels.
  EXPECT_EQ(map->columnWidth(0), 128);
  EXPECT_EQ(map->columnWidth(1), 512);  // 4096 MB of a 1024 MB chip: clamped
  EXPECT_EQ(map->item(0, 0)->background().color(), QColor(128, 255, 0));
  auto *strip_a = qobject_cast<QTableWidget *>(map->cellWidget(0, 0));
  auto *strip_b = qobject_cast<QTableWidget *>(map->cellWidget(0, 1));
  ASSERT_NE(strip_a, nullptr);
  ASSERT_NE(strip_b, nullptr);
  // Sub-partitions scale against the chip, not against their parent: s is 16 × 512 / 1024 = 8
  // pixels and t is 32 × 512 / 1024 = 16, though b's own column was clamped.
  EXPECT_EQ(strip_a->columnWidth(0), 8);
  EXPECT_EQ(strip_b->columnWidth(0), 16);
  EXPECT_EQ(strip_a->item(0, 0)->background().color(), QColor(128, 128, 0));

  // The total size text decides the scale; 0 draws an empty map.
  auto *total = w<QComboBox>("comboBox_total_size");
  // The item text itself is rewritten to 0, so the scale comes from the text and the map ends up
  // with no columns.
  total->setItemText(0, "0");
  total->setCurrentIndex(0);
  form->manager()->paint_partitions();
  EXPECT_EQ(map->columnCount(), 0);
}

// ---- partition and pin dialogs ------------------------------------------------

TEST_F(NandEditorTest, ThePartitionAndPinDialogsHandBackTheirRows) {
  // A fresh dialog has ndextern as its parent, so mode and cache are disabled. OK then hands back
  // the name ndxboot, four empty fields and the parent.
  AddPartitionDialog fresh;
  EXPECT_FALSE(fresh.comboBox_partition_manager_mode->isEnabled());
  QTest::mouseClick(fresh.pushButton_partition_ok, Qt::LeftButton);
  EXPECT_EQ(fresh.data(), "ndxboot,,,,,ndextern");

  AddPartitionDialog toggled;
  // Switching the parent away and back refills the mode and cache lists without duplicates: three
  // modes and two cache choices remain.
  toggled.comboBox_partition_parent->setCurrentIndex(1);
  toggled.comboBox_partition_parent->setCurrentIndex(0);
  toggled.comboBox_partition_parent->setCurrentIndex(1);
  EXPECT_EQ(toggled.comboBox_partition_manager_mode->count(), 3);
  EXPECT_EQ(toggled.comboBox_partition_cache->count(), 2);

  AddPartitionDialog preset;
  preset.preset("ndsystem", "8", "120", "ZONE_MANAGER", "UnCached", "None");
  QTest::mouseClick(preset.pushButton_partition_ok, Qt::LeftButton);
  // Parent None is written as an empty last field.
  EXPECT_EQ(preset.data(), "ndsystem,8,120,ZONE_MANAGER,UnCached,");

  const struct {
    const char *name, *id, *attribute, *data;
  } pins[] = {{"FunPN", "", "L", "FunPN,,L"}, {"WPPIN", "20", "", "WPPIN,20,"}, {"RB3", "23", "LL", "RB3,23,LL"}};
  for (const auto &p : pins) {
    AddPinDialog d;
    d.preset(p.name, p.id, p.attribute);
    QTest::mouseClick(d.pushButton_pin_ok, Qt::LeftButton);
    EXPECT_EQ(d.data(), QLatin1String(p.data));
  }
  AddPinDialog rb;
  QTest::mouseClick(rb.pushButton_pin_ok, Qt::LeftButton);
  // The defaults of a fresh pin dialog.
  EXPECT_EQ(rb.data(), "RB1,,HH");
}

// ---- pins ---------------------------------------------------------------------

TEST_F(NandEditorTest, ADeletedMiddlePinIsLeftOutAndTheRowsBelowItAreKept) {
  // pinNum 3 covers RB1, RB2 and RB3.
  setKeys({{"pin", "FunPN,,HH;WPPIN,52,;RB1,50,H;RB2,51,H;RB3,53,L;"}, {"pinNum", "3"}});
  open();
  // Rows 0 to 2 stay.
  pins()->selectRow(1);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_pin");
  // The last prompt is the refusal, and WPPIN stays in row 1.
  EXPECT_EQ(prompts.take().last().text, "WPPIN cannot be deleted");
  EXPECT_EQ(cell(pins(), 1, 0), "WPPIN");
  pins()->selectRow(3);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_pin");
  // The deleted RB2 row is blanked in place rather than removed, so the rows below keep their
  // positions.
  EXPECT_EQ(cell(pins(), 3, 0), "");
  pressSave();
  // The blank row is left out of the saved text, and pinNum drops to 2.
  EXPECT_EQ(value("pin"), "FunPN,,HH;WPPIN,52,;RB1,50,H;RB3,53,L;");
  EXPECT_EQ(value("pinNum"), "2");

  // The blanked row is the next one filled; a fifth ready/busy pin is refused.
  open();
  pinDialog("RB2", "51", "H");
  click("pushButton_add_pin");
  EXPECT_EQ(row(pins(), 4), (QStringList{"RB2", "51", "H"}));
  pinDialog("RB4", "54", "H");
  // RB1, RB3, RB2 and two RB4 rows make five ready/busy pins, one more than the four that fit.
  click("pushButton_add_pin");
  pinDialog("RB4", "55", "H");
  click("pushButton_add_pin");
  const auto files = snapshotTree();
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Pin table: 5 ready/busy pins; at most 4 fit."});
  EXPECT_EQ(snapshotTree(), files);
  prompts.take();
  // Editing a pin changes its cells only; a PinID must be a number.
  pins()->selectRow(6);
  pinDialog("RB4", "x5", "H");
  click("pushButton_edit_pin");
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Pin table: RB4 needs a decimal PinID."});
}

// The burn reads the first two pin rows as FunPN and WPPIN and refuses the
// whole block without them; the dialog adds only ready/busy pins.
TEST_F(NandEditorTest, APinTableIsSavedOnlyWithFunPNAndWPPINFirst) {
  const QString refused = QStringLiteral(
      "warning|Warning|Pin table: the first two pins must be FunPN and WPPIN, before any ready/busy pin; "
      "an empty table means no pins.");
  const struct {
    const char *stored;  // pin as stored, pinNum 0
    const char *saved;   // pin after adding RB1/21/H; null when refused
  } cases[] = {
      {"", nullptr},  // the empty table: its first pin would be saved as RB1,,H
      {"FunPN,,H;", nullptr},
      {"WPPIN,20,;FunPN,,H;", nullptr},
      {"FunPN,,L;WPPIN,20,;", "FunPN,,L;WPPIN,20,;RB1,21,H;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case stores a pin table with pinNum 0, so the stored order alone decides whether the
    // save accepts the added RB1.
    setKeys({{"pin", QString::fromLatin1(c.stored)}, {"pinNum", "0"}});
    open();
    pinDialog("RB1", "21", "H");
    click("pushButton_add_pin");
    const auto files = snapshotTree();
    if (c.saved == nullptr) {
      pressSave(false);
      EXPECT_EQ(prompts.lines(), QStringList{refused});
      EXPECT_EQ(snapshotTree(), files);
      prompts.take();
      continue;
    }
    pressSave();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(value("pin"), QString::fromLatin1(c.saved));
    EXPECT_EQ(value("pinNum"), "1");
    // The pin fields of the NAND-manager part: rbcount, rb_gpio[4],
    // gpio_wp, rb_pulldown_strength[4], nand_driver_strength, 3 reserved.
    const QByteArray b = block();
    // The sample database holds three chips, and each chip adds 168 bytes to 6748, the same sizes
    // the chip tests expect.
    ASSERT_EQ(b.size(), 6748 + 3 * 168);
    QByteArray want(32, '\0');
    want[0] = 1;    // rbcount
    want[4] = 21;   // rb_gpio[0]
    want[20] = 20;  // gpio_wp
    want[24] = 1;   // rb_pulldown_strength[0]: H
    want[28] = 2;   // nand_driver_strength: L
    // The 32 pin bytes are compared whole, so any stray pin value shows up.
    EXPECT_EQ(b.mid(8 + 12 + 3396, 32).toHex(), want.toHex());
  }
}

// ---- MTD partitions -----------------------------------------------------------

TEST_F(NandEditorTest, MtdPartitionsAreEditedAndDuplicatePrimaryNamesRefused) {
  // Three MTD partitions; b is MTD_UBI and holds sub-partitions b1 and b2.
  setKeys({{"mtd_partition", "a,0,8,MTD_RAW,;b,8,16,MTD_UBI,b1/0/4|b2/4/12|;c,24,8,MTD_RAW,;"}});
  open();
  // Update of a partition shows its mode, each mode listed once.
  mtd()->setCurrentCell(1, 0);
  // With b current, the dialog shows MTD_UBI once among its two modes.
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Add_mtd_partitiondialog *>(d);
    EXPECT_EQ(p->comboBox_partition_manager_mode->currentText(), "MTD_UBI");
    EXPECT_EQ(p->comboBox_partition_manager_mode->count(), 2);
    p->comboBox_partition_name->setEditText("bb");
    QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_mtd_update_partition");
  EXPECT_EQ(cell(mtd(), 2, 4), "bb");  // the sub-partitions follow the rename
  // Add a sub-partition of c.
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Add_mtd_partitiondialog *>(d);
    p->comboBox_partition_parent->setCurrentText("c");
    EXPECT_FALSE(p->comboBox_partition_manager_mode->isEnabled());
    p->comboBox_partition_name->setEditText("c1");
    p->lineEdit_partition_startpage->setText("0");
    p->lineEdit_partition_size->setText("8");
    QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_mtd_add_partition");
  // Rows are now a, bb, b1, b2, c, c1. The new sub-partition goes under c with an empty mode
  // column.
  EXPECT_EQ(row(mtd(), 5), (QStringList{"c1", "0", "8", "", "c"}));
  // Deleting a removes only a; deleting b2 removes only b2.
  mtd()->setCurrentCell(3, 0);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_mtd_delete_partition");
  pressSave();
  EXPECT_EQ(value("mtd_partition"), "a,0,8,MTD_RAW,;bb,8,16,MTD_UBI,b1/0/4|;c,24,8,MTD_RAW,c1/0/8|;");
  // mtd_PartNum counts the three top-level MTD partitions.
  EXPECT_EQ(value("mtd_PartNum"), "3");

  // Deleting a partition takes its sub-partitions.
  open();
  // Row 1 is bb. Deleting it removes b1 too, leaving a, c and c1.
  mtd()->setCurrentCell(1, 0);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_mtd_delete_partition");
  EXPECT_EQ(mtd()->rowCount(), 3);

  // A second partition named a.
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<Add_mtd_partitiondialog *>(d);
    p->comboBox_partition_parent->setCurrentText("None");
    p->comboBox_partition_name->setEditText("a");
    p->lineEdit_partition_startpage->setText("40");
    p->lineEdit_partition_size->setText("8");
    QTest::mouseClick(p->pushButton_partition_ok, Qt::LeftButton);
    return p->result();
  };
  // The dialog accepts a second top-level a. The save refuses it and writes nothing.
  click("pushButton_mtd_add_partition");
  prompts.take();
  const auto files = snapshotTree();
  pressSave(false);
  EXPECT_EQ(prompts.lines(),
            QStringList{"warning|Warning|The primary partition are the same, please check your partition."});
  EXPECT_EQ(snapshotTree(), files);
}

// ---- chip table ---------------------------------------------------------------

TEST_F(NandEditorTest, TheChipTableHoldsEveryChipAndASearchOnlyFiltersTheView) {
  QStringList records;
  // IDs run from 0x1000 to 0x103b with names N0 to N59. For example, i = 55 gives ID 0x1037, which
  // the delete question names.
  for (int i = 0; i < 60; ++i)
    records << chip(QStringLiteral("0x%1").arg(0x1000 + i, 4, 16), "0x00159510", QStringLiteral("N%1").arg(i));
  tree.write(kChips, database(records));
  open();
  ASSERT_EQ(rowCount(chips()), 60);
  EXPECT_EQ(cell(chips(), 59, 0), "N59");
  // Index 3 of the keyword box searches names, as the single hit on N55 shows.
  w<QComboBox>("comboBox_keyword_search")->setCurrentIndex(3);
  w<QLineEdit>("lineEdit_content_search")->setText("N55");
  click("pushButton_search_nandinfo");
  int shown = 0;
  for (int r = 0; r < 60; ++r) shown += isRowHidden(chips(), r) ? 0 : 1;
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(isRowHidden(chips(), 55));
  // Delete the shown chip while filtered; every other chip is saved.
  selectRow(chips(), 55);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  EXPECT_EQ(prompts.take().last().text,
            "Do you want to remove current nandinfo \"N55\" (ID 0x1037, EXTID 0x00159510)?");
  pressSave();
  INIArgument db;
  db.setFile(tree.file(kChips));
  EXPECT_EQ(ini::to_text(db.value("nand", "count")), "59");
  // The rewrite numbers the remaining entries without a gap: N56 moves to key55 and N59 to key58.
  EXPECT_EQ(ini::to_text(db.value("key55", "value")), records[56]);
  EXPECT_EQ(ini::to_text(db.value("key58", "value")), records[59]);
  // Browse shows every row again.
  click("pushButton_browse");
  EXPECT_FALSE(isRowHidden(chips(), 0));
}

TEST_F(NandEditorTest, DeleteAndModifyActOnlyOnASelectedChipThatIsShown) {
  tree.write(kChips, database({chip("0x7af1", "0x00159510", "A"), chip("0x3bdc", "0x04569510", "B"),
                               chip("0x52d3", "0x76d72c94", "C")}));
  open();
  // A is selected, then a search for B hides it: no question, no dialog.
  selectRow(chips(), 0);
  w<QComboBox>("comboBox_keyword_search")->setCurrentIndex(3);
  w<QLineEdit>("lineEdit_content_search")->setText("B");
  click("pushButton_search_nandinfo");
  ASSERT_TRUE(isRowHidden(chips(), 0));
  // Out of the view, A is neither current nor selected any more.
  ASSERT_EQ(currentRow(chips()), -1);
  // With no current row, neither button asks a question or opens a dialog.
  click("pushButton_delete_nandinfo");
  click("pushButton_modify_nandinfo");
  EXPECT_EQ(prompts.lines(), QStringList());
  // A current row that is not selected is not acted on either.
  click("pushButton_browse");
  chips()->clearSelection();
  // After browse the current row is 0 but nothing is selected, and delete still does nothing.
  ASSERT_EQ(currentRow(chips()), 0);
  click("pushButton_delete_nandinfo");
  EXPECT_EQ(prompts.lines(), QStringList());
  ASSERT_EQ(rowCount(chips()), 3);
  // The shown, selected chip is named in the question and deleted.
  selectRow(chips(), 2);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  EXPECT_EQ(prompts.lines(),
            QStringList{"question|Delete|Do you want to remove current nandinfo \"C\" (ID 0x52d3, EXTID 0x76d72c94)?"});
  ASSERT_EQ(rowCount(chips()), 2);
  EXPECT_EQ(cell(chips(), 0, 0), "A");
  EXPECT_EQ(cell(chips(), 1, 0), "B");
}

// The table has a row per stored entry below the count, however large the
// count; the save writes the chips the table holds and their count.
TEST_F(NandEditorTest, AChipCountBeyondTheStoredEntriesGivesRowsOnlyForTheEntries) {
  QByteArray text;
  const QStringList stored = {chip("0x7af1", "0x00159510", "A"), chip("0x3bdc", "0x04569510", "B"),
                              chip("0x52d3", "0x76d72c94", "X")};
  // Of the keys 0, 7 and 60000000, only the first two are below the count 60000000, hence the two
  // rows A and B.
  for (const auto &e : {qMakePair(0, 0), qMakePair(7, 1), qMakePair(60000000, 2)})
    text += "[key" + QByteArray::number(e.first) + "]\nvalue=\"" + stored[e.second].toUtf8() + "\"\n\n";
  tree.write(kChips, text + "[nand]\ncount=60000000\n");
  LogCapture log;
  open();
  ASSERT_EQ(rowCount(chips()), 2);
  EXPECT_EQ(cell(chips(), 0, 0), "A");
  EXPECT_EQ(cell(chips(), 1, 0), "B");
  // The mismatch between the count and the stored entries is logged exactly once.
  EXPECT_EQ(log.lines().filter("count is 60000000 but 2 chip entries are stored").size(), 1)
      << log.lines().join('\n').toStdString();
  // An unedited save keeps the database; the burn refuses its count.
  auto files = snapshotTree();
  pressSave();
  EXPECT_EQ(snapshotTree(), files);
  EXPECT_TRUE(block().isEmpty());
  // Deleting B writes A alone, with its count.
  selectRow(chips(), 1);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  pressSave();
  INIArgument db;
  db.setFile(tree.file(kChips));
  EXPECT_EQ(ini::to_text(db.value("nand", "count")), "1");
  EXPECT_EQ(ini::to_text(db.value("key0", "value")), stored[0]);
  // One chip left gives 6748 + 168 bytes, where the sample's three chips gave 6748 + 3 × 168.
  EXPECT_EQ(block().size(), 6748 + 168);
}

TEST_F(NandEditorTest, ChipsAreAddedModifiedAndDeletedAndTheDatabaseIsRewrittenWhole) {
  // A chip with empty nfi timings can still be modified.
  tree.write(kChips, database({chip("0x7af1", "0x00159510", "A", ",,,"), chip("0x3bdc", "0x04569510", "B")}));
  open();
  selectRow(chips(), 0);
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<AddNandInfoDialog *>(d);
    // Field 36 of the record is the NandName.
    EXPECT_EQ(p->edit(36)->text(), "A");
    p->edit(36)->setText("A2");
    QTest::mouseClick(p->pushButton_nandinfo_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_modify_nandinfo");
  EXPECT_EQ(cell(chips(), 0, 0), "A2");
  // Add copies the selected chip; it is appended.
  selectRow(chips(), 1);
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<AddNandInfoDialog *>(d);
    // The add dialog starts from the selected chip B, with type index 0.
    EXPECT_EQ(p->edit(0)->text(), "0x3bdc");
    EXPECT_EQ(p->comboBox_nandtype->currentIndex(), 0);
    p->edit(1)->setText("0x04569511");
    p->edit(36)->setText("C");
    p->comboBox_nandtype->setCurrentIndex(2);
    QTest::mouseClick(p->pushButton_nandinfo_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_add_nandinfo");
  ASSERT_EQ(rowCount(chips()), 3);
  EXPECT_EQ(cell(chips(), 2, 0), "C");
  // Column 36 of the table shows the type chosen in the dialog.
  EXPECT_EQ(cell(chips(), 2, 36), "2");
  pressSave();
  INIArgument db;
  db.setFile(tree.file(kChips));
  EXPECT_EQ(ini::to_text(db.value("nand", "count")), "3");
  EXPECT_EQ(ini::to_text(db.value("key0", "value")), chip("0x7af1", "0x00159510", "A2", ",,,"));
  QString c = chip("0x3bdc", "0x04569511", "C");
  // Field 35 of the saved record carries the type index 2 chosen above.
  c.replace(",0,C,", ",2,C,");
  EXPECT_EQ(ini::to_text(db.value("key2", "value")), c);
  // The module's block carries the three chips.
  EXPECT_EQ(block().size(), 6748 + 3 * 168);
}

// Another program changed a chip entry between the load and the save: a
// save of another chip keeps that entry, a save that changes it too is
// refused and names it.
TEST_F(NandEditorTest, AChipEntryChangedOnDiskIsKeptUnlessThePageChangesItToo) {
  const QStringList stored = {chip("0x7af1", "0x00159510", "A"), chip("0x3bdc", "0x04569510", "B"),
                              chip("0x52d3", "0x76d72c94", "C")};
  tree.write(kChips, database(stored));
  open();
  auto rename = [this](int row, const QString &name) {
    selectRow(chips(), row);
    prompts.dialogs << [name](QDialog *d) {
      auto *p = qobject_cast<AddNandInfoDialog *>(d);
      p->edit(36)->setText(name);
      QTest::mouseClick(p->pushButton_nandinfo_ok, Qt::LeftButton);
      return p->result();
    };
    click("pushButton_modify_nandinfo");
  };
  const QString path = tree.file(kChips);
  const QString outside = chip("0x3bdc", "0x04569510", "B2");
  // Writes a different key1 straight to the file after the page loaded it, as another program
  // would.
  setKey(path, QStringLiteral("key1"), QStringLiteral("value"), outside.toUtf8().constData());

  rename(0, "A2");
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  // Only key0, which the page changed, is rewritten. key1 keeps the outside value and key2 its
  // stored one.
  EXPECT_EQ(key(path, "key0", "value"), chip("0x7af1", "0x00159510", "A2"));
  EXPECT_EQ(key(path, "key1", "value"), outside);
  EXPECT_EQ(key(path, "key2", "value"), stored[2]);
  EXPECT_EQ(key(path, "nand", "count"), "3");

  // The accepted save closed the dialog; show() brings it back with the page as it was edited.
  dialog->show();
  rename(1, "B3");
  const auto files = snapshotTree();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save, no reload
  pressSave(false);
  EXPECT_EQ(snapshotTree(), files);
  // The refusal names the file, the key and both values: the one loaded and the one now on disk.
  EXPECT_EQ(prompts.lines(),
            (QStringList{"question|Save|Do you want to save current configure?",
                         QStringLiteral("question|Save|The save was refused: a key it writes was changed on disk "
                                        "since the page loaded it.\n%1: [key1] value was \"%2\" when the page was "
                                        "loaded and is \"%3\" now.\nReload the page?")
                             .arg(path, stored[1], outside)}));
}

TEST_F(NandEditorTest, TheChipDialogRefusesWhatTheBurnCannotRead) {
  const QString good = chip("0x7af1", "0x00159510", "KL");
  // The ID must be lowercase 0x plus four hex digits and the EXTID 0x plus eight, so 0X7af1, 0x7af
  // and a g digit are all refused. A comma in the name makes 42 fields.
  const struct {
    int field;
    const char *text;
    const char *message;
  } cases[] = {
      {0, "0X7af1", "!!!This nand ID or extid must be like 0xyyyy,0xyyyyyyyy,please check and modify!"},
      {0, "0x7af", "!!!This nand ID or extid must be like 0xyyyy,0xyyyyyyyy,please check and modify!"},
      {1, "0x0015951g", "!!!This nand ID or extid must be like 0xyyyy,0xyyyyyyyy,please check and modify!"},
      {2, "", "There are some empty informations,please fill all informations !"},
      {36, "a,b", "The chip has 42 fields instead of 41: no field may contain \",\"."},
      {29, "2k", "PageSize must be a decimal number."},
      {1, "0x80000000", "EXTID 0x80000000 is above 0x7fffffff; the burn would read it as 0."},
      {36, "N234567890123456789012345678901", ""},  // 31 bytes fit
      {36, "N2345678901234567890123456789012", "NandName \"N2345678901234567890123456789012\" has 32 bytes, at most 31 fit"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    AddNandInfoDialog d;
    d.set_nandinfo(good);
    // Each case starts from the good record and changes a single field.
    d.edit(c.field)->setText(QString::fromUtf8(c.text));
    QTest::mouseClick(d.pushButton_nandinfo_ok, Qt::LeftButton);
    // An empty message marks a case the dialog must accept without any prompt; here only the
    // 31-byte name.
    if (*c.message == 0) {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_TRUE(prompts.take().isEmpty());
      continue;
    }
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") + QString::fromUtf8(c.message)});
    prompts.take();
  }
  // Optional nfi timings may be empty; a stored type 3 shows no type.
  AddNandInfoDialog nfi;
  nfi.set_nandinfo(chip("0x7af1", "0x00159510", "KL", ",,,"));
  QTest::mouseClick(nfi.pushButton_nandinfo_ok, Qt::LeftButton);
  EXPECT_EQ(nfi.get_nandinfo(), chip("0x7af1", "0x00159510", "KL", ",,,"));
  AddNandInfoDialog type3;
  type3.set_nandinfo(QString(good).replace(",0,KL,", ",3,KL,"));
  // Type 3 has no entry in the type box, so the index is -1 and OK reports an empty field. A
  // stored x selects index 0.
  EXPECT_EQ(type3.comboBox_nandtype->currentIndex(), -1);
  QTest::mouseClick(type3.pushButton_nandinfo_ok, Qt::LeftButton);
  EXPECT_EQ(prompts.lines(),
            QStringList{"warning|Warning|There are some empty informations,please fill all informations !"});
  AddNandInfoDialog text_type;
  text_type.set_nandinfo(QString(good).replace(",0,KL,", ",x,KL,"));
  EXPECT_EQ(text_type.comboBox_nandtype->currentIndex(), 0);
}

TEST_F(NandEditorTest, AChipEntryWithoutItsFortyOneFieldsAndDuplicateIdsAreNotWritten) {
  QStringList short_entry = chip("0x52d3", "0x76d72c94", "S").split(',');
  // Dropping the last nfi value leaves 40 fields.
  short_entry.removeLast();  // 40 fields
  const QByteArray stored =
      database({chip("0x7af1", "0x00159510", "A"), short_entry.join(','), chip("0x3bdc", "0x04569510", "B")});
  tree.write(kChips, stored);
  open();
  ASSERT_EQ(rowCount(chips()), 3);
  selectRow(chips(), 0);
  // Deleting A makes the short entry row 0, which is the row the save names.
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  prompts.take();
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|Row 0 has 40 fields, 41 expected"});
  // The whole file is compared: nothing was written.
  EXPECT_EQ(tree.read(kChips), stored);
  prompts.take();
  // The short entry can be deleted; then a duplicate of B is refused.
  selectRow(chips(), 0);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  selectRow(chips(), 0);
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<AddNandInfoDialog *>(d);
    // Adding from the selected B without changes duplicates B's ID and EXTID.
    QTest::mouseClick(p->pushButton_nandinfo_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_add_nandinfo");
  prompts.take();
  pressSave(false);
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|The id and extid of Row 0 is equal to Row 1"});
  EXPECT_EQ(tree.read(kChips), stored);
}

// A save that writes nothing (refused here) leaves the edits pending: the
// next save writes the same changes.
TEST_F(NandEditorTest, ChangesStayPendingUntilTheyAreInTheFiles) {
  open();
  // Edits in four places: ndsystem shrinks to 100 MB, appfs is deleted, the MTD erase mode changes
  // and chip row 2 is deleted.
  parts()->selectRow(1);
  partitionDialog("ndsystem", "8", "100", "None", "DIRECT_MANAGER", "UnCached");
  click("pushButton_update_partition");
  mtd()->setCurrentCell(3, 0);  // appfs
  prompts.answers << QMessageBox::Yes;
  click("pushButton_mtd_delete_partition");
  w<QComboBox>("comboBox_mtd_erase_mode")->setCurrentIndex(2);
  selectRow(chips(), 2);
  prompts.answers << QMessageBox::Yes;
  click("pushButton_delete_nandinfo");
  // The erase mode changed on disk too: the save is refused, the page kept.
  const QString board = boardPath(kBoard);
  // mtd_erase_mod was "1" at load. Changing it on disk makes the first save refuse.
  setKey(board, QStringLiteral("nand"), QStringLiteral("mtd_erase_mod"), "0");
  const auto files = snapshotTree();
  prompts.answers << QMessageBox::Yes << QMessageBox::No;  // save, no reload
  pressSave(false);
  EXPECT_EQ(snapshotTree(), files);
  ASSERT_EQ(prompts.lines().size(), 2);
  EXPECT_TRUE(prompts.lines()[1].contains("[nand] mtd_erase_mod was \"1\" when the page was loaded and is \"0\" now"))
      << prompts.lines()[1].toStdString();
  // Put back, the next save writes every edit.
  setKey(board, QStringLiteral("nand"), QStringLiteral("mtd_erase_mod"), "1");
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  EXPECT_EQ(value("partition"),
            "ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,100,DIRECT_MANAGER,UnCached,;"
            "ndextern,128,384,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/320|;");
  // Appfs is gone from ndsystem, leaving rootfs only.
  EXPECT_EQ(value("mtd_partition"), "ndxboot,0,8,MTD_RAW,;ndsystem,8,120,MTD_UBI,rootfs/0/96|;ndextern,128,384,MTD_UBI,;");
  EXPECT_EQ(value("mtd_erase_mod"), "2");
  INIArgument db;
  db.setFile(tree.file(kChips));
  // The chip deleted before the refused save is missing from this write.
  EXPECT_EQ(ini::to_text(db.value("nand", "count")), "2");
}

TEST_F(NandEditorTest, ASearchForIdentifiersFoundTwiceWarnsAndAMissingDatabaseIsNeverSavedOver) {
  // A and C share the same ID and EXTID.
  tree.write(kChips, database({chip("0x7af1", "0x00159510", "A"), chip("0x3bdc", "0x04569510", "B"),
                               chip("0x7af1", "0x00159510", "C")}));
  open();
  // Keyword index 0 searches ID and EXTID together, written as "id,extid".
  w<QComboBox>("comboBox_keyword_search")->setCurrentIndex(0);
  w<QLineEdit>("lineEdit_content_search")->setText("0x7af1,0x00159510");
  click("pushButton_search_nandinfo");
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Warning|There are two nand id and extid equal,please check and "
                                         "modify or delete"});
  // Both matching rows, 0 and 2, stay shown, and B is hidden.
  EXPECT_TRUE(isRowHidden(chips(), 1));
  EXPECT_FALSE(isRowHidden(chips(), 2));
  // An identifier alone finds nothing; an empty search shows nothing.
  w<QLineEdit>("lineEdit_content_search")->setText("0x7af1");
  click("pushButton_search_nandinfo");
  w<QLineEdit>("lineEdit_content_search")->clear();
  click("pushButton_search_nandinfo");
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(isRowHidden(chips(), r));
  click("pushButton_browse");
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(isRowHidden(chips(), r));

  // Without the database the page shows no chips, saves what else changed,
  // and refuses to save a chip over the missing file.
  QFile::remove(tree.file(kChips));
  open();
  EXPECT_EQ(rowCount(chips()), 0);
  const auto files = snapshotTree();
  // With nothing edited, the save is accepted and writes no file, not even an empty database.
  pressSave();
  EXPECT_EQ(snapshotTree(), files);
  prompts.dialogs << [](QDialog *d) {
    auto *p = qobject_cast<AddNandInfoDialog *>(d);
    p->set_nandinfo(chip("0x7af1", "0x00159510", "A"));
    QTest::mouseClick(p->pushButton_nandinfo_ok, Qt::LeftButton);
    return p->result();
  };
  click("pushButton_add_nandinfo");
  pressSave(false);
  // Exactly one prompt appears: the refusal naming the database, with no save question before it.
  ASSERT_EQ(prompts.shown.size(), 1);
  EXPECT_TRUE(prompts.shown[0].text.startsWith("The NAND chip database ")) << prompts.lines().join("\n").toStdString();
  EXPECT_FALSE(QFile::exists(tree.file(kChips)));
}

// ---- the block the core builds ------------------------------------------------

TEST_F(NandEditorTest, TheBlockAfterAnEditInThePagesEqualsTheBlockOfTheSameEditByHand) {
  // By hand, in a copy of the sample board.
  const QString hand = QStringLiteral("r3400_nand_hand.cfg");
  // Copies the sample board byte for byte under a new name, so the two boards differ only in the
  // keys set below.
  tree.write(QStringLiteral("configs/R3400/") + hand, tree.read(QStringLiteral("configs/R3400/") + kBoard));
  // Nddata shrinks to 300 MB and ndmisc starts at 64 + 300 = 364 MB. ndxboot's flag is cleared,
  // force_erase becomes 2, and RB2 is added, making pinNum 2.
  setKeys({{"partition",
            "ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,100,DIRECT_MANAGER,UnCached,;"
            "ndextern,128,384,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/300|ndmisc/364/20|;"},
           {"erase_partition", "0;1;0;"},
           {"force_erase", "2"},
           {"pin", "FunPN,,H;WPPIN,20,;RB1,21,HH;RB2,22,L;"},
           {"pinNum", "2"}},
          hand);
  selectBoard(hand);
  open();
  const QByteArray by_hand = block();
  ASSERT_FALSE(by_hand.isEmpty());

  // The same edit in the pages.
  selectBoard(kBoard);
  open();
  // Taken before the edit, to show that the edit does change the block.
  const QByteArray original = block();
  parts()->selectRow(1);
  partitionDialog("ndsystem", "8", "100", "None", "DIRECT_MANAGER", "UnCached");
  click("pushButton_update_partition");
  parts()->selectRow(4);
  partitionDialog("nddata", "64", "300", "ndextern");
  click("pushButton_update_partition");
  partitionDialog("ndmisc", "364", "20", "ndextern");
  click("pushButton_add_partition");
  // Unticking row 0 gives the hand-written flags 0;1;0;.
  erase()->item(0, 0)->setCheckState(Qt::Unchecked);
  w<QComboBox>("comboBox_force_erase")->setCurrentIndex(2);
  pinDialog("RB2", "22", "L");
  click("pushButton_add_pin");
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QByteArray by_pages = block();
  EXPECT_NE(by_pages, original);
  // Both routes must give identical bytes, so the page's save writes the same keys and values as
  // the hand edit.
  EXPECT_EQ(by_pages, by_hand);
}

}  // namespace
