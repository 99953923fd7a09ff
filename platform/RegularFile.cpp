/*
 * Opens a path only when it names a regular file. The kind is checked with stat before the open
 * and again with fstat on the descriptor, so a FIFO or device put in its place is never waited on.
 * The QFile overload wraps that descriptor. Read-only opens are passed to note_station_file.
 */
#include "RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StationFiles.h"

namespace platform {

QString file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
  return QStringLiteral("no regular file");
}

int open_regular_file(const QString &path, QString *why, int flags) {
  const QByteArray name = QFile::encodeName(path);
  auto refuse = [&](mode_t mode) {
    if (why != nullptr) *why = QStringLiteral("is %1, not a file").arg(file_kind(mode));
    errno = EINVAL;
    return -1;
  };
  auto failed = [&]() {
    if (why != nullptr) *why = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
  };
  // Looked at before it is opened, so that nothing is opened that could
  // wait (or do anything else on its opening, as a device may).
  struct stat st {};
  if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  // O_NONBLOCK keeps the open from waiting if a FIFO replaced the path after the stat. It is
  // cleared below once fstat shows a regular file, so reads block as usual.
  const int fd = ::open(name.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return failed();
  // The path may have been replaced between the look and the open.
  const bool looked = ::fstat(fd, &st) == 0;
  const int status = looked && S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
  if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
    if ((flags & O_ACCMODE) == O_RDONLY) note_station_file(path);
    return fd;
  }
  // errno is saved across close, so the refusal or failure below reports the real cause.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return looked && !S_ISREG(st.st_mode) ? refuse(st.st_mode) : failed();
}

bool open_regular_file(QFile &file, const QString &path, QIODevice::OpenMode mode, int flags, QString *why) {
  const int fd = open_regular_file(path, why, flags);
  if (fd < 0) return false;
  // With AutoCloseHandle the QFile owns the descriptor from here. On failure it is closed here and
  // errno becomes EIO.
  if (file.open(fd, mode, QFileDevice::AutoCloseHandle)) return true;
  if (why != nullptr) *why = file.errorString();
  ::close(fd);
  errno = EIO;
  return false;
}

}  // namespace platform
