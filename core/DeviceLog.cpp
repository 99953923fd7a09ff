#include "DeviceLog.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BurnLog.h"
#include "INIArgument.h"
#include "LogText.h"
#include "RegularFile.h"

DeviceLog::DeviceLog(const QString &board_name, QObject *parent) : QObject(parent) {
  const QString folder = get_config_path() + QStringLiteral("/log");
  m_path = folder + QLatin1Char('/') + file_name(board_name, QDate::currentDate());
  const QString shown = platform::log_text(m_path);
  qCDebug(lcBurn).noquote() << QStringLiteral("\"%1\"").arg(shown);
  QDir().mkpath(folder);
  // The folder may be a link to where the operator keeps the logs; the file
  // itself is never a link: a link there is not followed (a dangling one
  // would create a file wherever it points), nor is anything else than a
  // regular file written.
  QString why;
  const int fd = platform::open_regular_file(m_path, &why, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
      qCWarning(lcBurn).noquote() << QStringLiteral("burn log \"%1\" is a symbolic link; burns are not logged").arg(shown);
    else if (err == EINVAL)
      qCWarning(lcBurn).noquote() << QStringLiteral("burn log \"%1\" is no regular file; burns are not logged").arg(shown);
    else
      qCDebug(lcBurn).noquote() << QStringLiteral("burn log \"%1\" not opened: %2").arg(shown, why);
    return;
  }
  // Text mode: line ends in the platform's form. What the file held stays.
  if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    qCDebug(lcBurn).noquote() << QStringLiteral("burn log \"%1\" not opened: %2").arg(shown, m_file.errorString());
    ::close(fd);
  }
}

QString DeviceLog::file_name(const QString &board_name, const QDate &date) {
  const int cfg = board_name.indexOf(QLatin1String(".cfg"));
  const QString base = cfg >= 0 ? board_name.left(cfg) : board_name;
  return base + QLatin1Char('-') + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

int DeviceLog::write_entry(const QString &text) {
  // The entry is built first and written with one call, so that entries of
  // boards finishing together never mix.
  QByteArray entry = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")).toUtf8();
  entry += '\n';
  entry += text.toUtf8();
  entry += '\n';
  QMutexLocker locker(&m_lock);
  if (!m_file.isOpen()) return 0;
  m_file.write(entry);
  m_file.flush();
  return 0;
}

DeviceLog *DeviceLog::instance(const QString &board_name) {
  // Created once; the local static makes the first call safe from any
  // thread.
  static DeviceLog *log = new DeviceLog(board_name);
  return log;
}
