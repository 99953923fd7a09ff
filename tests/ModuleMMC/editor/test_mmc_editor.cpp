// The MMC page of the configuration dialog, driven offscreen: loading the
// [mmc] keys, the enabling rules, what a save writes and what it refuses.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "ChangeTracker.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "InfoType.h"
#include "MMCForm.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"

namespace {

// The sample board with an eMMC [mmc] group; every test starts from it.
const QString kBoard = QStringLiteral("r3400_emmc.cfg");

class MmcEditorTest : public EditorFixture {
 protected:
  MmcEditorTest() : EditorFixture(QStringLiteral("MMC")) {}
  void SetUp() override {
    EditorFixture::SetUp();
    selectBoard(kBoard);
  }
  // Rewrites [mmc] of the sample board: keys with a null value are removed.
  void setKeys(const QList<QPair<QString, QString>> &keys) {
    EditorFixture::setKeys(boardPath(kBoard), QStringLiteral("mmc"), keys);
  }
  // Each call builds a new dialog from the files as they are now, so a test can rewrite keys and
  // call it again to load them.
  MMCForm *open() {
    openDialog();
    form = qobject_cast<MMCForm *>(tabPage(QStringLiteral("MMC")));
    EXPECT_NE(form, nullptr);
    // Clicks land only on laid-out widgets.
    dialog->resize(900, 520);
    dialog->show();
    // The MMC page is made the current tab so that its widgets are shown and take clicks.
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
    tabs->setCurrentWidget(form);
    return form;
  }
  // Clicks a check box or radio button on its indicator.
  void tick(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2)); }
  QTableWidget *ranges() { return w<QTableWidget>("tableWidget_from_to"); }
  QTableWidget *gpp() { return w<QTableWidget>("tableWidget_gpp_form"); }
  QTableWidget *uda() { return w<QTableWidget>("tableWidget_uda_form"); }
  // The table takes ownership of the new item.
  void setCell(QTableWidget *t, int r, int c, const QString &text) { t->setItem(r, c, new QTableWidgetItem(text)); }
  // Columns 1 and 2 of the GPP table hold combo boxes as cell widgets. Another cell gives null.
  QComboBox *combo(int r, int c) { return qobject_cast<QComboBox *>(gpp()->cellWidget(r, c)); }
  QStringList items(QComboBox *c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  // Each call reads the board file afresh, so it shows what a save wrote. In the shown tests an
  // absent key reads as "-1".
  QString value(const char *key) {
    INIArgument board;
    board.setFile(boardPath(kBoard));
    return ini::to_text(board.value(QStringLiteral("mmc"), QLatin1String(key)));
  }
  QByteArray block() {
    ModuleBase *mmc = module_registry().value(QStringLiteral("mmc"));
    const char *data = nullptr;
    // Only the stage-2 block is read. In the shown tests it is 256 bytes long.
    const int n = mmc->getInfo(&data, INFO_STAGE2, nullptr);
    return n > 0 ? QByteArray(data, n) : QByteArray();
  }

  MMCForm *form = nullptr;
};

TEST_F(MmcEditorTest, ThePageShowsTheSampleBoardAndIsCapturedForTheReadme) {
  // Shown after a board with an enhanced area: nothing of it stays.
  setKeys({{"uda_enh_area", "2"}, {"uda_form", "100,200;"}});
  open();
  setKeys({{"uda_enh_area", "0"}, {"uda_form", QString()}});
  open();
  EXPECT_TRUE(w<QCheckBox>("checkBox_force_erase_before_burn")->isChecked());
  EXPECT_TRUE(w<QRadioButton>("radioButton_erase_part")->isChecked());
  EXPECT_TRUE(ranges()->isEnabled());
  EXPECT_EQ(cell(ranges(), 0, 0), QStringLiteral("0x0"));
  EXPECT_EQ(cell(ranges(), 1, 1), QStringLiteral("0x900000"));
  EXPECT_EQ(cell(ranges(), 2, 0), QStringLiteral("<none>"));
  EXPECT_FALSE(w<QCheckBox>("checkBox_uda_enh_area")->isChecked());
  EXPECT_FALSE(uda()->isEnabled());
  EXPECT_FALSE(gpp()->isEnabled());
  EXPECT_TRUE(w<QCheckBox>("checkBox_open_card")->isChecked());
  EXPECT_TRUE(w<QWidget>("groupBox_sd")->isHidden());
  EXPECT_EQ(cell(uda(), 0, 0), QStringLiteral("<none>"));
  EXPECT_FALSE(save_screenshot(form, QStringLiteral("mmc")).isEmpty());
}

TEST_F(MmcEditorTest, AnUneditedSaveChangesNoFileAndNoBlock) {
  // The sample board, then one that uses every key.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1)
      setKeys({{"uda_enh_area", "2"}, {"uda_form", "100,200;"}, {"create_gpp_area", "1"},
               {"gpp_form", "4096,1,0;2048,0,2;"}, {"open_card", QString()}});
    open();
    const QByteArray before = block();
    ASSERT_EQ(before.size(), 256);
    const auto files = snapshotTree();
    pressSave();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(snapshotTree(), files);
    EXPECT_EQ(block(), before);
  }
}

TEST_F(MmcEditorTest, LoadingFollowsTheKeys) {
  // force_erase=0 clears the box, which disables the erase-all choice and the range table. The
  // empty item ends the list, so the range 0x20,0x30 after it is not loaded.
  setKeys({{"force_erase", "0"}, {"erase_list", "0x0,0x10;;0x20,0x30;"}});
  open();
  EXPECT_FALSE(w<QCheckBox>("checkBox_force_erase_before_burn")->isChecked());
  EXPECT_FALSE(w<QRadioButton>("radioButton_erase_all")->isEnabled());
  EXPECT_FALSE(ranges()->isEnabled());
  EXPECT_EQ(cell(ranges(), 0, 1), QStringLiteral("0x10"));
  EXPECT_EQ(cell(ranges(), 1, 0), QStringLiteral("<none>"));  // the empty item ends the list

  // With force_erase and erase_list absent, the box is checked with the partial erase chosen and
  // no range listed. uda_enh_area=1 chooses the maximum enhanced area, which leaves the UDA table
  // disabled.
  setKeys({{"force_erase", QString()}, {"erase_list", QString()}, {"uda_enh_area", "1"}});
  open();
  EXPECT_TRUE(w<QCheckBox>("checkBox_force_erase_before_burn")->isChecked());
  EXPECT_TRUE(w<QRadioButton>("radioButton_erase_part")->isChecked());
  EXPECT_TRUE(ranges()->isEnabled());
  EXPECT_EQ(cell(ranges(), 0, 0), QStringLiteral("<none>"));
  EXPECT_TRUE(w<QRadioButton>("radioButton_uda_max_enh")->isChecked());
  EXPECT_FALSE(uda()->isEnabled());

  // force_erase=1 chooses erase-all. uda_enh_area=2 chooses a partial area whose start and length
  // fill the UDA row. Each GPP item is length, column-1 index and column-2 index: "4096,1,0" sets
  // the combos to 1 and 0.
  setKeys({{"force_erase", "1"}, {"uda_enh_area", "2"}, {"uda_form", "100,200;"}, {"create_gpp_area", "1"},
           {"gpp_form", "4096,1,0;2048,0,2;"}});
  open();
  EXPECT_TRUE(w<QRadioButton>("radioButton_erase_all")->isChecked());
  EXPECT_FALSE(ranges()->isEnabled());
  EXPECT_TRUE(uda()->isEnabled());
  EXPECT_EQ(cell(uda(), 0, 0), QStringLiteral("100"));
  EXPECT_EQ(cell(uda(), 0, 1), QStringLiteral("200"));
  EXPECT_TRUE(gpp()->isEnabled());
  EXPECT_EQ(cell(gpp(), 1, 0), QStringLiteral("2048"));
  EXPECT_EQ(combo(0, 1)->currentIndex(), 1);
  EXPECT_EQ(items(combo(0, 2)), (QStringList{"Default", "Endanced storage"}));
  EXPECT_EQ(combo(1, 2)->currentIndex(), 2);
}

TEST_F(MmcEditorTest, TheEnablingRulesFollowTheBoxes) {
  open();
  auto *force = w<QCheckBox>("checkBox_force_erase_before_burn");
  tick(force);
  EXPECT_FALSE(ranges()->isEnabled());
  EXPECT_FALSE(w<QRadioButton>("radioButton_erase_all")->isEnabled());
  tick(force);
  EXPECT_TRUE(ranges()->isEnabled());
  tick(w<QRadioButton>("radioButton_erase_all"));
  EXPECT_FALSE(ranges()->isEnabled());

  auto *enhanced = w<QCheckBox>("checkBox_uda_enh_area");
  tick(enhanced);
  EXPECT_TRUE(w<QRadioButton>("radioButton_uda_part_enh")->isEnabled());
  tick(w<QRadioButton>("radioButton_uda_part_enh"));
  EXPECT_TRUE(uda()->isEnabled());
  // Clearing the box disables the radio buttons but not the table.
  tick(enhanced);  // cleared: the table keeps its state
  EXPECT_TRUE(uda()->isEnabled());
  EXPECT_FALSE(w<QRadioButton>("radioButton_uda_part_enh")->isEnabled());

  tick(w<QCheckBox>("checkBox_create_gpp"));
  EXPECT_TRUE(gpp()->isEnabled());
  // The items of column 2 depend on column 1: index 1 offers two, index 0 offers three.
  combo(2, 1)->setCurrentIndex(1);
  EXPECT_EQ(items(combo(2, 2)), (QStringList{"Default", "Endanced storage"}));
  combo(2, 1)->setCurrentIndex(0);
  EXPECT_EQ(items(combo(2, 2)), (QStringList{"Default", "System code", "Non-persistent"}));
}

// The page's check writes nothing: its changes stay pending (and are written
// again by the next save when one fails) until the dialog's save wrote them.
TEST_F(MmcEditorTest, ChangesStayPendingUntilASaveWritesThem) {
  open();
  setCell(ranges(), 0, 0, "0x10");
  setCell(ranges(), 0, 1, "-1");
  tick(w<QCheckBox>("checkBox_uda_enh_area"));
  const QString board_file = QStringLiteral("configs/R3400/") + kBoard;
  const QByteArray board_bytes = tree.read(board_file);
  ModuleEditor *editor = module_registry().value(QStringLiteral("mmc"))->getEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->changeTracker(), nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // check() must succeed twice without touching the file. The pending keys stay the same two,
    // with none added again by the second call.
    ASSERT_TRUE(editor->check());
    EXPECT_EQ(tree.read(board_file), board_bytes);
    QStringList keys;
    for (const KeyChange &c : editor->changeTracker()->changes()) keys.append(c.key);
    EXPECT_EQ(keys, (QStringList{"erase_list", "uda_enh_area"}));
  }
  pressSave();
  // After the save the tracker is empty, and the keys are in the file.
  EXPECT_TRUE(value("erase_list").startsWith(QStringLiteral("0x10,-1;")));
  EXPECT_NE(value("uda_enh_area"), QStringLiteral("0"));
  EXPECT_NE(value("uda_enh_area"), QStringLiteral("-1"));
  EXPECT_TRUE(editor->changeTracker()->changes().isEmpty());
}

TEST_F(MmcEditorTest, ASaveWritesTheChangedKeysAndLists) {
  setKeys({{"open_card", QString()}});
  open();
  setCell(ranges(), 0, 0, "0x10");
  setCell(ranges(), 0, 1, "-1");
  setCell(ranges(), 1, 0, "0x20");
  setCell(ranges(), 1, 1, "0x30");
  tick(w<QCheckBox>("checkBox_create_gpp"));
  setCell(gpp(), 0, 0, "4096");
  combo(0, 1)->setCurrentIndex(1);
  combo(0, 2)->setCurrentIndex(1);
  setCell(gpp(), 1, 0, "2048");
  combo(1, 2)->setCurrentIndex(2);
  tick(w<QCheckBox>("checkBox_uda_enh_area"));
  tick(w<QRadioButton>("radioButton_uda_part_enh"));
  setCell(uda(), 0, 0, "1024");
  setCell(uda(), 0, 1, "2048");
  pressSave();
  EXPECT_EQ(value("erase_list"), QStringLiteral("0x10,-1;0x20,0x30;"));
  // A partial erase with ranges is saved as force_erase=2, where 1 loads as erase-all and 0 as
  // unchecked.
  EXPECT_EQ(value("force_erase"), QStringLiteral("2"));
  EXPECT_EQ(value("create_gpp_area"), QStringLiteral("1"));
  // Row 0's combos at indexes 1 and 1 and row 1's at 0 and 2 are written after each length.
  EXPECT_EQ(value("gpp_form"), QStringLiteral("4096,1,1;2048,0,2;"));
  EXPECT_EQ(value("uda_enh_area"), QStringLiteral("2"));
  EXPECT_EQ(value("uda_form"), QStringLiteral("1024,2048;"));
  // The hidden open-card box was not touched: the key stays absent.
  EXPECT_EQ(value("open_card"), QStringLiteral("-1"));
  // The block follows.
  const QByteArray b = block();
  EXPECT_EQ(quint8(b.at(16)), 2);     // two erase ranges
  EXPECT_EQ(quint8(b.at(200)), 2);    // two partitions
  // 1024 is 0x400, so its little-endian word at 188 has 4 in its second byte.
  EXPECT_EQ(quint8(b.at(188 + 1)), 4);  // start_kib 1024
}

TEST_F(MmcEditorTest, AListThatFailsItsCheckStopsTheWholeSave) {
  const struct {
    const char *table;
    int row, col;
    const char *text;
    const char *warning;
  } cases[] = {
      {"tableWidget_from_to", 1, 0, "10", "This 2 from or to address format must like 0x0000,please check and modfy"},
      {"tableWidget_from_to", 0, 1, "0x", "This 1 from or to address format must like 0x0000,please check and modfy"},
      {"tableWidget_from_to", 0, 0, "0X10", "This 1 from or to address format must like 0x0000,please check and modfy"},
      {"tableWidget_from_to", 0, 1, "", "This 1 from or to address format must like 0x0000,please check and modfy"},
      {"tableWidget_gpp_form", 0, 0, "12a", "GPP length_kib must be a decimal number!"},
      {"tableWidget_gpp_form", 0, 0, "a12", "GPP length_kib must be a decimal number!"},
      {"tableWidget_uda_form", 0, 1, "", "UDA start_kib and length_kib must be a decimal number!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    open();
    const auto files = snapshotTree();
    // A flag is changed as well, so the refusal must keep back every pending change, not just the
    // list.
    tick(w<QCheckBox>("checkBox_force_erase_before_burn"));  // a flag changed too
    auto *t = w<QTableWidget>(c.table);
    // The UDA start gets a valid value, so only the length cell fails.
    if (t == uda()) setCell(t, 0, 0, "0");
    setCell(t, c.row, c.col, QLatin1String(c.text));
    pressSave(false);
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Warning|") + QLatin1String(c.warning)});
    prompts.take();
    EXPECT_EQ(snapshotTree(), files);
    EXPECT_TRUE(dialog->isVisible());
  }
  // "-1" fails the decimal check here, although a range cell holding "-1" was saved above.
  EXPECT_TRUE(MMCForm::check_number(QStringLiteral("0xA0f"), 16));
  EXPECT_FALSE(MMCForm::check_number(QStringLiteral("-1"), 10));
}

TEST_F(MmcEditorTest, ARowWithoutCellsEndsTheList) {
  open();
  // clearContents leaves row 0 without items. The list ends there, and row 1's range is not
  // written.
  ranges()->clearContents();
  setCell(ranges(), 1, 0, "0x20");
  setCell(ranges(), 1, 1, "0x30");
  pressSave();
  EXPECT_EQ(value("erase_list"), QStringLiteral(""));
}

}  // namespace
