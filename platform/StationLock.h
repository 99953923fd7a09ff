#pragma once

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
  // After a failed lock(): true when another process held the lock for the
  // whole wait (trying again later may succeed), false when the station
  // cannot be locked at all (errorString() gives the reason).
  bool isBusy() const;
  QString errorString() const;
  static QString fileName(const QString &work_dir);

 private:
  QString m_path;
  int m_fd = -1;
  bool m_busy = false;
  QString m_error;
};

}  // namespace platform
