#include "DurableWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

std::atomic<quint64> g_copy_serial{0};

// The first line of a small file of /proc; empty when it cannot be read.
QByteArray proc_line(const char *path) {
  QFile f(QString::fromLatin1(path));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readLine(4096).trimmed();
}

// A process's start time in clock ticks after boot (field 22 of
// /proc/<pid>/stat, counted after the command name, which may hold blanks
// and parentheses); -1 when it cannot be read (the process is gone).
qint64 process_start(pid_t pid) {
  const QByteArray line = proc_line(QByteArray("/proc/" + QByteArray::number(qint64(pid)) + "/stat").constData());
  const int close = line.lastIndexOf(')');
  if (close < 0) return -1;
  // Fields 3 onwards follow the name; the start time is field 22.
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  if (fields.size() < 20) return -1;
  bool ok = false;
  const qint64 start = fields.at(19).toLongLong(&ok);
  return ok ? start : -1;
}

// The first 8 hex digits of this boot's id; empty when unknown.
QString boot_tag() {
  static const QString tag = [] {
    QString id = QString::fromLatin1(proc_line("/proc/sys/kernel/random/boot_id"));
    id.remove(QLatin1Char('-'));
    return id.size() >= 8 ? id.left(8).toLower() : QString();
  }();
  return tag;
}

// When this machine booted, in seconds since the epoch; -1 when unknown.
qint64 boot_time() {
  QFile f(QStringLiteral("/proc/stat"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (;;) {
    const QByteArray line = f.readLine(4096);
    if (line.isEmpty()) return -1;
    if (line.startsWith("btime ")) {
      bool ok = false;
      const qint64 t = line.mid(6).trimmed().toLongLong(&ok);
      return ok ? t : -1;
    }
  }
}

// The boot part of a copy's name when /proc does not tell the boot id.
const QLatin1String kUnknownBoot("00000000");

// "<pid>-<start>-<boot>" of this process; "<pid>-0-00000000" when /proc
// does not tell the start time or the boot id. Worked out again in a forked
// child, whose process id differs.
QString writer_tag() {
  static std::mutex lock;
  static pid_t for_pid = 0;
  static QString tag;
  std::lock_guard<std::mutex> guard(lock);
  const pid_t pid = ::getpid();
  if (pid != for_pid) {
    const qint64 start = process_start(pid);
    const QString boot = boot_tag();
    tag = start >= 0 && !boot.isEmpty() ? QStringLiteral("%1-%2-%3").arg(pid).arg(start).arg(boot)
                                        : QStringLiteral("%1-0-%2").arg(pid).arg(kUnknownBoot);
    for_pid = pid;
  }
  return tag;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Reads a decimal number at `at` as QString::number writes it (no sign, no
// leading zero) and moves `at` past it.
bool take_number(const QString &text, int *at, qint64 *value) {
  int end = *at;
  while (end < text.size() && end - *at < 18 && text.at(end) >= QLatin1Char('0') && text.at(end) <= QLatin1Char('9'))
    ++end;
  if (end == *at || (text.at(*at) == QLatin1Char('0') && end - *at > 1)) return false;
  *value = text.midRef(*at, end - *at).toLongLong();
  *at = end;
  return true;
}

bool take_char(const QString &text, int *at, char c) {
  if (*at >= text.size() || text.at(*at) != QLatin1Char(c)) return false;
  ++*at;
  return true;
}

bool is_letter_or_digit(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// A copy's name as left_copy_name makes it, parsed.
struct CopyName {
  pid_t pid = 0;
  qint64 start = 0;
  QString boot;
};

// Whether `entry` is exactly a name left_copy_name gives a copy of the file
// `file`: "<file>.<pid>-<start>-<boot>_<n>_<6 letters or digits>", the
// numbers in decimal as written, the boot as 8 lower-case hexadecimal
// digits, and nothing after.
bool parse_copy_name(const QString &file, const QString &entry, CopyName *out) {
  if (!entry.startsWith(file)) return false;
  int at = file.size();
  qint64 pid = 0, serial = 0;
  if (!take_char(entry, &at, '.') || !take_number(entry, &at, &pid) || pid <= 0 || pid > INT_MAX ||
      !take_char(entry, &at, '-') || !take_number(entry, &at, &out->start) || !take_char(entry, &at, '-'))
    return false;
  if (entry.size() < at + 8) return false;
  for (int i = 0; i < 8; ++i) {
    const QChar c = entry.at(at + i);
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  }
  out->boot = entry.mid(at, 8);
  at += 8;
  if (!take_char(entry, &at, '_') || !take_number(entry, &at, &serial) || serial <= 0 || !take_char(entry, &at, '_'))
    return false;
  if (entry.size() != at + 6) return false;
  for (int i = at; i < entry.size(); ++i)
    if (!is_letter_or_digit(entry.at(i))) return false;
  out->pid = pid_t(pid);
  return true;
}

// Whether the copy `entry` in `dir`, made by the writer `copy` names, may
// be removed.
bool copy_is_left(const QDir &dir, const QString &entry, const CopyName &copy) {
  if (copy.boot == boot_tag()) {
    if (!process_runs(copy.pid)) return true;
    // The id runs: the writer's own process only if it started when the
    // copy's writer did. A start time that cannot be read (0 in the name,
    // or now) keeps the copy.
    const qint64 now_start = process_start(copy.pid);
    return copy.start != 0 && now_start >= 0 && now_start != copy.start;
  }
  // Of an earlier boot of this machine, of another machine sharing the
  // folder whose writer may still be writing, or of a writer that could not
  // tell its boot: only once it is older than this boot.
  const qint64 booted = boot_time();
  if (booted < 0) return false;
  struct stat st {};
  if (::lstat(QFile::encodeName(dir.filePath(entry)).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return qint64(st.st_mtim.tv_sec) < booted;
}

// Sweeps beside `target` the first time this process writes it: copies
// that writers left when they were killed do not grow while it runs.
void sweep_left_copies_once(const QString &target) {
  static std::mutex lock;
  static pid_t for_pid = 0;
  static QSet<QString> swept;
  {
    std::lock_guard<std::mutex> guard(lock);
    const pid_t pid = ::getpid();
    if (pid != for_pid) {
      swept.clear();
      for_pid = pid;
    }
    if (swept.contains(target)) return;
    swept.insert(target);
  }
  sweep_left_copies(target);
}

}  // namespace

QString left_copy_name(const QString &path) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString suffix;
  for (int i = 0; i < 6; ++i) suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
  return path + QStringLiteral(".%1_%2_%3").arg(writer_tag()).arg(++g_copy_serial).arg(suffix);
}

void sweep_left_copies(const QString &path) {
  const QFileInfo info(path);
  const QString file = info.fileName();
  const QDir dir = info.absoluteDir();
  // No name filter: its wildcards would read "[" or "*" in the file's name.
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QString &entry : entries) {
    CopyName copy;
    if (parse_copy_name(file, entry, &copy) && copy_is_left(dir, entry, copy)) QFile::remove(dir.filePath(entry));
  }
}

namespace {

// Where a chain of symbolic links starting at `path` ends (for messages).
QString link_chain_end(const QString &path) {
  QString current = path;
  for (int level = 0; level < 40; ++level) {
    const QByteArray name = QFile::encodeName(current);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(name.constData(), buffer, sizeof buffer - 1);
    if (n < 0) break;
    const QString text = QFile::decodeName(QByteArray(buffer, int(n)));
    current = text.startsWith(QLatin1Char('/')) ? text : QFileInfo(current).path() + QLatin1Char('/') + text;
  }
  return current;
}

QString user_name(uid_t uid) {
  struct passwd pw {}, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->pw_name);
  return QString::number(uid);
}

QString group_name(gid_t gid) {
  struct group gr {}, *found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->gr_name);
  return QString::number(gid);
}

QString owner_text(uid_t uid, gid_t gid) { return user_name(uid) + QLatin1Char(':') + group_name(gid); }

}  // namespace

bool resolve_write_target(const QString &path, QString *target, QString *error) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QByteArray name = QFile::encodeName(absolute);
  struct stat st {};
  if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = absolute;
    return true;
  }
  char resolved[PATH_MAX];
  if (::realpath(name.constData(), resolved) != nullptr) {
    *target = QFile::decodeName(resolved);
    return true;
  }
  const int err = errno;
  if (error != nullptr) {
    // A link that leads nowhere is not made to lead somewhere: which file
    // it was meant to share is not this writer's to decide.
    if (err == ENOENT)
      *error = QStringLiteral("Could not write %1: it is a symbolic link to %2, which does not exist")
                   .arg(absolute, link_chain_end(absolute));
    else
      *error = QStringLiteral("Could not write %1: %2").arg(absolute, errno_text(err));
  }
  return false;
}

bool write_file_durably(const QString &path, const QByteArray &bytes, QString *error,
                        const std::function<bool(const QString &copy, QString *why)> &check) {
  auto fail = [&](const QString &text) {
    if (error != nullptr) *error = text;
    return false;
  };
  const QString shown = QFileInfo(path).absoluteFilePath();
  QString target;
  if (!resolve_write_target(path, &target, error)) return false;
  const QByteArray target_name = QFile::encodeName(target);
  const QByteArray dir_name = QFile::encodeName(QFileInfo(target).absolutePath());

  // The mode, owner and group a replaced file keeps; a new file gets 0666
  // minus the umask and the writer as its owner.
  mode_t mode = 0;
  bool replacing = false;
  struct stat st {};
  if (::stat(target_name.constData(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(QStringLiteral("%1 is not a file").arg(shown));
    // The rename would give this name a new file and leave the other
    // names of the file with the old text.
    if (st.st_nlink > 1)
      return fail(QStringLiteral("Could not write %1: the file has %2 hard links; writing it would split them. "
                                 "Use a symbolic link to share a file between stations.")
                      .arg(shown)
                      .arg(qulonglong(st.st_nlink)));
    // A read-only file stays as it is: the rename would replace it.
    if (::access(target_name.constData(), W_OK) != 0)
      return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(errno)));
    mode = st.st_mode & 07777;
    replacing = true;
  } else if (errno != ENOENT) {
    return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(errno)));
  }

  sweep_left_copies_once(target);
  const QString copy = left_copy_name(target);
  const QByteArray copy_name = QFile::encodeName(copy);
  const int fd = ::open(copy_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The copy is made in the folder of the file a link leads to, which may
  // be another folder than the link's: the message names it.
  if (fd < 0)
    return fail(QStringLiteral("Could not write %1: cannot create its copy in %2: %3")
                    .arg(shown, QFileInfo(target).absolutePath(), errno_text(errno)));
  auto drop = [&](int err) {
    ::close(fd);
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(err)));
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
  if (replacing) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return drop(errno);
    if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
      // The file keeps its owner and group, so that the user it belongs to
      // can still read it. A writer that may not give it away keeps at
      // least the group when it can, and the write goes on.
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        const int err = errno;
        if (made.st_gid != st.st_gid && ::fchown(fd, uid_t(-1), st.st_gid) == 0) made.st_gid = st.st_gid;
        qWarning("%s was owned by %s and now belongs to %s: %s", qUtf8Printable(target),
                 qUtf8Printable(owner_text(st.st_uid, st.st_gid)),
                 qUtf8Printable(owner_text(made.st_uid, made.st_gid)), qUtf8Printable(errno_text(err)));
      }
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, mode) != 0) return drop(errno);
  }
  if (::fsync(fd) != 0) return drop(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(err)));
  }
  QString refused;
  if (check && !check(copy, &refused)) {
    ::unlink(copy_name.constData());
    return fail(refused);
  }
  if (::rename(copy_name.constData(), target_name.constData()) != 0) {
    const int err = errno;
    ::unlink(copy_name.constData());
    return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(err)));
  }
  // The new name is durable once the folder is.
  const int dir_fd = ::open(dir_name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int rc = ::fsync(dir_fd);
    const int err = errno;
    ::close(dir_fd);
    // Some file systems cannot sync a folder (EINVAL); the file is written.
    if (rc != 0 && err != EINVAL && err != EROFS)
      return fail(QStringLiteral("Could not write %1: %2").arg(shown, errno_text(err)));
  }
  return true;
}

}  // namespace platform
