// The "debug" tab on a copy of the sample work directory: what it shows,
// what Save writes (only what was changed), and the init time-out check.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"

namespace {

// The fixture is built for the "DEBUG" tab; each test edits the board or platform files with
// setKey, opens the dialog, drives widgets and then reads keys back with key or compares raw file
// snapshots.
class DebugEditorTest : public EditorFixture {
 protected:
  DebugEditorTest() : EditorFixture(QStringLiteral("DEBUG")) {}
  // The sample board file whose [debug] section most tests rewrite before calling openDialog.
  QString board() const { return boardPath(QStringLiteral("r3400_evb_v1.cfg")); }
  // Holds the [adb] and [current] sections that AdbEraseUboot and LockDisablesTheTab change.
  QString platforms() const { return tree.file(QStringLiteral("configs/platforms.cfg")); }
};

// No openDialog call comes first, so these reads check the dialog as the fixture leaves it on the
// unedited sample board.
TEST_F(DebugEditorTest, ShowsTheSampleBoard) {
  EXPECT_EQ(w<QLineEdit>("lineEdit_init_time_out")->text(), QStringLiteral("10"));
  EXPECT_EQ(w<QComboBox>("comboBox_transfer_size")->currentText(), QStringLiteral("1048576"));
  EXPECT_TRUE(w<QCheckBox>("checkBox_debug_log")->isChecked());
  EXPECT_TRUE(w<QCheckBox>("checkBox_debug_data_chk")->isChecked());
  EXPECT_FALSE(w<QCheckBox>("checkBox_debug_writeback_check")->isChecked());
  EXPECT_EQ(w<QComboBox>("comboBox_uart_burn_baudrate")->currentText(), QStringLiteral("921600"));
  EXPECT_TRUE(w<QGroupBox>("groupBox_uart_burn")->isHidden());
  // erase_uboot = 0 hides the ADB box.
  EXPECT_TRUE(w<QGroupBox>("groupBox_adb")->isHidden());
}

// The setup gives the board values that differ from what the widgets offer, and deletes keys.
// Saving without any edit must then leave both the board file and platforms.cfg identical byte for
// byte.
TEST_F(DebugEditorTest, UneditedSaveLeavesEveryKey) {
  // Values no widget can show, and absent keys, as a board may have them.
  setKey(board(), QStringLiteral("debug"), QStringLiteral("transfer_size"), "4096");
  // The leading zeros must survive, because an unedited field writes nothing.
  setKey(board(), QStringLiteral("debug"), QStringLiteral("stage2_init_timeout"), "007");
  setKey(board(), QStringLiteral("debug"), QStringLiteral("uart_burn_baudrate"), nullptr);
  setKey(board(), QStringLiteral("debug"), QStringLiteral("uart_transfer_size"), nullptr);
  setKey(board(), QStringLiteral("debug"), QStringLiteral("cpu_info_length"), nullptr);
  setKey(board(), QStringLiteral("debug"), QStringLiteral("log"), nullptr);
  openDialog();
  // The snapshot maps each relative path to its file bytes, so the check below compares raw
  // content and not parsed values.
  const QMap<QString, QByteArray> before = snapshotTree();
  pressSave();
  const QMap<QString, QByteArray> after = snapshotTree();
  EXPECT_EQ(after.value(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")),
            before.value(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")));
  EXPECT_EQ(after.value(QStringLiteral("configs/platforms.cfg")), before.value(QStringLiteral("configs/platforms.cfg")));
}

// Two widgets are edited: the write-back box maps to read_back_chk and the UART burn size combo
// maps to uart_transfer_size. The keys seeded with unusual values are not touched.
TEST_F(DebugEditorTest, AnEditWritesThatSettingOnly) {
  setKey(board(), QStringLiteral("debug"), QStringLiteral("transfer_size"), "4096");
  setKey(board(), QStringLiteral("debug"), QStringLiteral("uart_burn_baudrate"), nullptr);
  openDialog();
  w<QCheckBox>("checkBox_debug_writeback_check")->setChecked(true);
  w<QComboBox>("comboBox_uart_burn_transfer_size")->setCurrentText(QStringLiteral("8192"));
  pressSave();
  EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("read_back_chk")), QStringLiteral("1"));
  EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("uart_transfer_size")), QStringLiteral("8192"));
  // The core's own defaults apply to these: they are not replaced by an item.
  EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("transfer_size")), QStringLiteral("4096"));
  // The key was deleted before the save, and "-1" is what key() reports for it. The save therefore
  // did not add it.
  EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("uart_burn_baudrate")), QStringLiteral("-1"));
  EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("cpu_info_length")), QStringLiteral("8"));
  // Reopening the dialog reloads it from the saved file, so these checks prove the values survive
  // a save and a reload.
  openDialog();
  EXPECT_TRUE(w<QCheckBox>("checkBox_debug_writeback_check")->isChecked());
  EXPECT_EQ(w<QComboBox>("comboBox_uart_burn_transfer_size")->currentText(), QStringLiteral("8192"));
}

// Each case resets the timeout to 10, types a value and unticks the log box so the save has a
// second change. A refused value must produce exactly one warning and change no file. An accepted
// value is stored as a plain number, so "007" becomes "7".
TEST_F(DebugEditorTest, InitTimeout) {
  struct Case {
    const char *typed;
    const char *saved;  // null: refused
  };
  const Case cases[] = {{"0", nullptr}, {"", nullptr}, {"abc", nullptr}, {"-3", nullptr}, {"1", "1"}, {"007", "7"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    setKey(board(), QStringLiteral("debug"), QStringLiteral("stage2_init_timeout"), "10");
    openDialog();
    auto *edit = w<QLineEdit>("lineEdit_init_time_out");
    edit->clear();
    QTest::keyClicks(edit, QLatin1String(c.typed));
    // In the accepted cases, log=0 in the file shows that the rest of the save went through as
    // well.
    w<QCheckBox>("checkBox_debug_log")->setChecked(false);
    const QMap<QString, QByteArray> before = snapshotTree();
    // Prompts from earlier cases are discarded, so prompts.lines() holds only this save's
    // messages.
    prompts.take();
    pressSave();
    if (c.saved == nullptr) {
      // The queued answer was never used, and clearing it stops the next case's question from
      // taking it.
      prompts.answers.clear();  // Save stopped before its question
      EXPECT_EQ(prompts.lines(), QStringList({QStringLiteral("warning|Warning|This transfer init timeout must great than 1")}));
      EXPECT_EQ(snapshotTree(), before);
    } else {
      EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("stage2_init_timeout")), QLatin1String(c.saved));
      EXPECT_EQ(key(board(), QStringLiteral("debug"), QStringLiteral("log")), QStringLiteral("0"));
    }
    // A refused save can leave the dialog open, so it is hidden before the next case calls
    // openDialog.
    if (dialog->isVisible()) dialog->hide();
  }
}

// With erase_uboot deleted from platforms.cfg, the ADB box is shown and its box is ticked.
// Unticking it then writes "0".
TEST_F(DebugEditorTest, AdbEraseUboot) {
  setKey(platforms(), QStringLiteral("adb"), QStringLiteral("erase_uboot"), nullptr);
  openDialog();
  EXPECT_FALSE(w<QGroupBox>("groupBox_adb")->isHidden());
  EXPECT_TRUE(w<QCheckBox>("checkBox_adb_erase_uboot")->isChecked());
  w<QCheckBox>("checkBox_adb_erase_uboot")->setChecked(false);
  pressSave();
  EXPECT_EQ(key(platforms(), QStringLiteral("adb"), QStringLiteral("erase_uboot")), QStringLiteral("0"));
}

TEST_F(DebugEditorTest, LockDisablesTheTab) {
  // Setting lock=1 in [current] in platforms.cfg must leave the DEBUG tab disabled.
  setKey(platforms(), QStringLiteral("current"), QStringLiteral("lock"), "1");
  openDialog();
  EXPECT_FALSE(tabEnabled(QStringLiteral("DEBUG")));
}

TEST_F(DebugEditorTest, Screenshot) {
  // The tab as the dialog shows it, at a size where every column reads.
  EXPECT_FALSE(screenshotTab(page(), QStringLiteral("debug")).isEmpty());
}

}  // namespace
