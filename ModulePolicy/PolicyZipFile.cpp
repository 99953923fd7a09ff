/*
 * Streams one entry of a zip package through QuaZip without extracting it. init parses
 * "package|entry", opens the package as a regular file, vets the entry name and the package's
 * listing, then opens the entry. size gives the entry's uncompressed size, read pulls chunks of
 * it, and close(true) has QuaZip compare the CRC. m_package, m_zip and m_entry are torn down
 * together by closeArchive, which init also calls first so that a reused object starts from a
 * closed archive.
 */
#include "PolicyZipFile.h"

#include <QFileInfo>
#include <QStringList>

#include <climits>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include "PackageEntries.h"
#include "PolicyKeys.h"
#include "PolicyText.h"

// m_entry is bound to m_zip, so the destructor deletes the entry before the archive it refers to.
PolicyZipFile::PolicyZipFile() : m_zip(new QuaZip()), m_entry(new QuaZipFile(m_zip)) {}

PolicyZipFile::~PolicyZipFile() {
  closeArchive();
  delete m_entry;
  delete m_zip;
}

bool PolicyZipFile::is_confined_entry(const QString &name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
    return false;
  // A colon as the second character, as in "C:image.bin", is refused.
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;  // drive letter
  // Backslashes count as separators too, so "a\..\b" fails on its ".." step; empty steps refuse
  // "a//b" and a trailing "/".
  const QStringList steps = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  for (const QString &step : steps)
    if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String("..")) return false;
  return true;
}

namespace {
QString absolute_entry(const QString &attribute) {
  const int bar = attribute.indexOf(QLatin1Char('|'));
  if (bar < 0) return QFileInfo(attribute).absoluteFilePath();
  // Only the package part is made absolute; the "|entry" tail is kept as typed.
  return QFileInfo(attribute.left(bar)).absoluteFilePath() + attribute.mid(bar);
}
}  // namespace

void PolicyZipFile::closeArchive() {
  if (m_entry->isOpen()) m_entry->close();
  if (m_zip->isOpen()) m_zip->close();
  if (m_package.isOpen()) m_package.close();
}

int PolicyZipFile::init(policy_value_callback, policy_value_callback, void *) {
  closeArchive();
  // m_source is set before any check, so failure messages from later calls name the attribute's
  // package and entry.
  m_source = absolute_entry(attribute);
  const QStringList parts = attribute.split(QLatin1Char('|'));
  // Exactly one "|" is accepted; a second bar inside the entry name is refused.
  if (parts.size() != 2) {
    fail(QStringLiteral("attribute \"%1\" is not <package>|<entry>").arg(attribute));
    return -1;
  }
  QString error;
  if (!openRegularFile(m_package, parts.at(0), QIODevice::ReadOnly, &error)) {
    fail(error);
    return -1;
  }
  // The archive reads through m_package, so the package file must stay open as long as the entry
  // does.
  m_zip->setIoDevice(&m_package);
  if (!m_zip->open(QuaZip::mdUnzip)) {
    closeArchive();
    fail(QStringLiteral("cannot open the package \"%1\"").arg(parts.at(0)));
    return -1;
  }
  if (!is_confined_entry(parts.at(1))) {
    fail(QStringLiteral("entry name \"%1\" leaves the package's images folder").arg(parts.at(1)));
    // Attribute or package problems return -1; problems with the entry itself return 1.
    return 1;
  }
  // The entry read must be the only one of its name and hold a file's
  // data, as the import requires of every entry.
  const QString entry_name = policy_keys::package_image_entry(parts.at(1));
  QList<package_entries::Entry> entries;
  QString refusal;
  // An unreadable listing also becomes a refusal text, so both paths end in the same failure
  // below.
  if (!package_entries::read(*m_zip, &entries, &refusal))
    refusal = QStringLiteral("the package \"%1\": %2").arg(parts.at(0), refusal);
  else
    refusal = package_entries::refusal(entries, entry_name);
  if (!refusal.isEmpty()) {
    fail(QStringLiteral("%1 (package \"%2\")").arg(refusal, parts.at(0)));
    closeArchive();
    return 1;
  }
  // QuaZip's default case sensitivity applies to the lookup.
  if (!m_zip->setCurrentFile(entry_name, QuaZip::csDefault) ||
      !m_entry->open(QIODevice::ReadOnly)) {
    fail(QStringLiteral("the package \"%1\" has no entry images/%2").arg(parts.at(0), parts.at(1)));
    return 1;
  }
  // An empty image is a wrong or truncated entry, not an item to skip.
  if (m_entry->usize() <= 0) {
    fail(QStringLiteral("the package \"%1\" entry images/%2 is empty").arg(parts.at(0), parts.at(1)));
    closeArchive();
    return 1;
  }
  return 0;
}

quint64 PolicyZipFile::size() {
  if (!m_entry->isOpen()) return 0;
  const qint64 n = m_entry->usize();
  return n < 0 ? 0 : quint64(n);
}

int PolicyZipFile::read(char *buf, quint64 len) {
  if (!m_entry->isOpen() || buf == nullptr) return -1;
  // The read is capped at INT_MAX because the result is returned as an int.
  const qint64 n = m_entry->read(buf, qint64(qMin<quint64>(len, INT_MAX)));
  if (n < 0) {
    fail(QStringLiteral("cannot read the package entry %1 (%2)")
             .arg(source_path(), package_entries::zip_error_text(m_entry->getZipError())));
    return -1;
  }
  // The entry's data ended before the size its header gives (the size the
  // burn announced to the board): the package is damaged.
  if (n == 0 && len > 0 && m_entry->pos() < m_entry->usize()) {
    fail(QStringLiteral("the package entry %1 ends after %2 of the %3 bytes its header gives: the package is damaged")
             .arg(source_path())
             .arg(m_entry->pos())
             .arg(m_entry->usize()));
    return -1;
  }
  return int(n);
}

int PolicyZipFile::close(bool ok) {
  int result = 0;
  // QuaZipFile reports a CRC mismatch from close; with ok false the check is skipped and the
  // archive is simply closed.
  if (ok && m_entry->isOpen()) {
    m_entry->close();
    if (m_entry->getZipError() != UNZ_OK) {
      fail(QStringLiteral("the package entry %1 is damaged (zip error %2): its data failed the entry's CRC")
               .arg(source_path())
               .arg(m_entry->getZipError()));
      result = -1;
    }
  }
  closeArchive();
  return result;
}

// Before init has set m_source, the path is derived directly from the attribute.
QString PolicyZipFile::source_path() const { return m_source.isEmpty() ? absolute_entry(attribute) : m_source; }

QString PolicyZipFile::closeFailureStatus() const { return QStringLiteral("PACKAGE CRC ERR"); }
