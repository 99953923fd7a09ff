#include "StationLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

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

std::atomic<quint64> g_copy_serial{0};

}  // namespace

StationLock::StationLock(const QString &work_dir) : m_path(fileName(work_dir)) {}

StationLock::~StationLock() { unlock(); }

QString StationLock::fileName(const QString &work_dir) {
  return QDir(work_dir).filePath(QStringLiteral(".station.lock"));
}

bool StationLock::lock(int timeout_ms) {
  if (m_fd >= 0) return true;
  m_error.clear();
  const QByteArray name = QFile::encodeName(m_path);
  // Opened read-only when the folder cannot take a new file but the lock
  // file is there: flock() needs no write access.
  int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_error = QStringLiteral("Could not open the station lock %1: %2").arg(m_path, errno_text(errno));
    return false;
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

QString StationLock::errorString() const { return m_error; }

QString left_copy_name(const QString &path) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString suffix;
  for (int i = 0; i < 6; ++i) suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
  return path + QStringLiteral(".%1_%2_%3").arg(::getpid()).arg(++g_copy_serial).arg(suffix);
}

void sweep_left_copies(const QString &path) {
  const QFileInfo info(path);
  const QRegularExpression name(QLatin1Char('^') + QRegularExpression::escape(info.fileName()) +
                                QStringLiteral("\\.(\\d+)_\\d+_[A-Za-z0-9]{6}(\\..*)?$"));
  const QDir dir = info.absoluteDir();
  const QStringList entries = dir.entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
  for (const QString &entry : entries) {
    const QRegularExpressionMatch m = name.match(entry);
    if (!m.hasMatch()) continue;
    const pid_t pid = pid_t(m.captured(1).toLongLong());
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    QFile::remove(dir.filePath(entry));
  }
}

bool write_file_durably(const QString &path, const QByteArray &bytes, QString *error) {
  auto fail = [&](const QString &text) {
    if (error != nullptr) *error = text;
    return false;
  };
  const QFileInfo info(path);
  const QString target = info.absoluteFilePath();
  const QByteArray target_name = QFile::encodeName(target);
  const QByteArray dir_name = QFile::encodeName(info.absolutePath());

  // The mode a replaced file keeps; a new file gets 0666 minus the umask.
  mode_t mode = 0;
  bool replacing = false;
  struct stat st {};
  if (::stat(target_name.constData(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("%1 is not a file").arg(target));
    // A read-only file stays as it is: the rename would replace it.
    if (::access(target_name.constData(), W_OK) != 0)
      return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(errno)));
    mode = st.st_mode & 07777;
    replacing = true;
  } else if (errno != ENOENT) {
    return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(errno)));
  }

  sweep_left_copies(target);
  const QString copy = left_copy_name(target);
  const QByteArray copy_name = QFile::encodeName(copy);
  const int fd = ::open(copy_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(errno)));
  auto drop = [&](int err) {
    ::close(fd);
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(err)));
  };

  const char *data = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop(errno);
    }
    if (n == 0) return drop(EIO);
    data += n;
    left -= n;
  }
  if (replacing && ::fchmod(fd, mode) != 0) return drop(errno);
  if (::fsync(fd) != 0) return drop(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(err)));
  }
  if (::rename(copy_name.constData(), target_name.constData()) != 0) {
    const int err = errno;
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(err)));
  }
  // The new name is durable once the folder is.
  const int dir_fd = ::open(dir_name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int rc = ::fsync(dir_fd);
    const int err = errno;
    ::close(dir_fd);
    // Some file systems cannot sync a folder (EINVAL); the file is written.
    if (rc != 0 && err != EINVAL && err != EROFS)
      return fail(QStringLiteral("Could not write %1: %2").arg(target, errno_text(err)));
  }
  return true;
}

}  // namespace platform
