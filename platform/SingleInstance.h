#pragma once

#include <QSharedMemory>
#include <QString>

namespace platform {

// Keeps one process of a kind running for the logged-on user with a named
// one-byte shared-memory segment, held attached from claim() to the
// object's end. A segment left behind by a process that was killed is
// cleared: attaching and detaching again drops the last attachment, which
// removes it.
class SingleInstance {
 public:
  explicit SingleInstance(const QString &key);
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  // True when this process now holds the segment; false when another
  // process holds it.
  bool claim();

 private:
  QSharedMemory m_memory;
};

}  // namespace platform
