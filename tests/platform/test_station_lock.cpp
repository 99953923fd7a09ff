// The station lock.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include "PlatformTestSupport.h"
#include "StationLock.h"

namespace {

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
  EXPECT_TRUE(lock.isBusy());
  EXPECT_EQ(lock.errorString(), QStringLiteral("The station lock %1 is held by another process")
                                    .arg(platform::StationLock::fileName(dir.path())));
  kill_child(holder);
  EXPECT_TRUE(lock.lock(0)) << qPrintable(lock.errorString());
}

// A station whose folder the user may not write (and that has no lock file
// yet) cannot be locked at all: the reason is the folder's, and it is not
// "busy". Run as nobody when the test runs as root.
TEST(StationLock, AStationThatCannotBeWrittenSaysWhyAndIsNotBusy) {
  QTemporaryDir dir;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0) {
      const passwd *pw = ::getpwnam("nobody");
      if (pw == nullptr || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(3);
    }
    platform::StationLock lock(dir.path());
    const bool locked = lock.lock(0);
    const QByteArray answer = QByteArray(locked ? "L" : lock.isBusy() ? "B" : "N") + lock.errorString().toUtf8();
    ::_exit(::write(out[1], answer.constData(), size_t(answer.size())) == answer.size() ? 0 : 2);
  }
  ::close(out[1]);
  char buffer[1024];
  const ssize_t n = ::read(out[0], buffer, sizeof buffer);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  ASSERT_GT(n, 0) << "the child could not run as nobody";
  EXPECT_EQ(QString::fromUtf8(buffer, int(n)),
            QStringLiteral("NCould not open the station lock %1: Permission denied")
                .arg(platform::StationLock::fileName(dir.path())));
}

// A symbolic link in the place of the lock file is not followed: the lock
// is refused with a message naming it, and nothing is made where it points.
TEST(StationLock, ALinkInThePlaceOfTheLockFileIsRefused) {
  struct Case {
    const char *name;
    bool target_exists;
  };
  for (const Case &c : {Case{"dangling link", false}, Case{"link to a file", true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    if (c.target_exists) write_file(target, "held\n");
    const QString name = platform::StationLock::fileName(dir.path());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
    platform::StationLock lock(dir.path());
    EXPECT_FALSE(lock.lock(0));
    EXPECT_FALSE(lock.isBusy());
    EXPECT_EQ(lock.errorString(), QStringLiteral("Could not open the station lock %1: it is a symbolic link").arg(name));
    EXPECT_EQ(QFileInfo::exists(target), c.target_exists);
    EXPECT_EQ(QFile::symLinkTarget(name), target);
  }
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

// Another program takes the station's turn as the README says: the flock
// tool on the lock file, exclusive. It and the station lock exclude each
// other, in both directions; the tool makes the lock file when it is missing.
TEST(StationLock, TheFlockToolTakesTheSameLock) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("flock"));
  if (tool.isEmpty()) GTEST_SKIP() << "no flock tool";
  QTemporaryDir dir;
  const QString name = platform::StationLock::fileName(dir.path());

  // flock <work dir>/.station.lock <command>: held while the command runs.
  QProcess holder;
  holder.start(tool, {name, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo held; read line || true")});
  ASSERT_TRUE(holder.waitForStarted(10000));
  QByteArray out;
  while (!out.contains("held\n") && holder.waitForReadyRead(30000)) out += holder.readAllStandardOutput();
  ASSERT_EQ(out, QByteArray("held\n")) << holder.readAllStandardError().constData();
  platform::StationLock lock(dir.path());
  EXPECT_FALSE(lock.lock(0));
  EXPECT_TRUE(lock.isBusy());
  holder.closeWriteChannel();  // the command ends, and the tool with it
  ASSERT_TRUE(holder.waitForFinished(30000));
  EXPECT_EQ(holder.exitCode(), 0);
  EXPECT_TRUE(lock.lock(0)) << qPrintable(lock.errorString());

  // While the station holds it, the tool cannot take it (-n: no wait).
  EXPECT_EQ(QProcess::execute(tool, {QStringLiteral("-n"), name, QStringLiteral("true")}), 1);
  lock.unlock();
  EXPECT_EQ(QProcess::execute(tool, {QStringLiteral("-n"), name, QStringLiteral("true")}), 0);
}
