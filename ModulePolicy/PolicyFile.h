#pragma once

#include <QFile>

#include "IPolicy.h"

// Burns an image file; the attribute is its path (absolute, or relative to
// the process's current directory).
class PolicyFile : public IPolicy {
 public:
  PolicyFile() = default;
  ~PolicyFile() override;
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;
  QString source_path() const override;

 private:
  QFile m_file;
  QString m_source;  // the absolute path init opened
};
