#pragma once

#include <QFile>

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
  // close(true) checks the entry's data against its CRC, known only once
  // every byte was read: -1 (logged) for a damaged entry.
  int close(bool ok) override;
  QString source_path() const override;
  // "PACKAGE CRC ERR": the entry's data did not match its CRC.
  QString closeFailureStatus() const override;

  // True for an entry name that stays inside the images folder: not empty,
  // relative, and without "." or ".." steps.
  static bool is_confined_entry(const QString &name);

 private:
  void closeArchive();

  QFile m_package;  // the package, opened only as a regular file
  QuaZip *m_zip;
  QuaZipFile *m_entry;
  QString m_source;  // the absolute package path and entry init opened
};
