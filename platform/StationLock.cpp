#include "StationLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void sleep_ms(int ms) {
  timespec ts{ms / 1000, long(ms % 1000) * 1'000'000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Nanoseconds: a wait of N ms lasts at least N ms, also when the clock is
// read halfway through a millisecond.
qint64 monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

StationLock::StationLock(const QString &work_dir) : m_path(fileName(work_dir)) {}

StationLock::~StationLock() { unlock(); }

QString StationLock::fileName(const QString &work_dir) {
  return QDir(work_dir).filePath(QStringLiteral(".station.lock"));
}

bool StationLock::lock(int timeout_ms) {
  if (m_fd >= 0) return true;
  m_error.clear();
  m_busy = false;
  const QByteArray name = QFile::encodeName(m_path);
  // Opened read-only when the folder cannot take a new file but the lock
  // file is there: flock() needs no write access. When neither open works,
  // the first one's reason is the station's (a read-only or foreign
  // folder), not the second's (no lock file there yet). A symbolic link in
  // its place is not followed: a dangling one would create a file wherever
  // it points.
  int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      m_error = QStringLiteral("Could not open the station lock %1: it is a symbolic link").arg(m_path);
      return false;
    }
    fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      m_error = QStringLiteral("Could not open the station lock %1: %2").arg(m_path, errno_text(err));
      return false;
    }
  }
  const qint64 deadline = monotonic_ns() + qint64(qMax(0, timeout_ms)) * 1'000'000LL;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      m_fd = fd;
      return true;
    }
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      m_error = QStringLiteral("Could not take the station lock %1: %2").arg(m_path, errno_text(err));
      return false;
    }
    const qint64 left = deadline - monotonic_ns();
    if (left <= 0) break;
    sleep_ms(int(qMin<qint64>((left + 999'999) / 1'000'000, 20)));
  }
  ::close(fd);
  m_busy = true;
  m_error = QStringLiteral("The station lock %1 is held by another process").arg(m_path);
  return false;
}

void StationLock::unlock() {
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  m_fd = -1;
}

bool StationLock::isLocked() const { return m_fd >= 0; }

bool StationLock::isBusy() const { return m_busy; }

QString StationLock::errorString() const { return m_error; }

}  // namespace platform
