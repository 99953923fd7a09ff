// The durable replacement of a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>
#include <utime.h>

#include "DurableWrite.h"
#include "LogCapture.h"
#include "PlatformTestSupport.h"

namespace {

mode_t mode_of(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

QStringList entries(const QString &dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The process's start time (field 22 of /proc/<pid>/stat) and the boot id's
// first 8 hex digits, read here the way the kernel documents them.
QString start_of(pid_t pid) {
  const QByteArray line = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

QString boot_prefix() {
  return QString::fromLatin1(read_file(QStringLiteral("/proc/sys/kernel/random/boot_id"))).remove('-').left(8);
}

// A process id that no process has (a child that ended).
pid_t dead_pid() {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  return dead;
}

}  // namespace

TEST(DurableWrite, ReplacesAFileAndKeepsItsMode) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  write_file(path, "[a]\nx=1\n");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  QString error;
  ASSERT_TRUE(platform::write_file_durably(path, "[a]\nx=2\n", &error)) << qPrintable(error);
  EXPECT_EQ(read_file(path), QByteArray("[a]\nx=2\n"));
  EXPECT_EQ(mode_of(path), mode_t(0640));
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("board.cfg")});
}

TEST(DurableWrite, NewFileGetsTheUsualMode) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("new.cfg"));
  const mode_t mask = ::umask(022);
  QString error;
  const bool ok = platform::write_file_durably(path, "x", &error);
  ::umask(mask);
  ASSERT_TRUE(ok) << qPrintable(error);
  EXPECT_EQ(mode_of(path), mode_t(0644));
}

// Each failure leaves the file as it was, no copy beside it, and says why.
TEST(DurableWrite, FailuresLeaveTheFileAsItWas) {
  const QByteArray original = "; station board\n[info]\ncount=7\n";
  QByteArray bigger(64 * 1024, 'x');
  struct Case {
    const char *name;
    rlim_t size_limit;  // 0: none
    bool read_only_file;
    bool read_only_dir;
  };
  const Case cases[] = {
      {"no space at 0 bytes", 1, false, false},      {"no space at 100 bytes", 100, false, false},
      {"no space at 4 KiB", 4096, false, false},     {"no space at 60 KiB", 60 * 1024, false, false},
      {"read-only file", 0, true, false},            {"read-only folder", 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.read_only_file || c.read_only_dir) && ::geteuid() == 0) continue;  // root writes anyway
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.cfg"));
    write_file(path, original);
    if (c.read_only_file) ::chmod(QFile::encodeName(path).constData(), 0444);
    if (c.read_only_dir) ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
    // The write runs in a child whose files may not grow past the limit;
    // the child reports the result and the message's presence.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (c.size_limit != 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.size_limit - 1, c.size_limit - 1};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      QString error;
      const bool ok = platform::write_file_durably(path, bigger, &error);
      const char answer[2] = {ok ? 'T' : 'F', error.isEmpty() ? 'E' : 'M'};
      ::_exit(::write(out[1], answer, 2) == 2 ? 0 : 2);
    }
    ::close(out[1]);
    char answer[2] = {0, 0};
    const ssize_t n = ::read(out[0], answer, 2);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(answer[0], 'F');
    EXPECT_EQ(answer[1], 'M');
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("board.cfg")});
  }
}

// A check given to the write sees the synced copy beside the file, holding
// the new bytes, before it replaces the file; a check that refuses leaves
// the file as it was, no copy beside it, and its reason as the error.
TEST(DurableWrite, ACheckOfTheCopyComesBeforeTheReplace) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  write_file(path, "[a]\nx=1\n");
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    QString seen;
    QByteArray held;
    QString error;
    const bool ok = platform::write_file_durably(path, "[a]\nx=2\n", &error, [&](const QString &copy, QString *why) {
      seen = copy;
      held = read_file(copy);
      *why = QStringLiteral("refused by the check");
      return accept;
    });
    EXPECT_EQ(ok, accept);
    EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(path).absolutePath());
    EXPECT_NE(seen, path);
    EXPECT_EQ(held, QByteArray("[a]\nx=2\n"));
    EXPECT_EQ(error, accept ? QString() : QStringLiteral("refused by the check"));
    EXPECT_EQ(read_file(path), QByteArray(accept ? "[a]\nx=2\n" : "[a]\nx=1\n"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("board.cfg")});
  }
}

// Only names that the writer gives its copies are swept; a user's file that
// merely looks alike stays, whatever process number its name holds. The
// file names hold characters a name filter would read as wildcards.
TEST(DurableWrite, OnlyNamesTheWriterGivesItsCopiesAreSwept) {
  const QString boot = boot_prefix();
  if (boot.size() != 8 || start_of(1).isEmpty()) GTEST_SKIP() << "no /proc";
  const pid_t dead = dead_pid();
  const QString writer = QStringLiteral("%1-%2-%3").arg(dead).arg(start_of(1).toLongLong() + 1).arg(boot);
  struct Left {
    QString name;  // after "<file>."
    bool swept;
  };
  const QList<Left> left{
      {writer + QStringLiteral("_1_Ab12Cd"), true},
      {writer + QStringLiteral("_22_zz9900"), true},
      // A user's backup, and the copy names of former versions.
      {QStringLiteral("2024_12_backup"), false},
      {QStringLiteral("%1_12_backup").arg(dead), false},
      {QStringLiteral("%1_3_Ab12Cd").arg(dead), false},
      {QStringLiteral("%1_3_Ab12Cd.Zx98Yw").arg(dead), false},
      {QStringLiteral("%1_3_Qq12Cd.lock").arg(dead), false},
      {QStringLiteral("bak"), false},
      // Alike, but not as the writer spells them.
      {writer + QStringLiteral("_1_Ab12Cd.bak"), false},
      {writer + QStringLiteral("_1_Ab12Cd.lock"), false},
      {writer + QStringLiteral("_1_Ab12C"), false},
      {writer + QStringLiteral("_1_Ab12Cde"), false},
      {writer + QStringLiteral("_1_Ab-2Cd"), false},
      {writer + QStringLiteral("_01_Ab12Cd"), false},
      {QLatin1Char('0') + writer + QStringLiteral("_1_Ab12Cd"), false},
      {QStringLiteral("%1-%2-%3_1_Ab12Cd").arg(dead).arg(start_of(1)).arg(boot.left(7)), false},
      {QStringLiteral("%1-%2-%3_1_Ab12Cd").arg(dead).arg(start_of(1)).arg(QStringLiteral("ABCDEF12")), false},
  };
  for (const QString &file : {QStringLiteral("r3400_evb_v1.cfg"), QStringLiteral("board[1] *.cfg")}) {
    SCOPED_TRACE(qPrintable(file));
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    write_file(path, "[a]\n");
    QStringList expected{file, QStringLiteral("other.cfg.") + writer + QStringLiteral("_1_Ab12Cd")};
    write_file(dir.filePath(expected.last()), "");
    for (const Left &l : left) {
      write_file(path + QLatin1Char('.') + l.name, "");
      if (!l.swept) expected << file + QLatin1Char('.') + l.name;
    }
    // A folder named as a copy is no copy.
    ASSERT_TRUE(QDir(dir.path()).mkdir(file + QLatin1Char('.') + writer + QStringLiteral("_5_Ab12Cd")));
    QString error;
    ASSERT_TRUE(platform::write_file_durably(path, "[b]\n", &error)) << qPrintable(error);
    expected.sort();
    EXPECT_EQ(entries(dir.path()), expected);
    EXPECT_TRUE(QFileInfo(path + QLatin1Char('.') + writer + QStringLiteral("_5_Ab12Cd")).isDir());
  }
}

// The folder is looked through the first time a process writes a file, not
// at every write: a copy left after that stays until the next process
// writes the file.
TEST(DurableWrite, LeftCopiesAreSweptOnceAFileAndProcess) {
  const QString boot = boot_prefix();
  if (boot.size() != 8 || start_of(1).isEmpty()) GTEST_SKIP() << "no /proc";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  QString error;
  ASSERT_TRUE(platform::write_file_durably(path, "[a]\n", &error)) << qPrintable(error);
  const QString left = path + QStringLiteral(".%1-%2-%3_1_Ab12Cd").arg(dead_pid()).arg(start_of(1)).arg(boot);
  write_file(left, "");
  ASSERT_TRUE(platform::write_file_durably(path, "[b]\n", &error)) << qPrintable(error);
  EXPECT_TRUE(QFile::exists(left));
  const pid_t next = ::fork();
  if (next == 0) {
    QString why;
    ::_exit(platform::write_file_durably(path, "[c]\n", &why) ? 0 : 1);
  }
  int status = -1;
  ::waitpid(next, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(QFile::exists(left));
  EXPECT_EQ(read_file(path), QByteArray("[c]\n"));
}

namespace {

QString link_target(const QString &path) { return QFile::symLinkTarget(path); }

bool is_link(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void make_link(const QString &target, const QString &link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0) << qPrintable(link);
}

}  // namespace

// Station files shared through symbolic links: the write goes to the file
// the links lead to, and every link stays a link.
TEST(DurableWrite, WritesTheFileASymbolicLinkLeadsTo) {
  struct Case {
    const char *name;
    QStringList chain;  // links from the station's name to the shared file, relative to the folder
    bool relative;      // each link holds a relative path
  };
  const Case cases[] = {
      {"one absolute link", {QStringLiteral("station/board.cfg")}, false},
      {"one relative link", {QStringLiteral("station/board.cfg")}, true},
      {"two levels", {QStringLiteral("station/board.cfg"), QStringLiteral("station/middle.cfg")}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("station")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("shared")));
    const QString shared = dir.filePath(QStringLiteral("shared/board.cfg"));
    write_file(shared, "[a]\nx=1\n");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    // Each link leads to the next name of the chain, the last to the file.
    QStringList names;
    for (const QString &n : c.chain) names << dir.filePath(n);
    names << shared;
    for (int i = 0; i + 1 < names.size(); ++i)
      make_link(c.relative ? QFileInfo(names[i]).absoluteDir().relativeFilePath(names[i + 1]) : names[i + 1], names[i]);
    QString error;
    ASSERT_TRUE(platform::write_file_durably(names.first(), "[a]\nx=2\n", &error)) << qPrintable(error);
    EXPECT_EQ(read_file(shared), QByteArray("[a]\nx=2\n"));
    EXPECT_EQ(mode_of(shared), mode_t(0640));
    for (int i = 0; i + 1 < names.size(); ++i) EXPECT_TRUE(is_link(names[i])) << qPrintable(names[i]);
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("shared"))), QStringList{QStringLiteral("board.cfg")});
    QString target;
    ASSERT_TRUE(platform::resolve_write_target(names.first(), &target, &error));
    EXPECT_EQ(target, QFileInfo(shared).canonicalFilePath());
  }
}

// Writes that would change which file a name shows are refused with the
// reason; nothing changes on disk.
TEST(DurableWrite, RefusesDanglingLinksAndSplittingHardLinks) {
  QTemporaryDir dir;
  // A link that leads nowhere is not made to lead to a new file.
  const QString dangling = dir.filePath(QStringLiteral("board.cfg"));
  make_link(dir.filePath(QStringLiteral("gone/shared.cfg")), dangling);
  QString error;
  EXPECT_FALSE(platform::write_file_durably(dangling, "[a]\n", &error));
  EXPECT_EQ(error, QStringLiteral("Could not write %1: it is a symbolic link to %2, which does not exist")
                       .arg(dangling, dir.filePath(QStringLiteral("gone/shared.cfg"))));
  EXPECT_TRUE(is_link(dangling));
  EXPECT_EQ(link_target(dangling), dir.filePath(QStringLiteral("gone/shared.cfg")));

  // Two names of one file: replacing one would leave the other with the old
  // text; also reached through a symbolic link.
  const QString first = dir.filePath(QStringLiteral("first.cfg"));
  const QString second = dir.filePath(QStringLiteral("second.cfg"));
  const QString via_link = dir.filePath(QStringLiteral("link.cfg"));
  write_file(first, "[info]\nsn=1\n");
  ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
  make_link(second, via_link);
  for (const QString &name : {first, via_link}) {
    SCOPED_TRACE(qPrintable(name));
    error.clear();
    EXPECT_FALSE(platform::write_file_durably(name, "[info]\nsn=2\n", &error));
    EXPECT_EQ(error, QStringLiteral("Could not write %1: the file has 2 hard links; writing it would split them. "
                                    "Use a symbolic link to share a file between stations.")
                         .arg(name));
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, nlink_t(2));
    EXPECT_EQ(read_file(first), QByteArray("[info]\nsn=1\n"));
  }
  // No copy stays behind, and the missing target was not made.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Name),
            (QStringList{QStringLiteral("board.cfg"), QStringLiteral("first.cfg"), QStringLiteral("link.cfg"),
                         QStringLiteral("second.cfg")}));
}

namespace {
struct Ids {
  uid_t uid;
  gid_t gid;
};
// nobody and its group, when the system has them.
bool nobody(Ids *ids) {
  const passwd *pw = ::getpwnam("nobody");
  if (pw == nullptr) return false;
  *ids = {pw->pw_uid, pw->pw_gid};
  return true;
}
Ids owner_of(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return {st.st_uid, st.st_gid};
}
}  // namespace

// A file replaced by another user's write keeps its owner, group and mode,
// so the user it belongs to can still read it.
TEST(DurableWrite, KeepsTheOwnerOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  Ids other{};
  if (!nobody(&other)) GTEST_SKIP() << "no user nobody";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  write_file(path, "[a]\nx=1\n");
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), other.uid, other.gid), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  QString error;
  ASSERT_TRUE(platform::write_file_durably(path, "[a]\nx=2\n", &error)) << qPrintable(error);
  EXPECT_EQ(read_file(path), QByteArray("[a]\nx=2\n"));
  EXPECT_EQ(owner_of(path).uid, other.uid);
  EXPECT_EQ(owner_of(path).gid, other.gid);
  EXPECT_EQ(mode_of(path), mode_t(0640));
}

// A writer that may not give the file to its owner writes it all the same
// and says so.
TEST(DurableWrite, AWriterThatMayNotKeepTheOwnerWritesAndWarns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the writer as another user";
  Ids other{};
  if (!nobody(&other)) GTEST_SKIP() << "no user nobody";
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  write_file(path, "[a]\nx=1\n");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);  // root:root, writable by all
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    char answer = 'P';
    if (::setgid(other.gid) == 0 && ::setuid(other.uid) == 0) {
      LogCapture log;
      QString error;
      const bool ok = platform::write_file_durably(path, "[a]\nx=2\n", &error);
      const bool warned = log.warned(QStringLiteral("%1 was owned by root:").arg(path)) &&
                          log.warned(QStringLiteral("Operation not permitted"));
      answer = !ok ? 'F' : warned ? 'W' : 'S';
    }
    ::_exit(::write(out[1], &answer, 1) == 1 ? 0 : 2);
  }
  ::close(out[1]);
  char answer = 0;
  ASSERT_EQ(::read(out[0], &answer, 1), 1);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_NE(answer, 'P') << "could not become nobody";
  EXPECT_EQ(answer, 'W') << "F: not written; S: written without a warning";
  EXPECT_EQ(read_file(path), QByteArray("[a]\nx=2\n"));
  EXPECT_EQ(owner_of(path).uid, other.uid);
  EXPECT_EQ(mode_of(path), mode_t(0666));
}

// A file shared through a link into a folder where this writer may make
// no file: the message names that folder, where the copy would be made,
// not only the link. Run as nobody when the test runs as root.
TEST(DurableWrite, AFolderThatTakesNoCopyIsNamedInTheMessage) {
  Ids other{};
  const bool root = ::geteuid() == 0;
  if (root && !nobody(&other)) GTEST_SKIP() << "no user nobody";
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString station = dir.filePath(QStringLiteral("station"));
  const QString shared = dir.filePath(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(station) && QDir().mkpath(shared));
  ASSERT_EQ(::chmod(QFile::encodeName(station).constData(), 0777), 0);
  write_file(shared + QStringLiteral("/board.cfg"), "[a]\nx=1\n");
  ASSERT_EQ(::chmod(QFile::encodeName(shared + QStringLiteral("/board.cfg")).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0555), 0);
  const QString link = station + QStringLiteral("/board.cfg");
  make_link(QStringLiteral("../shared/board.cfg"), link);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    QByteArray answer = "P";
    if (!root || (::setgid(other.gid) == 0 && ::setuid(other.uid) == 0)) {
      QString error;
      answer = platform::write_file_durably(link, "[a]\nx=2\n", &error) ? QByteArray("written") : error.toUtf8();
    }
    ::_exit(::write(out[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0 : 2);
  }
  ::close(out[1]);
  char buffer[1024];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  ::chmod(QFile::encodeName(shared).constData(), 0755);
  ASSERT_GT(n, 0);
  EXPECT_EQ(QString::fromUtf8(buffer, int(n)),
            QStringLiteral("Could not write %1: cannot create its copy in %2: Permission denied").arg(link, shared));
  EXPECT_EQ(read_file(link), QByteArray("[a]\nx=1\n"));
  EXPECT_TRUE(is_link(link));
}

// Copies are named for their writer's process, its start time and the
// boot, so a copy whose process id now belongs to another process is
// swept, while the copy of a writer that is still writing stays.
TEST(DurableWrite, CopiesAreToldFromLiveWritersByStartTimeAndBoot) {
  const QString boot = boot_prefix();
  const QString init_start = start_of(1);
  if (boot.size() != 8 || init_start.isEmpty()) GTEST_SKIP() << "no /proc";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("board.cfg"));
  write_file(path, "[a]\n");

  // A writer in another process that made its copy and is still writing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    const QString copy = platform::left_copy_name(path);
    QFile f(copy);
    const bool made = f.open(QIODevice::WriteOnly) && f.write("[half") == 5 && f.flush();
    const QByteArray name = QFile::encodeName(QFileInfo(copy).fileName());
    if (!made || ::write(ready[1], name.constData(), size_t(name.size())) != name.size()) ::_exit(2);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char buffer[512];
  const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
  ::close(ready[0]);
  ASSERT_GT(n, 0);
  const QString writing = QString::fromLocal8Bit(buffer, int(n));
  EXPECT_EQ(writing.section(QLatin1Char('_'), 0, 0),
            QStringLiteral("board.cfg.%1-%2-%3").arg(writer).arg(start_of(writer), boot));

  const pid_t dead = dead_pid();
  const qlonglong later = init_start.toLongLong() + 1;
  const QString other_boot = boot == QLatin1String("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
  struct Left {
    QString name;
    bool swept;
    bool old;  // last changed long before this boot
  };
  const QList<Left> left{
      // pid 1 runs, but did not start when this copy's writer did.
      {QStringLiteral("board.cfg.1-%1-%2_4_Ab12Cd").arg(later).arg(boot), true, false},
      {QStringLiteral("board.cfg.%1-%2-%3_1_Zz12Cd").arg(dead).arg(later).arg(boot), true, false},
      // Of another boot: swept once older than this boot; a fresh one may be
      // a writer on another machine sharing the folder.
      {QStringLiteral("board.cfg.1-%1-%2_2_Qq12Cd").arg(init_start, other_boot), true, true},
      {QStringLiteral("board.cfg.1-%1-%2_3_Qq12Cd").arg(init_start, other_boot), false, false},
      // Of a writer that could not tell its start time and boot: as of
      // another boot.
      {QStringLiteral("board.cfg.%1-0-00000000_5_Qq12Cd").arg(dead), true, true},
      {QStringLiteral("board.cfg.%1-0-00000000_6_Qq12Cd").arg(dead), false, false},
  };
  for (const Left &l : left) {
    write_file(dir.filePath(l.name), "");
    if (l.old) {
      const utimbuf long_ago{1000, 1000};
      ASSERT_EQ(::utime(QFile::encodeName(dir.filePath(l.name)).constData(), &long_ago), 0);
    }
  }
  QString error;
  const bool written = platform::write_file_durably(path, "[b]\n", &error);
  kill_child(writer);
  ASSERT_TRUE(written) << qPrintable(error);
  QStringList expected{QStringLiteral("board.cfg"), writing};
  for (const Left &l : left)
    if (!l.swept) expected << l.name;
  expected.sort();
  EXPECT_EQ(entries(dir.path()), expected);
}
