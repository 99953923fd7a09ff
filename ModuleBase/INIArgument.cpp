#include "INIArgument.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "FatalReporter.h"
#include "ConsoleOutput.h"
#include "DurableWrite.h"
#include "RegularFile.h"
#include "StationLock.h"

namespace {
QMutex g_config_path_lock;
QString g_config_path;
QMutex g_open_errors_lock;
bool g_missing_file_fatal = true;
QStringList g_open_errors;
}  // namespace

void INIArgument::setMissingFileFatal(bool fatal) {
  QMutexLocker locker(&g_open_errors_lock);
  g_missing_file_fatal = fatal;
}

QStringList INIArgument::takeOpenErrors() {
  QMutexLocker locker(&g_open_errors_lock);
  QStringList out;
  out.swap(g_open_errors);
  return out;
}

INIArgument current_config;
INIArgument board_config;
INIArgument firmware_config;

QString get_config_path() {
  QMutexLocker locker(&g_config_path_lock);
  if (g_config_path.isEmpty()) g_config_path = QDir::fromNativeSeparators(QDir::currentPath());
  return g_config_path;
}

void set_config_path(const QString &path) {
  QMutexLocker locker(&g_config_path_lock);
  g_config_path = path;
}

INIArgument::INIArgument(QObject *parent) : QObject(parent) {}

INIArgument::~INIArgument() {
  releaseTurn();
  QMutexLocker locker(&m_lock);
  release();
}

namespace {

// A file's time stamps come from a clock that ticks coarsely: two writes
// within one tick may leave the same stamps (and the same size). So while a
// further write could still fall within the tick of the stamps last seen,
// the bytes are compared as well. On a local file system whose stamps carry
// sub-second parts the tick is the kernel's (10 ms or less; this allows
// for the stamp lagging the clock by a tick); elsewhere (whole seconds, two
// seconds on FAT, a server's clock) it is taken as a few seconds.
constexpr qint64 kFineStampNs = 50'000'000LL;
constexpr qint64 kCoarseStampNs = 3'000'000'000LL;

// File systems kept on this machine whose stamps have nanosecond fields.
bool local_fine_stamps(const QString &path) {
  struct statfs fs {};
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  if (::statfs(folder.constData(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2/3/4 (ext3 and small inodes: whole seconds, seen in the stamp)
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x794C7630UL:  // overlayfs
      return true;
    default:
      return false;
  }
}

qint64 now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What a file bound through open() that is no longer there reads as.
const char kGone[] = "the file is gone";
// Why a wait for a lock ended early.
const char kStopped[] = "stopped while waiting for its turn";

// The file's bytes, read in one go into a buffer of the file's size; a
// missing file is empty, unless it is `required` (see kGone). False when it
// cannot be read, with the reason in *why; a path that names no regular
// file (a folder, a FIFO, a device) is refused without waiting on it.
bool read_file(const QString &path, QByteArray *bytes, QString *why = nullptr, bool required = false) {
  bytes->clear();
  QString reason;
  const int fd = platform::open_regular_file(path, &reason, O_RDONLY);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    if (missing && required) reason = QLatin1String(kGone);
    if (why != nullptr) *why = reason;
    return missing && !required;
  }
  int error = EFBIG;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size < qint64(std::numeric_limits<int>::max()) - 1;
  if (ok) {
    // One byte more than the size: a file that grew meanwhile is read on.
    QByteArray buffer(int(st.st_size) + 1, Qt::Uninitialized);
    qint64 have = 0;
    for (;;) {
      if (have == buffer.size()) {
        if (buffer.size() > std::numeric_limits<int>::max() / 2) {
          ok = false;
          break;
        }
        buffer.resize(buffer.size() * 2);
      }
      const ssize_t got = ::read(fd, buffer.data() + have, size_t(buffer.size() - have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        ok = false;
      }
      if (got <= 0) break;
      have += got;
    }
    if (ok) {
      buffer.resize(int(have));
      *bytes = buffer;
    }
  }
  ::close(fd);
  if (!ok && why != nullptr) *why = errno_text(error);
  return ok;
}

// Why a text is refused as a configuration file ("line <n> opens a double
// quote ..."), or an empty text. See ini_store::open_quote().
QString text_refusal(const QByteArray &bytes, int open_quote) {
  if (open_quote < 0) return QString();
  return QStringLiteral("line %1 opens a double quote that the line does not close")
      .arg(ini_store::line_of(bytes, open_quote));
}

// Writers of one file take turns: each holds an flock on the file while it
// reads the file's text, applies its changes and replaces the file (on the
// folder while there is no file yet). The path given is the file itself,
// not a symbolic link to it (see platform::resolve_write_target), so that
// writers that reach one file through different links take turns too. The
// kernel releases the lock when the holder dies. A writer that got the lock
// on a file since replaced tries again on the new one.
class FileTurn {
 public:
  ~FileTurn() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Hands the held lock's descriptor over (holdTurn keeps it).
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Waits at most timeout_ms, and gives up as soon as *stop is set.
  bool take(const QString &path, int timeout_ms, QString *error, const std::atomic<bool> *stop = nullptr) {
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      bool on_file = true;
      int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT) {
        on_file = false;
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      if (fd < 0) {
        *error = QStringLiteral("Could not open %1: %2").arg(path, errno_text(errno));
        return false;
      }
      while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool stopped = stop != nullptr && stop->load();
        if ((errno != EWOULDBLOCK && errno != EINTR) || timer.elapsed() >= timeout_ms || stopped) {
          *error = stopped ? QLatin1String(kStopped) : QStringLiteral("%1 is being written by another process").arg(path);
          ::close(fd);
          return false;
        }
        ::usleep(10000);
      }
      // Still the file (or still no file) the path names?
      struct stat held {}, now {};
      ::fstat(fd, &held);
      const bool exists = ::stat(file.constData(), &now) == 0;
      if (on_file ? (exists && now.st_ino == held.st_ino && now.st_dev == held.st_dev) : !exists) {
        m_fd = fd;
        return true;
      }
      ::close(fd);
    }
  }

 private:
  int m_fd = -1;
};

// Every object bound to a file, so that changes not yet written reach their
// files when the process ends: the settings library's own state is gone by
// the time the shared objects are destroyed, so they are written before.
QMutex g_live_lock;
QSet<INIArgument *> *g_live = nullptr;
bool g_exit_flush_registered = false;
std::atomic<bool> g_exiting{false};

void flush_at_exit() {
  // Held throughout: an object being destroyed meanwhile waits here before
  // it leaves the set.
  QMutexLocker locker(&g_live_lock);
  if (g_live != nullptr)
    for (INIArgument *ini : qAsConst(*g_live)) ini->flushAtExit();
  g_exiting = true;
}

}  // namespace

bool INIArgument::FileStamp::operator==(const FileStamp &o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
}

INIArgument::FileStamp INIArgument::stampOf(const QString &path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = quint64(st.st_dev);
  stamp.inode = quint64(st.st_ino);
  stamp.size = qint64(st.st_size);
  stamp.mtime_ns = qint64(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  stamp.ctime_ns = qint64(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return stamp;
}

void INIArgument::release() {
  // Changes not yet written go to the file the object leaves (at the end of
  // the process they were written before).
  if (m_bound && !g_exiting) writeBack(false);
  m_bound = false;
  m_snapshot.clear();
  m_bytes.clear();
  m_pending.clear();
  QMutexLocker locker(&g_live_lock);
  if (g_live != nullptr) g_live->remove(this);
}

void INIArgument::flushAtExit() {
  // A burn thread may still hold the object when the process ends: its
  // changes are not waited for.
  if (!m_lock.tryLock(1000)) return;
  if (m_bound) writeBack(false);
  m_lock.unlock();
}

void INIArgument::bind(const QString &path, bool required) {
  release();
  m_writeFailed = false;
  m_required = required;
  m_fileName = path;
  // The file stays the one the path named now, whatever the current
  // directory becomes.
  m_path = QFileInfo(path).absoluteFilePath();
  m_fine_stamps = local_fine_stamps(m_path);
  m_bound = true;
  takeSnapshot();
  QMutexLocker locker(&g_live_lock);
  if (g_live == nullptr) g_live = new QSet<INIArgument *>;
  g_live->insert(this);
  if (!g_exit_flush_registered) {
    g_exit_flush_registered = true;
    std::atexit(flush_at_exit);
  }
}

void INIArgument::takeSnapshot() {
  // The time and the stamp are taken before the bytes: a write that lands
  // in between shows as a changed stamp, or is compared, at the next check.
  // A text the settings library reads is read by it from the file, which
  // may have changed meanwhile: then it is read again.
  for (int attempt = 1;; ++attempt) {
    const qint64 now = now_ns();
    const FileStamp stamp = stampOf(m_path);
    QByteArray bytes;
    QString why;
    ini_store::Snapshot snapshot;
    QString error;
    const bool parsed = read_file(m_path, &bytes, &why, m_required) &&
                        ini_store::Snapshot::parse(bytes, m_path, &snapshot, &error);
    if (why.isEmpty() && parsed) why = text_refusal(bytes, snapshot.openQuote());
    if (!why.isEmpty()) {
      // Said once per version of the file; the object keeps showing what it
      // read before rather than a file without keys, or one whose groups an
      // open quote swallowed.
      qWarning("Could not read %s: %s", qUtf8Printable(m_path), qUtf8Printable(why));
      m_stamp = stamp;
      m_checked_ns = now;
      return;
    }
    if (!parsed && attempt < 3) continue;
    m_snapshot = snapshot;
    if (!parsed) qWarning("INIArgument: could not read %s: %s", qUtf8Printable(m_path), qUtf8Printable(error));
    m_bytes = bytes;
    m_stamp = stamp;
    m_checked_ns = now;
    return;
  }
}

bool INIArgument::stampCouldHide(const FileStamp &stamp) const {
  if (!stamp.exists) return false;  // any file made meanwhile shows
  // A sub-second part that is not a whole number of 10 ms comes from a
  // fine clock; the change time is set by the kernel at every change.
  if (m_fine_stamps && stamp.ctime_ns % 10'000'000LL != 0) return m_checked_ns < stamp.ctime_ns + kFineStampNs;
  return m_checked_ns < qMax(stamp.mtime_ns, stamp.ctime_ns) + kCoarseStampNs;
}

bool INIArgument::fileChanged() {
  const qint64 now = now_ns();
  const FileStamp stamp = stampOf(m_path);
  if (!(stamp == m_stamp)) return true;
  // Known to hold m_bytes at m_checked_ns: only a write within the tick of
  // these stamps could keep them.
  if (!stampCouldHide(stamp)) return false;
  QByteArray bytes;
  if (read_file(m_path, &bytes) && bytes != m_bytes) return true;
  m_checked_ns = now;
  return false;
}

void INIArgument::refresh() {
  if (!m_pending.isEmpty()) {
    if (!writeBack()) m_writeFailed = true;
  } else if (fileChanged()) {
    takeSnapshot();
  }
}

bool INIArgument::writeBack(bool reread) {
  if (m_pending.isEmpty()) return true;
  const QList<ini_store::Change> changes = m_pending;
  m_pending.clear();
  bool ok = false;
  bool written = false;
  QString error;
  {
    const QFileInfo info(m_path);
    if (!info.absoluteDir().exists()) QDir().mkpath(info.absolutePath());
    // A turn held by holdTurn() covers this write.
    FileTurn turn;
    QString target;
    if (platform::resolve_write_target(m_path, &target, &error) &&
        (m_heldTurn >= 0 || turn.take(target, 10000, &error))) {
      // The changes go onto the file's text as it is now, which someone
      // else may have changed since this object read it.
      const qint64 now = now_ns();
      const FileStamp stamp = stampOf(m_path);
      QByteArray bytes;
      QString why;
      if (!read_file(m_path, &bytes, &why, m_required)) {
        error = QStringLiteral("Could not read %1: %2").arg(m_path, why);
      } else {
        ini_store::Snapshot before;
        bool parsed = true;
        if (bytes == m_bytes)
          before = m_snapshot;
        else
          parsed = ini_store::Snapshot::parse(bytes, m_path, &before, &error);
        QByteArray text;
        ini_store::Snapshot after;
        if (parsed && ini_store::apply(bytes, before, changes, &text, &after, &error)) {
          // The file holds the new text from the moment it is renamed
          // into place; the time is taken before, and the stamp after it,
          // so a write by someone else in between is compared at the next
          // read (see stampCouldHide()).
          const qint64 before_write = now_ns();
          ok = text == bytes || ini_store::write(m_path, text, &after, &error);
          if (ok) {
            // The object shows what it wrote.
            written = true;
            m_snapshot = after;
            m_bytes = text;
            m_stamp = text == bytes ? stamp : stampOf(m_path);
            m_checked_ns = text == bytes ? now : before_write;
          }
        }
      }
    }
  }
  if (!ok) {
    m_error = error;
    qWarning("INIArgument: %s", qUtf8Printable(error));
  }
  // The object shows the file as it is now; the changes of a failed write
  // are dropped.
  if (reread && !written) takeSnapshot();
  return ok;
}

void INIArgument::flushLater() {
  if (m_flushQueued) return;
  m_flushQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        QMutexLocker locker(&m_lock);
        m_flushQueued = false;
        if (m_bound && !m_pending.isEmpty() && !writeBack()) m_writeFailed = true;
      },
      Qt::QueuedConnection);
}

namespace {
// Only "." and "./..." mean "inside the work directory"; "../x" and ".name"
// are ordinary relative paths.
QString resolve_config_path(const QString &path) {
  if (path == QLatin1String(".") || path.startsWith(QLatin1String("./"))) return get_config_path() + path.mid(1);
  return path;
}
}  // namespace

QString INIArgument::openRefusal(const QString &path) {
  // A file that is there but cannot be read is refused like a missing one,
  // naming the reason: read as empty it would fail every board with
  // messages about the settings it seems to lack, and a text whose end is
  // inside quotes would lose every group after the quote.
  QByteArray bytes;
  QString why;
  if (read_file(path, &bytes, &why)) why = text_refusal(bytes, ini_store::open_quote(bytes));
  if (!why.isEmpty()) return QStringLiteral("Could not read %1: %2").arg(path, why);
  if (bytes.isEmpty() && !QFileInfo::exists(path)) return tr("Not found %1").arg(path);
  return QString();
}

namespace {
// The collector of failed opens on this thread, while one lives.
thread_local INIArgument::DeferredOpenErrors *t_deferred = nullptr;
}  // namespace

INIArgument::DeferredOpenErrors::DeferredOpenErrors() : m_outer(t_deferred) { t_deferred = this; }

INIArgument::DeferredOpenErrors::~DeferredOpenErrors() { t_deferred = m_outer; }

QStringList INIArgument::DeferredOpenErrors::take() {
  QStringList out;
  out.swap(m_errors);
  return out;
}

void INIArgument::reportOpenError(const QString &text) {
  if (t_deferred != nullptr) {
    t_deferred->m_errors.append(text);
    return;
  }
  {
    QMutexLocker errors(&g_open_errors_lock);
    if (!g_missing_file_fatal) {
      g_open_errors.append(text);
      return;
    }
  }
  platform::fatal(tr("Error"), text, 1);
}

int INIArgument::open(const QString &path) {
  QString text;
  {
    QMutexLocker locker(&m_lock);
    release();
    const QString resolved = resolve_config_path(path);
    text = openRefusal(resolved);
    if (text.isEmpty()) {
      bind(resolved, true);
      return 0;
    }
  }
  // Reported with no lock of the object held: the report may end the
  // process, and a mutex destroyed locked at the end is reported as a fault.
  reportOpenError(text);
  return -1;
}

bool INIArgument::tryOpen(const QString &path, QString *error) {
  QMutexLocker locker(&m_lock);
  const QString resolved = resolve_config_path(path);
  const QString refusal = openRefusal(resolved);
  if (!refusal.isEmpty()) {
    if (error != nullptr) *error = refusal;
    return false;
  }
  bind(resolved, true);
  return true;
}

void INIArgument::setFile(const QString &path) {
  QMutexLocker locker(&m_lock);
  bind(path, false);
}

bool INIArgument::holdTurn(int timeout_ms, QString *error, const std::atomic<bool> *stop) {
  m_lock.lock();
  QString why;
  QString target;
  FileTurn turn;
  if (m_heldTurn < 0 && m_bound && platform::resolve_write_target(m_path, &target, &why) &&
      turn.take(target, timeout_ms, &why, stop)) {
    m_heldTurn = turn.release();
    return true;
  }
  if (!m_bound) why = QStringLiteral("no file");
  if (m_heldTurn >= 0) why = QStringLiteral("%1: the turn is held already").arg(m_path);
  if (error != nullptr) *error = why;
  m_lock.unlock();
  return false;
}

void INIArgument::releaseTurn() {
  if (m_heldTurn < 0) return;
  ::close(m_heldTurn);
  m_heldTurn = -1;
  m_lock.unlock();
}

CounterTurn::CounterTurn(INIArgument *file, int wait_ms, const std::atomic<bool> *stop)
    : m_station(get_config_path()), m_file(file) {
  // The station lock is waited for in short steps, so that a stop ends the
  // wait: the burn thread's owner may be waiting for the thread to end.
  constexpr int kStepMs = 20;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (stop != nullptr && stop->load()) {
      m_error = QLatin1String(kStopped);
      return;
    }
    const qint64 left = wait_ms - waited.elapsed();
    if (m_station.lock(int(qBound<qint64>(0, left, kStepMs)))) break;
    if (!m_station.isBusy() || left <= kStepMs) {
      m_error = m_station.errorString();
      return;
    }
  }
  if (!(m_held = m_file->holdTurn(qMax(0, int(wait_ms - waited.elapsed())), &m_error, stop))) m_station.unlock();
}

void CounterTurn::release() {
  if (!m_held) return;
  m_file->releaseTurn();
  m_station.unlock();
  m_held = false;
}

void INIArgument::record(const ini_store::Change &change) {
  m_pending.append(change);
  flushLater();
}

QVariant INIArgument::value(const QString &group, const QString &key) {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return QVariant(int(-1));
  refresh();
  const QString path = m_snapshot.resolve(group, key);
  if (!m_snapshot.contains(path)) return QVariant(int(-1));
  const QVariant v = m_snapshot.value(path);
  if (v.type() == QVariant::StringList) return QVariant(v.toStringList().join(QLatin1Char(',')));
  return v;
}

bool INIArgument::contains(const QString &group, const QString &key) {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return false;
  refresh();
  return m_snapshot.contains(m_snapshot.resolve(group, key));
}

int INIArgument::setValue(const QString &group, const QString &key, const QString &value) {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return -1;
  record({ini_store::Change::Set, group, key, value});
  return 0;
}

bool INIArgument::hasGroup(const QString &group) {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return false;
  // The object's own changes count: they are written first.
  if (!m_pending.isEmpty() && !writeBack()) m_writeFailed = true;
  return m_snapshot.hasGroup(group);
}

QStringList INIArgument::groups() {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return QStringList();
  refresh();
  return m_snapshot.groups();
}

QStringList INIArgument::keys(const QString &group) {
  QMutexLocker locker(&m_lock);
  QStringList out;
  if (!m_bound) return out;
  refresh();
  const QString prefix = ini_store::normalized(m_snapshot.resolveGroup(group)) + QLatin1Char('/');
  if (prefix.size() == 1) return out;
  const QMap<QString, QVariant> &values = m_snapshot.values();
  for (auto it = values.lowerBound(prefix); it != values.constEnd() && it.key().startsWith(prefix); ++it)
    out << it.key().mid(prefix.size());
  return out;
}

void INIArgument::remove(const QString &key) {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return;
  record({ini_store::Change::Remove, key, QString(), QString()});
}

void INIArgument::clear() {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return;
  record({ini_store::Change::Clear, QString(), QString(), QString()});
}

bool INIArgument::sync() {
  QMutexLocker locker(&m_lock);
  if (!m_bound) return true;
  bool ok = true;
  if (!m_pending.isEmpty())
    ok = writeBack();
  else if (fileChanged())
    takeSnapshot();
  // Lines the reader skipped are no error; only a failed write fails the
  // sync, also one made meanwhile by a read or the event loop.
  if (m_writeFailed) ok = false;
  m_writeFailed = false;
  return ok;
}

QString INIArgument::errorString() const {
  QMutexLocker locker(&m_lock);
  return m_error;
}

QString INIArgument::fileName() const {
  QMutexLocker locker(&m_lock);
  return m_fileName;
}

void INIArgument::fileDigest(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  QByteArray data;
  // A file that cannot be read counts as empty data.
  if (m_bound && !read_file(m_path, &data)) data.clear();
  out = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

void INIArgument::copyDigest(void *record) {
  QByteArray digest;
  fileDigest(digest);
  auto *r = static_cast<ini_digest_record *>(record);
  std::memcpy(r->digest, digest.constData(), sizeof(r->digest));
  r->length = digest.size();
  platform::console_printf("size = %d\n", r->length);
  std::fflush(stdout);
}

namespace ini {

int to_int(const QVariant &v) { return v.toInt(); }

bool parse_hex(const QVariant &v, quint32 *out) {
  if (v.type() != QVariant::String) return false;
  QString text = v.toString().trimmed();
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
  bool ok = false;
  const qulonglong n = text.toULongLong(&ok, 16);
  if (!ok || text.isEmpty() || n > 0xFFFFFFFFull) return false;
  if (out != nullptr) *out = quint32(n);
  return true;
}

quint32 to_hex(const QVariant &v) {
  quint32 n = 0;
  return parse_hex(v, &n) ? n : 0;
}

bool to_bool(const QVariant &v) { return v.toBool(); }

QString to_text(const QVariant &v) { return v.toString(); }

}  // namespace ini
