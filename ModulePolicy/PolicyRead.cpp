#include "PolicyRead.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "INIArgument.h"

KindMutex &PolicyRead::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyRead::PolicyRead() : IPolicy(&kind_mutex()) {}

PolicyRead::~PolicyRead() {
  if (m_file.isOpen()) m_file.close();
}

QString PolicyRead::target() const {
  return attribute.isEmpty() ? get_config_path() + QStringLiteral("/read_from_flash.bin") : attribute;
}

bool PolicyRead::refusesBurn() {
  // The target is opened as init opens it, without being made or emptied.
  QFile probe;
  QString error;
  const QString path = target();
  if (openRegularFile(probe, path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly, &error,
                      LinkRule::Refuse))
    return false;
  // Nothing there (not even a dangling link): init makes the file, or says
  // why it cannot.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
  fail(QStringLiteral("cannot write the read-back data: %1").arg(error));
  return true;
}

int PolicyRead::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  const QString path = target();
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
  // The default file holds the last board's data, a named one every board's.
  mode |= attribute.isEmpty() ? QIODevice::Truncate : QIODevice::Append;
  QString error;
  // The data is written where the attribute names, never where a link
  // there points (a dangling one would create a file anywhere).
  if (!openRegularFile(m_file, path, mode, &error, LinkRule::Refuse)) {
    fail(QStringLiteral("cannot write the read-back data: %1").arg(error));
    return 1;
  }
  return 0;
}

quint64 PolicyRead::size() { return 0; }

int PolicyRead::read(char *buf, quint64 len) {
  if (!m_file.isOpen() || (buf == nullptr && len > 0) || len > quint64(INT_MAX)) return -1;
  const qint64 n = m_file.write(buf, qint64(len));
  if (n != qint64(len) || !m_file.flush()) {
    fail(QStringLiteral("cannot write \"%1\": %2").arg(m_file.fileName(), m_file.errorString()));
    return -1;
  }
  return int(n);
}

int PolicyRead::close(bool) {
  unlockKind();
  return 0;
}
