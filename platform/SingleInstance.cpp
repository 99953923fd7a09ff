#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder every user can create files in, shared by all users and cleared
// by a restart. Not $TMPDIR nor the user's runtime folder: those can differ
// from user to user (or be unset), and the lock must be one per machine.
constexpr char kLockFolder[] = "/tmp/";
constexpr int kMaxKeyInName = 100;
// Readable by everyone: another user's process opens the file to learn that
// the lock is held (flock() needs no write access).
constexpr mode_t kLockMode = 0644;

bool is_safe(QChar c) {
  const ushort u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         u == '.';
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void warn(const QString &path, const char *what, int error) {
  qWarning("single instance: cannot %s %s: %s", what, qUtf8Printable(path), std::strerror(error));
}

QString &core_key() {
  static QString key = QString::fromLatin1(kCoreInstanceKey);
  return key;
}

}  // namespace

QString core_instance_key() { return core_key(); }

void set_core_instance_key(const QString &key) { core_key() = key; }

SingleInstance::SingleInstance(const QString &key) : m_path(lockPath(key)) {}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::lockPath(const QString &key) {
  QString name;
  bool replaced = false;
  for (const QChar c : key) {
    replaced |= !is_safe(c);
    name += is_safe(c) ? c : QLatin1Char('_');
  }
  if (replaced || name.size() > kMaxKeyInName) {
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    name = name.left(kMaxKeyInName) + QLatin1Char('_') + QString::fromLatin1(hash);
  }
  return QLatin1String(kLockFolder) + name + QLatin1String(".lock");
}

bool SingleInstance::claim() {
  if (m_fd >= 0) return true;
  const QByteArray path = QFile::encodeName(m_path);
  // A holder removes its file when it ends cleanly; a claim that opened the
  // file just before that removal takes the lock of a file nobody else can
  // find any more, and tries again on the one now at the path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never follows a link, never blocks on a FIFO put in its place.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int fd = ::open(path.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, kLockMode);
      if (fd < 0 && errno == EEXIST) continue;  // created by another process meanwhile
      created = fd >= 0;
    }
    if (fd < 0) {
      warn(m_path, "open", errno);
      return false;
    }
    struct stat opened;
    const int examined = ::fstat(fd, &opened) == 0 ? (S_ISREG(opened.st_mode) ? 0 : EINVAL) : errno;
    if (examined != 0) {
      warn(m_path, "use", examined);
      ::close(fd);
      return false;
    }
    // The umask does not decide who can see the lock.
    if (created) (void)::fchmod(fd, kLockMode);
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      if (error != EWOULDBLOCK) warn(m_path, "lock", error);
      return false;
    }
    struct stat current;
    if (::stat(path.constData(), &current) == 0 && same_file(opened, current)) {
      m_fd = fd;
      return true;
    }
    ::close(fd);
  }
  warn(m_path, "lock", EAGAIN);
  return false;
}

void SingleInstance::release() {
  if (m_fd < 0) return;
  // The file goes while the lock is still held, so no other process can
  // hold a lock on it meanwhile. Removing another user's file is refused
  // (the folder is sticky); it stays and serves the next claim as it is.
  const QByteArray path = QFile::encodeName(m_path);
  struct stat held;
  struct stat current;
  if (::fstat(m_fd, &held) == 0 && ::stat(path.constData(), &current) == 0 && same_file(held, current))
    (void)::unlink(path.constData());
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace platform
