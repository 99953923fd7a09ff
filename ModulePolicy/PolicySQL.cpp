#include "PolicySQL.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "LogText.h"
#include "PolicyKeys.h"
#include "PolicyText.h"

namespace {

// The key last scanned on this burn thread; an init without a scanner
// callback burns with it again.
thread_local QString t_thread_key;

// Length of the quoted text starting at `from` (which holds the opening
// quote), closing quote included; a doubled quote inside is part of the
// text. -1 when it does not end.
int quoted_length(const QString &s, int from) {
  const QChar quote = s.at(from);
  for (int i = from + 1; i < s.size(); ++i) {
    if (s.at(i) != quote) continue;
    if (i + 1 < s.size() && s.at(i + 1) == quote) {
      ++i;
      continue;
    }
    return i - from + 1;
  }
  return -1;
}

// Length of the comment starting at `from`, or 0 when none starts there.
int comment_length(const QString &s, int from) {
  if (s.midRef(from, 2) == QLatin1String("--")) {
    const int end = s.indexOf(QLatin1Char('\n'), from);
    return (end < 0 ? s.size() : end) - from;
  }
  if (s.midRef(from, 2) == QLatin1String("/*")) {
    const int end = s.indexOf(QLatin1String("*/"), from + 2);
    return (end < 0 ? s.size() : end + 2) - from;
  }
  return 0;
}

bool is_key_place(const QString &s, int at) {
  return s.midRef(at, 2) == QLatin1String("%1") && !(at + 2 < s.size() && s.at(at + 2).isDigit());
}

bool contains_key_place(const QString &s) {
  for (int i = 0; i + 1 < s.size(); ++i)
    if (is_key_place(s, i)) return true;
  return false;
}

// Tells the burn thread's core that it is inside the database work of a
// policy while it lives.
class DatabaseWork {
 public:
  explicit DatabaseWork(const IPolicy &policy) : m_policy(policy) { tell(true); }
  ~DatabaseWork() { tell(false); }
  DatabaseWork(const DatabaseWork &) = delete;
  DatabaseWork &operator=(const DatabaseWork &) = delete;

 private:
  void tell(bool inside) const {
    if (m_policy.database_work != nullptr) m_policy.database_work(inside, m_policy.callback_context);
  }
  const IPolicy &m_policy;
};

bool absent(const QVariant &value) { return ini::to_text(value) == QLatin1String("-1"); }

// The MAC address a row's value burns: twelve hexadecimal digits (the text
// a MAC counter writes) or six octets separated by ":". False for another
// text.
bool mac_of(const QByteArray &value, quint64 *mac) {
  const QString text = QString::fromLatin1(value).trimmed();
  if (text.size() == 12) return policy_text::digits_u64(text, 16, mac);
  return policy_text::mac(text, mac);
}

// The ODBC connection handle of an open connection of Qt's ODBC driver, or
// null for other drivers.
SQLHDBC odbc_connection(const QSqlDatabase &db) {
  if (!db.driverName().startsWith(QLatin1String("QODBC"))) return nullptr;
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || (qstrcmp(handle.typeName(), "SQLHANDLE") != 0 && qstrcmp(handle.typeName(), "void*") != 0))
    return nullptr;
  return *static_cast<const SQLHDBC *>(handle.constData());
}

QString odbc_dbms_name(SQLHDBC dbc) {
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, SQLSMALLINT(sizeof name), &length))) return QString();
  return QString::fromUtf8(reinterpret_cast<const char *>(name));
}

// Runs the connection's transactions at repeatable read, or serializable
// when the driver offers no repeatable read. A station whose update waited
// for a row that another station's claim then committed fails with a
// serialisation error at these levels, instead of changing the row again
// when the update does not itself re-check that the row is unused.
bool odbc_isolate_claims(SQLHDBC dbc) {
  SQLUINTEGER offered = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_TXN_ISOLATION_OPTION, &offered, SQLSMALLINT(sizeof offered), nullptr)))
    return false;
  const SQLUINTEGER level = (offered & SQL_TXN_REPEATABLE_READ) != 0 ? SQL_TXN_REPEATABLE_READ
                            : (offered & SQL_TXN_SERIALIZABLE) != 0  ? SQL_TXN_SERIALIZABLE
                                                                     : 0;
  if (level == 0) return false;
  return SQL_SUCCEEDED(
      SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(std::uintptr_t(level)), 0));
}

// True when the driver knows the connection is gone (the server ended it,
// was shut down, or the network dropped it).
bool odbc_connection_dead(SQLHDBC dbc) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

}  // namespace

KindMutex &PolicySQL::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicySQL::PolicySQL(INIArgument *board) : IPolicy(&kind_mutex()), m_board(board) {}

PolicySQL::~PolicySQL() {
  if (m_claim != Claim::None) endClaim(false);
  releaseConnection();
}

bool PolicySQL::bindKeyPlaces(const QString &statement, QString *prepared, int *places, QString *error) {
  QString out;
  int count = 0;
  int i = 0;
  while (i < statement.size()) {
    const QChar c = statement.at(i);
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
      const int n = quoted_length(statement, i);
      if (n < 0) {
        *error = QStringLiteral("a quote is not closed");
        return false;
      }
      const QString quoted = statement.mid(i, n);
      if (c != QLatin1Char('`') && quoted.midRef(1, n - 2) == QLatin1String("%1")) {
        // '%1' and "%1" stand for the key as one value.
        out += QLatin1Char('?');
        ++count;
      } else if (contains_key_place(quoted)) {
        *error = QStringLiteral("%1 inside the quoted text %2 cannot be a bound value").arg(QStringLiteral("%1"), quoted);
        return false;
      } else {
        out += quoted;
      }
      i += n;
    } else if (const int n = comment_length(statement, i)) {
      out += statement.midRef(i, n);
      i += n;
    } else if (is_key_place(statement, i)) {
      out += QLatin1Char('?');
      ++count;
      i += 2;
    } else if (c == QLatin1Char('?')) {
      *error = QStringLiteral("the statement holds a parameter marker \"?\" of its own; use %1 for the key")
                   .arg(QStringLiteral("%1"));
      return false;
    } else {
      out += c;
      ++i;
    }
  }
  *prepared = out;
  *places = count;
  return true;
}

QString PolicySQL::redact(const QString &text, const QString &password) {
  QString out = text;
  if (!password.isEmpty()) out.replace(password, QStringLiteral("****"));
  static const QRegularExpression credential(QStringLiteral("\\b(pwd|password)(\\s*=\\s*)(\\{[^}]*\\}?|[^;]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
  out.replace(credential, QStringLiteral("\\1\\2****"));
  return out;
}

int PolicySQL::init(policy_value_callback input, policy_value_callback scanner, void *context) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  if (m_claim != Claim::None) endClaim(false);
  releaseConnection();
  m_ready = false;
  m_selected = false;
  m_taken = false;
  m_sent = false;
  m_used = false;
  m_values.clear();
  storeCallbacks(input, scanner, context);

  if (scanner_callback != nullptr && callback_context != nullptr) {
    const QString scanned = scanner_callback(seq, callback_context);
    if (scanned.isNull()) {
      fail(QStringLiteral("no key was scanned"));
      return -1;
    }
    static const QRegularExpression blank(QStringLiteral("\\s"));
    t_thread_key = QString(scanned).remove(blank);
  }
  m_key = t_thread_key;

  if (m_board == nullptr || !m_board->hasGroup(policy_keys::kSqlGroup)) {
    qCDebug(lcPolicy, "Not found the [sql]!!!");
    return -1;
  }
  static const QLatin1String kKeys[] = {policy_keys::kSqlDbHost, policy_keys::kSqlDbName, policy_keys::kSqlUserName,
                                        policy_keys::kSqlPassword, policy_keys::kSqlDbType, policy_keys::kSqlDsn,
                                        policy_keys::kSqlSelect, policy_keys::kSqlUpdate, policy_keys::kSqlField};
  QString setting[std::size(kKeys)];
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    const QVariant value = m_board->value(policy_keys::kSqlGroup, kKeys[k]);
    if (absent(value)) {
      fail(QStringLiteral("[sql] has no key %1").arg(kKeys[k]));
      return -1;
    }
    setting[k] = value.toString();
  }
  const QString &dbhost = setting[0];
  const QString &dbname = setting[1];
  const QString &username = setting[2];
  m_password = setting[3];
  const QString &dbtype = setting[4];
  const QString &dsn = setting[5];

  QString error;
  if (!bindKeyPlaces(setting[6], &m_select, &m_select_places, &error) ||
      !bindKeyPlaces(setting[7], &m_update, &m_update_places, &error)) {
    fail(safe(QStringLiteral("[sql] statement unusable: ") + error));
    return -1;
  }

  m_fields = setting[8].split(QLatin1Char(','));
  for (QString &name : m_fields) name = name.trimmed();
  if (m_fields.size() < 2 || m_fields.at(0).isEmpty() || m_fields.at(1).isEmpty()) {
    fail(QStringLiteral("[sql] field \"%1\" does not name two columns").arg(setting[8]));
    return -1;
  }

  const DatabaseWork work(*this);
  QString drivers = QStringLiteral("sql drivers:");
  for (const QString &name : QSqlDatabase::drivers()) drivers += QLatin1Char('\t') + name;
  qCDebug(lcPolicy).noquote() << drivers;
  if (!QSqlDatabase::isDriverAvailable(dbtype)) {
    fail(QStringLiteral("[sql] dbtype: the SQL driver \"%1\" is not available").arg(dbtype));
    return -1;
  }

  // A connection of this object's own: boards never share one, and the
  // process's default connection stays untouched.
  static QAtomicInt next_connection;
  m_connection = QStringLiteral("kilnar.policy.sql.%1").arg(next_connection.fetchAndAddRelaxed(1));
  m_db = QSqlDatabase::addDatabase(dbtype, m_connection);
  m_db.setHostName(dbhost);
  m_db.setDatabaseName(dbname);
  m_db.setDatabaseName(dsn);  // the data source is the database that opens
  m_db.setUserName(username);
  m_db.setPassword(m_password);
  if (!m_db.open()) {
    qCWarning(lcPolicy).noquote() << "sql open error!!!" << platform::log_text(safe(m_db.lastError().text()))
                                  << QStringLiteral("(dsn %1)").arg(platform::log_text(safe(dsn)));
    releaseConnection();
    return -1;
  }
  m_query = std::make_unique<QSqlQuery>(m_db);
  m_query->setForwardOnly(true);
  prepareClaims();
  m_ready = true;
  return 0;
}

void PolicySQL::prepareClaims() {
  m_claim = Claim::None;
  m_transactions = m_db.driver()->hasFeature(QSqlDriver::Transactions);
  m_whole_file = m_db.driver()->dbmsType() == QSqlDriver::SQLite;
  if (SQLHDBC dbc = odbc_connection(m_db)) {
    // SQLite's own transactions through ODBC begin deferred: a station
    // whose select ran beside another station's claim could not take the
    // write lock for its update and would fail at once, whatever key it
    // scanned. Its claims therefore begin with the write lock taken.
    if (odbc_dbms_name(dbc).startsWith(QLatin1String("SQLite"), Qt::CaseInsensitive))
      m_whole_file = true;
    else if (m_transactions && !odbc_isolate_claims(dbc))
      qCWarning(lcPolicy, "sql: the data source offers no repeatable read: the update must itself change only an "
                          "unused row");
  }
  if (!m_whole_file && !m_transactions)
    qCWarning(lcPolicy, "sql: the driver has no transactions: the row is marked by the update alone, so two "
                        "stations that scan one key at once may both burn its values unless the update changes "
                        "only an unused row");
}

quint64 PolicySQL::size() {
  if (m_selected) {
    if (ops == PolicyOps::SFC_NAND_SN_WRITE) return quint64(m_values.at(0).size());
    if (ops == PolicyOps::SFC_NAND_MAC_WRITE) return quint64(m_values.at(1).size());
  }
  return 1;
}

bool PolicySQL::runStatement(const QString &prepared, int places, const char *what) {
  if (!m_query->prepare(prepared)) {
    logError(m_query->lastError().text(), what);
    return false;
  }
  for (int i = 0; i < places; ++i) m_query->addBindValue(m_key);
  if (!m_query->exec()) {
    logError(m_query->lastError().text(), what);
    return false;
  }
  return true;
}

bool PolicySQL::connectionLost() const {
  SQLHDBC dbc = m_db.isValid() ? odbc_connection(m_db) : nullptr;
  return dbc != nullptr && odbc_connection_dead(dbc);
}

void PolicySQL::logError(const QString &error, const char *what) const {
  // A lost connection shows in many shapes (a failed statement, a result
  // without columns or rows, a failed savepoint): it is named as such. The
  // driver's text may hold line ends: it stays on the one line, escaped.
  const QString step = QStringLiteral("(%1)").arg(QLatin1String(what));
  const QString text = platform::log_text(safe(error));
  if (connectionLost())
    qCDebug(lcPolicy).noquote() << "sql error: the connection to the database was lost:" << text << step;
  else
    qCDebug(lcPolicy).noquote() << "sql error:" << text << step;
}

int PolicySQL::read(char *buf, quint64) {
  const DatabaseWork work(*this);
  if (!m_ready || m_query == nullptr || buf == nullptr) {
    fail(QStringLiteral("read without an open connection or a value area"));
    return -1;
  }
  if (m_claim != Claim::None) endClaim(false);  // a read starts its claim afresh
  m_selected = false;
  m_values.clear();
  // A burn stopped before its claim began (while init opened the
  // connection) claims nothing.
  if (forceStopped()) {
    qCDebug(lcPolicy).noquote() << "sql: the burn was stopped before the claim of the key" << m_key
                                << "began; no row was claimed";
    return -1;
  }
  if (!beginClaim()) return -1;

  qCDebug(lcPolicy).noquote() << "sql command:" << safe(m_select) << "key:" << m_key;
  if (!runStatement(m_select, m_select_places, "select")) {
    endClaim(false);
    return -1;
  }
  const QSqlRecord record = m_query->record();
  const int first = record.indexOf(m_fields.at(0));
  const int second = record.indexOf(m_fields.at(1));
  if (first < 0 || second < 0) {
    if (connectionLost())
      logError(m_query->lastError().text(), "select");
    else
      qCDebug(lcPolicy).noquote() << "sql error: the selected row has no column"
                                  << (first < 0 ? m_fields.at(0) : m_fields.at(1));
    endClaim(false);
    return -1;
  }
  while (m_query->next()) {
    m_values.append(m_query->value(first).toByteArray());
    m_values.append(m_query->value(second).toByteArray());
  }
  m_query->finish();
  if (m_values.size() < 2) {
    if (connectionLost())
      logError(m_query->lastError().text(), "select");
    else
      qCDebug(lcPolicy).noquote() << "sql error: no row for the key" << m_key;
    m_values.clear();
    endClaim(false);
    return -1;
  }
  qCDebug(lcPolicy).noquote()
      << QStringLiteral("sql data[%1, %2]").arg(QString::fromUtf8(m_values.at(0)), QString::fromUtf8(m_values.at(1)));
  // A written value of no bytes would leave the board without its identity
  // and the core without a chunk to send.
  const int burned = ops == PolicyOps::SFC_NAND_SN_WRITE ? 0 : ops == PolicyOps::SFC_NAND_MAC_WRITE ? 1 : -1;
  if (burned >= 0 && m_values.at(burned).isEmpty()) {
    qCDebug(lcPolicy).noquote() << "sql error: the value to burn is empty for the key" << m_key;
    m_values.clear();
    endClaim(false);
    return -1;
  }

  if (m_claim != Claim::None) {
    // The claim: the update marks the row inside the open transaction, so
    // no other station selects it while this station holds it. Another
    // station's claim on the row makes this update wait for it, and then
    // change no row (or fail) when that station committed.
    if (!markRow()) {
      m_values.clear();
      endClaim(false);
      return -1;
    }
  }
  if (burned >= 0) {
    // A MAC address joins the process's record of the addresses handed out
    // before the claim is committed: one that another board received (from
    // a counter, a list or another row), or this board from a counter or a
    // list, is refused, and the row stays unused.
    QVector<quint64> claimed;
    if (burned == 1 && !claimMac(&claimed)) {
      m_values.clear();
      endClaim(false);
      return -1;
    }
    // A stop (an operator's, a removed board, the end of the core) that
    // came before the commit rolls the claim back: the row stays unused.
    if (forceStopped()) {
      qCDebug(lcPolicy).noquote() << "sql: the burn was stopped before the claim of the key" << m_key
                                  << "was committed; the row stays unused";
      handed_out::release_macs(claimed);
      m_values.clear();
      endClaim(false);
      return -1;
    }
    // A value that goes to the board is taken before any of its bytes
    // leave: the claim is committed here, so a burn that fails, is stopped
    // or dies from now on leaves the row used, and no other station burns
    // the identity again. A commit that fails hands nothing over.
    if (!takeRow()) {
      handed_out::release_macs(claimed);
      m_values.clear();
      return -1;
    }
  }
  m_selected = true;
  const QList<QByteArray> *handle = &m_values;
  std::memcpy(buf, &handle, sizeof handle);
  return 0;
}

int PolicySQL::close(bool ok) {
  const DatabaseWork work(*this);
  int result = 0;
  if (ok) {
    if (!m_ready || !m_selected) {
      fail(QStringLiteral("no row was selected for the key \"%1\"; nothing is marked").arg(m_key));
      result = -1;
    } else if (m_taken) {
      // Committed when read handed the value over.
    } else if (m_claim != Claim::None) {
      if (!endClaim(true)) result = -1;
    } else if (!markRow()) {  // a driver without transactions marks now
      result = -1;
    }
  }
  if (!ok && m_taken) logStaysUsed(m_sent ? Used::Sent : Used::NotSent);
  // Committed now or in read: the row is this burn's, also when the burn
  // fails later.
  m_used = ok && result == 0;
  m_used_handed = m_taken;
  if (m_claim != Claim::None) endClaim(false);
  m_values.clear();
  m_selected = false;
  m_taken = false;
  m_ready = false;
  releaseConnection();
  unlockKind();
  return result;
}

void PolicySQL::burnFailedAfterClose() {
  // A written value closed with success went out whole.
  if (m_used) logStaysUsed(m_used_handed ? Used::Sent : Used::Found);
  m_used = false;
}

void PolicySQL::valueSent() { m_sent = m_taken; }

void PolicySQL::logStaysUsed(Used how) const {
  const char *what = how == Used::Sent ? "stays used: its value was handed to the board"
                     : how == Used::Found
                         ? "stays used: its value was found on the board"
                         : "stays used: it was committed for this board, and the burn ended before any byte of its "
                           "value was sent";
  qCDebug(lcPolicy).noquote() << "sql: the row of the key" << m_key << what;
}

bool PolicySQL::claimMac(QVector<quint64> *claimed) {
  const QByteArray &value = m_values.at(1);
  quint64 mac = 0;
  if (!mac_of(value, &mac)) {
    qCWarning(lcPolicy).noquote()
        << QStringLiteral("policy%1: the MAC value \"%2\" of the key %3 is not twelve hexadecimal digits or "
                          "xx:xx:xx:xx:xx:xx; it is burned as it is, without the check that no other board "
                          "received it")
               .arg(index)
               .arg(platform::log_text(QString::fromUtf8(value)), m_key);
    return true;
  }
  const QString origin = QStringLiteral("the database row of the key %1").arg(m_key);
  quint64 address = 0;
  QString first;
  bool this_burn = false;
  if (handed_out::claim_macs(burn_token, origin, {mac}, claimed, &address, &first, handed_out::MacSource::Row,
                             &this_burn))
    return true;
  if (this_burn)
    fail(QStringLiteral("MAC address %1 went to this board from %2 already; %3 holds \"%4\", which gives it again. "
                        "One board does not carry one address on two items: the row stays unused; give it an "
                        "address of its own.")
             .arg(policy_text::mac_colon(address), first, origin, QString::fromUtf8(value)));
  else
    fail(QStringLiteral("MAC address %1 went to another board from %2 first; %3 holds \"%4\", which gives it "
                        "again. No MAC address goes to two boards: the row stays unused; give it an address of its "
                        "own.")
             .arg(policy_text::mac_colon(address), first, origin, QString::fromUtf8(value)));
  return false;
}

bool PolicySQL::takeRow() {
  if (m_claim != Claim::None) {
    qCDebug(lcPolicy, "sql command: commit");
    if (!endClaim(true)) return false;
  } else if (!markRow()) {  // a driver without transactions marks now
    return false;
  }
  m_taken = true;
  return true;
}

bool PolicySQL::beginClaim() {
  if (m_whole_file) {
    // Takes SQLite's write lock now; a station holding it makes this wait
    // for the driver's busy timeout.
    qCDebug(lcPolicy, "sql command: BEGIN IMMEDIATE");
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
      logError(begin.lastError().text(), "begin");
      return false;
    }
    m_claim = Claim::WholeFile;
  } else if (m_transactions) {
    qCDebug(lcPolicy, "sql command: begin transaction");
    if (!m_db.transaction()) {
      logError(m_db.lastError().text(), "begin");
      return false;
    }
    m_claim = Claim::Transaction;
  }
  return true;
}

bool PolicySQL::endClaim(bool commit) {
  if (m_query != nullptr) m_query->finish();
  const Claim claim = m_claim;
  m_claim = Claim::None;
  bool done = true;
  QString error;
  if (claim == Claim::WholeFile) {
    QSqlQuery end(m_db);
    done = end.exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    if (!done) error = end.lastError().text();
    if (!done && commit) QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
  } else if (claim == Claim::Transaction) {
    done = commit ? m_db.commit() : m_db.rollback();
    if (!done) error = m_db.lastError().text();
    if (!done && commit) m_db.rollback();
  }
  if (!done) logError(error, commit ? "commit" : "rollback");
  return done;
}

bool PolicySQL::markRow() {
  qCDebug(lcPolicy).noquote() << "sql command:" << safe(m_update) << "key:" << m_key;
  bool marked = runStatement(m_update, m_update_places, "update");
  if (marked && m_query->numRowsAffected() != 1) {
    if (connectionLost())
      logError(m_query->lastError().text(), "update");
    else
      qCDebug(lcPolicy).noquote() << QStringLiteral("sql error: the update changed %1 rows for the key %2, not one")
                                         .arg(m_query->numRowsAffected())
                                         .arg(m_key);
    marked = false;
  }
  m_query->finish();
  return marked;
}

void PolicySQL::releaseConnection() {
  m_query.reset();
  if (m_connection.isEmpty()) return;
  m_db.close();
  m_db = QSqlDatabase();
  QSqlDatabase::removeDatabase(m_connection);
  m_connection.clear();
}
