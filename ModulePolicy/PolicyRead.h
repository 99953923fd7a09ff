#pragma once

#include <QFile>

#include "IPolicy.h"

// Stores data read back from the board. The attribute names the output
// file, to which every board's data is appended; empty selects
// "/read_from_flash.bin" in the work directory, which holds the last
// board's data only. A file named by a symbolic link is refused: the data
// is never written where a link points. One board at a time (kind lock).
class PolicyRead : public IPolicy {
 public:
  PolicyRead();
  ~PolicyRead() override;
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  // Writes the len bytes of buf to the file and flushes it.
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;
  // True (logged) when the target exists and init would refuse it (a file
  // the station reads, a link, a file with other names): the burn is then
  // refused before any item takes a value. A target that does not exist yet
  // is left to init.
  bool refusesBurn() override;

  static KindMutex &kind_mutex();

 private:
  // The file the data goes to: the attribute, or the default file.
  QString target() const;

  QFile m_file;
};
