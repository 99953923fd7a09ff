#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class QuaZip;

// The entries of a package (zip archive) that nothing may be read from: a
// name that two entries share (a reader finds only one of them, and which one
// is no choice of the package's), and an entry stored as a symbolic link (its
// data is the path the link points to, not a file). The package import
// refuses a package holding either before it unpacks anything; a burn item
// refuses to read such an entry.
namespace package_entries {

struct Entry {
  QString name;
  bool link = false;  // made on Unix with the file type "symbolic link"
  quint64 size = 0;   // the unpacked size the central directory gives
};

// The entries of the open archive, in archive order, as its central
// directory lists them; false, with the zip error in *error, when that
// directory cannot be read.
bool read(QuaZip &zip, QList<Entry> *out, QString *error);

// Why the entry `name` may not be read from a package holding `entries`;
// empty when it may.
QString refusal(const QList<Entry> &entries, const QString &name);

// The refusal of the first entry, in archive order, that may not be read;
// empty when every one may.
QString first_refusal(const QList<Entry> &entries);

// "zip error <code>" with what the code means, for log lines.
QString zip_error_text(int code);

}  // namespace package_entries
