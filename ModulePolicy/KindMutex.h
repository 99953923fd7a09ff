#pragma once

#include <atomic>

#include <QMutex>
#include <QWaitCondition>

// The lock of one policy kind, shared by every object of that kind in the
// process. Unlike QMutex it may be released by a thread other than the one
// that took it: a burn thread takes it in init, and the object may be
// deleted on the main thread after the board was removed.
class KindMutex {
 public:
  KindMutex() = default;
  // Waits until the lock is free and takes it. Gives up (false) once `stop`
  // is set, so a stopped board never waits for another board's operator.
  bool lock(const std::atomic<bool> *stop = nullptr);
  void unlock();
  bool held() const;

 private:
  Q_DISABLE_COPY(KindMutex)
  mutable QMutex m_mutex;
  QWaitCondition m_free;
  bool m_held = false;
};

// A policy object's hold on its kind's lock. It unlocks only what it
// locked, and its destructor gives back a lock still held, so a policy
// deleted without close never leaves its kind locked for the other boards.
class KindLock {
 public:
  explicit KindLock(KindMutex *mutex) : m_mutex(mutex) {}
  ~KindLock() { unlock(); }

  // Takes the lock unless this object holds it already; false when `stop`
  // was set before the lock came free.
  bool lock(const std::atomic<bool> *stop = nullptr);
  // Gives the lock back when this object holds it.
  void unlock();
  bool owns() const { return m_owned; }

 private:
  Q_DISABLE_COPY(KindLock)
  KindMutex *m_mutex;
  bool m_owned = false;
};
