#include "DeviceLog.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>

#include "BurnLog.h"
#include "INIArgument.h"

DeviceLog::DeviceLog(const QString &board_name, QObject *parent) : QObject(parent) {
  const QString folder = get_config_path() + QStringLiteral("/log");
  const QString path = folder + QLatin1Char('/') + file_name(board_name, QDate::currentDate());
  qCDebug(lcBurn).noquote() << QStringLiteral("\"%1\"").arg(path);
  QDir().mkpath(folder);
  m_file.setFileName(path);
  // Text mode: line ends in the platform's form. What the file held stays.
  if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
    qCDebug(lcBurn).noquote() << QStringLiteral("burn log \"%1\" not opened: %2").arg(path, m_file.errorString());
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
