// Saves that cannot be written: no space (a file-size limit stands in for a
// full disk), read-only files and folders, a station lock left by a killed
// process. A failed save leaves every file of the work directory byte for
// byte as it was, says which file it could not write, never reports success,
// and keeps the edits shown and pending, so the next Save writes them.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <csignal>
#include <functional>
#include <ostream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DialogConfig.h"
#include "EditorFixture.h"
#include "StationLock.h"

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kBoard = QStringLiteral("configs/R3400/r3400_evb_v1.cfg");
const QString kFirmware = QStringLiteral("firmwares/R3400/config.cfg");
const QString kSelection = QStringLiteral("configs/platforms.cfg");
const QString kCopyName = QStringLiteral("r3400_copy.cfg");
// The Debug page's edit, in the board file.
const QByteArray kLogBefore = "\nlog=1\n";
const QByteArray kLogAfter = "\nlog=0\n";
// The GPIO page's edit in the board file: device 2 no longer used.
const QByteArray kGpioUsedBefore = "\nconfig=\"0,-1,1,\"\n";
const QByteArray kGpioUsedAfter = "\nconfig=\"0,-1,-1,\"\n";
// The GPIO page's edit: Del on device 1's only configuration removes this
// line from the firmware file.
const QByteArray kGpioLine = "dev1_config0_0=\"SFC,sfc_pa,0,0x1,0xfc000000\"\n";

// Comment lines that make a file `extra` bytes longer.
QByteArray padding(int extra) {
  QByteArray out;
  const QByteArray line = "; kept as it stands by every write\n";
  while (out.size() + line.size() <= extra) out += line;
  out += QByteArray(extra - out.size() - 1, ';') + '\n';
  return out;
}

// Files written by this process may not grow past `bytes` while the object
// lives: only the soft limit is lowered (root is bound by it too) and
// SIGXFSZ is ignored, so a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(qint64 bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_former);
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{rlim_t(bytes), m_former.rlim_max};
    m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_former);
    std::signal(SIGXFSZ, m_handler);
  }
  bool isSet() const { return m_set; }

 private:
  rlimit m_former{};
  void (*m_handler)(int) = SIG_DFL;
  bool m_set = false;
};

// What makes a write fail.
struct Fault {
  enum Kind { kNone, kSizeLimit, kReadOnlyFile, kReadOnlyFolder } kind = kNone;
  QString target;  // the file, or the folder, relative to the work directory
  qint64 limit = 0;
};

class SaveFailureTest : public EditorFixture {
 protected:
  void open() {
    selectBoard(QFileInfo(kBoard).fileName());
    openDialog();
    // The dialog is built once per process: no result of an earlier test.
    dialog->setResult(QDialog::Rejected);
    dialog->show();
    prompts.take();
  }
  QWidget *page(const char *label) { return tabPage(QLatin1String(label)); }
  QCheckBox *debugLog() { return page("DEBUG")->findChild<QCheckBox *>(QStringLiteral("checkBox_debug_log")); }
  QTableWidget *gpioTable() { return page("GPIO")->findChild<QTableWidget *>(QStringLiteral("tableWidget_gpio")); }
  bool gpioDevice1Shown() { return gpioTable()->cellWidget(1, 2) != nullptr; }

  // The edits: the board file's debug/log (Debug page) and gpio/config,
  // and the firmware file's device 1 (GPIO page).
  void editBoth() {
    debugLog()->setChecked(false);
    qobject_cast<QCheckBox *>(gpioTable()->cellWidget(2, 0))->setChecked(false);
    gpioTable()->setCurrentCell(1, 1);
    page("GPIO")->findChild<QPushButton *>(QStringLiteral("pushButton_del"))->click();
    ASSERT_FALSE(gpioDevice1Shown());
  }

  // Runs `save` with the fault in place; false when the fault cannot be
  // made here (read-only files are written anyway by root).
  bool withFault(const Fault &fault, const std::function<void()> &save) {
    const QByteArray target = QFile::encodeName(tree.file(fault.target));
    struct stat st {};
    if (fault.kind == Fault::kReadOnlyFile || fault.kind == Fault::kReadOnlyFolder) {
      if (::geteuid() == 0) return false;
      if (::stat(target.constData(), &st) != 0) return false;
      ::chmod(target.constData(), st.st_mode & 0555);
    }
    if (fault.kind == Fault::kSizeLimit) {
      FileSizeLimit limit(fault.limit);
      EXPECT_TRUE(limit.isSet());
      save();
    } else {
      save();
    }
    if (fault.kind == Fault::kReadOnlyFile || fault.kind == Fault::kReadOnlyFolder)
      ::chmod(target.constData(), st.st_mode & 07777);
    return true;
  }

  void pressSaveAs(const QString &name) {
    prompts.files << tree.file(QStringLiteral("configs/R3400/") + name);
    QTest::mouseClick(button(QStringLiteral("pushButton_config_save_as")), Qt::LeftButton);
  }
  // The box names the file and why it could not be written; a folder that
  // takes no new file is named as the folder where the copy is made.
  QString critical(const QString &relative, Fault::Kind kind) const {
    const QString why = kind == Fault::kSizeLimit        ? QStringLiteral("File too large")
                        : kind == Fault::kReadOnlyFolder ? QStringLiteral("cannot create its copy in %1: Permission denied")
                                                               .arg(QFileInfo(tree.file(relative)).absolutePath())
                                                         : QStringLiteral("Permission denied");
    return QStringLiteral("critical|Save|Could not write %1: %2").arg(tree.file(relative), why);
  }
  // The last box shown, and how many.
  QString lastPrompt() const { return prompts.lines().isEmpty() ? QString() : prompts.lines().last(); }
};

// One failure of a save that writes into two files: the board file (the
// Debug and GPIO pages) and the firmware file (the GPIO page). One of the two
// is made longer than the other with comment lines, so that a size limit can
// let the shorter file through and stop the longer one: whichever file the
// save writes first, some rows have it written and then put back.
struct TwoFileCase {
  const char *name;
  Fault::Kind kind;
  const char *target;
  const char *longer;  // the file given 8 KiB of comment lines
  // The limit from the sizes the two files have after the save.
  std::function<qint64(qint64 board, qint64 firmware)> limit;
  const char *failed;  // the file the message names; null: either
};

void PrintTo(const TwoFileCase &c, std::ostream *out) { *out << c.name; }

class TwoFileSaveTest : public SaveFailureTest, public ::testing::WithParamInterface<TwoFileCase> {};

TEST_P(TwoFileSaveTest, LeavesEveryFileAsItWasAndKeepsTheEditsPending) {
  const TwoFileCase &c = GetParam();
  if (c.longer != nullptr) tree.write(QLatin1String(c.longer), padding(8192) + tree.read(QLatin1String(c.longer)));
  const QByteArray board = tree.read(kBoard);
  const QByteArray firmware = tree.read(kFirmware);
  ASSERT_EQ(board.count(kLogBefore), 1);
  ASSERT_EQ(board.count(kGpioUsedBefore), 1);
  ASSERT_EQ(firmware.count(kGpioLine), 1);
  // The files as the save writes them.
  const QByteArray board_saved =
      QByteArray(board).replace(kLogBefore, kLogAfter).replace(kGpioUsedBefore, kGpioUsedAfter);
  const QByteArray firmware_saved = QByteArray(firmware).replace(kGpioLine, QByteArray());

  open();
  editBoth();
  const QMap<QString, QByteArray> before = snapshotTree();
  const Fault fault{c.kind, QLatin1String(c.target), c.limit ? c.limit(board_saved.size(), firmware_saved.size()) : 0};
  if (!withFault(fault, [this] { pressSave(); })) GTEST_SKIP() << "root writes read-only files";

  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
  const QStringList shown = prompts.lines();
  ASSERT_EQ(shown.size(), 2) << shown.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(shown[0], QStringLiteral("question|Save|Do you want to save current configure?"));
  if (c.failed != nullptr)
    EXPECT_EQ(shown[1], critical(QLatin1String(c.failed), c.kind));
  else
    EXPECT_TRUE(shown[1] == critical(kBoard, c.kind) || shown[1] == critical(kFirmware, c.kind))
        << shown[1].toStdString();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(debugLog()->isChecked());
  EXPECT_FALSE(gpioDevice1Shown());
  EXPECT_FALSE(qobject_cast<QCheckBox *>(gpioTable()->cellWidget(2, 0))->isChecked());

  // Once the files can be written, Save writes every edit.
  prompts.take();
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(tree.read(kBoard), board_saved);
  EXPECT_EQ(tree.read(kFirmware), firmware_saved);
  EXPECT_EQ(changedFiles(before, snapshotTree()), (QStringList{kBoard, kFirmware}));
}

const char *const kBoardFile = "configs/R3400/r3400_evb_v1.cfg";
const char *const kFirmwareFile = "firmwares/R3400/config.cfg";

const TwoFileCase kTwoFileCases[] = {
    {"NoSpaceForAnyByte", Fault::kSizeLimit, nullptr, nullptr, [](qint64, qint64) { return 0; }, nullptr},
    {"NoSpaceHalfwayThroughTheShorterFile", Fault::kSizeLimit, nullptr, nullptr,
     [](qint64 board, qint64 firmware) { return qMin(board, firmware) / 2; }, nullptr},
    {"NoSpaceForTheBoardFilesLastByte", Fault::kSizeLimit, nullptr, nullptr,
     [](qint64 board, qint64) { return board - 1; }, kBoardFile},
    // The shorter file is written, the longer one is not.
    {"NoSpaceHalfwayThroughTheLongerFirmwareFile", Fault::kSizeLimit, nullptr, kFirmwareFile,
     [](qint64 board, qint64 firmware) { return (board + firmware) / 2; }, kFirmwareFile},
    {"NoSpaceForTheLongerFirmwareFilesLastByte", Fault::kSizeLimit, nullptr, kFirmwareFile,
     [](qint64, qint64 firmware) { return firmware - 1; }, kFirmwareFile},
    {"NoSpaceHalfwayThroughTheLongerBoardFile", Fault::kSizeLimit, nullptr, kBoardFile,
     [](qint64 board, qint64 firmware) { return (board + firmware) / 2; }, kBoardFile},
    {"NoSpaceForTheLongerBoardFilesLastByte", Fault::kSizeLimit, nullptr, kBoardFile,
     [](qint64 board, qint64) { return board - 1; }, kBoardFile},
    {"ReadOnlyBoardFile", Fault::kReadOnlyFile, kBoardFile, nullptr, nullptr, kBoardFile},
    {"ReadOnlyBoardFolder", Fault::kReadOnlyFolder, "configs/R3400", nullptr, nullptr, kBoardFile},
    {"ReadOnlyFirmwareFile", Fault::kReadOnlyFile, kFirmwareFile, nullptr, nullptr, kFirmwareFile},
    {"ReadOnlyFirmwareFolder", Fault::kReadOnlyFolder, "firmwares/R3400", nullptr, nullptr, kFirmwareFile},
};

INSTANTIATE_TEST_SUITE_P(Faults, TwoFileSaveTest, ::testing::ValuesIn(kTwoFileCases),
                         [](const ::testing::TestParamInfo<TwoFileCase> &info) { return info.param.name; });

// A failed Save As: the copy is removed, the current-selection file still
// names the board it was made from, nothing else changed; the edits stay.
struct SaveAsCase {
  const char *name;
  Fault::Kind kind;
  const char *target;
  int selection_padding;  // comment bytes added to the current-selection file
  // The limit from the size of the copy.
  std::function<qint64(qint64 copy)> limit;
  bool copy_fails;  // else the current-selection file fails
};

void PrintTo(const SaveAsCase &c, std::ostream *out) { *out << c.name; }

class SaveAsFailureTest : public SaveFailureTest, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(SaveAsFailureTest, RemovesTheCopyAndKeepsTheSelection) {
  const SaveAsCase &c = GetParam();
  const QByteArray board = tree.read(kBoard);
  if (c.selection_padding > 0) tree.write(kSelection, padding(c.selection_padding) + tree.read(kSelection));
  const QByteArray selection = tree.read(kSelection);
  const QByteArray copy_saved = QByteArray(board).replace(kLogBefore, kLogAfter);
  const QString copy = QStringLiteral("configs/R3400/") + kCopyName;

  open();
  debugLog()->setChecked(false);
  const QMap<QString, QByteArray> before = snapshotTree();
  const Fault fault{c.kind, QLatin1String(c.target), c.limit ? c.limit(copy_saved.size()) : 0};
  if (!withFault(fault, [this] { pressSaveAs(kCopyName); })) GTEST_SKIP() << "root writes read-only files";

  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
  EXPECT_FALSE(QFile::exists(tree.file(copy)));
  EXPECT_EQ(prompts.lines().size(), 2) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(lastPrompt(), critical(c.copy_fails ? copy : kSelection, c.kind));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(debugLog()->isChecked());

  // Once the files can be written, Save As makes the copy with the edit and
  // selects it; the board it was made from stays as it was.
  prompts.take();
  pressSaveAs(kCopyName);
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(tree.read(copy), copy_saved);
  EXPECT_EQ(tree.read(kBoard), board);
  EXPECT_EQ(key(tree.file(kSelection), QStringLiteral("current"), QStringLiteral("board")), kCopyName);
  EXPECT_EQ(tree.read(kSelection),
            QByteArray(selection).replace("\nboard=r3400_evb_v1.cfg\n", "\nboard=" + kCopyName.toLatin1() + "\n"));
}

const SaveAsCase kSaveAsCases[] = {
    {"NoSpaceForTheCopy", Fault::kSizeLimit, nullptr, 0, [](qint64 copy) { return copy / 2; }, true},
    {"NoSpaceForTheSelectionFile", Fault::kSizeLimit, nullptr, 4096, [](qint64 copy) { return copy + 1024; }, false},
    {"CopyInAReadOnlyFolder", Fault::kReadOnlyFolder, "configs/R3400", 0, nullptr, true},
    {"ReadOnlySelectionFile", Fault::kReadOnlyFile, "configs/platforms.cfg", 0, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, SaveAsFailureTest, ::testing::ValuesIn(kSaveAsCases),
                         [](const ::testing::TestParamInfo<SaveAsCase> &info) { return info.param.name; });

// A station lock that cannot even be opened (a symbolic link in its place,
// which is not followed): the save says the station cannot be written and
// why, not that it is busy.
TEST_F(SaveFailureTest, AStationThatCannotBeLockedIsNotCalledBusy) {
  const QString lock_path = platform::StationLock::fileName(tree.path());
  ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("no such folder/lock")), lock_path));
  open();
  const QMap<QString, QByteArray> before = snapshotTree();
  debugLog()->setChecked(false);
  pressSave();
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(lastPrompt(), QStringLiteral("critical|Save|The station cannot be written: Could not open the station "
                                         "lock %1: it is a symbolic link. Nothing was saved.")
                              .arg(lock_path));
  EXPECT_EQ(changedFiles(before, snapshotTree()), QStringList());
  EXPECT_FALSE(debugLog()->isChecked());
}

// A process that held the station lock was killed: the kernel released the
// lock, so the save goes through at once, whatever the lock file holds.
TEST_F(SaveFailureTest, AStationLockOfAKilledProcessIsNoObstacle) {
  const QString lock_path = platform::StationLock::fileName(tree.path());
  tree.write(QStringLiteral(".station.lock"), "12345 otherhost\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(QFile::encodeName(lock_path).constData(), O_RDWR);
    const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'L');
  {
    platform::StationLock probe(tree.path());
    EXPECT_FALSE(probe.lock(0)) << "the child holds the lock";
  }
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status));

  open();
  const QByteArray board = tree.read(kBoard);
  debugLog()->setChecked(false);
  pressSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted) << prompts.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(prompts.lines(), QStringList{"question|Save|Do you want to save current configure?"});
  EXPECT_EQ(tree.read(kBoard), QByteArray(board).replace(kLogBefore, kLogAfter));
}

}  // namespace
