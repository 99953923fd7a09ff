#include "KindMutex.h"

#include <QMutexLocker>

void KindMutex::lock() {
  QMutexLocker locker(&m_mutex);
  while (m_held) m_free.wait(&m_mutex);
  m_held = true;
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

void KindLock::lock() {
  if (m_mutex == nullptr || m_owned) return;
  m_mutex->lock();
  m_owned = true;
}

void KindLock::unlock() {
  if (m_mutex == nullptr || !m_owned) return;
  m_owned = false;
  m_mutex->unlock();
}
