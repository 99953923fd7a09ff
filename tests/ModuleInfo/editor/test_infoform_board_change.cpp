// Choosing another board or platform on the board-info page while a page
// holds edits that are not saved: the page asks before every page is loaded
// from the other board's files. The debug page stands for the other pages.
#include <QCheckBox>
#include <QComboBox>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "ModuleManager.h"

namespace {

class InfoBoardChangeTest : public EditorFixture {
 protected:
  QComboBox *combo(const char *name) { return tabPage(QStringLiteral("INFO"))->findChild<QComboBox *>(QLatin1String(name)); }
  QCheckBox *box(const QString &tab, const char *name) {
    return tabPage(tab)->findChild<QCheckBox *>(QLatin1String(name));
  }
  // A second platform, "R5200", with one board and its firmware lists.
  void addSecondPlatform() {
    QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
    platforms.replace("dir0=R3400\n", "dir0=R3400\ndir1=R5200\n");
    tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
    tree.write(QStringLiteral("configs/R5200/r5200_a.cfg"), "[info]\nuart_gpio=1\nbaud_rate=9600\n[debug]\nlog=1\n");
    tree.write(QStringLiteral("firmwares/R5200/config.cfg"),
               "[uart]\ncount=1\nrate0=9600\n[uart_gpio]\ncount=2\nconfig0=\"U0,0,1,2,3\"\nconfig1=\"U1,1,1,2,3\"\n");
  }
};

TEST_F(InfoBoardChangeTest, PendingEditsAreDroppedOnlyWhenTheUserSaysSo) {
  struct Case {
    const char *what;
    QString tab;        // the page that is edited
    const char *check;  // its check box that is clicked
    bool platform;      // another platform (else another board of the platform)
  };
  const Case cases[] = {
      {"an edit on another page, another platform", QStringLiteral("DEBUG"), "checkBox_debug_log", true},
      {"an edit on this page, another board", QStringLiteral("INFO"), "checkBox_sync_time", false},
  };
  addSecondPlatform();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The question's title names the list that was changed.
    const QString ask = QStringLiteral("question|%1|Discard the changes that are not saved?")
                            .arg(QLatin1String(c.platform ? "Platform" : "Board"));
    openDialog();
    dialog->show();
    prompts.take();
    const QString open_board = board_config.fileName();
    QCheckBox *edited = box(c.tab, c.check);
    ASSERT_NE(edited, nullptr);
    const bool was = edited->isChecked();
    edited->click();
    const auto before = snapshotTree();
    auto choose = [&] {
      if (c.platform)
        combo("comboBox_platform")->setCurrentText(QStringLiteral("R5200"));
      else
        combo("comboBox_board")->setCurrentText(QStringLiteral("r3400_nand.cfg"));
    };

    // No: the open board stays, in the lists too, with the edit.
    prompts.answers.append(QMessageBox::No);
    choose();
    EXPECT_EQ(prompts.lines(), QStringList{ask});
    EXPECT_EQ(board_config.fileName(), open_board);
    EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
    EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
    EXPECT_EQ(edited->isChecked(), !was);
    EXPECT_TRUE(dialog->hasUnsavedEdits());
    EXPECT_EQ(snapshotTree(), before);

    // Yes: the other board is open and the edit is gone.
    prompts.take();
    prompts.answers.append(QMessageBox::Yes);
    choose();
    EXPECT_EQ(prompts.lines(), QStringList{ask});
    EXPECT_NE(board_config.fileName(), open_board);
    EXPECT_EQ(snapshotTree(), before);

    // Back to the sample board, which now has nothing pending: no question.
    prompts.take();
    combo("comboBox_platform")->setCurrentText(QStringLiteral("R3400"));
    combo("comboBox_board")->setCurrentText(QStringLiteral("r3400_evb_v1.cfg"));
    EXPECT_EQ(prompts.lines(), QStringList());
    EXPECT_EQ(board_config.fileName(), open_board);
    EXPECT_EQ(box(c.tab, c.check)->isChecked(), was);
  }
}

// The files change while the question is shown: the chosen board's file no
// longer opens, and the open board's firmware configuration can no longer
// be read afresh either. The open board stays whole: its board file and its
// own platform's firmware configuration, which the pages go on showing.
TEST_F(InfoBoardChangeTest, FilesThatChangeWhileTheQuestionIsShownLeaveTheOpenBoardWhole) {
  addSecondPlatform();
  openDialog();
  dialog->show();
  prompts.take();
  const QString open_board = board_config.fileName();
  const QString open_firmware = firmware_config.fileName();
  box(QStringLiteral("INFO"), "checkBox_sync_time")->click();
  const QString chosen = tree.file(QStringLiteral("configs/R5200/r5200_a.cfg"));
  prompts.whileAsking << [this] {
    tree.write(QStringLiteral("configs/R5200/r5200_a.cfg"), "[info]\nbaud_rate=\"9600\n");
    tree.write(QStringLiteral("firmwares/R3400/config.cfg"), "[uart]\ncount=\"5\n");
  };
  prompts.answers.append(QMessageBox::Yes);
  combo("comboBox_platform")->setCurrentText(QStringLiteral("R5200"));
  EXPECT_EQ(prompts.lines(),
            (QStringList{"question|Platform|Discard the changes that are not saved?",
                         QStringLiteral("warning|Error|Could not read %1: line 2 opens a double quote that the line "
                                        "does not close")
                             .arg(chosen)}));
  EXPECT_EQ(board_config.fileName(), open_board);
  EXPECT_EQ(firmware_config.fileName(), open_firmware);
  EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
  // Loaded again, the page lists the open platform's UARTs (R5200 has U0
  // and U1).
  get_module_manager()->reload_config_dialog();
  QStringList uarts;
  for (int i = 0; i < combo("comboBox_uart")->count(); ++i) uarts << combo("comboBox_uart")->itemText(i);
  EXPECT_EQ(uarts, (QStringList{"UART0", "UART1", "UART2"}));
}

}  // namespace
