// The station lock and the durable replacement of a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StationLock.h"

namespace {

QByteArray read_file(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A child process that holds the station lock of `dir` until it is killed.
pid_t child_holding_lock(const QString &dir) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    platform::StationLock lock(dir);
    const char ok = lock.lock(0) ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  const bool held = ::read(ready[0], &ok, 1) == 1 && ok == '1';
  ::close(ready[0]);
  if (!held) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

mode_t mode_of(const QString &path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

QStringList entries(const QString &dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(StationLock, LockOfAKilledHolderIsTakenAtOnce) {
  QTemporaryDir dir;
  const pid_t holder = child_holding_lock(dir.path());
  ASSERT_GT(holder, 0);
  kill_child(holder);
  // The holder's lock file stays behind; it is no obstacle.
  ASSERT_TRUE(QFileInfo::exists(platform::StationLock::fileName(dir.path())));
  platform::StationLock lock(dir.path());
  EXPECT_TRUE(lock.lock(0)) << qPrintable(lock.errorString());
  EXPECT_TRUE(lock.isLocked());
}

TEST(StationLock, LockOfALiveHolderFailsAfterTheTimeout) {
  QTemporaryDir dir;
  const pid_t holder = child_holding_lock(dir.path());
  ASSERT_GT(holder, 0);
  platform::StationLock lock(dir.path());
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(lock.lock(300));
  EXPECT_GE(timer.elapsed(), 300);
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(lock.errorString().isEmpty());
  kill_child(holder);
  EXPECT_TRUE(lock.lock(0)) << qPrintable(lock.errorString());
}

TEST(StationLock, EmptyOrStaleLockFileIsNoObstacle) {
  QTemporaryDir dir;
  write_file(platform::StationLock::fileName(dir.path()), QByteArray());
  platform::StationLock lock(dir.path());
  EXPECT_TRUE(lock.lock(0));
  // Not recursive: a second holder in the same process waits like any other.
  platform::StationLock other(dir.path());
  EXPECT_FALSE(other.lock(0));
  lock.unlock();
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(other.lock(0));
  write_file(platform::StationLock::fileName(dir.path()), QByteArray("12345 otherhost\n"));
  other.unlock();
  EXPECT_TRUE(lock.lock(0));
}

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

TEST(DurableWrite, CopiesOfDeadWritersAreSwept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("r3400_evb_v1.cfg"));
  write_file(path, "[a]\n");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const QString prefix = path + QStringLiteral(".%1_3_").arg(dead);
  write_file(prefix + QStringLiteral("Ab12Cd"), "");
  write_file(prefix + QStringLiteral("Ab12Cd.Zx98Yw"), "");
  write_file(prefix + QStringLiteral("Qq12Cd.lock"), "");
  // A copy of a process that runs, and a file that only looks alike, stay.
  const QString live = path + QStringLiteral(".%1_3_Ab12Cd").arg(::getppid());
  write_file(live, "");
  write_file(path + QStringLiteral(".bak"), "");
  QString error;
  ASSERT_TRUE(platform::write_file_durably(path, "[b]\n", &error)) << qPrintable(error);
  EXPECT_EQ(entries(dir.path()),
            (QStringList{QStringLiteral("r3400_evb_v1.cfg"), QFileInfo(live).fileName(),
                         QStringLiteral("r3400_evb_v1.cfg.bak")}));
}
