#include "INIArgument.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "FatalReporter.h"
#include "ConsoleOutput.h"
#include "DurableWrite.h"
#include "RegularFile.h"
#include "StationFiles.h"

namespace {
QMutex g_config_path_lock;
QString g_config_path;
QMutex g_open_errors_lock;
bool g_missing_file_fatal = true;
QStringList g_open_errors;

// Every object, so that changes not yet written reach their files when the
// process ends (see flush_at_exit()). Made on first use: objects are
// built during static initialisation in any order.
QMutex &live_lock() {
  static QMutex *const lock = new QMutex;
  return *lock;
}
QSet<INIArgument *> &live_objects() {
  static QSet<INIArgument *> *const objects = new QSet<INIArgument *>;
  return *objects;
}
std::atomic<bool> g_exiting{false};

// The numbers of the threads that were given one (see threadNumber()) and
// have not ended. Made on first use and never destroyed: a thread may end
// while the process ends.
QMutex &live_threads_lock() {
  static QMutex *const lock = new QMutex;
  return *lock;
}
QSet<quint64> &live_threads() {
  static QSet<quint64> *const numbers = new QSet<quint64>;
  return *numbers;
}
// Lives as long as the thread whose number it holds.
struct LiveThread {
  explicit LiveThread(quint64 n) : number(n) {
    QMutexLocker locker(&live_threads_lock());
    live_threads().insert(number);
  }
  ~LiveThread() {
    QMutexLocker locker(&live_threads_lock());
    live_threads().remove(number);
  }
  const quint64 number;
};
bool thread_ended(quint64 number) {
  QMutexLocker locker(&live_threads_lock());
  return !live_threads().contains(number);
}

// Changes as a log line names them: by their keys, never their values (a
// board file holds the database item's password and data source).
QString named(const QList<ini_store::Change> &changes) {
  QStringList names;
  for (const ini_store::Change &c : changes) {
    if (c.kind == ini_store::Change::Set)
      names.append(QStringLiteral("[%1] %2 set").arg(c.group, c.key));
    else if (c.kind == ini_store::Change::Remove)
      names.append(QStringLiteral("%1 removed").arg(c.group));
    else
      names.append(QStringLiteral("every key removed"));
  }
  return names.join(QStringLiteral(", "));
}

// A file's time stamps come from a clock that ticks coarsely: two writes
// within one tick may leave the same stamps (and the same size). So while a
// further write could still fall within the tick of the stamps last seen,
// the bytes are compared as well. On a local file system whose stamps are
// kept in steps of less than a millisecond they are taken from the kernel's
// coarse clock, which is also the clock the checks are timed with: a change
// made once that clock reads a millisecond past the stamps gets other
// stamps. Elsewhere (whole seconds, two seconds on FAT, a server's clock)
// the tick is taken as a few seconds.
constexpr qint64 kFineStampNs = 1'000'000LL;
constexpr qint64 kCoarseStampNs = 3'000'000'000LL;
// A file at least this large is compared once after its tick has passed
// (a wait of at most kTickWaitNs) rather than at once and again: the wait
// is shorter than the reading.
constexpr int kWaitForTheTickBytes = 1 << 20;
constexpr qint64 kTickWaitNs = 20'000'000LL;

QMutex g_fs_types_lock;
QHash<quint64, unsigned long> g_fs_types;  // tests: file system type by device

// File systems kept on this machine whose stamps have nanosecond fields.
// The file's own file system counts: a symbolic link may lead to another
// one. A file not made yet is judged by the folder it will be made in.
bool local_fine_stamps(const QString &path) {
  QByteArray at = QFile::encodeName(path);
  struct statfs fs {};
  if (::statfs(at.constData(), &fs) != 0) {
    const QFileInfo info(path);
    at = QFile::encodeName(QFileInfo(info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath()).absolutePath());
    if (::statfs(at.constData(), &fs) != 0) return false;
  }
  unsigned long type = static_cast<unsigned long>(fs.f_type);
  {
    QMutexLocker locker(&g_fs_types_lock);
    struct stat st {};
    if (!g_fs_types.isEmpty() && ::stat(at.constData(), &st) == 0)
      type = g_fs_types.value(quint64(st.st_dev), type);
  }
  switch (type) {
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

// The clock file time stamps are taken from.
qint64 now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void sleep_until(qint64 when_ns) {
  for (qint64 left = when_ns - now_ns(); left > 0; left = when_ns - now_ns()) {
    // The coarse clock moves a tick at a time.
    timespec pause{0, long(qMin<qint64>(left, kTickWaitNs)) + 500'000L};
    ::nanosleep(&pause, nullptr);
  }
}

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What a file bound through open() that is no longer there reads as.
const char kGone[] = "the file is gone";
// Why a wait for a lock ended early.
const char kStopped[] = "stopped while waiting for its turn";
// How long a commit waits for the writers before it.
constexpr int kWriteWaitMs = 10000;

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
    // A file that need not be there reads as empty, with nothing to say.
    if (missing && !required) return true;
    if (missing) reason = QLatin1String(kGone);
    if (why != nullptr) *why = reason;
    return false;
  }
  int error = EFBIG;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size < qint64(std::numeric_limits<int>::max()) - 1;
  if (ok) {
    // One byte more than the size: a file that grew meanwhile is read on.
    // The room left beyond it lets a later write build the next text in
    // this memory once nobody reads it (see SpareText).
    QByteArray buffer;
    buffer.reserve(int(qMin<qint64>(st.st_size + st.st_size / 64 + 4096, std::numeric_limits<int>::max() - 1)));
    buffer.resize(int(st.st_size) + 1);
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

// Reads the file's text and its reading by the settings library, and judges
// it as every read does: false with the reason in *why when it cannot be read
// or is refused (a text that ends inside an open double quote, see
// ini_store::open_quote()); *unparsed tells a text the library could not read.
bool read_text(const QString &path, bool required, QByteArray *bytes, ini_store::Snapshot *snapshot, QString *why,
               bool *unparsed = nullptr) {
  QString error;
  why->clear();
  const bool parsed =
      read_file(path, bytes, why, required) && ini_store::Snapshot::parse(*bytes, path, snapshot, &error);
  if (unparsed != nullptr) *unparsed = why->isEmpty() && !parsed;
  if (why->isEmpty() && !parsed)
    *why = error;
  else if (why->isEmpty() && snapshot->openQuote() >= 0)
    *why = QStringLiteral("line %1 opens a double quote that the line does not close")
               .arg(ini_store::line_of(*bytes, snapshot->openQuote()));
  return why->isEmpty();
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

// Changes not yet written reach their files when the process ends: the
// settings library's own state is gone by the time the shared objects are
// destroyed, so they are written before.
void flush_at_exit() {
  // Held throughout: an object being destroyed meanwhile waits here before
  // it takes any lock of its own (the set's lock is taken before an
  // object's locks only, and flushAtExit() waits for them a bounded time).
  QMutexLocker locker(&live_lock());
  for (INIArgument *ini : qAsConst(live_objects())) ini->flushAtExit();
  g_exiting = true;
}

std::atomic<qint64> g_stamp_step{0};

// The name a file is known by to this process: the file its path leads to,
// links followed (the folder's, for a file not made yet).
QString file_key(const QString &path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

QMutex g_records_lock;

// Only "." and "./..." mean "inside the work directory"; "../x" and ".name"
// are ordinary relative paths.
QString resolve_config_path(const QString &path) {
  if (path == QLatin1String(".") || path.startsWith(QLatin1String("./"))) return get_config_path() + path.mid(1);
  return path;
}

// The collector of failed opens on this thread, while one lives.
thread_local INIArgument::DeferredOpenErrors *t_deferred = nullptr;
}  // namespace

void INIArgument::setMissingFileFatal(bool fatal) {
  QMutexLocker locker(&g_open_errors_lock);
  g_missing_file_fatal = fatal;
}

QStringList INIArgument::takeOpenErrors() {
  QMutexLocker locker(&g_open_errors_lock);
  return std::exchange(g_open_errors, QStringList());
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

INIArgument::INIArgument(QObject *parent) : QObject(parent) {
  QMutexLocker locker(&live_lock());
  live_objects().insert(this);
}

INIArgument::~INIArgument() {
  // Out of the set first, with no other lock held: the exit flush holds the
  // set's lock while it takes each object's locks, never the other way.
  {
    QMutexLocker locker(&live_lock());
    live_objects().remove(this);
  }
  releaseTurn();
  QMutexLocker writing(&m_write_lock);
  release(true);
}

bool INIArgument::FileStamp::operator==(const FileStamp &o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
}

qint64 INIArgument::proofTime(const FileStamp &stamp, bool fine_stamps) {
  // A change time that is not a whole number of milliseconds is kept in
  // steps of less than one; the kernel sets it at every change.
  const bool fine = fine_stamps && stamp.ctime_ns % 1'000'000LL != 0;
  return qMax(stamp.mtime_ns, stamp.ctime_ns) + (fine ? kFineStampNs : kCoarseStampNs + g_stamp_step.load());
}

void INIArgument::setStampStepForTests(qint64 ns) { g_stamp_step = ns; }

void INIArgument::setFileSystemTypeForTests(quint64 device, unsigned long type) {
  QMutexLocker locker(&g_fs_types_lock);
  if (type == 0)
    g_fs_types.remove(device);
  else
    g_fs_types.insert(device, type);
}

bool INIArgument::hasFineStamps(const QString &path) { return local_fine_stamps(QFileInfo(path).absoluteFilePath()); }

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
  if (const qint64 step = g_stamp_step.load()) {
    stamp.mtime_ns -= stamp.mtime_ns % step;
    stamp.ctime_ns -= stamp.ctime_ns % step;
  }
  return stamp;
}

INIArgument::Binding INIArgument::binding() const {
  QMutexLocker locker(&m_lock);
  return Binding{m_version, m_path, m_fine_stamps, m_generation, m_required, m_record};
}

void INIArgument::Version::noteChecked(qint64 when_ns) const {
  qint64 was = checked_ns.load();
  while (was < when_ns && !checked_ns.compare_exchange_weak(was, when_ns)) {
  }
}

INIArgument::RecordPtr INIArgument::recordOf(const QString &path) {
  using Table = QHash<QString, std::weak_ptr<FileRecord>>;
  static Table *const records = new Table;
  const QString key = file_key(path);
  QMutexLocker locker(&g_records_lock);
  std::weak_ptr<FileRecord> &slot = (*records)[key];
  if (RecordPtr record = slot.lock()) return record;
  // A record leaves the table with its last holder, unless a new record of
  // the file took its place meanwhile.
  RecordPtr record(new FileRecord, [](FileRecord *gone) {
    {
      QMutexLocker locker(&g_records_lock);
      const auto it = records->find(gone->path);
      if (it != records->end() && it->expired()) records->erase(it);
    }
    delete gone;
  });
  record->path = key;
  slot = record;
  return record;
}

bool INIArgument::FileRecord::takeTurn(int timeout_ms, const std::atomic<bool> *stop, QString *error) {
  QElapsedTimer waited;
  waited.start();
  QMutexLocker locker(&lock);
  const quint64 mine = ++tickets;
  queue.append(mine);
  while (queue.first() != mine) {
    const qint64 left = timeout_ms - waited.elapsed();
    const bool stopped = stop != nullptr && stop->load();
    if (left <= 0 || stopped) {
      queue.removeOne(mine);
      *error = stopped ? QLatin1String(kStopped) : QStringLiteral("%1 is being written by another thread").arg(path);
      return false;
    }
    // A stop is looked at in short steps.
    turn_free.wait(&lock, ulong(stop != nullptr ? qMin<qint64>(left, 20) : left));
  }
  return true;
}

int INIArgument::turnQueueForTests(const QString &path) {
  const RecordPtr record = recordOf(path);
  QMutexLocker locker(&record->lock);
  return record->queue.size();
}

void INIArgument::FileRecord::letGo() {
  QMutexLocker locker(&lock);
  queue.removeFirst();
  turn_free.wakeAll();
}

quint64 INIArgument::threadNumber() {
  static std::atomic<quint64> last{0};
  // The number is kept apart from what notes the thread's end: it is asked
  // for still at the process's end, after the main thread's own objects
  // ended.
  thread_local const quint64 mine = [] {
    const quint64 number = ++last;
    thread_local const LiveThread live(number);
    return number;
  }();
  return mine;
}

bool INIArgument::sayOnce(QChar what, const QString &path, const QString &reason, const FileStamp &stamp) {
  struct Said {
    QString reason;
    FileStamp stamp;
  };
  // Made on first use and never destroyed: the exit flush may still warn.
  static QMutex *const lock = new QMutex;
  static QHash<QString, Said> *const said = new QHash<QString, Said>;
  QMutexLocker locker(lock);
  const QString key = what + path;
  if (reason.isEmpty()) {
    // A write, or a read: the file can be read. A write's reason is said
    // again when the file was read changed since it was said.
    said->remove(QLatin1Char('r') + path);
    const auto it = said->constFind(QLatin1Char('w') + path);
    if (it != said->cend() && (what == QLatin1Char('w') || !(it->stamp == stamp))) said->erase(it);
    return false;
  }
  Said &last = (*said)[key];
  last.stamp = stamp;
  if (last.reason == reason) return false;
  last.reason = reason;
  return true;
}

void INIArgument::release(bool ending) {
  // Changes not yet written go to the file the object leaves (at the end of
  // the process they were written before).
  if (!g_exiting) commit(false, ending);
  QMutexLocker locker(&m_lock);
  // A reading of the file begun before is not shown once it ends.
  ++m_generation;
  m_spare->take();
  m_unproven.reset();
  m_bound = false;
  m_version.reset();
  m_record.reset();
  m_pending.clear();
  m_view_valid = false;
  m_view_of.reset();
  m_view = ini_store::Overlay();
}

void INIArgument::flushAtExit() {
  // A burn thread may still hold the object when the process ends: its
  // changes are not waited for.
  if (!m_write_lock.tryLock(1000)) return;
  commit(false, true);
  m_write_lock.unlock();
}

void INIArgument::bind(const QString &path, bool required, const VersionPtr &read) {
  QMutexLocker writing(&m_write_lock);
  // The file stays the one the path named now, whatever the current
  // directory becomes. Readers see the former file until the new one is
  // read.
  if (!g_exiting) commit(false);
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // What is bound changes only in the object's turn, which this holds.
  QMutexLocker locker(&m_lock);
  const bool same = m_bound && m_path == absolute && m_version != nullptr;
  if (!same) {
    locker.unlock();
    const bool fine_stamps = local_fine_stamps(absolute);
    const RecordPtr record = recordOf(absolute);
    locker.relock();
    ++m_generation;
    m_pending.clear();
    m_view_valid = false;
    m_spare->take();
    m_unproven.reset();
    m_path = absolute;
    m_fine_stamps = fine_stamps;
    m_record = record;
    m_bound = true;
    m_noted_load = ~quint64(0);
  }
  m_fileName = path;
  m_required = required;
  const Binding next = binding();
  locker.unlock();
  noteStationFile();
  if (read != nullptr && read->read) sayOnce('r', absolute, QString(), read->stamp);
  if (read != nullptr) {
    // The version the caller read and judged is the one the object shows
    // (of the same file, unless the object shows a later one already).
    install(std::const_pointer_cast<Version>(read), next, !same);
  } else if (same) {
    // The same file again: what was read of it stays while its stamp (or
    // its bytes) show it unchanged.
    checkFile(binding());
  } else {
    takeSnapshot(next, true);
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(flush_at_exit); });
}

INIArgument::NewVersion INIArgument::readVersion(const QString &path, bool required, const RecordPtr &record,
                                                 const SparePtr &spare, QString *why) {
  // The writes of this process counted and the time and the stamp taken
  // before the bytes: a write that lands in between shows as a changed
  // stamp, or is compared, at the next check, and the version holds at
  // least the writes counted. A text the settings library reads is read by
  // it from the file, which may have changed meanwhile: then it is read
  // again, and refused after three tries (read as empty, it would show
  // every key absent, and a write onto it would lose the file's text).
  for (int attempt = 1;; ++attempt) {
    const NewVersion next = newVersion(spare);
    next->commits = record != nullptr ? record->commits.load(std::memory_order_acquire) : 0;
    next->record = record;
    next->checked_ns = now_ns();
    next->stamp = stampOf(path);
    bool unparsed = false;
    next->read = read_text(path, required, &next->bytes, &next->snapshot, why, &unparsed);
    if (!unparsed || attempt >= 3) return next;
  }
}

bool INIArgument::install(const NewVersion &next, const Binding &from, bool fresh) {
  QMutexLocker locker(&m_lock);
  if (m_generation != from.generation) return false;
  // Of one file's record, a version holding fewer of the process's writes
  // than the one shown is older; a version of another file (a link that
  // now leads elsewhere) is the one the path names now.
  if (!fresh && m_version != nullptr && m_version->record == next->record) {
    if (next->commits < m_version->commits) return false;
    if (next->commits == m_version->commits && m_version != from.version) return false;
  }
  if (!next->read) {
    // Not read: the bytes shown before stay (none of a file just bound),
    // with the stamp seen. The version is not shared yet.
    const bool keep = !fresh && m_version != nullptr;
    next->bytes = keep ? m_version->bytes : QByteArray();
    next->snapshot = keep ? m_version->snapshot : ini_store::Snapshot();
    next->commits = keep ? m_version->commits : next->commits;
    next->record = keep ? m_version->record : next->record;
  }
  m_version = next;
  return true;
}

bool INIArgument::catchUp(const Binding &b) {
  // Only a version of the file the record counts can be behind its writes;
  // any other is judged by its stamp.
  if (b.record == nullptr || b.version == nullptr || b.version->record != b.record ||
      b.record->commits.load(std::memory_order_acquire) <= b.version->commits)
    return false;
  VersionPtr latest;
  {
    QMutexLocker locker(&b.record->lock);
    latest = b.record->latest.lock();
  }
  if (latest != nullptr && latest->commits > b.version->commits) {
    QMutexLocker locker(&m_lock);
    if (m_generation == b.generation && m_version != nullptr && m_version->commits < latest->commits)
      m_version = latest;
    return true;
  }
  // No object holds that write's version any more: the file holds it (or
  // a later one).
  takeSnapshot(b);
  return true;
}

void INIArgument::followLink(Binding *b, const QString &file) {
  if (b->record != nullptr && b->record->path == file_key(file)) return;
  b->record = recordOf(file);
  QMutexLocker locker(&m_lock);
  if (m_generation == b->generation) m_record = b->record;
}

void INIArgument::takeSnapshot(Binding from, bool fresh) {
  // A link may lead to another file than when it was last read: the
  // version read is counted in that file's record.
  followLink(&from, from.path);
  QString why;
  const NewVersion next = readVersion(from.path, from.required, from.record, m_spare, &why);
  // Said once per reason; the object keeps showing what it
  // read before rather than a file without keys, or one whose groups an
  // open quote swallowed.
  if (sayOnce('r', from.path, next->read ? QString() : why, next->stamp))
    qWarning("Could not read %s: %s", qUtf8Printable(from.path), qUtf8Printable(why));
  install(next, from, fresh);
}

bool INIArgument::stillHolds(const QString &path, const FileStamp &stamp, const Version &v, bool fine_stamps,
                             bool wait) {
  if (!(stamp == v.stamp)) return false;
  // Known to hold the bytes at checked_ns: only a write within the tick of
  // these stamps could keep them (any file made meanwhile shows).
  const qint64 proof = proofTime(stamp, fine_stamps);
  if (!stamp.exists || v.checked_ns >= proof) return true;
  if (wait && v.bytes.size() >= kWaitForTheTickBytes && proof - now_ns() <= kTickWaitNs) sleep_until(proof);
  const qint64 now = now_ns();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && quint64(st.st_ino) == stamp.inode &&
                    quint64(st.st_dev) == stamp.device && ini_store::file_holds(fd, v.bytes);
  if (fd >= 0) ::close(fd);
  // The stamp after the comparison: a change during it shows there.
  if (!same || !(stampOf(path) == stamp)) return false;
  v.noteChecked(now);
  return true;
}

void INIArgument::noteStationFile() {
  const quint64 load = platform::station_load();
  if (m_noted_load.load(std::memory_order_relaxed) == load) return;
  QString path;
  {
    QMutexLocker locker(&m_lock);
    if (!m_bound) return;
    path = m_path;
  }
  platform::note_station_file(path);
  m_noted_load.store(load, std::memory_order_relaxed);
}

bool INIArgument::checkFile(Binding b) {
  noteStationFile();
  if (b.version == nullptr) return false;
  const bool caught = catchUp(b);
  if (caught) b = binding();
  if (stillHolds(b.path, stampOf(b.path), *b.version, b.fine_stamps, true)) return caught;
  takeSnapshot(b);
  return true;
}

bool INIArgument::commit(bool reread, bool ending) {
  QList<ini_store::Change> changes;
  QList<quint64> makers;
  quint64 first = 0, last = 0;
  int held_turn = -1;
  QByteArray text;  // the new text is built in readied memory when there is some
  {
    QMutexLocker locker(&m_lock);
    if (!m_bound || m_pending.isEmpty()) return true;
    for (const Pending &p : qAsConst(m_pending)) {
      changes.append(p.change);
      if (!makers.contains(p.maker)) makers.append(p.maker);
    }
    first = m_pending.first().number;
    last = m_pending.last().number;
    held_turn = m_heldTurn;
    text = m_spare->take(true);
  }
  // The changes stay pending, and shown, until the version that holds them
  // is.
  Binding b = binding();
  if (catchUp(b)) b = binding();
  bool ok = false;
  bool unchanged = false;
  NewVersion next;
  QString error;
  {
    const QFileInfo info(b.path);
    if (!info.absoluteDir().exists()) QDir().mkpath(info.absolutePath());
    // A turn held by holdTurn() covers this write. Otherwise the writers of
    // this process before it write first, each in its turn (so they also
    // record their writes in the order of the file's texts), and then the
    // file's lock is taken, which writers of other processes take too.
    QElapsedTimer waited;
    waited.start();
    FileTurn turn;
    QString target;
    bool queued = false;
    if (platform::resolve_write_target(b.path, &target, &error)) {
      // A link may lead to another file than when the object was bound.
      followLink(&b, target);
      queued = held_turn < 0 && b.record->takeTurn(kWriteWaitMs, nullptr, &error);
    }
    if (held_turn >= 0 || (queued && turn.take(target, int(qMax<qint64>(0, kWriteWaitMs - waited.elapsed())), &error))) {
      // The changes go onto the file's text as it is now, which someone
      // else may have changed since this object read it: the text held is
      // used when the stamp proves it, or when the file still holds it.
      const qint64 now = now_ns();
      const FileStamp stamp = stampOf(b.path);
      // A version whose file could not be read (gone, unreadable, refused)
      // holds the bytes read before, never the file's: the file is read.
      const bool reused =
          b.version != nullptr && b.version->read && stillHolds(b.path, stamp, *b.version, b.fine_stamps, false);
      QByteArray bytes = reused ? b.version->bytes : QByteArray();
      ini_store::Snapshot before = reused ? b.version->snapshot : ini_store::Snapshot();
      // The text is judged as a read judges it: a text the reads refuse is
      // not written onto, or the changes would land inside an open quote and
      // every key after it would be lost to the readers.
      QString why;
      const bool have = reused || read_text(b.path, b.required, &bytes, &before, &why);
      if (!have) error = QStringLiteral("Could not read %1: %2").arg(b.path, why);
      ini_store::Snapshot after;
      if (have && ini_store::apply(bytes, before, changes, &text, &after, &error)) {
        // The file holds the new text from the moment it is renamed into
        // place; the time is taken before, and the stamp after it, so a
        // write by someone else in between is compared at the next read
        // (see stillHolds()).
        const qint64 before_write = now_ns();
        // apply() hands the same bytes back when nothing changes.
        unchanged = text.constData() == bytes.constData() && text.size() == bytes.size();
        ok = unchanged || ini_store::write(b.path, text, &after, &error);
        if (ok) {
          next = newVersion(m_spare);
          next->bytes = text;
          next->snapshot = after;
          next->stamp = unchanged ? stamp : stampOf(b.path);
          next->checked_ns = !unchanged ? before_write : reused ? b.version->checked_ns.load() : now;
          next->record = b.record;
          if (unchanged) {
            // Under the file's lock, the file holds every write recorded.
            next->commits = b.record->commits.load();
          } else {
            // The other objects of this process on the file see this write
            // from now on, in the order the file's lock gives the writes.
            QMutexLocker locker(&b.record->lock);
            next->commits = b.record->commits.load() + 1;
            b.record->latest = next;
            b.record->commits.store(next->commits, std::memory_order_release);
          }
        }
      }
    }
    if (queued) {
      // The file's lock first, so that the next writer finds it free.
      const int fd = turn.release();
      if (fd >= 0) ::close(fd);
      b.record->letGo();
    }
  }
  {
    QMutexLocker locker(&m_lock);
    // In one step, so that no read sees the changes neither pending nor
    // written: the object shows what it wrote, and the changes are no
    // longer pending (or, when the write failed, dropped).
    const bool shown = ok && install(next, b);
    while (!m_pending.isEmpty() && m_pending.first().number <= last) m_pending.removeFirst();
    // The view is made again at the next read; the version it was made of
    // is let go now.
    m_view_valid = false;
    m_view = ini_store::Overlay();
    m_view_of.reset();
    // A large file is compared once its tick has passed, so that its
    // readers find it proven and read nothing of it; not here, where other
    // writers wait (see proveWrite()).
    if (shown && !unchanged && next->bytes.size() >= kWaitForTheTickBytes) m_unproven = next;
    if (!ok) {
      if (m_failures.size() >= 64) {
        // A thread that never asks keeps its failures from piling up: the
        // oldest two are answered as one.
        Failure &second = m_failures[1];
        second.first = m_failures[0].first;
        for (quint64 maker : qAsConst(m_failures[0].makers))
          if (!second.makers.contains(maker)) second.makers.append(maker);
        m_failures.removeFirst();
      }
      m_failures.append(Failure{first, makers, error});
      m_error = error;
    } else {
      // A failure whose makers have all ended can be answered to none of
      // them: once a later change of the object landed, it fails no sync().
      for (auto it = m_failures.begin(); it != m_failures.end();) {
        it->makers.erase(std::remove_if(it->makers.begin(), it->makers.end(), thread_ended), it->makers.end());
        it = it->makers.isEmpty() ? m_failures.erase(it) : it + 1;
      }
    }
  }
  // The file's stamp is kept with a reason said (see sayOnce()). At the
  // object's end nobody is answered any more: what it drops is named.
  const bool say = sayOnce('w', b.path, ok ? QString() : error, ok ? FileStamp() : stampOf(b.path));
  if (!ok && ending)
    qWarning("INIArgument: %s; dropped at the object's end: %s", qUtf8Printable(error),
             qUtf8Printable(named(changes)));
  else if (say)
    qWarning("INIArgument: %s", qUtf8Printable(error));
  if (!ok) {
    // The object shows the file as it is now; the changes of a failed write
    // are dropped.
    if (reread) takeSnapshot(b);
  }
  return ok;
}

void INIArgument::flushLater() {
  QMutexLocker locker(&m_lock);
  if (m_flushQueued) return;
  m_flushQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        QMutexLocker locker(&m_lock);
        m_flushQueued = false;
        locker.unlock();
        // Another thread that holds the turn or commits writes the changes
        // made before it took the turn (a change waits for the turn), and
        // what is left when a turn is let go is queued again (releaseTurn()).
        if (!m_write_lock.tryLock()) return;
        locker.relock();
        const bool pending = m_bound && !m_pending.isEmpty() && (m_turnThread == 0 || m_turnThread == threadNumber());
        locker.unlock();
        if (pending) commit(true);
        m_write_lock.unlock();
      },
      Qt::QueuedConnection);
}

void INIArgument::proveWrite() {
  QMutexLocker locker(&m_lock);
  // A thread in its turn proves its write when the turn ends.
  if (m_unproven == nullptr || m_turnThread == threadNumber()) return;
  const VersionPtr written = std::move(m_unproven);
  const QString path = m_path;
  const bool fine = m_fine_stamps;
  locker.unlock();
  // Where stamps prove nothing for seconds, the readers compare when they
  // read.
  if (proofTime(written->stamp, fine) - now_ns() <= kTickWaitNs) stillHolds(path, written->stamp, *written, fine, true);
}

void INIArgument::SpareText::offer(QByteArray &&bytes) {
  QMutexLocker locker(&lock);
  if (writes && bytes.capacity() > text.capacity()) text = std::move(bytes);
}

QByteArray INIArgument::SpareText::take(bool for_write) {
  QMutexLocker locker(&lock);
  writes = writes || for_write;
  return std::move(text);
}

INIArgument::NewVersion INIArgument::newVersion(const SparePtr &spare) {
  if (spare == nullptr) return std::make_shared<Version>();
  // The version does not keep its object's spare memory: once the object
  // ended, nobody writes into it.
  return NewVersion(new Version, [weak = std::weak_ptr<SpareText>(spare)](Version *version) {
    QByteArray bytes = std::move(version->bytes);
    delete version;
    // The last holder of the version let go of it, and no reading of it
    // holds its bytes: nobody reads them any more. Fresh memory of a large
    // file's size costs more than the copy into this.
    if (bytes.capacity() < kWaitForTheTickBytes || !bytes.isDetached()) return;
    if (const SparePtr spare = weak.lock()) spare->offer(std::move(bytes));
  });
}

void INIArgument::reserveWrite() {
  qint64 need = 0;
  {
    QMutexLocker locker(&m_lock);
    if (m_version == nullptr || m_version->bytes.size() < kWaitForTheTickBytes) return;
    // Room for the text to grow by a few lines; a new buffer gets more, as
    // a read's buffer has.
    const qint64 size = m_version->bytes.size();
    QMutexLocker spare(&m_spare->lock);
    m_spare->writes = true;
    if (m_spare->text.capacity() >= size + 4096) return;
    need = size + size / 64 + 4096;
    if (need > std::numeric_limits<int>::max() / 2) return;
  }
  // Each page of fresh memory costs a fault at its first use: touched here,
  // before the turn, rather than while the write builds its text in it.
  QByteArray buffer;
  buffer.reserve(int(need));
  buffer.resize(int(need));
  std::memset(buffer.data(), 0, size_t(need));
  buffer.resize(0);
  m_spare->offer(std::move(buffer));
}

QString INIArgument::openRefusal(const QString &path) { return refusalOf(path, nullptr); }

QString INIArgument::refusalOf(const QString &path, VersionPtr *version, const SparePtr &spare) {
  // A file that is there but cannot be read is refused like a missing one,
  // naming the reason: read as empty it would fail every board with
  // messages about the settings it seems to lack, and a text whose end is
  // inside quotes would lose every group after the quote.
  QString why;
  const VersionPtr read = readVersion(path, false, version != nullptr ? recordOf(path) : nullptr, spare, &why);
  if (version != nullptr) *version = read;
  if (!why.isEmpty()) return QStringLiteral("Could not read %1: %2").arg(path, why);
  if (read->bytes.isEmpty() && !QFileInfo::exists(path)) return tr("Not found %1").arg(path);
  return QString();
}

INIArgument::DeferredOpenErrors::DeferredOpenErrors() : m_outer(t_deferred) { t_deferred = this; }

INIArgument::DeferredOpenErrors::~DeferredOpenErrors() { t_deferred = m_outer; }

QStringList INIArgument::DeferredOpenErrors::take() { return std::exchange(m_errors, QStringList()); }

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

INIArgument::OpenReading INIArgument::readForOpen(const QString &path) {
  // The file the object holds, unchanged since it was read and accepted,
  // is not read again to be judged; any other is read once, judged, and
  // that reading is the one bound.
  OpenReading reading;
  reading.m_path = resolve_config_path(path);
  const Binding b = binding();
  const VersionPtr &v = b.version;
  if (v != nullptr && v->read && v->stamp.exists && v->snapshot.openQuote() < 0 &&
      b.path == QFileInfo(reading.m_path).absoluteFilePath() &&
      stillHolds(b.path, stampOf(b.path), *v, b.fine_stamps, false)) {
    reading.m_shown = v;
  } else {
    reading.m_refusal = refusalOf(reading.m_path, &reading.m_version, m_spare);
    if (reading.m_refusal.isEmpty()) reading.m_shown = reading.m_version;
  }
  return reading;
}

QVariant INIArgument::OpenReading::value(const QString &group, const QString &key) const {
  // A copy of the reading answers, so that the version's own reading, which
  // readers of the object may share once it is bound, is never asked.
  if (m_shown == nullptr) return QVariant(int(-1));
  return value_in(ini_store::Overlay(m_shown->snapshot), group, key);
}

bool INIArgument::bindRead(const OpenReading &reading) {
  if (!reading.m_refusal.isEmpty()) return false;
  bind(reading.m_path, true, reading.m_version);
  return true;
}

int INIArgument::open(const QString &path) {
  QString text;
  if (tryOpen(path, &text)) return 0;
  {
    QMutexLocker writing(&m_write_lock);
    release();
  }
  // Reported with no lock of the object held: the report may end the
  // process, and a mutex destroyed locked at the end is reported as a fault.
  reportOpenError(text);
  return -1;
}

bool INIArgument::tryOpen(const QString &path, QString *error) {
  const OpenReading reading = readForOpen(path);
  if (bindRead(reading)) return true;
  if (error != nullptr) *error = reading.m_refusal;
  return false;
}

void INIArgument::setFile(const QString &path) { bind(path, false); }

bool INIArgument::holdTurn(int timeout_ms, QString *error, const std::atomic<bool> *stop) {
  QElapsedTimer timer;
  timer.start();
  QString why;
  // Another thread's turn is waited for in short steps, so that a stop ends
  // the wait.
  while (!m_write_lock.tryLock(int(qBound<qint64>(0, timeout_ms - timer.elapsed(), 20)))) {
    const bool stopped = stop != nullptr && stop->load();
    if (stopped || timer.elapsed() >= timeout_ms) {
      if (error != nullptr)
        *error = stopped ? QLatin1String(kStopped)
                         : QStringLiteral("%1 is being written by another thread").arg(fileName());
      return false;
    }
  }
  QString target;
  FileTurn turn;
  QMutexLocker locker(&m_lock);
  Binding b = binding();
  const bool bound = m_bound;
  const int held = m_heldTurn;
  locker.unlock();
  const auto left = [&] { return int(qMax<qint64>(0, timeout_ms - timer.elapsed())); };
  if (held < 0 && bound && platform::resolve_write_target(b.path, &target, &why)) {
    // The writers of this process before this turn come first (see commit()).
    followLink(&b, target);
    if (b.record->takeTurn(left(), stop, &why)) {
      if (turn.take(target, left(), &why, stop)) {
        locker.relock();
        m_heldTurn = turn.release();
        m_turnRecord = b.record;
        m_turnThread = threadNumber();
        return true;
      }
      b.record->letGo();
    }
  }
  if (!bound) why = QStringLiteral("no file");
  if (held >= 0) why = QStringLiteral("%1: the turn is held already").arg(b.path);
  if (error != nullptr) *error = why;
  m_write_lock.unlock();
  return false;
}

void INIArgument::releaseTurn() {
  QMutexLocker locker(&m_lock);
  if (m_heldTurn < 0 || m_turnThread != threadNumber()) return;
  const int fd = std::exchange(m_heldTurn, -1);
  m_turnThread = 0;
  const RecordPtr record = std::move(m_turnRecord);
  const bool pending = !m_pending.isEmpty();
  locker.unlock();
  ::close(fd);
  record->letGo();
  // Changes made in the turn and not written go as any others do.
  if (pending) flushLater();
  m_write_lock.unlock();
}

CounterTurn::CounterTurn(INIArgument *file, int wait_ms, const std::atomic<bool> *stop, const QString &station)
    : m_station(station.isEmpty() ? get_config_path() : station), m_file(file) {
  // What a write needs is made ready before the turn, where nobody waits.
  m_file->reserveWrite();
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
  m_file->proveWrite();
}

void INIArgument::record(const ini_store::Change &change) {
  // A change waits for a turn or a commit of another thread: the turn's
  // reads and its write are one step, and a commit writes every change
  // made before it began.
  QMutexLocker writing(&m_write_lock);
  QMutexLocker locker(&m_lock);
  if (!m_bound) return;
  m_pending.append(Pending{++m_changes, threadNumber(), change});
  flushLater();
}

const ini_store::Overlay &INIArgument::view() {
  // Made again when the version changed or changes were written or
  // dropped; changes made since it was made are added to it.
  if (!m_view_valid || m_view_of != m_version) {
    m_view = m_version != nullptr ? ini_store::Overlay(m_version->snapshot) : ini_store::Overlay();
    m_view_of = m_version;
    m_view_upto = 0;
    m_view_valid = true;
  }
  if (m_view_upto < m_changes) {
    int from = m_pending.size();
    while (from > 0 && m_pending.at(from - 1).number > m_view_upto) --from;
    for (int i = from; i < m_pending.size(); ++i) m_view.add(m_pending.at(i).change);
    m_view_upto = m_changes;
  }
  return m_view;
}

QVariant INIArgument::value_in(const ini_store::Overlay &view, const QString &group, const QString &key) {
  QVariant v;
  if (!view.value(group, key, &v)) return QVariant(int(-1));
  if (v.type() == QVariant::StringList) return QVariant(v.toStringList().join(QLatin1Char(',')));
  return v;
}

template <typename Read>
auto INIArgument::checkedRead(const Read &read) {
  // An unbound object shows an empty view: it has no version and no
  // pending changes.
  QMutexLocker locker(&m_lock);
  auto answer = read(view());
  const Binding b{m_version, m_path, m_fine_stamps, m_generation, m_required, m_record};
  locker.unlock();
  if (checkFile(b)) {
    locker.relock();
    answer = read(view());
  }
  return answer;
}

QVariant INIArgument::value(const QString &group, const QString &key) {
  return checkedRead([&](const ini_store::Overlay &view) { return value_in(view, group, key); });
}

bool INIArgument::contains(const QString &group, const QString &key) {
  return checkedRead([&](const ini_store::Overlay &view) {
    QVariant v;
    return view.value(group, key, &v);
  });
}

int INIArgument::setValue(const QString &group, const QString &key, const QString &value) {
  {
    QMutexLocker locker(&m_lock);
    if (!m_bound) return -1;
  }
  record({ini_store::Change::Set, group, key, value});
  return 0;
}

bool INIArgument::hasGroup(const QString &group) {
  noteStationFile();
  QMutexLocker locker(&m_lock);
  return view().hasGroup(group);
}

QStringList INIArgument::groups() {
  return checkedRead([](const ini_store::Overlay &view) { return view.groups(); });
}

QStringList INIArgument::keys(const QString &group) {
  return checkedRead([&](const ini_store::Overlay &view) { return view.keys(group); });
}

void INIArgument::remove(const QString &key) { record({ini_store::Change::Remove, key, QString(), QString()}); }

void INIArgument::clear() { record({ini_store::Change::Clear, QString(), QString(), QString()}); }

bool INIArgument::sync() {
  // A change whose write failed is answered also when the object was bound
  // to another file since, or to none.
  QMutexLocker locker(&m_lock);
  const quint64 last = m_changes;
  locker.unlock();
  {
    // The turn is taken first: a commit of another thread (a sync(), the
    // event loop's) that carries changes made before this call has ended
    // once it is had, and its result is recorded.
    QMutexLocker writing(&m_write_lock);
    locker.relock();
    const bool pending = !m_pending.isEmpty();
    locker.unlock();
    if (pending)
      commit();
    else
      checkFile(binding());
  }
  // Every failed change made before the call fails it; a failure is
  // answered until each thread that made one of its changes was answered.
  const quint64 me = threadNumber();
  locker.relock();
  bool ok = true;
  for (auto it = m_failures.begin(); it != m_failures.end();) {
    if (it->first > last) {
      ++it;
      continue;
    }
    if (ok) m_error = it->error;
    ok = false;
    it->makers.removeAll(me);
    it = it->makers.isEmpty() ? m_failures.erase(it) : it + 1;
  }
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
  QString path;
  {
    QMutexLocker locker(&m_lock);
    if (m_bound) path = m_path;
  }
  QByteArray data;
  // A file that cannot be read counts as empty data.
  if (!path.isEmpty() && !read_file(path, &data)) data.clear();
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

}  // namespace ini
