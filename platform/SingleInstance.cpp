#include "SingleInstance.h"

namespace platform {

SingleInstance::SingleInstance(const QString &key) : m_memory(key) {}

SingleInstance::~SingleInstance() {
  if (m_memory.isAttached()) m_memory.detach();
}

bool SingleInstance::claim() {
  for (int i = 0; i < 2; ++i)
    if (m_memory.attach(QSharedMemory::ReadOnly)) m_memory.detach();
  return m_memory.create(1, QSharedMemory::ReadWrite);
}

}  // namespace platform
