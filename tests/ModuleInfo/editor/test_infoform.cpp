// The board-info page on copies of the sample work directory: what it shows,
// the choice of series, platform and board, the settings it saves, the
// counters and the lock.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "ChangeTracker.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"
#include "ModuleManager.h"

namespace {

const QString kBoard = QStringLiteral("configs/R3400/r3400_evb_v1.cfg");

class InfoFormTest : public EditorFixture {
 protected:
  InfoFormTest() : EditorFixture(QStringLiteral("INFO")) {}
  QComboBox *combo(const char *name) { return w<QComboBox>(name); }
  QCheckBox *box(const char *name) { return w<QCheckBox>(name); }
  QStringList items(const char *name) {
    QStringList out;
    QComboBox *c = combo(name);
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  // Replaces lines of the sample board file's [info] group.
  void editBoard(const QByteArray &from, const QByteArray &to) {
    QByteArray text = tree.read(kBoard);
    ASSERT_TRUE(text.contains(from)) << from.constData();
    text.replace(from, to);
    tree.write(kBoard, text);
  }
  QString stored(const QString &relative, const QString &key) {
    QSettings s(tree.file(relative), QSettings::IniFormat);
    return s.value(key, QStringLiteral("<absent>")).toString();
  }
  // The user picks an entry of a list.
  void choose(const char *name, const QString &text) {
    QComboBox *c = combo(name);
    const int index = c->findText(text);
    ASSERT_GE(index, 0) << qPrintable(text);
    c->setCurrentIndex(index);
  }
  // Names R5200 after R3400 in the platform list.
  void listSecondPlatform() {
    QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
    platforms.replace("dir0=R3400\n", "dir0=R3400\ndir1=R5200\n");
    tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
  }
  // A second platform, "R5200", with one board and its firmware lists.
  void addSecondPlatform() {
    listSecondPlatform();
    tree.write(QStringLiteral("configs/R5200/r5200_a.cfg"), "[info]\nuart_gpio=1\nbaud_rate=9600\n[debug]\nlog=1\n");
    tree.write(QStringLiteral("firmwares/R5200/config.cfg"),
               "[uart]\ncount=1\nrate0=9600\n[uart_gpio]\ncount=2\nconfig0=\"U0,0,1,2,3\"\nconfig1=\"U1,1,1,2,3\"\n");
  }
};

TEST_F(InfoFormTest, ShowsTheSampleBoardAndIsGrabbedForTheReadme) {
  dialog = openDialog();
  dialog->resize(720, 560);
  EXPECT_EQ(tabLabels().value(0), QStringLiteral("INFO"));
  EXPECT_EQ(items("comboBox_burn_way"), (QStringList{"USB Burn", "Serial Burn"}));
  EXPECT_EQ(combo("comboBox_burn_way")->currentIndex(), 0);
  EXPECT_FALSE(combo("comboBox_burn_way")->isEnabled());
  EXPECT_EQ(items("comboBox_series"), QStringList());
  EXPECT_EQ(items("comboBox_platform"), QStringList{"R3400"});
  EXPECT_EQ(items("comboBox_board"), (QStringList{"r3400_emmc.cfg", "r3400_evb_v1.cfg", "r3400_nand.cfg",
                                                  "r3400_policies.cfg", "r3400_sfc_nand.cfg", "r3400_sfc_nor.cfg"}));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
  EXPECT_EQ(items("comboBox_uart"), (QStringList{"UART0", "UART1", "UART2"}));
  EXPECT_EQ(combo("comboBox_uart")->currentIndex(), 2);
  EXPECT_EQ(items("comboBox_baudrate"), (QStringList{"9600", "57600", "115200", "921600", "3000000"}));
  EXPECT_EQ(combo("comboBox_baudrate")->currentText(), QStringLiteral("115200"));
  EXPECT_EQ(items("comboBox_extclk"), (QStringList{"24000000", "12000000"}));
  EXPECT_EQ(combo("comboBox_extclk")->currentText(), QStringLiteral("24000000"));
  EXPECT_EQ(items("comboBox_cpu_speed"), (QStringList{"1000000000", "800000000", "600000000"}));
  EXPECT_EQ(combo("comboBox_cpu_speed")->currentIndex(), 0);
  EXPECT_EQ(w<QLineEdit>("lineEdit_ddr_speed")->text(), QStringLiteral("400000000"));
  EXPECT_TRUE(box("checkBox_force_reset")->isChecked());
  EXPECT_FALSE(box("checkBox_power_off")->isChecked());
  EXPECT_FALSE(box("checkBox_power_off")->isEnabled());
  EXPECT_TRUE(box("checkBox_sync_time")->isChecked());
  EXPECT_EQ(w<QLabel>("label_count")->text(), QStringLiteral("count:0/0"));

  const QString shot = save_screenshot(page(), QStringLiteral("info"));
  ASSERT_FALSE(shot.isEmpty());
  // The image holds the page with text drawn: more than two colours.
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8);
}

// The DDR speed follows the CPU speed: it is shown as text, not as a field
// that seems to take typing.
TEST_F(InfoFormTest, TheDdrSpeedLooksReadOnly) {
  openDialog();
  dialog->show();
  auto *ddr = w<QLineEdit>("lineEdit_ddr_speed");
  EXPECT_TRUE(ddr->isReadOnly());
  EXPECT_FALSE(ddr->hasFrame());
  EXPECT_EQ(ddr->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(ddr->palette().color(QPalette::Base), page()->palette().color(QPalette::Window));
  QTest::mouseClick(ddr, Qt::LeftButton);
  EXPECT_FALSE(ddr->hasFocus());
  QTest::keyClicks(ddr, QStringLiteral("12"));
  EXPECT_EQ(ddr->text(), QStringLiteral("400000000"));
}

TEST_F(InfoFormTest, EditsAreWrittenAtSaveOnlyAndReadBack) {
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  choose("comboBox_baudrate", QStringLiteral("57600"));
  choose("comboBox_cpu_speed", QStringLiteral("600000000"));
  EXPECT_EQ(w<QLineEdit>("lineEdit_ddr_speed")->text(), QStringLiteral("300000000"));
  choose("comboBox_uart", QStringLiteral("UART1"));
  choose("comboBox_extclk", QStringLiteral("12000000"));
  box("checkBox_force_reset")->click();
  EXPECT_TRUE(box("checkBox_power_off")->isEnabled());
  box("checkBox_power_off")->click();
  EXPECT_FALSE(box("checkBox_force_reset")->isEnabled());
  box("checkBox_sync_time")->click();
  EXPECT_EQ(snapshotTree(), before);

  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const struct {
    const char *key;
    const char *value;
  } expected[] = {{"info/baud_rate", "57600"},
                  {"info/cpu_and_ddr_freq_limit_index", "2"},
                  {"info/cpufreq", "600000000"},
                  {"info/ddrfreq", "300000000"},
                  {"info/uart_gpio", "1"},
                  {"info/extal", "12000000"},
                  {"info/force_reset", "0"},
                  {"info/power_off", "1"},
                  {"info/sync_time", "0"},
                  {"info/count", "0"},
                  {"info/complete", "0"}};
  for (const auto &e : expected) EXPECT_EQ(stored(kBoard, QLatin1String(e.key)), QLatin1String(e.value)) << e.key;
  // The selection is unchanged.
  EXPECT_EQ(tree.read(QStringLiteral("configs/platforms.cfg")), before.value(QStringLiteral("configs/platforms.cfg")));

  // A fresh load shows what was saved.
  get_module_manager()->reload_config_dialog();
  EXPECT_EQ(combo("comboBox_baudrate")->currentText(), QStringLiteral("57600"));
  EXPECT_EQ(combo("comboBox_cpu_speed")->currentIndex(), 2);
  EXPECT_EQ(combo("comboBox_uart")->currentIndex(), 1);
  EXPECT_FALSE(box("checkBox_force_reset")->isChecked());
  EXPECT_TRUE(box("checkBox_power_off")->isChecked());
  EXPECT_FALSE(box("checkBox_sync_time")->isChecked());
}

TEST_F(InfoFormTest, ValuesTheListsCannotShowKeepTheirStoredText) {
  editBoard("baud_rate=115200", "baud_rate=76800");
  editBoard("uart_gpio=2", "uart_gpio=7");
  editBoard("extal=24000000\n", "");
  openDialog();
  const auto before = snapshotTree();
  pressSave();
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/baud_rate")), QStringLiteral("76800"));
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/extal")), QStringLiteral("<absent>"));
}

// The burn way takes no choice on this page: a stored way the list does not
// hold is left as it is by a save without edits.
TEST_F(InfoFormTest, ABurnWayTheListCannotShowKeepsItsStoredText) {
  setKey(tree.file(QStringLiteral("configs/platforms.cfg")), QStringLiteral("current"), QStringLiteral("burnway"),
         "2");
  openDialog();
  EXPECT_EQ(combo("comboBox_burn_way")->currentIndex(), -1);
  const auto before = snapshotTree();
  pressSave();
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(stored(QStringLiteral("configs/platforms.cfg"), QStringLiteral("current/burnway")), QStringLiteral("2"));
}

TEST_F(InfoFormTest, CountersAreShownSavedAndClearedAtSave) {
  editBoard("count=0\ncomplete=0\n", "complete=7\n");
  openDialog();
  dialog->show();
  EXPECT_EQ(w<QLabel>("label_count")->text(), QStringLiteral("count:7/0"));
  // The counters belong to the core: a save leaves them as they are, an
  // absent one absent.
  pressSave();
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/count")), QStringLiteral("<absent>"));
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/complete")), QStringLiteral("7"));

  dialog->show();
  const auto before = snapshotTree();
  w<QPushButton>("pushButton_clear_count")->click();
  EXPECT_EQ(w<QLabel>("label_count")->text(), QStringLiteral("count:0/0"));
  EXPECT_EQ(snapshotTree(), before);
  pressSave();
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/complete")), QStringLiteral("0"));
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/count")), QStringLiteral("0"));
}

// The page's check writes nothing: its edits, "clear count" included, stay
// pending (and are written again after a failed save) until a save wrote them.
TEST_F(InfoFormTest, ChangesStayPendingUntilTheyAreInTheFiles) {
  editBoard("complete=0\n", "complete=7\n");
  openDialog();
  box("checkBox_sync_time")->setChecked(false);
  w<QPushButton>("pushButton_clear_count")->click();
  const QByteArray board_bytes = tree.read(kBoard);
  ModuleEditor *editor = module_registry().value(QStringLiteral("info"))->getEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->changeTracker(), nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(editor->check());
    EXPECT_EQ(tree.read(kBoard), board_bytes);
    QStringList keys;
    for (const KeyChange &c : editor->changeTracker()->changes()) keys.append(c.key);
    EXPECT_EQ(keys, (QStringList{"sync_time", "complete"}));
  }
  pressSave();
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/sync_time")), QStringLiteral("0"));
  EXPECT_EQ(stored(kBoard, QStringLiteral("info/complete")), QStringLiteral("0"));
  EXPECT_TRUE(editor->changeTracker()->changes().isEmpty());
}

TEST_F(InfoFormTest, ForceResetAndPowerOffBothOnShowBothOnUntilOneIsUnticked) {
  const struct {
    const char *name;
    QByteArray from;
    QByteArray to;
    const char *untick;  // the box the operator unticks
    const char *force_reset, *power_off;  // saved
  } cases[] = {
      {"both 1, force reset unticked", "power_off=0", "power_off=1", "checkBox_force_reset", "0", "1"},
      {"both absent, power off unticked", "force_reset=1\npower_off=0\n", "", "checkBox_power_off", "1", "0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(tree.file(kBoard));  // the copy keeps files that exist
    tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
    editBoard(c.from, c.to);
    const auto before = snapshotTree();
    openDialog();
    // As the burn uses them: both on, and either can be unticked.
    EXPECT_TRUE(box("checkBox_force_reset")->isChecked());
    EXPECT_TRUE(box("checkBox_power_off")->isChecked());
    EXPECT_TRUE(box("checkBox_force_reset")->isEnabled());
    EXPECT_TRUE(box("checkBox_power_off")->isEnabled());
    EXPECT_EQ(snapshotTree(), before);
    // Saved without touching them, the file keeps what it had.
    pressSave();
    EXPECT_EQ(snapshotTree(), before);
    // Unticking one leaves the other on, and writes both.
    dialog->show();
    box(c.untick)->click();
    EXPECT_FALSE(box(c.untick)->isChecked());
    EXPECT_FALSE(box(c.untick)->isEnabled());
    pressSave();
    EXPECT_EQ(stored(kBoard, QStringLiteral("info/force_reset")), QLatin1String(c.force_reset));
    EXPECT_EQ(stored(kBoard, QStringLiteral("info/power_off")), QLatin1String(c.power_off));
    GMI->core_load_config();
    EXPECT_EQ(GMI->core_get_force_reset(), c.force_reset[0] == '1');
    EXPECT_EQ(GMI->core_get_power_off(), c.power_off[0] == '1');
  }
}

TEST_F(InfoFormTest, TheLockDisablesTheChoicesButNotTheFinishingSteps) {
  QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
  platforms.replace("lock=0", "lock=1");
  tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
  openDialog();
  for (const char *name : {"comboBox_series", "comboBox_platform", "comboBox_board", "comboBox_uart",
                           "comboBox_baudrate", "comboBox_extclk", "comboBox_cpu_speed", "checkBox_sync_time"})
    EXPECT_FALSE(page()->findChild<QWidget *>(QLatin1String(name))->isEnabled()) << name;
  EXPECT_TRUE(box("checkBox_power_off")->isEnabled() || box("checkBox_force_reset")->isEnabled());
  EXPECT_TRUE(box("checkBox_force_reset")->isEnabled());
  EXPECT_TRUE(w<QPushButton>("pushButton_clear_count")->isEnabled());
  EXPECT_TRUE(tabEnabled(QStringLiteral("INFO")));
}

TEST_F(InfoFormTest, TheBoardListHoldsTheCfgFilesInNameOrder) {
  tree.write(QStringLiteral("configs/R5200/a.cfg"), "[info]\n");
  tree.write(QStringLiteral("configs/R5200/B.cfg"), "[info]\n");
  tree.write(QStringLiteral("configs/R5200/notes.txt"), "x");
  tree.write(QStringLiteral("configs/R5200/old.CFG"), "[info]\n");
  tree.write(QStringLiteral("configs/R5200/sub/c.cfg"), "[info]\n");
  tree.write(QStringLiteral("firmwares/R5200/config.cfg"), "[uart]\ncount=0\n");
  listSecondPlatform();
  openDialog();
  const auto before = snapshotTree();
  choose("comboBox_platform", QStringLiteral("R5200"));
  EXPECT_EQ(items("comboBox_board"), (QStringList{"B.cfg", "a.cfg"}));
  // The platform's first board is open; nothing was written.
  EXPECT_EQ(board_config.fileName(), tree.file(QStringLiteral("configs/R5200/B.cfg")));
  EXPECT_EQ(snapshotTree(), before);
}

TEST_F(InfoFormTest, ChoosingAnotherPlatformOpensItsFirstBoardAndSavesTheSelection) {
  addSecondPlatform();
  openDialog();
  dialog->show();
  choose("comboBox_platform", QStringLiteral("R5200"));
  EXPECT_EQ(board_config.fileName(), tree.file(QStringLiteral("configs/R5200/r5200_a.cfg")));
  EXPECT_EQ(firmware_config.fileName(), tree.file(QStringLiteral("firmwares/R5200/config.cfg")));
  // Every module reloaded: the tabs follow the new board file, and the page
  // shows the new firmware configuration's lists.
  EXPECT_EQ(tabLabels(), QStringList{"INFO"});
  EXPECT_EQ(items("comboBox_uart"), (QStringList{"U0", "U1"}));
  EXPECT_EQ(combo("comboBox_uart")->currentIndex(), 1);
  EXPECT_EQ(items("comboBox_baudrate"), QStringList{"9600"});
  EXPECT_EQ(items("comboBox_cpu_speed"), QStringList());

  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(stored(QStringLiteral("configs/platforms.cfg"), QStringLiteral("current/platform")),
            QStringLiteral("1,R5200"));
  EXPECT_EQ(stored(QStringLiteral("configs/platforms.cfg"), QStringLiteral("current/board")),
            QStringLiteral("r5200_a.cfg"));
  // The core's next load finds the chosen board.
  GMI->core_load_config();
  EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("r5200_a.cfg"));
}

TEST_F(InfoFormTest, ABoardWhoseFilesAreMissingIsReportedAndTheOpenBoardStays) {
  addSecondPlatform();
  tree.write(QStringLiteral("configs/R5200/r5200_a.cfg"), "[info]\n");
  QFile::remove(tree.file(QStringLiteral("firmwares/R5200/config.cfg")));
  openDialog();
  dialog->show();
  const QString open_board = board_config.fileName();
  choose("comboBox_platform", QStringLiteral("R5200"));
  ASSERT_EQ(prompts.shown.size(), 1);
  EXPECT_EQ(prompts.lines().value(0), QStringLiteral("warning|Error|Not found ") +
                                          tree.file(QStringLiteral("firmwares/R5200/config.cfg")));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(board_config.fileName(), open_board);
  EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
}

// The station's selection changed on disk while the dialog shows a board (a
// package import, say) to a board the editor cannot open: loaded again, the
// dialog says why and keeps showing the board it had open, with its
// platform's firmware configuration. A save then writes the user's edits and
// keeps the stored selection; a board the user chooses in the lists is
// written, and Save As selects its copy together with the platform the copy
// is made in.
TEST_F(InfoFormTest, ASelectionThatDoesNotOpenIsKeptUntilTheUserChoosesABoard) {
  const QString selection = QStringLiteral("configs/platforms.cfg");
  const QString open_board = QStringLiteral("configs/R3400/r3400_evb_v1.cfg");
  const QString r5200_firmware = QStringLiteral("firmwares/R5200/config.cfg");
  const struct {
    const char *what;
    const char *platform;  // the selection written on disk
    const char *board;
    const char *text;      // the board file's text; null: no such file
    const char *why;       // the warning; %1 is the refused file's path
    bool firmware;         // the platform R5200 has its firmware configuration
  } cases[] = {
      {"a board file with a quote open at a line end", "0,R3400", "r3400_quoted.cfg",
       "[info]\nbaud_rate=\"115200\nuart_gpio=2\n",
       "Could not read %1: line 2 opens a double quote that the line does not close", true},
      {"a board file that is missing, of another platform", "1,R5200", "r5200_gone.cfg", nullptr, "Not found %1",
       true},
      // The board file opens; its platform's firmware configuration does not.
      {"a board of a platform without its firmware configuration", "1,R5200", "r5200_a.cfg",
       "[info]\nuart_gpio=1\nbaud_rate=9600\n[debug]\nlog=1\n", "Not found %1", false},
  };
  addSecondPlatform();
  const QByteArray sample_selection = tree.read(selection);
  const QByteArray sample_board = tree.read(open_board);
  const QByteArray sample_r5200_firmware = tree.read(r5200_firmware);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tree.write(selection, sample_selection);
    tree.write(open_board, sample_board);
    tree.write(r5200_firmware, sample_r5200_firmware);
    openDialog();
    prompts.take();
    const QString platform = QString::fromLatin1(c.platform).section(QLatin1Char(','), 1);
    const QString board_file = QStringLiteral("configs/%1/%2").arg(platform, QLatin1String(c.board));
    if (c.text != nullptr) tree.write(board_file, c.text);
    if (!c.firmware) QFile::remove(tree.file(r5200_firmware));
    const QString refused = tree.file(c.firmware ? board_file : r5200_firmware);
    const QByteArray refused_board = c.text != nullptr ? tree.read(board_file) : QByteArray();
    setKeys(tree.file(selection), QStringLiteral("current"),
            {{QStringLiteral("platform"), QLatin1String(c.platform)}, {QStringLiteral("board"), QLatin1String(c.board)}});
    const QByteArray stored_selection = tree.read(selection);

    openDialog();  // the station loaded again
    EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Error|") + QString::fromLatin1(c.why).arg(refused)});
    EXPECT_EQ(board_config.fileName(), tree.file(open_board));
    EXPECT_EQ(firmware_config.fileName(), tree.file(QStringLiteral("firmwares/R3400/config.cfg")));
    EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("r3400_evb_v1.cfg"));
    EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
    EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
    // The open board's values with its own platform's lists.
    EXPECT_EQ(items("comboBox_uart"), (QStringList{"UART0", "UART1", "UART2"}));
    EXPECT_EQ(combo("comboBox_uart")->currentIndex(), 2);
    EXPECT_EQ(combo("comboBox_baudrate")->currentText(), QStringLiteral("115200"));

    // Unedited: nothing is written.
    const auto before = snapshotTree();
    pressSave();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(snapshotTree(), before);
    // An edit: the board file shown gets it, the selection stays.
    dialog->show();
    box("checkBox_sync_time")->click();
    pressSave();
    EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList{open_board});
    EXPECT_EQ(stored(open_board, QStringLiteral("info/sync_time")), QStringLiteral("0"));
    EXPECT_EQ(tree.read(selection), stored_selection);
    if (c.text != nullptr) {
      EXPECT_EQ(tree.read(board_file), refused_board);
    }

    // Save As selects the copy, in the platform whose folder holds it.
    dialog->show();
    prompts.take();
    prompts.files << boardPath(QStringLiteral("r3400_copy.cfg"));
    button(QStringLiteral("pushButton_config_save_as"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
    EXPECT_EQ(stored(selection, QStringLiteral("current/platform")), QStringLiteral("0,R3400"));
    EXPECT_EQ(stored(selection, QStringLiteral("current/board")), QStringLiteral("r3400_copy.cfg"));
    QFile::remove(tree.file(QStringLiteral("configs/R3400/r3400_copy.cfg")));

    // A board the user chooses in the lists is written.
    tree.write(selection, stored_selection);
    openDialog();
    dialog->show();
    prompts.take();
    choose("comboBox_board", QStringLiteral("r3400_nand.cfg"));
    EXPECT_EQ(prompts.lines(), QStringList());
    pressSave();
    EXPECT_EQ(stored(selection, QStringLiteral("current/platform")), QStringLiteral("0,R3400"));
    EXPECT_EQ(stored(selection, QStringLiteral("current/board")), QStringLiteral("r3400_nand.cfg"));
    selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
  }
}

// A board chosen in the lists that the editor cannot open is reported, and
// the lists go back to the board that is open: a save writes neither the
// refused board's name nor any key into the board files.
TEST_F(InfoFormTest, AChosenBoardThatDoesNotOpenLeavesTheOpenBoardInTheLists) {
  const QString quoted = QStringLiteral("configs/R3400/r3400_quoted.cfg");
  tree.write(quoted, "[info]\nbaud_rate=\"115200\n");
  openDialog();
  dialog->show();
  prompts.take();
  const auto before = snapshotTree();
  choose("comboBox_board", QStringLiteral("r3400_quoted.cfg"));
  EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Error|Could not read %1: line 2 opens a double quote "
                                                        "that the line does not close")
                                             .arg(tree.file(quoted))});
  EXPECT_EQ(board_config.fileName(), boardPath(QStringLiteral("r3400_evb_v1.cfg")));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
  pressSave();
  EXPECT_EQ(snapshotTree(), before);
}

TEST_F(InfoFormTest, SeriesListThePlatformsOfTheChosenSeries) {
  QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
  platforms.replace("dir0=R3400\n", "series=\"X,Y\"\ncurrent=Y\nXseries0=R1000\nYseries0=R5200\nYseries1=R3400\n");
  platforms.replace("platform=\"0,R3400\"", "platform=\"1,R3400\"");
  tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
  openDialog();
  EXPECT_EQ(items("comboBox_series"), (QStringList{"X", "Y"}));
  EXPECT_EQ(combo("comboBox_series")->currentText(), QStringLiteral("Y"));
  EXPECT_EQ(items("comboBox_platform"), (QStringList{"R5200", "R3400"}));
  EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
}

TEST_F(InfoFormTest, AStoredPlatformWithoutCommaLeavesTheFirstPlatform) {
  addSecondPlatform();
  // The editor's load cannot open a board with this selection; the page
  // still offers the lists.
  QByteArray platforms = tree.read(QStringLiteral("configs/platforms.cfg"));
  platforms.replace("platform=\"0,R3400\"", "platform=R5200");
  platforms.replace("dir0=R3400\ndir1=R5200\n", "dir0=R5200\ndir1=R3400\n");
  tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
  openDialog();
  ASSERT_EQ(prompts.shown.size(), 1);
  EXPECT_EQ(prompts.shown.at(0).kind, QStringLiteral("warning"));
  EXPECT_TRUE(prompts.shown.at(0).text.startsWith(QStringLiteral("Invalid [current] platform")));
}

TEST_F(InfoFormTest, ACpuSpeedEntryWithOneFieldKeepsTheDdrSpeed) {
  QByteArray firmware = tree.read(QStringLiteral("firmwares/R3400/config.cfg"));
  firmware.replace("cpu_and_ddr_freq_limit2=\"600000000,300000000\"", "cpu_and_ddr_freq_limit2=600000000");
  tree.write(QStringLiteral("firmwares/R3400/config.cfg"), firmware);
  openDialog();
  choose("comboBox_cpu_speed", QStringLiteral("800000000"));
  EXPECT_EQ(w<QLineEdit>("lineEdit_ddr_speed")->text(), QStringLiteral("400000000"));
  choose("comboBox_cpu_speed", QStringLiteral("600000000"));
  EXPECT_EQ(w<QLineEdit>("lineEdit_ddr_speed")->text(), QStringLiteral("400000000"));
}

TEST_F(InfoFormTest, ReloadingKeepsExactlyTwoBurnWays) {
  openDialog();
  for (int i = 0; i < 3; ++i) get_module_manager()->reload_config_dialog();
  EXPECT_EQ(items("comboBox_burn_way"), (QStringList{"USB Burn", "Serial Burn"}));
}

TEST_F(InfoFormTest, APlatformWithoutBoardsLeavesTheOpenBoardShown) {
  tree.write(QStringLiteral("configs/R5200/readme.txt"), "no boards here");
  tree.write(QStringLiteral("firmwares/R5200/config.cfg"), "[uart]\ncount=0\n");
  listSecondPlatform();
  openDialog();
  const auto before = snapshotTree();
  choose("comboBox_platform", QStringLiteral("R5200"));
  EXPECT_EQ(combo("comboBox_platform")->currentText(), QStringLiteral("R3400"));
  EXPECT_EQ(combo("comboBox_board")->currentText(), QStringLiteral("r3400_evb_v1.cfg"));
  EXPECT_EQ(board_config.fileName(), boardPath(QStringLiteral("r3400_evb_v1.cfg")));
  EXPECT_EQ(snapshotTree(), before);
}

// A selection file whose platform lists do not hold the open board's
// platform (the core needs no [platforms]): none at all, or only another
// platform. Save writes the open board's edits and leaves the selection as
// stored. Save As, which selects its copy with the platform the lists show,
// says what to mend and writes nothing.
TEST_F(InfoFormTest, PlatformListsWithoutTheOpenBoardsPlatformLeaveSaveToTheBoardAndSaveAsSaysWhatToMend) {
  const struct {
    const char *what;
    const char *platforms;  // the [platforms] group, or empty
    QStringList listed;
  } cases[] = {
      {"no [platforms]", "", {}},
      {"another platform only", "[platforms]\ndir0=R5200\n", {"R5200"}},
  };
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  tree.write(QStringLiteral("configs/R5200/r5200_a.cfg"), "[info]\nuart_gpio=1\n");
  const QByteArray sample = tree.read(QStringLiteral("configs/platforms.cfg"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray platforms = sample;
    platforms.replace("[platforms]\ndir0=R3400\n", c.platforms);
    tree.write(QStringLiteral("configs/platforms.cfg"), platforms);
    openDialog();
    dialog->show();
    EXPECT_EQ(items("comboBox_platform"), c.listed);
    EXPECT_EQ(board_config.fileName(), board);
    const bool sync = box("checkBox_sync_time")->isChecked();
    box("checkBox_sync_time")->click();
    const auto before = snapshotTree();

    prompts.take();
    prompts.files << boardPath(QStringLiteral("r3400_copy.cfg"));
    button(QStringLiteral("pushButton_config_save_as"))->click();
    EXPECT_EQ(prompts.lines().join('\n').toStdString(),
              QStringLiteral("warning|Save Config|Save As selects its copy with the platform the INFO page shows, "
                             "and the page does not show the open board (%1). List its platform in %2 under "
                             "[platforms] (dir<N>=<platform>, or <series>series<N>=<platform> with series), then "
                             "open the editor again.")
                  .arg(board, tree.file(QStringLiteral("configs/platforms.cfg")))
                  .toStdString());
    EXPECT_EQ(snapshotTree(), before);
    EXPECT_TRUE(dialog->isVisible());
    prompts.take();
    prompts.files.clear();

    pressSave();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join('\n').toStdString();
    EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList{QStringLiteral("configs/R3400/r3400_evb_v1.cfg")});
    EXPECT_EQ(key(board, QStringLiteral("info"), QStringLiteral("sync_time")), QLatin1String(sync ? "0" : "1"));
    prompts.take();
  }
}

}  // namespace
