#include "IPolicy.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "LogText.h"
#include "PolicyKeys.h"
#include "PolicyText.h"
#include "RegularFile.h"
#include "StationFiles.h"
#include "StationLock.h"

namespace {
constexpr int kCounterWaitMs = 15000;
// How often a counter that others keep advancing is read again.
constexpr int kCounterAttempts = 64;

}  // namespace

IPolicy::IPolicy(KindMutex *kind_mutex) : burn_token(new_burn_token()), m_kind_lock(kind_mutex) {}

quint64 IPolicy::new_burn_token() {
  static std::atomic<quint64> last{0};
  return ++last;
}

IPolicy::~IPolicy() = default;

int IPolicy::forceStop() {
  qCDebug(lcPolicy, "default function");
  m_force_stop = true;
  return 0;
}

void IPolicy::storeCallbacks(policy_value_callback input, policy_value_callback scanner, void *context) {
  input_callback = input;
  scanner_callback = scanner;
  callback_context = context;
}

QString IPolicy::group() const { return policy_keys::item_group(index); }

QString IPolicy::freshAttribute(INIArgument *board) const {
  if (board == nullptr) return QString();
  return policy_text::of(board->value(group(), policy_keys::kAttribute));
}

bool IPolicy::fits(quint64 size, const char *buf, quint64 len) const {
  if (buf != nullptr && size <= len) return true;
  fail(QStringLiteral("%1 bytes do not fit the buffer of %2").arg(size).arg(len));
  return false;
}

int IPolicy::copyOut(const QByteArray &data, char *buf, quint64 len, bool zero_terminated) const {
  if (!fits(quint64(data.size()), buf, len)) return -1;
  if (!data.isEmpty()) std::memcpy(buf, data.constData(), size_t(data.size()));
  if (zero_terminated && quint64(data.size()) < len) buf[data.size()] = '\0';
  return data.size();
}

int IPolicy::copyMac(quint64 mac, char *buf, quint64 len) const {
  const QByteArray text = policy_text::mac_plain(mac);
  const int n = copyOut(text, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "mac:" << text;
  return n;
}

IPolicy::CounterAdvance IPolicy::advance() const {
  return {nullptr, QString(), QString(), QString(), QString(), {}, {}, false};
}

int IPolicy::readCounter() { return -1; }

bool IPolicy::stepPast(quint64) { return false; }

void IPolicy::beforeCounterWrite() {}

void IPolicy::afterCounterWrite() {}

int IPolicy::takeValue() {
  if (m_value_taken) return 0;
  for (int attempt = 0;; ++attempt) {
    const CounterAdvance a = advance();
    if (a.taken) {
      m_value_taken = true;
      return 0;
    }
    const QString where = QStringLiteral("%1/%2=%3 to %4")
                              .arg(a.group, a.key, a.value, a.file != nullptr ? a.file->fileName() : QString());
    if (a.file == nullptr) {
      fail(QStringLiteral("could not write %1: no file").arg(where));
      return -1;
    }
    // The editor holds the station lock only while it writes, and other
    // stations hold the file only while they write, so the wait is bounded.
    CounterTurn turn(a.file, kCounterWaitMs, &m_force_stop);
    if (!turn.held()) {
      fail(QStringLiteral("could not write %1: %2").arg(where, turn.errorString()));
      return -1;
    }
    if (policy_text::of(a.file->value(a.group, a.key)) == a.read) {
      const QString counter = handed_out::counter_of(a.file->fileName(), a.group, a.key);
      // A MAC address is one board's, whatever file it comes from. The
      // file is named as the link (if any) leads to it: the names of two
      // board files that one link led to in turn.
      const QString target = QFileInfo(a.file->fileName()).canonicalFilePath();
      const QString origin =
          QStringLiteral("%1 %2/%3").arg(target.isEmpty() ? a.file->fileName() : target, a.group, a.key);
      // An address that a database row gave a board (another, or this one
      // through its database item) is skipped: the counter steps past it
      // within this turn and takes the value after it. Each step passes one
      // such address of the record, ever higher, so the loop ends.
      CounterAdvance now = a;
      QStringList skipped;
      QVector<quint64> claimed;
      for (;;) {
        QString last;
        if (handed_out::any_of(counter, now.handed, &last)) {
          turn.release();
          fail(QStringLiteral("%1 %2/%3 holds \"%4\", which gives a value this core already handed out (the last "
                              "value it wrote there is \"%5\"): another program put the counter back. No value is "
                              "handed out again; to burn set-back values on purpose, restart the core.")
                   .arg(a.file->fileName(), a.group, a.key, now.read, last));
          return -1;
        }
        quint64 address = 0;
        QString first;
        bool this_board = false;
        if (now.macs.isEmpty() || handed_out::claim_macs(burn_token, origin, now.macs, &claimed, &address, &first,
                                                         handed_out::MacSource::File, &this_board))
          break;
        QString row;
        if (!handed_out::row_holds(burn_token, address, &row, &this_board) || !stepPast(address)) {
          turn.release();
          if (this_board)
            fail(QStringLiteral("MAC address %1 went to this board from %2 already; %3 holds \"%4\", which gives "
                                "it again. One board does not carry one address on two items: give this counter "
                                "addresses of its own.")
                     .arg(policy_text::mac_colon(address), first, origin, now.read));
          else
            fail(QStringLiteral("MAC address %1 went to another board from %2 first; %3 holds \"%4\", which gives "
                                "it again. No MAC address goes to two boards: give this counter addresses of its "
                                "own.")
                     .arg(policy_text::mac_colon(address), first, origin, now.read));
          return -1;
        }
        skipped << QStringLiteral("%1 (%2, %3)")
                       .arg(policy_text::mac_colon(address), row,
                            this_board ? QStringLiteral("to this board") : QStringLiteral("to another board"));
        now = advance();
      }
      beforeCounterWrite();
      a.file->setValue(a.group, a.key, now.value);
      // The durable write syncs the file and the folder it lies in.
      const bool written = a.file->sync();
      if (written) {
        handed_out::record(counter, now.handed, now.value);
        afterCounterWrite();
        if (!skipped.isEmpty())
          fail(QStringLiteral("%1 held \"%2\", and database rows gave MAC addresses it gives: %3. "
                              "It skipped them and now holds \"%4\".")
                   .arg(origin, a.read, skipped.join(QStringLiteral(", ")), now.value));
      } else {
        handed_out::release_macs(claimed);
      }
      turn.release();
      if (!written) {
        fail(QStringLiteral("could not write %1: %2").arg(where, a.file->errorString()));
        return -1;
      }
      m_value_taken = true;
      return 0;
    }
    turn.release();
    // The value was taken by someone else since it was worked out.
    if (attempt == kCounterAttempts) {
      fail(QStringLiteral("could not write %1: the counter kept changing").arg(where));
      return -1;
    }
    const quint64 size_before = size();
    if (readCounter() != 0) return -1;
    if (size() != size_before) {
      fail(QStringLiteral("the next value has %1 bytes, not the %2 announced").arg(size()).arg(size_before));
      return -1;
    }
  }
}

void IPolicy::fail(const QString &reason) const {
  // The label and the reason's names come from the board file.
  qCWarning(lcPolicy).noquote() << QStringLiteral("policy%1 (%2):").arg(index).arg(platform::log_text(label))
                                << platform::log_text(reason);
}

QString IPolicy::source_path() const { return QString(); }

QString IPolicy::closeFailureStatus() const { return QStringLiteral("COMMIT ERR"); }

bool IPolicy::refusesBurn() { return false; }

void IPolicy::burnFailedAfterClose() {}

void IPolicy::valueSent() {}

namespace {
QString kind_of(mode_t mode) { return platform::file_kind(mode); }
}  // namespace

namespace {

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Opens `path` with `flags` without following a symbolic link in any step
// once the way has reached the work directory (however the path names it:
// the work directory itself, and the folders above it, may be links), and
// in the last step in any case. The way is walked step by step, as the
// system would walk it, so a ".." goes up from where a step really led. A
// link on the way outside the work directory is followed here, step by
// step along its target, so a way that such a link leads back below the
// work directory is held to the rule there as well. -1 with the reason in
// *error.
int open_without_links(const QString &path, int flags, QString *error) {
  const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
  QStringList steps = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (steps.isEmpty()) steps << QStringLiteral(".");
  // The last step stays the path's own: only the folders on the way are
  // walked through links.
  const QString last_step = steps.takeLast();
  struct stat work {};
  const bool work_known = ::stat(QFile::encodeName(get_config_path()).constData(), &work) == 0;
  struct stat st {};
  const auto is_work = [&](int fd) {
    return work_known && ::fstat(fd, &st) == 0 && st.st_dev == work.st_dev && st.st_ino == work.st_ino;
  };
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(errno));
    return -1;
  }
  bool below_work = is_work(dir);
  int depth = 0;  // steps below the work directory while below_work
  int links = 0;  // links followed, bounded as the system bounds them
  constexpr int kMaxLinks = 40;
  QString walked;
  while (!steps.isEmpty()) {
    const QString name = steps.takeFirst();
    const QByteArray step = QFile::encodeName(name);
    if (!below_work && ::fstatat(dir, step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      // A link outside the work directory is the operator's: its target is
      // walked in its place, from the root for an absolute one.
      QByteArray target(PATH_MAX + 1, '\0');
      const ssize_t length = ::readlinkat(dir, step.constData(), target.data(), size_t(target.size()));
      const int err = length < 0 ? errno : length >= target.size() ? ENAMETOOLONG : ++links > kMaxLinks ? ELOOP : 0;
      if (err != 0) {
        *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(err));
        ::close(dir);
        return -1;
      }
      const QString text = QFile::decodeName(target.left(int(length)));
      if (text.startsWith(QLatin1Char('/'))) {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
          *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(errno));
          ::close(dir);
          return -1;
        }
        ::close(dir);
        dir = root;
        walked.clear();
        below_work = is_work(dir);
        depth = 0;
      }
      steps = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + steps;
      continue;
    }
    walked += QLatin1Char('/') + name;
    const int next = ::openat(dir, step.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    const int err = errno;
    if (next < 0) {
      if (below_work && ::fstatat(dir, step.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        *error = QStringLiteral("\"%1\": its folder \"%2\" is a symbolic link").arg(path, walked);
      else
        *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(err));
      ::close(dir);
      return -1;
    }
    ::close(dir);
    dir = next;
    // A ".." out of the work directory leaves it: what lies outside may be
    // reached through links, as the operator set it up.
    if (below_work && name == QLatin1String(".."))
      below_work = --depth >= 0;
    else if (below_work && name != QLatin1String("."))
      ++depth;
    if (!below_work && is_work(dir)) {
      below_work = true;
      depth = 0;
    }
  }
  const QByteArray last = QFile::encodeName(last_step);
  // Something else than a regular file is refused before it is opened:
  // opening a FIFO waits for its other end.
  if (::fstatat(dir, last.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("\"%1\" is %2, not a regular file").arg(path, kind_of(st.st_mode));
    ::close(dir);
    return -1;
  }
  // A link put in place between the look and the open is refused as well.
  const int fd = ::openat(dir, last.constData(), flags | O_NOFOLLOW, 0666);
  const int err = errno;
  if (fd < 0) {
    if (err == ELOOP && ::fstatat(dir, last.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      *error = QStringLiteral("\"%1\" is %2, not a regular file").arg(path, kind_of(st.st_mode));
    else
      *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(err));
  }
  ::close(dir);
  return fd;
}

}  // namespace

bool IPolicy::openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error,
                              LinkRule links) {
  if (file.isOpen()) file.close();
  file.setFileName(path);
  const QByteArray name = QFile::encodeName(path);
  const bool writing = mode.testFlag(QIODevice::WriteOnly);
  int flags = O_CLOEXEC | O_NONBLOCK;
  // A file is truncated only once it is known to have no other name.
  const bool truncate = writing && !mode.testFlag(QIODevice::Append);
  if (writing)
    flags |= O_WRONLY | (mode.testFlag(QIODevice::ExistingOnly) ? 0 : O_CREAT) | (truncate ? 0 : O_APPEND);
  else
    flags |= O_RDONLY;
  struct stat st {};
  int fd = -1;
  if (links == LinkRule::Refuse) {
    fd = open_without_links(path, flags, error);
    if (fd < 0) return false;
  } else {
    // A path that names something else than a regular file is refused
    // before it is opened: opening a FIFO waits for its other end.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = QStringLiteral("\"%1\" is %2, not a regular file").arg(path, kind_of(st.st_mode));
      return false;
    }
    fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
      *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(errno));
      return false;
    }
  }
  // The path may have been replaced between the look and the open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("\"%1\" is %2, not a regular file").arg(path, kind_of(st.st_mode));
    ::close(fd);
    return false;
  }
  // A file with other names (hard links, such as an image of the work
  // directory) would change under all of them: it is not written, as the
  // station's own writes refuse it.
  if (writing && st.st_nlink > 1) {
    *error = QStringLiteral("\"%1\" has %2 hard links; writing it would change the file under its other names")
                 .arg(path)
                 .arg(qulonglong(st.st_nlink));
    ::close(fd);
    return false;
  }
  // Nor a file the station reads (the configuration, the board's images,
  // the station's lock): a later board would be burned from, or fail on,
  // the data written into it.
  const QString read =
      writing ? platform::station_file_of(fd, {platform::StationLock::fileName(get_config_path())}) : QString();
  if (!read.isEmpty()) {
    *error = QStringLiteral("\"%1\" is a file the station reads (%2): the data read back is not written into it")
                 .arg(path, read);
    ::close(fd);
    return false;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    *error = QStringLiteral("cannot open \"%1\": %2").arg(path, errno_text(errno));
    ::close(fd);
    return false;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
      !file.open(fd, mode & ~QIODevice::ExistingOnly, QFileDevice::AutoCloseHandle)) {
    *error = QStringLiteral("cannot open \"%1\": %2").arg(path, file.errorString());
    ::close(fd);
    return false;
  }
  if (!writing) platform::note_station_file(path);
  return true;
}
