#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The station lock: "<work directory>/.station.lock" taken with flock(); the kernel releases it when its
// holder dies, so an empty or stale lock file never stalls anyone. Not recursive; one object per holder.
class StationLock {
 public:
  explicit StationLock(const QString &work_dir);
  ~StationLock();  // releases
  StationLock(const StationLock &) = delete;
  StationLock &operator=(const StationLock &) = delete;

  // Waits at most timeout_ms for the lock; false with errorString() when it
  // could not be taken in that time or the lock file cannot be opened.
  bool lock(int timeout_ms);
  void unlock();
  bool isLocked() const;
  QString errorString() const;
  static QString fileName(const QString &work_dir);

 private:
  QString m_path;
  int m_fd = -1;
  QString m_error;
};

// Writes `bytes` to `path` durably: a copy beside the file, every write/flush/fsync checked, then rename
// and fsync of the folder; keeps the mode of a replaced file (new files: 0666 minus umask); refuses a
// read-only target (a bare rename would replace it); on any error the original is untouched, the copy is
// removed, false with *error.
bool write_file_durably(const QString &path, const QByteArray &bytes, QString *error);

// Removes the copies beside `path` that writers of it left when they were
// killed: every copy is named "<file name>.<process id>_<n>_<6 letters>",
// optionally followed by ".<more>", and one whose process no longer runs is
// removed.
void sweep_left_copies(const QString &path);

// A fresh name for a copy beside `path` in the pattern above.
QString left_copy_name(const QString &path);

}  // namespace platform
