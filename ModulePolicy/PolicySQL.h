#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

#include "IPolicy.h"

class INIArgument;
class QSqlQuery;

// Takes a board's identity from a database. The operator scans a key; the
// policy selects the key's row from an ODBC data source and hands the
// selected values to the core; after a successful burn it marks the row as
// used. The board file's group "sql" holds the settings (the policy's own
// attribute is not read):
//   dbhost, dbname, username, password, dbtype (the toolkit's SQL driver,
//   "QODBC"), dsn (ODBC data source name or connection string; it is the
//   database the connection opens), select and update (statements in which
//   each %1 stands for the key), field (the two column names to hand over,
//   separated by ",").
// Every key must be present; `password` may be empty (the driver may then
// take it from its own settings or the environment).
//
// The key never becomes part of a statement's text: each %1 (bare, or
// quoted as '%1' or "%1") becomes a parameter marker and the key is bound
// to it. A %1 inside a longer quoted text, or a "?" of the statement's own,
// makes the statement unusable and fails init.
//
// Contract with the burn thread:
//   init   locks the kind (one SQL policy per process at a time), asks the
//          scanner callback for the key (white space removed), reads the
//          group and opens a connection of this object's own name.
//          0 or -1. A scanner that brings no value (a null string) fails.
//   size   1, until read handed over values; after that, for ops
//          SFC_NAND_SN_WRITE the byte length of value 0 and for
//          SFC_NAND_MAC_WRITE that of value 1 (the length of the chunk the
//          core copies from the value), for other ops still 1.
//   read(buf, len)  called once, with len 0 and a zeroed value area of 64
//          bytes. Runs the select and stores at the start of buf a pointer
//          to this object's `const QList<QByteArray>` (see
//          sql_policy_values() in IPolicy.h): per selected row, in row
//          order, the value of the first column named by `field`, then of
//          the second. The list is valid until the next read, close or
//          deletion; the caller copies it at once. Returns 0, or -1 (buf
//          untouched) when the select fails, selects no row, or the value
//          that the ops burns (value 0 for SN, value 1 for MAC writes) is
//          empty; the core then reports "SQL ERR".
//   close(ok)  ok: runs the update with the key bound, in a transaction,
//          and commits it only when it changed exactly one row; anything
//          else (failed statement, 0 rows: another station marked the row
//          first, more than one row, no row selected) rolls back and
//          answers -1: the burn must not count as a success.
//          !ok: runs nothing. Always closes and removes the connection and
//          unlocks the kind. 0 or -1.
// The password, and any password inside `dsn` or a driver's error text,
// never reaches the log.
class PolicySQL : public IPolicy {
 public:
  explicit PolicySQL(INIArgument *board);
  ~PolicySQL() override;
  int init(policy_value_callback input_callback, policy_value_callback scanner_callback,
           void *callback_context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;

  static KindMutex &kind_mutex();

  // The key of this burn (after white space was removed).
  QString key() const { return m_key; }
  // The name of this object's connection while it is open; empty otherwise.
  QString connectionName() const { return m_connection; }

  // Turns each %1 place of `statement` into a parameter marker "?".
  // Returns false with a reason when the statement cannot carry the key as
  // a bound value (a %1 inside a longer quoted text, a "?" of its own, an
  // unterminated quote). `places` is the number of markers made.
  static bool bindKeyPlaces(const QString &statement, QString *prepared, int *places, QString *error);
  // `text` with `password` and every PWD=/PASSWORD= value masked.
  static QString redact(const QString &text, const QString &password);

 private:
  bool runStatement(const QString &prepared, int places, const char *what);
  void releaseConnection();
  QString safe(const QString &text) const { return redact(text, m_password); }

  INIArgument *m_board;
  QString m_connection;
  QSqlDatabase m_db;
  std::unique_ptr<QSqlQuery> m_query;
  QString m_select;
  QString m_update;
  int m_select_places = 0;
  int m_update_places = 0;
  QStringList m_fields;
  QString m_password;
  QString m_key;
  QList<QByteArray> m_values;
  bool m_ready = false;
  bool m_selected = false;
};
