#include "INIArgument.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QLockFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FatalReporter.h"
#include "ConsoleOutput.h"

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
  QMutexLocker locker(&m_lock);
  release();
}

namespace {

// Two writes whose time stamps are closer than this to the moment the file
// was read may carry the same stamps on file systems with coarse time
// stamps (a kernel tick, a second, two seconds on FAT): while the stamps
// are that recent the bytes are compared as well.
constexpr qint64 kCoarseStampNs = 3'000'000'000LL;

qint64 now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

QByteArray read_all(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Private copies get names that are never used twice in the process: the
// settings library keeps what it read of a file under the file's name.
std::atomic<quint64> g_copies{0};

// Copies that a process ended before it could remove them (killed while
// it read or wrote a file) are removed by the next process that makes a
// copy with the same base, once per base: the process id in the name tells
// which process made one, and a copy of a process that still runs stays.
QMutex g_swept_lock;
QSet<QString> g_swept;

void remove_orphaned_copies(const QString &base) {
  {
    QMutexLocker locker(&g_swept_lock);
    if (g_swept.contains(base)) return;
    g_swept.insert(base);
  }
  const QFileInfo info(base);
  const QRegularExpression name(QLatin1Char('^') + QRegularExpression::escape(info.fileName()) +
                                QStringLiteral("\\.(\\d+)_\\d+_[A-Za-z0-9]{6}(\\.lock)?$"));
  const QStringList entries =
      info.absoluteDir().entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
  for (const QString &entry : entries) {
    const QRegularExpressionMatch m = name.match(entry);
    if (!m.hasMatch()) continue;
    const pid_t pid = pid_t(m.captured(1).toLongLong());
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    QFile::remove(info.absoluteDir().filePath(entry));
  }
}

// A private copy of `bytes` for the settings library to read or write,
// named `base` and a suffix; null when none can be made.
std::unique_ptr<QTemporaryFile> private_copy(const QString &base, const QByteArray &bytes) {
  remove_orphaned_copies(base);
  auto copy = std::make_unique<QTemporaryFile>(
      base + QStringLiteral(".%1_%2_XXXXXX").arg(QCoreApplication::applicationPid()).arg(++g_copies));
  if (!copy->open() || copy->write(bytes) != bytes.size() || !copy->flush()) {
    qWarning("INIArgument: no private copy %s: %s", qUtf8Printable(copy->fileTemplate()),
             qUtf8Printable(copy->errorString()));
    return nullptr;
  }
  copy->close();
  return copy;
}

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
  if (m_settings != nullptr && !g_exiting) writeBack(false);
  delete m_settings;
  m_settings = nullptr;
  m_pending.clear();
  QMutexLocker locker(&g_live_lock);
  if (g_live != nullptr) g_live->remove(this);
}

void INIArgument::flushAtExit() {
  // A burn thread may still hold the object when the process ends: its
  // changes are not waited for.
  if (!m_lock.tryLock(1000)) return;
  if (m_settings != nullptr) writeBack(false);
  m_lock.unlock();
}

void INIArgument::bind(const QString &path) {
  release();
  m_writeFailed = false;
  m_fileName = path;
  // The file stays the one the path named now, whatever the current
  // directory becomes.
  m_path = QFileInfo(path).absoluteFilePath();
  takeSnapshot();
  QMutexLocker locker(&g_live_lock);
  if (g_live == nullptr) g_live = new QSet<INIArgument *>;
  g_live->insert(this);
  // Registered once the settings library's state exists, so that it runs
  // before that state is destroyed.
  if (!g_exit_flush_registered) {
    g_exit_flush_registered = true;
    std::atexit(flush_at_exit);
  }
}

void INIArgument::takeSnapshot() {
  // The stamp is taken before the bytes: a write that lands in between
  // shows as a changed stamp at the next check.
  const qint64 now = now_ns();
  const FileStamp stamp = stampOf(m_path);
  const QByteArray bytes = read_all(m_path);
  delete m_settings;
  m_settings = nullptr;
  m_direct = false;
  // In the temporary folder: the file's own folder may be read-only.
  if (std::unique_ptr<QTemporaryFile> copy = private_copy(QDir::tempPath() + QStringLiteral("/kilnar_ini"), bytes)) {
    // The settings library reads the whole copy now and keeps it in
    // memory; this object never makes it write or read it again, so the
    // copy goes at once.
    m_settings = new QSettings(copy->fileName(), QSettings::IniFormat);
  } else {
    // No room for a copy: the settings library reads and writes the file
    // itself and sees outside changes only by size and millisecond stamp.
    m_direct = true;
    m_settings = new QSettings(m_path, QSettings::IniFormat);
  }
  m_bytes = bytes;
  m_stamp = stamp;
  m_recent = stamp.exists && (now - stamp.mtime_ns < kCoarseStampNs || now - stamp.ctime_ns < kCoarseStampNs);
}

bool INIArgument::fileChanged() {
  if (m_direct) return false;
  const qint64 now = now_ns();
  const FileStamp stamp = stampOf(m_path);
  if (!(stamp == m_stamp)) return true;
  if (!m_recent) return false;
  if (read_all(m_path) != m_bytes) return true;
  // Once the stamps are old enough, any later write gives other stamps.
  m_recent = now - stamp.mtime_ns < kCoarseStampNs || now - stamp.ctime_ns < kCoarseStampNs;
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
  if (m_direct) {
    m_settings->sync();
    if (m_settings->status() != QSettings::AccessError) return true;
    // The settings library keeps its first error for good: the next use
    // starts a fresh one, so the next write is judged on its own.
    if (reread) takeSnapshot();
    return false;
  }
  if (m_pending.isEmpty()) return true;
  const QList<Change> changes = m_pending;
  m_pending.clear();
  bool ok = false;
  {
    // The settings library's own lock file: writers of this file take turns.
    const QFileInfo info(m_path);
    if (!info.absoluteDir().exists()) QDir().mkpath(info.absolutePath());
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (lock.tryLock(10000)) {
      // The changes go onto the file's text as it is now, which someone
      // else may have changed since this object read it; the settings
      // library writes the result in its own format.
      // The copy sits beside the file, like the settings library's own
      // replacement file.
      const std::unique_ptr<QTemporaryFile> copy = private_copy(m_path, read_all(m_path));
      QByteArray written;
      if (copy) {
        QSettings writer(copy->fileName(), QSettings::IniFormat);
        for (const Change &c : changes) apply(writer, c);
        writer.sync();
        ok = writer.status() != QSettings::AccessError;
        if (ok) written = read_all(copy->fileName());
      }
      if (ok) {
        QSaveFile out(m_path);
        ok = out.open(QIODevice::WriteOnly) && out.write(written) == written.size() && out.commit();
      }
    }
  }
  // The object shows the file as it is now; the changes of a failed write
  // are dropped.
  if (reread) takeSnapshot();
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
        if (m_settings != nullptr && !m_pending.isEmpty() && !writeBack()) m_writeFailed = true;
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

int INIArgument::open(const QString &path) {
  QString text;
  {
    QMutexLocker locker(&m_lock);
    release();
    const QString resolved = resolve_config_path(path);
    if (QFileInfo::exists(resolved)) {
      bind(resolved);
      return 0;
    }
    text = tr("Not found %1").arg(resolved);
    QMutexLocker errors(&g_open_errors_lock);
    if (!g_missing_file_fatal) {
      g_open_errors.append(text);
      return -1;
    }
  }
  // Reported with no lock held: the report may end the process, and a
  // mutex destroyed locked at the end is reported as a fault.
  platform::fatal(tr("Error"), text, 1);
  return -1;
}

bool INIArgument::tryOpen(const QString &path, QString *error) {
  QMutexLocker locker(&m_lock);
  const QString resolved = resolve_config_path(path);
  if (!QFileInfo::exists(resolved)) {
    if (error != nullptr) *error = tr("Not found %1").arg(resolved);
    return false;
  }
  bind(resolved);
  return true;
}

void INIArgument::setFile(const QString &path) {
  QMutexLocker locker(&m_lock);
  bind(path);
}

QString INIArgument::resolveGroup(const QSettings &settings, const QString &group) {
  const QStringList groups = settings.childGroups();
  if (groups.contains(group)) return group;
  for (const QString &g : groups)
    if (g.compare(group, Qt::CaseInsensitive) == 0) return g;
  return group;
}

QString INIArgument::resolveKeyPath(QSettings &settings, const QString &group, const QString &key) {
  const QString g = resolveGroup(settings, group);
  settings.beginGroup(g);
  const QStringList keys = settings.childKeys();
  settings.endGroup();
  QString k = key;
  if (!keys.contains(key)) {
    for (const QString &candidate : keys)
      if (candidate.compare(key, Qt::CaseInsensitive) == 0) {
        k = candidate;
        break;
      }
  }
  return QLatin1Char('/') + g + QLatin1Char('/') + k;
}

void INIArgument::apply(QSettings &settings, const Change &change) {
  switch (change.kind) {
    case Change::Set:
      settings.setValue(resolveKeyPath(settings, change.group, change.key), change.value);
      break;
    case Change::Remove: {
      const QString path = change.group.startsWith(QLatin1Char('/')) ? change.group.mid(1) : change.group;
      const int slash = path.indexOf(QLatin1Char('/'));
      if (slash < 0)
        settings.remove(resolveGroup(settings, path));
      else
        settings.remove(resolveKeyPath(settings, path.left(slash), path.mid(slash + 1)).mid(1));
      break;
    }
    case Change::Clear:
      settings.clear();
      break;
  }
}

void INIArgument::record(const Change &change) {
  if (m_direct) {
    apply(*m_settings, change);  // the settings library keeps it
    return;
  }
  m_pending.append(change);
  flushLater();
}

QVariant INIArgument::value(const QString &group, const QString &key) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return QVariant(int(-1));
  refresh();
  if (m_direct) m_settings->sync();
  const QVariant v = m_settings->value(resolveKeyPath(*m_settings, group, key), QVariant(int(-1)));
  if (v.type() == QVariant::StringList) return QVariant(v.toStringList().join(QLatin1Char(',')));
  return v;
}

bool INIArgument::contains(const QString &group, const QString &key) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return false;
  refresh();
  if (m_direct) m_settings->sync();
  return m_settings->contains(resolveKeyPath(*m_settings, group, key));
}

int INIArgument::setValue(const QString &group, const QString &key, const QString &value) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return -1;
  record({Change::Set, group, key, value});
  return 0;
}

bool INIArgument::hasGroup(const QString &group) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return false;
  // The object's own changes count: they are written first.
  if (!m_pending.isEmpty() && !writeBack()) m_writeFailed = true;
  const QStringList groups = m_settings->childGroups();
  for (const QString &g : groups)
    if (g.compare(group, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QStringList INIArgument::groups() {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return QStringList();
  refresh();
  if (m_direct) m_settings->sync();
  return m_settings->childGroups();
}

void INIArgument::remove(const QString &key) {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return;
  record({Change::Remove, key, QString(), QString()});
}

void INIArgument::clear() {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return;
  record({Change::Clear, QString(), QString(), QString()});
}

bool INIArgument::sync() {
  QMutexLocker locker(&m_lock);
  if (m_settings == nullptr) return true;
  bool ok = true;
  if (m_direct || !m_pending.isEmpty())
    ok = writeBack();
  else if (fileChanged())
    takeSnapshot();
  // A format error is about lines the reader skipped; only a failed write
  // fails the sync, also one made meanwhile by a read or the event loop.
  if (m_writeFailed) ok = false;
  m_writeFailed = false;
  return ok;
}

QString INIArgument::fileName() const {
  QMutexLocker locker(&m_lock);
  return m_fileName;
}

void INIArgument::fileDigest(QByteArray &out) {
  QMutexLocker locker(&m_lock);
  QByteArray data;
  if (m_settings != nullptr) {
    QFile f(m_path);
    if (f.open(QIODevice::ReadOnly)) data = f.readAll();
  }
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
