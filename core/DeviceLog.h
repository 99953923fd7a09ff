#pragma once

#include <QDate>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>

// The burn log: one file per process run in the work directory's "log"
// folder, named after the board file and the date at which the first board
// with logging on arrived. Every burn that reaches its policies appends one
// entry: a time stamp line, the burn's log text and an empty line.
class DeviceLog : public QObject {
  Q_OBJECT
 public:
  // Opens (creates or appends to) the log file of `board_name` for today.
  // A symbolic link or anything but a regular file in the file's place is
  // refused with a warning (the "log" folder itself may be a link); a file
  // that cannot be opened is reported in the debug output. Entries then go
  // nowhere.
  explicit DeviceLog(const QString &board_name, QObject *parent = nullptr);

  // Appends one entry for `text` as a whole and flushes it; returns 0.
  int write_entry(const QString &text);

  // The process-wide log, created on the first call with that board name;
  // every later call returns it whatever name it passes. Never deleted.
  static DeviceLog *instance(const QString &board_name);

  // "<board file name up to its first .cfg>-yyyy-MM-dd.log".
  static QString file_name(const QString &board_name, const QDate &date);

  QString path() const { return m_path; }

 private:
  QString m_path;
  QFile m_file;
  QMutex m_lock;
};
