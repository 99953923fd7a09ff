/*
 * Keeps a process-wide set of absolute paths that were noted as read, and a load counter, and
 * matches an open descriptor against those paths by device and inode. note_station_file adds a
 * path. begin_station_load empties the set and bumps the counter. station_file_of checks the
 * caller's paths first and then a copy of the set.
 */
#include "StationFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <sys/stat.h>

#include <atomic>

namespace platform {

namespace {
QMutex g_lock;
QSet<QString> g_read;  // absolute paths
std::atomic<quint64> g_load{0};

bool same_file(const QString &path, const struct stat &file) {
  struct stat st {};
  // Both device and inode must match, and a path that stat cannot reach matches nothing.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == file.st_dev &&
         st.st_ino == file.st_ino;
}
}  // namespace

void note_station_file(const QString &path) {
  if (path.isEmpty()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QMutexLocker locker(&g_lock);
  g_read.insert(absolute);
}

void begin_station_load() {
  QMutexLocker locker(&g_lock);
  g_read.clear();
  ++g_load;
}

quint64 station_load() { return g_load.load(); }

QString station_file_of(int fd, const QStringList &also) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return QString();
  for (const QString &path : also)
    if (same_file(path, file)) return path;
  // Looked at outside the lock: a path is a few calls to the kernel.
  QList<QString> read;
  {
    QMutexLocker locker(&g_lock);
    read = g_read.values();
  }
  for (const QString &path : qAsConst(read))
    if (same_file(path, file)) return path;
  return QString();
}

}  // namespace platform
