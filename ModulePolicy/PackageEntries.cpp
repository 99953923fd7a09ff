/*
 * Reads a zip package's central directory into entries and decides which ones must not be read: a
 * name two entries share, or a symbolic link made on Unix. refusal checks one name and
 * first_refusal checks the whole list in archive order; zip_error_text turns error codes into
 * words.
 */
#include "PackageEntries.h"

#include <QHash>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

namespace package_entries {

namespace {
// The host a zip entry was made on is the high byte of "version made by";
// Unix hosts keep the file's mode in the high 16 bits of the external
// attributes.
constexpr quint16 kHostUnix = 3;
constexpr quint32 kFileTypeMask = 0170000;
constexpr quint32 kSymbolicLink = 0120000;

bool is_link(const QuaZipFileInfo64 &info) {
  // Example: versionCreated 0x031E gives host 3; externalAttr 0xA1FF0000 gives mode 0120777, whose
  // type bits 0120000 mark a link.
  return (info.versionCreated >> 8) == kHostUnix && ((info.externalAttr >> 16) & kFileTypeMask) == kSymbolicLink;
}

QString duplicate_text(const QString &name) {
  return QStringLiteral("the package holds two entries named \"%1\"").arg(name);
}

QString link_text(const QString &name) {
  return QStringLiteral("the package entry \"%1\" is stored as a symbolic link, not as a file").arg(name);
}
}  // namespace

bool read(QuaZip &zip, QList<Entry> *out, QString *error) {
  out->clear();
  const QList<QuaZipFileInfo64> infos = zip.getFileInfoList64();
  // An error after listing fails the read with out left empty, as the list may be incomplete.
  if (zip.getZipError() != UNZ_OK) {
    *error = QStringLiteral("the package's list of entries cannot be read (%1)").arg(zip_error_text(zip.getZipError()));
    return false;
  }
  for (const QuaZipFileInfo64 &info : infos) {
    Entry e;
    e.name = info.name;
    e.link = is_link(info);
    e.size = info.uncompressedSize;
    out->append(e);
  }
  return true;
}

QString refusal(const QList<Entry> &entries, const QString &name) {
  int found = 0;
  bool link = false;
  for (const Entry &e : entries) {
    if (e.name != name) continue;
    ++found;
    link = link || e.link;
  }
  // A duplicate outweighs a link: two entries of the name, one of them a link, return the
  // duplicate text.
  if (found > 1) return duplicate_text(name);
  if (link) return link_text(name);
  return QString();
}

QString first_refusal(const QList<Entry> &entries) {
  QHash<QString, int> count;
  // Counting all names first lets the first entry of a duplicated name report the duplicate before
  // its twin is reached.
  for (const Entry &e : entries) ++count[e.name];
  for (const Entry &e : entries) {
    if (count.value(e.name) > 1) return duplicate_text(e.name);
    if (e.link) return link_text(e.name);
  }
  return QString();
}

QString zip_error_text(int code) {
  const char *meaning = nullptr;
  switch (code) {
    case -1: meaning = "the file could not be read"; break;
    case -2: meaning = "inconsistent stream"; break;
    case -3: meaning = "the compressed data is damaged"; break;
    case -4: meaning = "out of memory"; break;
    case -5: meaning = "the compressed data ends early"; break;
    case -102: meaning = "bad parameter"; break;
    case -103: meaning = "not a valid zip file"; break;
    case -104: meaning = "internal error"; break;
    case -105: meaning = "CRC mismatch"; break;
    default: break;
  }
  const QString number = QStringLiteral("zip error %1").arg(code);
  // An unknown code gives just the number, for example "zip error -7".
  return meaning != nullptr ? number + QStringLiteral(": ") + QLatin1String(meaning) : number;
}

}  // namespace package_entries
