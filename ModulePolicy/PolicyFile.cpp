/*
 * Burns an image file read straight from disk. init resolves the attribute to an absolute path,
 * opens it read-only through openRegularFile and refuses a file of no bytes. size and read work
 * only while that file is open. close leaves it open, and the destructor closes it.
 */
#include "PolicyFile.h"

#include <QFileInfo>

#include <climits>

PolicyFile::~PolicyFile() {
  if (m_file.isOpen()) m_file.close();
}

int PolicyFile::init(policy_value_callback, policy_value_callback, void *) {
  // Kept before the open, so source_path reports the path tried even when init fails.
  m_source = QFileInfo(attribute).absoluteFilePath();
  QString error;
  if (!openRegularFile(m_file, attribute, QIODevice::ReadOnly, &error)) {
    fail(error);
    return 1;
  }
  // An empty image is a wrong or truncated file, not an item to skip.
  if (m_file.size() == 0) {
    fail(QStringLiteral("image file \"%1\" is empty").arg(attribute));
    m_file.close();
    return 1;
  }
  return 0;
}

quint64 PolicyFile::size() { return m_file.isOpen() ? quint64(m_file.size()) : 0; }

int PolicyFile::read(char *buf, quint64 len) {
  if (!m_file.isOpen() || buf == nullptr) return -1;
  // Capped at INT_MAX so that the count still fits the int that read returns.
  const qint64 n = m_file.read(buf, qint64(qMin<quint64>(len, INT_MAX)));
  return n < 0 ? -1 : int(n);
}

int PolicyFile::close(bool) { return 0; }

QString PolicyFile::source_path() const {
  // Before init has run, the attribute is resolved on each call instead.
  return m_source.isEmpty() ? QFileInfo(attribute).absoluteFilePath() : m_source;
}
