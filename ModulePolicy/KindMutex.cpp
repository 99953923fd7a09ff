/*
 * Implements a lock held as a flag under a QMutex, so any thread may release it, and an owner
 * wrapper that takes and gives back its mutex at most once.
 */
#include "KindMutex.h"

#include <QMutexLocker>

bool KindMutex::lock(const std::atomic<bool> *stop) {
  QMutexLocker locker(&m_mutex);
  while (m_held) {
    if (stop != nullptr && stop->load()) return false;
    // The timed wait rechecks `stop` at least every 50 ms, even when no unlock wakes it.
    m_free.wait(&m_mutex, 50);
  }
  m_held = true;
  return true;
}

void KindMutex::unlock() {
  QMutexLocker locker(&m_mutex);
  m_held = false;
  m_free.wakeOne();
}

bool KindMutex::held() const {
  QMutexLocker locker(&m_mutex);
  return m_held;
}

bool KindLock::lock(const std::atomic<bool> *stop) {
  if (m_mutex == nullptr || m_owned) return true;
  if (!m_mutex->lock(stop)) return false;
  m_owned = true;
  return true;
}

void KindLock::unlock() {
  if (m_mutex == nullptr || !m_owned) return;
  m_owned = false;
  m_mutex->unlock();
}
