#pragma once

#include <QString>

namespace platform {

// The key the burning core holds while it runs; the editor's package import
// asks for the same key so that it never replaces the files a core reads.
inline constexpr char kCoreInstanceKey[] = "talvori_kilnar_core_SingleInstanceIdentify";

// The core's key as the programs that look for a running core ask for it
// (the editor's package import): kCoreInstanceKey, unless the program gave
// another before any thread started. Test programs give one of their own,
// so that they neither depend on nor disturb a station's core running on
// the same machine.
QString core_instance_key();
void set_core_instance_key(const QString &key);

// Keeps one process of a kind running on the machine: an exclusive flock()
// on a lock file named after the key, in the machine-wide temporary folder
// (see lockPath()), held from claim() to the object's end.
//
// Only a process that holds the lock of that very name keeps another out:
// the lock belongs to the open file, so the kernel releases it when its
// holder ends in any way (a killed holder leaves its file behind, which the
// next claim() takes over). The file is readable by every user, so a
// process of another user is told that the lock is held, as it would be by
// a process of its own user. Two objects of one process exclude each other
// as two processes do.
class SingleInstance {
 public:
  explicit SingleInstance(const QString &key);
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  // True when this object now holds the lock (also when it held it
  // already); false when another holder has it, or when the lock file
  // cannot be opened (a warning names the file and the reason).
  bool claim();

  // The lock file of `key`: "/tmp/<key>.lock", every character outside
  // letters, digits, '_', '-' and '.' replaced by '_'. A replaced or very
  // long key is shortened and ends in a hash of the whole key, so that two
  // keys never share a file.
  static QString lockPath(const QString &key);

 private:
  void release();

  QString m_path;
  int m_fd = -1;
};

}  // namespace platform
