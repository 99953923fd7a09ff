// The configuration dialog with stand-in pages for the nine modules: tabs,
// lock, Save / Save As / Cancel, the all-or-nothing save and the editor
// operations of the module interface.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ChangeTracker.h"
#include "DialogConfig.h"
#include "EditorFixture.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "ModuleBase.h"
#include "ModuleEditor.h"
#include "ModuleManager.h"

namespace {

// What the stand-in pages did, in order ("info:check", "sfc:reload", ...).
QStringList g_calls;

// A key a stand-in page shows edited.
struct FakeEdit {
  INIArgument *ini;
  QString group, key, value;
};

class FakePage : public ModuleEditor {
 public:
  explicit FakePage(const QString &name) : name(name), label(new QLabel(name)) {
    // on_declare runs before the keys are stated, which lets a test observe the moment a save
    // collects them.
    tracker.setDeclare([this](ChangeTracker &t) {
      if (on_declare) on_declare();
      for (const FakeEdit &e : qAsConst(edits)) t.text(e.ini, e.group, e.key, e.value);
    });
  }
  QWidget *page() override { return label; }
  void reload() override {
    g_calls << name + QStringLiteral(":reload");
    tracker.beginLoad();
    // The keys are read between beginLoad and endLoad, so the tracker records the values they had
    // when the page loaded. AKeyChangedOnDisk… compares the disk against these.
    for (const FakeEdit &e : qAsConst(edits)) tracker.read(e.ini, e.group, e.key);
    tracker.endLoad();
  }
  // check_result lets a test make the save stop at a chosen page.
  bool check() override {
    g_calls << name + QStringLiteral(":check");
    return check_result;
  }
  ChangeTracker *changeTracker() override { return &tracker; }
  void setLocked(bool l) override {
    g_calls << name + (l ? QStringLiteral(":lock") : QStringLiteral(":unlock"));
  }
  void retranslate() override { g_calls << name + QStringLiteral(":retranslate"); }

  QString name;
  QLabel *label;
  bool check_result = true;
  QList<FakeEdit> edits;
  // Runs whenever the page states its keys (a save collects them).
  std::function<void()> on_declare;
  ChangeTracker tracker;
};

// Pages are keyed by module name. make_page inserts into this map, so each name holds the page
// made most recently.
QMap<QString, FakePage *> &pages() {
  static QMap<QString, FakePage *> p;
  return p;
}

// N is the address of one of the k_ arrays below. Each name therefore gets its own instantiation,
// and so its own factory function pointer.
template <const char *N>
ModuleEditor *make_page(ModuleBase *) {
  auto *p = new FakePage(QLatin1String(N));
  pages().insert(QLatin1String(N), p);
  return p;
}

// Each use defines a name array and an EditorRegistration built during static initialization from
// that name and its factory.
#define FAKE_PAGE(n)               \
  const char k_##n[] = #n;         \
  EditorRegistration reg_##n(k_##n, &make_page<k_##n>);
// Nine pages, one per module. The dialog shows only those whose group the board file has, with the
// label in upper case.
FAKE_PAGE(info)
FAKE_PAGE(policy)
FAKE_PAGE(ddr)
FAKE_PAGE(nand)
FAKE_PAGE(mmc)
FAKE_PAGE(sfc)
FAKE_PAGE(gpio)
FAKE_PAGE(efuse)
FAKE_PAGE(debug)

class DialogConfigTest : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    g_calls.clear();
    // Pages live as long as the process; every test starts them afresh.
    for (FakePage *p : qAsConst(pages())) {
      p->check_result = true;
      p->edits.clear();
      p->on_declare = nullptr;
    }
  }
  FakePage *page(const char *name) { return pages().value(QLatin1String(name)); }
  QByteArray read(const QString &relative) { return tree.read(relative); }
  // Reads the in-memory board configuration, not the file, so a test can check that a refused save
  // did not touch it.
  QString boardValue(const QString &key) { return ini::to_text(board_config.value(QStringLiteral("info"), key)); }
};

// The same dialog is reopened for each board. Only the medium tab changes (SFC, MMC or NAND), and
// it sits after DDR.
TEST_F(DialogConfigTest, TabsFollowTheBoardFileSectionsInTabOrder) {
  const struct {
    const char *board;
    QStringList tabs;
  } cases[] = {
      {"r3400_evb_v1.cfg", {"INFO", "POLICY", "DDR", "SFC", "GPIO", "EFUSE", "DEBUG"}},
      {"r3400_emmc.cfg", {"INFO", "POLICY", "DDR", "MMC", "GPIO", "EFUSE", "DEBUG"}},
      {"r3400_nand.cfg", {"INFO", "POLICY", "DDR", "NAND", "GPIO", "EFUSE", "DEBUG"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.board);
    selectBoard(QLatin1String(c.board));
    openDialog();
    EXPECT_EQ(tabLabels(), c.tabs);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Config"));
  }
}

// Switching boards between two requests gives back the same pointer, and its tabs now follow the
// eMMC board.
TEST_F(DialogConfigTest, ASecondRequestHandsOutTheSameDialogRefreshed) {
  DialogConfig *first = openDialog();
  ASSERT_NE(first, nullptr);
  selectBoard(QStringLiteral("r3400_emmc.cfg"));
  EXPECT_EQ(openDialog(), first);
  EXPECT_EQ(get_module_manager()->dialog(), first);
  EXPECT_TRUE(tabLabels().contains(QStringLiteral("MMC")));
  EXPECT_FALSE(tabLabels().contains(QStringLiteral("SFC")));
}

// snapshotTree covers the whole work tree, so neither opening nor a reload may write any file in
// it.
TEST_F(DialogConfigTest, OpeningWritesNoFile) {
  const auto before = snapshotTree();
  openDialog();
  get_module_manager()->reload_config_dialog();
  EXPECT_EQ(snapshotTree(), before);
}

// With the chip database gone, the warning names its full path, and the SFC tab is still built.
TEST_F(DialogConfigTest, AMissingChipDatabaseIsReportedAndTheEditorStaysOpen) {
  const QString chips = tree.file(QStringLiteral("configs/spiflashinfo.cfg"));
  ASSERT_TRUE(QFile::remove(chips));
  openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(prompts.lines(), QStringList{QStringLiteral("warning|Error|Not found ") + chips});
  EXPECT_TRUE(tabLabels().contains(QStringLiteral("SFC")));
}

// Several modules open the policy rules: a rules file that is missing or
// no file is named once in the box, with its reason.
TEST_F(DialogConfigTest, AFileSeveralModulesCannotOpenIsNamedOnce) {
  const QString rules = tree.file(QStringLiteral("configs/rules.cfg"));
  const struct {
    bool folder;
    QString said;
  } cases[] = {{false, QStringLiteral("warning|Error|Not found ") + rules},
               {true, QStringLiteral("warning|Error|Could not read %1: is a folder, not a file").arg(rules)}};
  // Each case first removes both a file and a folder at the path, so it starts from neither.
  // Whichever of the two is absent fails to be removed, and that is harmless.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.folder ? "folder" : "missing");
    QFile::remove(rules);
    QDir().rmdir(rules);
    if (c.folder) {
      ASSERT_TRUE(QDir().mkdir(rules));
    }
    // take() drops the prompts of earlier cases. Joining the lines and comparing against one
    // expected line makes a second report of the file fail the test.
    prompts.take();
    openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(prompts.lines().join(QLatin1Char('\n')).toStdString(), c.said.toStdString());
  }
}

TEST_F(DialogConfigTest, LockDisablesSaveAsAndLocksEveryModule) {
  INIArgument selection;
  selection.setFile(tree.file(QStringLiteral("configs/platforms.cfg")));
  // lock=1 in [current] of platforms.cfg is written before opening, so the dialog starts locked.
  selection.setValue(QStringLiteral("current"), QStringLiteral("lock"), QStringLiteral("1"));
  ASSERT_TRUE(selection.sync());
  openDialog();
  EXPECT_FALSE(button(QStringLiteral("pushButton_config_save_as"))->isEnabled());
  EXPECT_TRUE(button(QStringLiteral("pushButton_config_save"))->isEnabled());
  for (const char *t : {"DDR", "SFC", "GPIO", "EFUSE", "DEBUG"}) EXPECT_FALSE(tabEnabled(QLatin1String(t))) << t;
  // Board info and policies lock their own forms and keep their tabs.
  EXPECT_TRUE(tabEnabled(QStringLiteral("INFO")));
  EXPECT_TRUE(tabEnabled(QStringLiteral("POLICY")));
  EXPECT_TRUE(g_calls.contains(QStringLiteral("info:lock")));
  EXPECT_TRUE(g_calls.contains(QStringLiteral("policy:lock")));

  // The lock written through the module interface takes effect at the next
  // reload of the dialog.
  get_module_manager()->set_lock(0);
  // get_lock reflects the write at once, but the buttons and tabs follow it only after
  // reload_config_dialog.
  EXPECT_EQ(get_module_manager()->get_lock(), 0);
  EXPECT_FALSE(button(QStringLiteral("pushButton_config_save_as"))->isEnabled());
  get_module_manager()->reload_config_dialog();
  EXPECT_TRUE(button(QStringLiteral("pushButton_config_save_as"))->isEnabled());
  EXPECT_TRUE(tabEnabled(QStringLiteral("DEBUG")));
}

// A lock written through the module interface that cannot be written (no
// space, made with a file-size limit) is reported and leaves the file as it
// was.
TEST_F(DialogConfigTest, ALockThatCannotBeWrittenIsReported) {
  // With RLIMIT_FSIZE at 16 bytes, writing platforms.cfg past 16 bytes fails. Ignoring SIGXFSZ
  // keeps that failure from killing the process, whose default action on that signal is to
  // terminate. The limit and the handler are restored straight after set_lock, before any
  // assertion can write.
  openDialog();
  const QString path = tree.file(QStringLiteral("configs/platforms.cfg"));
  const QByteArray before = tree.read(QStringLiteral("configs/platforms.cfg"));
  LogCapture log;
  struct rlimit former;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &former), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = former;
  limited.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  get_module_manager()->set_lock(1);
  setrlimit(RLIMIT_FSIZE, &former);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(log.warned(QStringLiteral("current/lock not written"))) << qPrintable(log.lines().join('\n'));
  // The file must be byte-identical to before, so a half-written file counts as a failure too.
  EXPECT_EQ(tree.read(QStringLiteral("configs/platforms.cfg")), before) << qPrintable(path);
}

// "debug" and "Debug" both reach the tab labelled "DEBUG", and the other tabs are left alone.
TEST_F(DialogConfigTest, LockTabMatchesTheLabelIgnoringCase) {
  openDialog();
  dialog->lockTab(QStringLiteral("debug"), true);
  EXPECT_FALSE(tabEnabled(QStringLiteral("DEBUG")));
  EXPECT_TRUE(tabEnabled(QStringLiteral("GPIO")));
  dialog->lockTab(QStringLiteral("Debug"), false);
  EXPECT_TRUE(tabEnabled(QStringLiteral("DEBUG")));
}

// A save asks every page's check once, in tab order, and nothing else of the
// pages: the dialog writes what their change trackers list.
TEST_F(DialogConfigTest, SaveChecksEveryPageOnceAsksThenWritesAndCloses) {
  // g_calls is cleared after the edit so the reloads done while opening are not counted. The one
  // queued Yes answers the save question. The evb board has an SFC tab and no NAND or MMC tab, so
  // seven checks are expected.
  openDialog();
  dialog->show();
  page("info")->edits = {{&board_config, "info", "baud_rate", "57600"}};
  g_calls.clear();
  prompts.answers << QMessageBox::Yes;
  button(QStringLiteral("pushButton_config_save"))->click();
  const QStringList expected{"info:check", "policy:check", "ddr:check",  "sfc:check",
                             "gpio:check", "efuse:check",  "debug:check"};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")).contains("baud_rate=57600"));
}

TEST_F(DialogConfigTest, ARefusedCheckOrAnsweredNoWritesNothing) {
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  page("info")->edits = {{&board_config, "info", "baud_rate", "57600"}};

  // gpio refuses, so efuse and debug are never asked, and no question is shown because the checks
  // come before it.
  page("gpio")->check_result = false;
  g_calls.clear();
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(g_calls, (QStringList{"info:check", "policy:check", "ddr:check", "sfc:check", "gpio:check"}));
  EXPECT_TRUE(prompts.shown.isEmpty());

  page("gpio")->check_result = true;
  // Answering No leaves the dialog open and every file as it was.
  prompts.answers << QMessageBox::No;
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(snapshotTree(), before);
  page("gpio")->check_result = true;
}

// The edits span three files: board, platforms and firmware. A refusal must leave all of them on
// disk, and the in-memory values (baud_rate 115200, burnway 0), unchanged.
TEST_F(DialogConfigTest, APageThatRefusesTheSaveLeavesEveryFileAsItWas) {
  openDialog();
  dialog->show();
  const auto before = snapshotTree();
  page("info")->edits = {{&board_config, "info", "baud_rate", "57600"},
                         {&current_config, "current", "burnway", "1"},
                         {&firmware_config, "uart", "count", "9"}};
  page("gpio")->check_result = false;
  g_calls.clear();
  button(QStringLiteral("pushButton_config_save"))->click();

  EXPECT_EQ(snapshotTree(), before);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(g_calls.contains(QStringLiteral("efuse:check")));
  EXPECT_EQ(boardValue(QStringLiteral("baud_rate")), QStringLiteral("115200"));
  EXPECT_EQ(ini::to_text(current_config.value(QStringLiteral("current"), QStringLiteral("burnway"))), "0");

  // The edits are still there: the next save writes them.
  page("gpio")->check_result = true;
  prompts.answers << QMessageBox::Yes;
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(key(boardPath(QStringLiteral("r3400_evb_v1.cfg")), QStringLiteral("info"), QStringLiteral("baud_rate")),
            QStringLiteral("57600"));
  EXPECT_EQ(key(tree.file(QStringLiteral("firmwares/R3400/config.cfg")), QStringLiteral("uart"),
                QStringLiteral("count")),
            QStringLiteral("9"));
}

TEST_F(DialogConfigTest, AKeyChangedOnDiskIsKeptUnlessTheSaveWritesIt) {
  // The page shows the counter as loaded.
  openDialog();
  // The edit is set before reloadAll, so the tracker records complete=0 as its loaded value.
  page("info")->edits = {{&board_config, "info", "complete", "0"}};
  dialog->reloadAll();
  dialog->show();
  // A burn advances the counter behind the editor's back.
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  QByteArray text = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  text.replace("complete=0", "complete=5");
  tree.write(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"), text);

  // A save of that key is refused.
  page("info")->edits[0].value = QStringLiteral("7");
  // The first Yes confirms the save. The No answers "Reload the page?", so the page is not
  // reloaded.
  prompts.answers << QMessageBox::Yes << QMessageBox::No;
  button(QStringLiteral("pushButton_config_save"))->click();
  ASSERT_EQ(prompts.shown.size(), 2);
  EXPECT_EQ(prompts.shown.at(1).kind, QStringLiteral("question"));
  EXPECT_EQ(prompts.shown.at(1).text,
            QStringLiteral("The save was refused: a key it writes was changed on disk since the page loaded it.\n"
                           "%1: [info] complete was \"0\" when the page was loaded and is \"5\" now.\n"
                           "Reload the page?")
                .arg(board));
  // The refused save writes nothing, so the counter of 5 written on disk stays in the file byte
  // for byte.
  EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), text);
  EXPECT_TRUE(dialog->isVisible());

  // A save of another key goes through and keeps the new counter.
  page("info")->edits = {{&board_config, "info", "complete", "0"}, {&board_config, "info", "baud_rate", "57600"}};
  prompts.take();
  prompts.answers << QMessageBox::Yes;
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QByteArray saved = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
  EXPECT_TRUE(saved.contains("complete=5"));
  EXPECT_TRUE(saved.contains("baud_rate=57600"));
}

TEST_F(DialogConfigTest, SaveAsWritesACopyInThePlatformFolderAndSelectsIt) {
  const struct {
    const char *answer;
    const char *file;
  } cases[] = {{"new_board", "new_board.cfg"}, {"new.CFG", "new.CFG.cfg"}, {"other.cfg", "other.cfg"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    // The edits are cleared before the board is reselected, so reopening does not read the
    // previous case's edit into the tracker.
    if (page("info") != nullptr) page("info")->edits.clear();
    selectBoard(QStringLiteral("r3400_evb_v1.cfg"));
    openDialog();
    dialog->show();
    const QString former = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
    const QByteArray former_bytes = tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg"));
    page("info")->edits = {{&board_config, "info", "baud_rate", "57600"}};
    prompts.take();
    prompts.files << boardPath(QLatin1String(c.answer));
    button(QStringLiteral("pushButton_config_save_as"))->click();
    ASSERT_FALSE(prompts.shown.isEmpty());
    // The save prompt starts in the current board file and offers the *.cfg filter.
    EXPECT_EQ(prompts.shown.at(0).kind + prompts.shown.at(0).title + prompts.shown.at(0).text,
              QStringLiteral("saveSave Config") + former + QStringLiteral("|Configs (*.cfg)"));
    const QString copy = QStringLiteral("configs/R3400/") + QLatin1String(c.file);
    const QByteArray written = tree.read(copy);
    EXPECT_TRUE(written.contains("baud_rate=57600"));
    // Keys no page writes come along from the board file it was made from.
    EXPECT_TRUE(written.contains("[spiPartition]"));
    EXPECT_EQ(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")), former_bytes);
    // After Save As, both the current selection and board_config point at the copy, while the
    // former file keeps its bytes.
    EXPECT_EQ(ini::to_text(current_config.value(QStringLiteral("current"), QStringLiteral("board"))),
              QLatin1String(c.file));
    EXPECT_EQ(board_config.fileName(), tree.file(copy));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }
}

// An imported station's work directory ends in "/", so the open board file
// is named ".../.tmp//configs/...": choosing that file again is a save in
// place, and the file is never removed meanwhile.
TEST_F(DialogConfigTest, SaveAsOntoTheOpenBoardFileUnderAnotherSpellingSavesInPlace) {
  // The trailing slash makes the open board file's name contain "//configs/". Choosing the same
  // file under its plain spelling must still count as a save in place.
  set_config_path(tree.path() + QStringLiteral("/"));
  openDialog();
  dialog->show();
  ASSERT_TRUE(board_config.fileName().contains(QLatin1String("//configs/")));
  const QString board = boardPath(QStringLiteral("r3400_evb_v1.cfg"));
  ino_t inode_during_save = 0;
  page("info")->edits = {{&board_config, "info", "baud_rate", "57600"}};
  // The first time the page states its keys is when the save collects
  // them, before anything is written.
  page("info")->on_declare = [&] {
    // Only the first declare is recorded, because it happens while the save collects keys and
    // before anything is written. An equal inode means the file was not replaced.
    struct stat st {};
    if (inode_during_save == 0 && ::stat(QFile::encodeName(board).constData(), &st) == 0) inode_during_save = st.st_ino;
  };
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(board).constData(), &before), 0);
  prompts.files << board;
  button(QStringLiteral("pushButton_config_save_as"))->click();
  EXPECT_EQ(prompts.lines().join(QLatin1Char('\n')).toStdString(),
            ("save|Save Config|" + board_config.fileName() + "|Configs (*.cfg)").toStdString());
  // The board file a core reads stayed the same file throughout.
  EXPECT_EQ(inode_during_save, before.st_ino);
  EXPECT_TRUE(tree.read(QStringLiteral("configs/R3400/r3400_evb_v1.cfg")).contains("baud_rate=57600"));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(DialogConfigTest, SaveAsOutsideThePlatformFolderIsRefused) {
  openDialog();
  const auto before = snapshotTree();
  // A path directly under the work tree is outside configs/R3400, so after the file prompt comes a
  // warning, and nothing is written.
  prompts.files << tree.file(QStringLiteral("new_board"));
  button(QStringLiteral("pushButton_config_save_as"))->click();
  ASSERT_EQ(prompts.shown.size(), 2);
  EXPECT_EQ(prompts.shown.at(1).kind, QStringLiteral("warning"));
  EXPECT_EQ(prompts.shown.at(1).text,
            QStringLiteral("Board files of this platform are kept in %1; save the copy there.")
                .arg(tree.file(QStringLiteral("configs/R3400"))));
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_EQ(board_config.fileName(), boardPath(QStringLiteral("r3400_evb_v1.cfg")));
}

TEST_F(DialogConfigTest, ASaveAsThatFailsKeepsTheFormerBoardFile) {
  openDialog();
  dialog->show();
  // The copy cannot be made: a folder has its name.
  ASSERT_TRUE(QDir().mkpath(boardPath(QStringLiteral("copy.cfg"))));
  const auto before = snapshotTree();
  page("info")->edits = {{&board_config, "info", "baud_rate", "57600"}};
  prompts.files << boardPath(QStringLiteral("copy.cfg"));
  button(QStringLiteral("pushButton_config_save_as"))->click();
  ASSERT_FALSE(prompts.shown.isEmpty());
  EXPECT_EQ(prompts.shown.last().kind, QStringLiteral("critical"));
  EXPECT_EQ(board_config.fileName(), boardPath(QStringLiteral("r3400_evb_v1.cfg")));
  EXPECT_EQ(snapshotTree(), before);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(DialogConfigTest, EscapeKeepsTheDialogAndCloseOrCancelOnlyHideIt) {
  openDialog();
  dialog->show();
  // Escape must not hide the dialog. close() returns false yet hides it with result Rejected, and
  // Cancel also hides it without any prompt.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->close());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  dialog->show();
  button(QStringLiteral("pushButton_config_cancel"))->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(DialogConfigTest, LanguageVersionAndRetranslate) {
  openDialog();
  ModuleManager *m = get_module_manager();
  EXPECT_EQ(m->get_language(), 0);
  EXPECT_EQ(m->get_version(), QStringLiteral("1.0.0"));
  g_calls.clear();
  // set_language writes [language] current=2 into platforms.cfg and retranslates every page.
  m->set_language(2);
  EXPECT_EQ(m->get_language(), 2);
  EXPECT_TRUE(tree.read(QStringLiteral("configs/platforms.cfg")).contains("[language]\ncurrent=2"));
  EXPECT_TRUE(g_calls.contains(QStringLiteral("debug:retranslate")));
  // Writing the language is no change behind the editor's back.
  prompts.answers << QMessageBox::Yes;
  // Only the save question appears, so the language write is not reported as a change made on
  // disk.
  button(QStringLiteral("pushButton_config_save"))->click();
  EXPECT_EQ(prompts.shown.size(), 1);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Each board is reopened, and the manager's medium and erase names are read from the board that is
// now selected.
TEST_F(DialogConfigTest, MediumAndEraseNamesOfTheSampleBoards) {
  // The serial-flash boards keep [sfc] force_erase=0 (erase by partition).
  const struct {
    const char *board;
    const char *medium;
    const char *erase;
  } cases[] = {
      {"r3400_evb_v1.cfg", "SFC NOR", "PART ERASE"},
      {"r3400_sfc_nor.cfg", "SFC NOR", "PART ERASE"},
      {"r3400_sfc_nand.cfg", "SFC NAND", "PART ERASE"},
      // [mmc] force_erase=2
      {"r3400_emmc.cfg", "MMC0", "PART ERASE"},
      // NAND manager with [nand] force_erase=1
      {"r3400_nand.cfg", "NAND MGR", "NORMAL ERASE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.board);
    selectBoard(QLatin1String(c.board));
    openDialog();
    EXPECT_EQ(get_module_manager()->get_medium_name(), QLatin1String(c.medium));
    EXPECT_EQ(get_module_manager()->get_erase_name(), QLatin1String(c.erase));
  }
}

}  // namespace
