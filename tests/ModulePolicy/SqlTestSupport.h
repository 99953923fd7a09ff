#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// Points unixODBC at a private configuration: `dir`/odbcinst.ini (the
// drivers) and `dir`/odbc.ini (the data sources). Call before the first
// ODBC connection of the process; child processes inherit it.
inline bool use_odbc_config(const QString &dir, const QByteArray &odbcinst, const QByteArray &odbc) {
  QDir().mkpath(dir);
  QFile inst(dir + QStringLiteral("/odbcinst.ini"));
  QFile sources(dir + QStringLiteral("/odbc.ini"));
  if (!inst.open(QIODevice::WriteOnly) || inst.write(odbcinst) != odbcinst.size()) return false;
  if (!sources.open(QIODevice::WriteOnly) || sources.write(odbc) != odbc.size()) return false;
  qputenv("ODBCSYSINI", QFile::encodeName(dir));
  qputenv("ODBCINI", QFile::encodeName(sources.fileName()));
  return true;
}

inline QByteArray read_file(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the statements of an SQL script (separated by ";"; lines starting
// with "--" are comments). Returns an empty text or the first error.
inline QString run_sql_script(QSqlDatabase db, const QString &script) {
  QString text;
  for (const QString &line : script.split(QLatin1Char('\n')))
    if (!line.trimmed().startsWith(QLatin1String("--"))) text += line + QLatin1Char('\n');
  for (const QString &statement : text.split(QLatin1Char(';'))) {
    if (statement.trimmed().isEmpty()) continue;
    QSqlQuery q(db);
    if (!q.exec(statement)) return statement.trimmed() + QStringLiteral(": ") + q.lastError().text();
  }
  return QString();
}

// Replaces the value of `key` in every line "key=..." of an INI text.
inline QByteArray set_ini_line(QByteArray text, const QByteArray &key, const QByteArray &value) {
  const QRegularExpression line(QStringLiteral("(?m)^%1=.*$").arg(QRegularExpression::escape(QString::fromUtf8(key))));
  return QString::fromUtf8(text).replace(line, QString::fromUtf8(key + '=' + value)).toUtf8();
}
