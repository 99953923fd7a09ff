// Choosing another board or platform on the board-info page while a page
// holds edits that are not saved: the page asks before every page is loaded
// from the other board's files; and choosing one on a station whose selected
// board does not open. The debug page stands for the other pages.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest-spi.h>

#include <cstdio>
#include <functional>

#include "ChildProcess.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleManager.h"

namespace {

// Runs `body` and answers whether its checks passed; the failures go to
// standard error, where a check run in a child process shows them.
bool passes(const std::function<void()> &body) {
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    body();
  }
  for (int i = 0; i < failures.size(); ++i) {
    const ::testing::TestPartResult &f = failures.GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", f.file_name() != nullptr ? f.file_name() : "?", f.line_number(), f.message());
  }
  return failures.size() == 0;
}

// A station whose selected board the editor's load refuses, and the choice
// the user makes in the lists.
struct RefusedStation {
  const char *what;
  const char *platform;  // the selection
  const char *board;
  const char *why;      // the refusal; %1 is the refused file's path
  const char *refused;  // that file, in the station
  const char *choose_platform;  // a platform chosen (its first board opens), or null
  const char *choose_board;     // a board chosen, or null
  const char *saved_platform;   // the selection saved after the choice; null: no board opens
  const char *saved_board;
};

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
  // The editor opened on the station `c` describes, as kilnar_config opens
  // one (the first load of the process), then the user's choice.
  void openRefusedStation(const RefusedStation &c);
};

void InfoBoardChangeTest::openRefusedStation(const RefusedStation &c) {
  const QString selection = QStringLiteral("configs/platforms.cfg");
  addSecondPlatform();
  QFile::remove(tree.file(QStringLiteral("firmwares/R5200/config.cfg")));
  tree.write(QStringLiteral("configs/R3400/r3400_quoted.cfg"), "[info]\nbaud_rate=\"115200\nuart_gpio=2\n");
  if (c.saved_board == nullptr) {
    ASSERT_TRUE(QDir(tree.file(QStringLiteral("firmwares"))).removeRecursively());
  }
  setKeys(tree.file(selection), QStringLiteral("current"),
          {{QStringLiteral("platform"), QLatin1String(c.platform)}, {QStringLiteral("board"), QLatin1String(c.board)}});
  const auto before = snapshotTree();
  const QString refusal = QString::fromLatin1(c.why).arg(tree.file(QLatin1String(c.refused)));

  openDialog();
  dialog->show();
  EXPECT_EQ(prompts.lines(), QStringList{"warning|Error|" + refusal});
  prompts.take();
  ASSERT_EQ(tabLabels(), QStringList{"INFO"});
  QStringList platforms;
  for (int i = 0; i < combo("comboBox_platform")->count(); ++i) platforms << combo("comboBox_platform")->itemText(i);
  EXPECT_EQ(platforms, (QStringList{"R3400", "R5200"}));
  const QString shown_platform = QString::fromLatin1(c.platform).section(QLatin1Char(','), -1);
  EXPECT_EQ(combo("comboBox_platform")->currentText(), shown_platform);
  EXPECT_GT(combo("comboBox_board")->count(), 0);
  EXPECT_EQ(combo("comboBox_board")->currentIndex(), -1);
  auto *settings = tabPage(QStringLiteral("INFO"))->findChild<QGroupBox *>(QStringLiteral("groupBox_misc"));
  EXPECT_FALSE(settings->isEnabled());

  // Save and Save As write nothing and say so.
  const QString nothing = QStringLiteral("Nothing was saved: no board is open (%1). Choose a board that opens on the "
                                         "INFO page, then save.")
                              .arg(refusal);
  button(QStringLiteral("pushButton_config_save"))->click();
  button(QStringLiteral("pushButton_config_save_as"))->click();
  EXPECT_EQ(prompts.lines(), (QStringList{"warning|Save|" + nothing, "warning|Save Config|" + nothing}));
  prompts.take();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->saved());
  EXPECT_EQ(snapshotTree(), before);

  if (c.choose_platform != nullptr) combo("comboBox_platform")->setCurrentText(QLatin1String(c.choose_platform));
  if (c.choose_board != nullptr) combo("comboBox_board")->setCurrentText(QLatin1String(c.choose_board));
  if (c.saved_board == nullptr) {
    // No board of the station opens: still none is open.
    EXPECT_EQ(prompts.take().size(), 1);
    EXPECT_EQ(combo("comboBox_board")->currentIndex(), -1);
    EXPECT_EQ(tabLabels(), QStringList{"INFO"});
    button(QStringLiteral("pushButton_config_save"))->click();
    EXPECT_EQ(prompts.lines(), QStringList{"warning|Save|" + nothing});
    EXPECT_EQ(snapshotTree(), before);
    return;
  }
  EXPECT_EQ(prompts.lines(), QStringList());
  EXPECT_EQ(board_config.fileName(), boardPath(QLatin1String(c.saved_board)));
  EXPECT_EQ(tabLabels(), (QStringList{"INFO", "DEBUG"}));
  EXPECT_TRUE(settings->isEnabled());
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList{selection});
  QSettings stored(tree.file(selection), QSettings::IniFormat);
  EXPECT_EQ(stored.value(QStringLiteral("current/platform")).toStringList().join(QLatin1Char(',')),
            QLatin1String(c.saved_platform));
  EXPECT_EQ(stored.value(QStringLiteral("current/board")).toString(), QLatin1String(c.saved_board));
  GMI->core_load_config();
  EXPECT_EQ(GMI->core_get_board_name(), QLatin1String(c.saved_board));
}

// The editor opened on a station whose selected board it cannot open (each
// case in a fresh process): the dialog names what it refused and shows the
// INFO page alone, with the lists and no board open, and its settings take
// no edit. Save and Save As write nothing and say so. A board chosen in the
// lists that opens brings its pages, and Save writes the choice as the
// selection and nothing into the board files.
TEST_F(InfoBoardChangeTest, AStationWhoseSelectedBoardDoesNotOpenShowsTheListsToChooseOne) {
  const RefusedStation cases[] = {
      {"a platform without its firmware configuration", "1,R5200", "r5200_a.cfg", "Not found %1",
       "firmwares/R5200/config.cfg", "R3400", nullptr, "0,R3400", "r3400_emmc.cfg"},
      {"a board file with a quote open at a line end", "0,R3400", "r3400_quoted.cfg",
       "Could not read %1: line 2 opens a double quote that the line does not close",
       "configs/R3400/r3400_quoted.cfg", nullptr, "r3400_evb_v1.cfg", "0,R3400", "r3400_evb_v1.cfg"},
      {"a board file that is missing", "0,R3400", "r3400_gone.cfg", "Not found %1", "configs/R3400/r3400_gone.cfg",
       nullptr, "r3400_nand.cfg", "0,R3400", "r3400_nand.cfg"},
      {"a platform without its index", "R3400", "r3400_evb_v1.cfg",
       "Invalid [current] platform \"R3400\" in %1: expected \"<index>,<platform>\"", "configs/platforms.cfg",
       nullptr, "r3400_evb_v1.cfg", "0,R3400", "r3400_evb_v1.cfg"},
      // A package station without firmwares/: no board opens.
      {"a station without firmwares", "0,R3400", "r3400_evb_v1.cfg", "Not found %1", "firmwares/R3400/config.cfg",
       nullptr, "r3400_nand.cfg", nullptr, nullptr},
  };
  for (const RefusedStation &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_IN_CHILD(passes([&] { openRefusedStation(c); }));
  }
}

// The same station whose selected board does not open, where the lists
// cannot choose another board: the selection is locked, or the selection
// file lists no platform (the core needs no [platforms]). Save says what to
// mend and writes nothing; while the lists can choose (another series lists
// platforms), it sends the user to them as before.
TEST_F(InfoBoardChangeTest, ARefusedBoardTheListsCannotReplaceMakesSaveSayWhatToMend) {
  const QString locked = QStringLiteral(
      "The selection is locked ([current] lock=1 in %1), so the INFO page chooses no other board.");
  const QString no_dirs =
      QStringLiteral("%1 lists no platform for the INFO page to choose ([platforms] dir0=<platform>, dir1=...).");
  const QString no_series = QStringLiteral(
      "%1 lists no platform of its series for the INFO page to choose ([platforms] <series>series0=<platform>, "
      "<series>series1=...).");
  const struct {
    const char *what;
    const char *lock;
    const char *platforms;  // the [platforms] group, or null for none
    QStringList how;        // the sentences after the refusal; %1 is the selection file
  } cases[] = {
      {"locked", "1", "dir0=R3400\n",
       {locked, "Mend what was refused, or unlock the selection there (lock=0), then open the editor again."}},
      {"no [platforms]", "0", nullptr,
       {no_dirs, "Mend what was refused, or list the platforms there, then open the editor again."}},
      {"locked, no [platforms]", "1", nullptr,
       {locked, no_dirs,
        "Mend what was refused, or unlock the selection and list the platforms there, then open the editor "
        "again."}},
      {"series without platforms", "0", "series=A,B\ncurrent=A\n",
       {no_series, "Mend what was refused, or list the platforms there, then open the editor again."}},
      {"another series lists the platform", "0", "series=A,B\ncurrent=A\nBseries0=R3400\n",
       {"Choose a board that opens on the INFO page, then save."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_IN_CHILD(passes([&] {
      const QString selection = QStringLiteral("configs/platforms.cfg");
      QByteArray text = tree.read(selection);
      ASSERT_TRUE(text.contains("[platforms]\ndir0=R3400\n"));
      text.replace("[platforms]\ndir0=R3400\n",
                   c.platforms != nullptr ? QByteArray("[platforms]\n") + c.platforms : QByteArray());
      tree.write(selection, text);
      setKeys(tree.file(selection), QStringLiteral("current"),
              {{QStringLiteral("board"), QStringLiteral("r3400_gone.cfg")},
               {QStringLiteral("lock"), QLatin1String(c.lock)}});
      const auto before = snapshotTree();

      openDialog();
      dialog->show();
      const QString refusal = QStringLiteral("Not found %1").arg(tree.file(QStringLiteral("configs/R3400/r3400_gone.cfg")));
      EXPECT_EQ(prompts.lines(), QStringList{"warning|Error|" + refusal});
      prompts.take();
      ASSERT_EQ(tabLabels(), QStringList{"INFO"});
      const bool lock = c.lock[0] == '1';
      EXPECT_EQ(combo("comboBox_platform")->isEnabled(), !lock);
      EXPECT_EQ(combo("comboBox_board")->isEnabled(), !lock);

      button(QStringLiteral("pushButton_config_save"))->click();
      const QString how = c.how.join(QLatin1Char(' ')).replace(QLatin1String("%1"), tree.file(selection));
      EXPECT_EQ(prompts.lines().join('\n').toStdString(),
                QStringLiteral("warning|Save|Nothing was saved: no board is open (%1). %2").arg(refusal, how).toStdString());
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(snapshotTree(), before);
    }));
  }
}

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
