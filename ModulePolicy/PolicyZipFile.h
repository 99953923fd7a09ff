#pragma once

#include "IPolicy.h"

class QuaZip;
class QuaZipFile;

// Burns a file stored in a package (zip archive) without unpacking it. The
// attribute is the package path, "|", and the entry's name below the
// package's "images" folder.
class PolicyZipFile : public IPolicy {
 public:
  PolicyZipFile();
  ~PolicyZipFile() override;
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;
  QString source_path() const override;

  // True for an entry name that stays inside the images folder: not empty,
  // relative, and without "." or ".." steps.
  static bool is_confined_entry(const QString &name);

 private:
  void closeArchive();

  QuaZip *m_zip;
  QuaZipFile *m_entry;
  QString m_source;  // the absolute package path and entry init opened
};
