#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "IPolicy.h"

class INIArgument;
class QSqlQuery;

// Takes a board's identity from a database. The operator scans a key; the
// policy selects the key's row from an ODBC data source, marks it as used
// in a transaction, and hands the selected values to the core; a value that
// goes to the board is committed as used before it is handed over. The
// board file's group "sql" holds the settings (the policy's own attribute
// is not read):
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
//          bytes. Claims the row before any of its values leaves: opens a
//          transaction, runs the select, then at once the update, which
//          must change exactly one row. For ops SFC_NAND_SN_WRITE and
//          SFC_NAND_MAC_WRITE (the value goes to the board) the claim is
//          then committed, as a counter's value is taken before it is
//          handed out: from here on the row stays used whatever becomes of
//          the burn. For other ops (a compare with what the board holds)
//          the claim stays open until close. Stores at the start of buf a
//          pointer to this object's `const QList<QByteArray>` (see
//          sql_policy_values() in IPolicy.h): per selected row, in row
//          order, the value of the first column named by `field`, then of
//          the second. The list is valid until the next read, close or
//          deletion; the caller copies it at once. Returns 0, or -1 (buf
//          untouched, the transaction rolled back, the row unused) when the
//          select or the update fails, the select finds no row, the value
//          that the ops burns (value 0 for SN, value 1 for MAC writes) is
//          empty, the update changes another number of rows than one
//          (another station holds or took the row), the commit fails, or
//          the connection was lost; the core then reports "SQL ERR".
//   close(ok)  ok: commits a claim still open; -1 when nothing was claimed
//          or the commit fails (the burn must not count as a success). !ok:
//          rolls a claim still open back, so a failed compare leaves the
//          row unused for the next board that scans the key; a row whose
//          value was handed over stays used. A killed station's open claim
//          ends as a rollback when its connection drops. Always closes and
//          removes the connection and unlocks the kind. 0 or -1.
//   burnFailedAfterClose  after a close(true), which left the row used
//          (its value went to the board, or a compare found it there): logs
//          that the row stays used, as close(false) does for a value that
//          went out.
// The opening of the connection in init, read and close are database
// work (IPolicy::database_work). A read after forceStop claims nothing (-1);
// one that forceStop reaches while it waits rolls its claim back before the
// commit (-1), so a burn stopped meanwhile ends with the row unused.
//
// While a claim is open the database holds back other stations: SQLite
// locks the whole file (the claim begins with BEGIN IMMEDIATE, so another
// station waits at its first statement, for the driver's busy timeout, and
// then fails with "database is locked"); other databases lock the row (a
// station scanning the same key waits in its update until the claim ends,
// for the server's lock timeout). A claim of a burned value lasts from the
// select to the commit inside read. The claim's transaction runs at
// repeatable read where the driver offers it, so a station that waited for
// a row another station then committed gets a serialisation error even
// when the update does not re-check that the row is unused. A driver
// without transactions cannot claim: the row is then marked by the update
// alone, in read for a burned value and at close(true) otherwise, as the
// update's own condition allows (a warning says so).
//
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
  void burnFailedAfterClose() override;
  void valueSent() override;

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
  // How the claim of this burn is held from read to close.
  enum class Claim { None, Transaction, WholeFile };

  bool runStatement(const QString &prepared, int places, const char *what);
  // True when the driver reports this burn's connection as gone.
  bool connectionLost() const;
  // Logs a failure of the statement `what` with the driver's `error`, as a
  // lost connection when the connection is gone.
  void logError(const QString &error, const char *what) const;
  // Chooses how claims are made on the open connection.
  void prepareClaims();
  bool beginClaim();
  // Commits or rolls back an open claim; false when a commit failed (the
  // claim is then rolled back).
  bool endClaim(bool commit);
  // Runs the update; true when it changed exactly one row.
  bool markRow();
  // Makes the row of a value that goes to the board used for good: commits
  // the claim (or, without transactions, runs the update). False when that
  // failed; nothing is then taken.
  bool takeRow();
  void releaseConnection();
  // How a row that stays used was used: its value went to the board, it
  // was committed for a burn that ended before any byte of it was sent, or
  // a compare found it on the board.
  enum class Used { Sent, NotSent, Found };
  void logStaysUsed(Used how) const;
  // Records the MAC address of value 1 as this burn's (appended to
  // *claimed); false (logged) when another board received it, from a
  // counter, a list or another row, or this board from a counter or list.
  // The same row given again (the operator freed it) takes it over. A value
  // that is no MAC address is not recorded (logged).
  bool claimMac(QVector<quint64> *claimed);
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
  bool m_taken = false;         // the row is committed as used
  bool m_sent = false;          // ... and the burn began to send its value
  bool m_used = false;          // close(true) left the row used (kept after close)
  bool m_used_handed = false;   // ... and its value went to the board (else it was compared)
  bool m_whole_file = false;    // SQLite: BEGIN IMMEDIATE ... COMMIT
  bool m_transactions = false;  // the driver's own transactions
  Claim m_claim = Claim::None;
};
