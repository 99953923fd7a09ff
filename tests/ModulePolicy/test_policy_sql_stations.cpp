// Several burning stations (processes) sharing one database through ODBC,
// with the examples' statements: PostgreSQL through the PostgreSQL ODBC
// driver, and one SQLite file through the SQLite ODBC driver. The
// PostgreSQL server is the test cluster that tools/start-test-postgres.sh
// starts (CTest starts it before these tests); without it the PostgreSQL
// cases fail.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>
#include <ostream>

#include "SqlTestSupport.h"
#include "WorkTree.h"

// Readable texts in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *os) {
  *os << '"' << list.join(QLatin1Char(',')).toStdString() << '"';
}

namespace {

enum class Backend { Postgres, Sqlite };

// The examples' data sources, and the same sources with a short wait bound
// (PostgreSQL: 1 s lock timeout; SQLite: 1 ms busy timeout).
const QString kDsn = QStringLiteral("kilnar_identities_pg");
const QString kShortDsn = QStringLiteral("kilnar_identities_pg_short");
const QString kSqliteDsn = QStringLiteral("kilnar_identities");
const QString kSqliteShortDsn = QStringLiteral("kilnar_identities_short");
// The ops of a database item that compares the serial number with the
// board's (SFC_NAND_SN_READ): its claim stays open until the burn ends.
const char *const kCompareOps = "60004";

struct Server {
  QMap<QString, QString> env;  // PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE
  QString database;            // this test process's own database
  QString setup_error;         // the ODBC configuration could not be made
  QString error;               // the test server cannot be used
};

Server &server() {
  static Server s;
  return s;
}

QTemporaryDir &odbc_dir() {
  static QTemporaryDir dir;
  return dir;
}

// An example's data source under another name.
QByteArray renamed(QByteArray source, const QString &from, const QString &to) {
  return source.replace("[" + from.toUtf8() + "]", "[" + to.toUtf8() + "]");
}

// A station process burning one key. With `hold` it keeps its policy
// between read and close until release().
class Station {
 public:
  Station(const QString &board, const QString &key, const QProcessEnvironment &env, QStringList options = {}) {
    m_process.setProcessEnvironment(env);
    m_process.start(QStringLiteral(KILNAR_SQL_STATION), QStringList{board, key} + options);
  }
  ~Station() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  // Takes in what the station wrote, waiting up to `ms` for more.
  void poll(int ms = 0) {
    if (ms > 0 && m_process.state() != QProcess::NotRunning) m_process.waitForReadyRead(ms);
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
  }
  bool ended() const { return m_process.state() == QProcess::NotRunning; }
  bool hasRead() const { return m_out.contains("READ"); }
  // The READ line, once the station read.
  QString waitForRead() {
    for (int i = 0; i < 600 && !hasRead() && !ended(); ++i) poll(100);
    poll();
    const int at = m_out.indexOf("READ");
    return at < 0 ? QString() : QString::fromUtf8(m_out.mid(at, m_out.indexOf('\n', at) - at));
  }
  // Ends a held burn as burned or as failed.
  void release(bool burned = true) {
    m_process.write(burned ? "ok\n" : "fail\n");
    m_process.closeWriteChannel();
  }
  // Kills the station in the middle of its burn.
  void kill() {
    m_process.kill();
    m_process.waitForFinished(30000);
  }
  // The exit code, -1 when it did not end.
  int finish() {
    if (!ended() && !m_process.waitForFinished(60000)) return -1;
    poll();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  }
  QByteArray output() const { return m_out; }
  QByteArray log() const { return m_err; }

 private:
  QProcess m_process;
  QByteArray m_out;
  QByteArray m_err;
};

class SqlStations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QFileInfo::exists(QStringLiteral(KILNAR_SQLITE_ODBC_DRIVER)) ||
        !QFileInfo::exists(QStringLiteral(KILNAR_PSQL_ODBC_DRIVER))) {
      server().setup_error = QStringLiteral("the ODBC drivers (packages libsqliteodbc, odbc-postgresql) are missing");
      return;
    }
    // The SQLite example's data source on a file of this process, and the
    // same source with a busy timeout of 1 ms.
    QByteArray lite = read_file(source_dir() + QStringLiteral("/examples/sql/sqlite/odbc.ini"));
    lite = set_ini_line(lite, "Database", QFile::encodeName(odbc_dir().path() + QStringLiteral("/identities.db")));
    const QByteArray lite_short = set_ini_line(renamed(lite, kSqliteDsn, kSqliteShortDsn), "Timeout", "1");
    const QByteArray drivers = "[PostgreSQL Unicode]\nDriver=" KILNAR_PSQL_ODBC_DRIVER
                               "\n[SQLite3]\nDriver=" KILNAR_SQLITE_ODBC_DRIVER "\n";

    Server &s = server();
    const QByteArray env_text = read_file(QStringLiteral(KILNAR_TEST_PG_ENV_FILE));
    for (const QByteArray &line : env_text.split('\n')) {
      const int eq = line.indexOf('=');
      if (eq > 0 && !line.startsWith('#')) s.env[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    }
    s.database = QStringLiteral("kilnar_t%1").arg(QCoreApplication::applicationPid());
    // The PostgreSQL example's data source, pointed at the test server and
    // this process's database, and the same with a lock timeout of 1 s.
    QByteArray pg = read_file(source_dir() + QStringLiteral("/examples/sql/postgres/odbc.ini"));
    pg = set_ini_line(pg, "Servername", s.env.value(QStringLiteral("PGHOST")).toUtf8());
    pg = set_ini_line(pg, "Port", s.env.value(QStringLiteral("PGPORT")).toUtf8());
    pg = set_ini_line(pg, "Database", s.database.toUtf8());
    const QByteArray pg_short = set_ini_line(renamed(pg, kDsn, kShortDsn), "ConnSettings", "SET lock_timeout = '1s'");
    if (!use_odbc_config(odbc_dir().path(), drivers, pg + '\n' + pg_short + '\n' + lite + '\n' + lite_short)) {
      s.setup_error = QStringLiteral("cannot write the ODBC configuration");
      return;
    }

    if (!s.env.contains(QStringLiteral("PGPORT")) || !s.env.contains(QStringLiteral("PGPASSWORD"))) {
      s.error = QStringLiteral("no test server: " KILNAR_TEST_PG_ENV_FILE
                               " is missing (tools/start-test-postgres.sh start did not run or failed)");
      return;
    }
    {
      QSqlDatabase admin = connect(QStringLiteral("test.pg.admin"),
                                   QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=%1;PORT=%2;DATABASE=postgres")
                                       .arg(s.env.value(QStringLiteral("PGHOST")), s.env.value(QStringLiteral("PGPORT"))));
      if (!admin.isOpen()) {
        s.error = QStringLiteral("cannot reach the test server: ") + admin.lastError().text();
      } else {
        s.error = run_sql_script(admin, QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1").arg(s.database));
      }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test.pg.admin"));
  }

  static QSqlDatabase connect(const QString &name, const QString &source, bool login = true) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(source);
    if (login) {
      db.setUserName(server().env.value(QStringLiteral("PGUSER")));
      db.setPassword(server().env.value(QStringLiteral("PGPASSWORD")));
    }
    db.open();
    return db;
  }

  // Connects to the backend's database and makes the example's table,
  // with `rows` identities LBL0001, LBL0002, ... (the example's three
  // first).
  void start(Backend b, int rows = 3) {
    backend = b;
    ASSERT_TRUE(server().setup_error.isEmpty()) << server().setup_error.toStdString();
    if (b == Backend::Postgres) {
      ASSERT_TRUE(server().error.isEmpty()) << server().error.toStdString();
    }
    db = b == Backend::Postgres ? connect(QStringLiteral("test.db"), kDsn)
                                : connect(QStringLiteral("test.db"), kSqliteDsn, false);
    ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    ASSERT_EQ(run_sql_script(db, QStringLiteral("DROP TABLE IF EXISTS board_identity")), QString());
    ASSERT_EQ(run_sql_script(db, QString::fromUtf8(read_file(source_dir() + QStringLiteral("/examples/sql/identities.sql")))),
              QString());
    for (int i = 4; i <= rows; ++i) {
      ASSERT_EQ(run_sql_script(db, QStringLiteral("INSERT INTO board_identity (scan_key, serial, mac) "
                                                  "VALUES ('%1', 'R3400SN%2', '0c0c0a%2')")
                                       .arg(label(i))
                                       .arg(i, 6, 10, QLatin1Char('0'))),
                QString());
    }
  }

  void TearDown() override {
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("test.db"));
  }

  static QString label(int i) { return QStringLiteral("LBL%1").arg(i, 4, 10, QLatin1Char('0')); }
  static QString read_line(int i) {
    return QStringLiteral("READ 0 R3400SN%1 0c0c0a%1").arg(i, 6, 10, QLatin1Char('0'));
  }

  // The example's board groups of the backend with `changes` (key, value);
  // for PostgreSQL with the test server's user and password.
  QString board(const std::map<QByteArray, QByteArray> &changes = {}) {
    QByteArray text;
    if (backend == Backend::Postgres) {
      text = read_file(source_dir() + QStringLiteral("/examples/sql/postgres/board_sql.cfg"));
      text = set_ini_line(text, "username", server().env.value(QStringLiteral("PGUSER")).toUtf8());
      text = set_ini_line(text, "password", password().toUtf8());
    } else {
      text = read_file(source_dir() + QStringLiteral("/examples/sql/sqlite/board_sql.cfg"));
    }
    for (const auto &c : changes) text = set_ini_line(text, c.first, c.second);
    return tree.write(QStringLiteral("configs/board%1.cfg").arg(++boards), text);
  }
  QString shortWaitBoard() { return shortWait(QByteArray()); }
  // The same with another update statement (unless `update` is empty).
  QString shortWait(const QByteArray &update) {
    std::map<QByteArray, QByteArray> changes = {
        {"dsn", (backend == Backend::Postgres ? kShortDsn : kSqliteShortDsn).toUtf8()}};
    if (!update.isEmpty()) changes["update"] = update;
    return board(changes);
  }

  // The stations' environment: the ODBC configuration, and no password
  // unless one is given.
  static QProcessEnvironment station_env(const QString &pgpassword = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PGPASSWORD"));
    if (!pgpassword.isEmpty()) env.insert(QStringLiteral("PGPASSWORD"), pgpassword);
    return env;
  }
  QString password() const { return server().env.value(QStringLiteral("PGPASSWORD")); }

  QStringList used_keys() {
    QStringList keys;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT scan_key FROM board_identity WHERE used <> 0 ORDER BY scan_key")))
      while (q.next()) keys << q.value(0).toString();
    return keys;
  }

  // Waits until `station` read, ended, or stands at another station's
  // claim: for PostgreSQL until it waits for a lock of this database, for
  // SQLite until it asked for the file's write lock. True when it did not
  // read.
  bool waitsAtAClaim(Station &station) {
    for (int i = 0; i < 1200; ++i) {
      station.poll();
      if (station.hasRead() || station.ended()) return false;
      if (backend == Backend::Sqlite) {
        if (station.log().contains("sql command: BEGIN IMMEDIATE")) return true;
      } else {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND wait_event_type = 'Lock'")) &&
            q.next() && q.value(0).toInt() > 0)
          return true;
      }
      station.poll(50);
    }
    return false;
  }

  void expectNoPasswordIn(const Station &s) {
    EXPECT_FALSE(s.log().contains(password().toUtf8())) << s.log().constData();
    EXPECT_FALSE(s.output().contains(password().toUtf8()));
  }

  Backend backend = Backend::Postgres;
  WorkTree tree;
  int boards = 0;
  QSqlDatabase db;
};

class SqlStationsOn : public SqlStations, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override { start(GetParam(), 12); }
};

TEST_F(SqlStations, DistinctKeysBurnDistinctRowsOnTwoStationsAtOnce) {
  start(Backend::Postgres);
  const QString b = board();
  // PostgreSQL locks only the claimed row: the second station reads while
  // the first one holds its claim.
  Station one(b, QStringLiteral("LBL0001"), station_env(), {QStringLiteral("--hold")});
  Station two(b, QStringLiteral("LBL0002"), station_env(), {QStringLiteral("--hold")});
  EXPECT_EQ(one.waitForRead(), QStringLiteral("READ 0 R3400SN000001 0c0c0a000001"));
  EXPECT_EQ(two.waitForRead(), QStringLiteral("READ 0 R3400SN000002 0c0c0a000002"));
  one.release();
  two.release();
  EXPECT_EQ(one.finish(), 0) << one.output().constData() << one.log().constData();
  EXPECT_EQ(two.finish(), 0) << two.output().constData() << two.log().constData();
  EXPECT_EQ(used_keys(), (QStringList{QStringLiteral("LBL0001"), QStringLiteral("LBL0002")}));
  expectNoPasswordIn(one);
  expectNoPasswordIn(two);
}

TEST_F(SqlStations, AnEmptyPasswordLeavesItToTheDriversEnvironment) {
  start(Backend::Postgres);
  // The example's way: no password in the board file, PGPASSWORD set for
  // the station user.
  Station with_env(board({{"password", ""}}), QStringLiteral("LBL0001"), station_env(password()));
  EXPECT_EQ(with_env.waitForRead(), QStringLiteral("READ 0 R3400SN000001 0c0c0a000001"));
  EXPECT_EQ(with_env.finish(), 0) << with_env.log().constData();

  // A wrong password fails at init, and neither password reaches the log.
  Station wrong(board({{"password", "Wr0ng-pass"}}), QStringLiteral("LBL0002"), station_env());
  EXPECT_EQ(wrong.finish(), 1);
  EXPECT_TRUE(wrong.output().contains("INIT -1"));
  EXPECT_TRUE(wrong.log().contains("sql open error!!!")) << wrong.log().constData();
  EXPECT_FALSE(wrong.log().contains("Wr0ng-pass")) << wrong.log().constData();
  EXPECT_EQ(used_keys(), QStringList{QStringLiteral("LBL0001")});
}

TEST_F(SqlStations, AConnectionTheServerEndsIsReportedAsLost) {
  // The server ends the station's connection (as at a shutdown): after the
  // station connected and before its select, while the select runs, or
  // while a compare holds its claim (its commit then fails).
  start(Backend::Postgres);
  enum When { BeforeSelect, DuringSelect, BeforeCommit };
  const QByteArray select = "\"SELECT serial, mac FROM board_identity WHERE scan_key = %1 AND used = 0\"";
  const QByteArray slow_select =
      "\"SELECT serial, mac FROM board_identity WHERE scan_key = %1 AND used = 0 AND pg_sleep(600) IS NOT NULL\"";
  const struct {
    When when;
    const char *name;
    QByteArray select;
    QStringList options;
    QString read;
  } cases[] = {
      {BeforeSelect, "before the select", select, {QStringLiteral("--pause")}, QStringLiteral("READ -1  ")},
      {DuringSelect, "during the select", slow_select, {}, QStringLiteral("READ -1  ")},
      {BeforeCommit, "before the commit", select,
       {QStringLiteral("--hold"), QStringLiteral("--ops"), QLatin1String(kCompareOps)}, read_line(1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Station station(board({{"select", c.select}}), label(1), station_env(), c.options);
    const QByteArray stage = c.when == BeforeSelect ? "INIT 0" : c.when == BeforeCommit ? "READ" : "";
    for (int i = 0; i < 1200 && !station.output().contains(stage) && !station.ended(); ++i) station.poll(50);
    ASSERT_TRUE(station.output().contains(stage)) << station.log().constData();
    // The station's backend: the one connection of this database besides
    // the test's own, once it runs the select when `during`.
    const QString backends =
        QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid()") +
        (c.when == DuringSelect ? QStringLiteral(" AND query LIKE '%pg_sleep%' AND state = 'active'") : QString());
    int ended = 0;
    for (int i = 0; i < 1200 && ended == 0; ++i) {
      QSqlQuery q(db);
      ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM (%1) AS s").arg(backends)));
      ended = q.next() ? q.value(0).toInt() : 0;
      if (ended == 0) station.poll(50);
    }
    ASSERT_EQ(ended, 1);
    station.release();
    EXPECT_EQ(station.waitForRead(), c.read);
    EXPECT_EQ(station.finish(), 1);
    EXPECT_TRUE(station.log().contains("the connection to the database was lost")) << station.log().constData();
    // The driver's text, line ends and all, stays on the line that names
    // the loss, which ends with the failed step.
    const QRegularExpression lost(QStringLiteral("^[^\\n]*the connection to the database was lost: [^\\n]*"
                                                 "\\((begin|select|update|commit|rollback)\\)$"),
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(lost.match(QString::fromUtf8(station.log())).hasMatch()) << station.log().constData();
    EXPECT_FALSE(station.log().contains("has no column")) << station.log().constData();
  }
  EXPECT_EQ(used_keys(), QStringList{});
}

TEST_P(SqlStationsOn, AStationThatReadAKeysValueKeepsItsRowWhateverBecomesOfItsBurn) {
  // The row is used from the moment the first station's read handed the
  // serial number over: a second station scanning the key gets nothing,
  // whether the first burn then succeeds or fails. The update either
  // re-checks that the row is unused (the example's) or does not.
  const QByteArray updates[] = {
      "\"UPDATE board_identity SET used = 1 WHERE scan_key = %1 AND used = 0\"",
      "\"UPDATE board_identity SET used = 1 WHERE scan_key = %1\"",
  };
  int key = 0;
  for (const QByteArray &update : updates) {
    for (const bool first_burns : {true, false}) {
      const QString b = board({{"update", update}});
      const QString k = label(++key);
      SCOPED_TRACE(update.toStdString() + (first_burns ? " first burns" : " first fails"));

      Station first(b, k, station_env(), {QStringLiteral("--hold")});
      ASSERT_EQ(first.waitForRead(), read_line(key)) << first.log().constData();
      EXPECT_EQ(used_keys().filter(k), QStringList{k}) << "not used while its value is on the way to the board";
      // Nothing holds the row any more: the second station finds it used
      // at once, with no wait for the first station's burn.
      Station second(shortWait(update), k, station_env());
      EXPECT_EQ(second.waitForRead(), QStringLiteral("READ -1  ")) << "the value went to a second board";
      EXPECT_EQ(second.finish(), 1);
      EXPECT_TRUE(second.log().contains("no row for the key")) << second.log().constData();
      first.release(first_burns);
      EXPECT_EQ(first.finish(), first_burns ? 0 : 3) << first.output().constData() << first.log().constData();
      EXPECT_EQ(used_keys().filter(k), QStringList{k});
    }
  }
}

TEST_P(SqlStationsOn, AStationWaitsForAnotherStationsClaimOnlyAsLongAsTheDatabaseAllows) {
  // While one station holds its claim on LBL0001 (a compare: the claim
  // stays open until the burn ends), a station with a wait bound of about
  // a second scans LBL0001 or LBL0002. SQLite locks the whole file,
  // PostgreSQL only the row.
  const struct {
    Backend backend;
    int key;
    bool reads;
  } cases[] = {
      {Backend::Postgres, 1, false},
      {Backend::Postgres, 2, true},
      {Backend::Sqlite, 1, false},
      {Backend::Sqlite, 2, false},
  };
  for (const auto &c : cases) {
    if (c.backend != backend) continue;
    SCOPED_TRACE(label(c.key).toStdString());
    Station holder(board(), label(1), station_env(),
                   {QStringLiteral("--hold"), QStringLiteral("--ops"), QLatin1String(kCompareOps)});
    ASSERT_EQ(holder.waitForRead(), read_line(1));
    Station waiting(shortWaitBoard(), label(c.key), station_env());
    if (c.reads) {
      EXPECT_EQ(waiting.waitForRead(), read_line(c.key));
      EXPECT_EQ(waiting.finish(), 0) << waiting.log().constData();
    } else {
      // The wait runs out while the holder burns: SQL ERR, and no value.
      EXPECT_EQ(waiting.waitForRead(), QStringLiteral("READ -1  "));
      EXPECT_EQ(waiting.finish(), 1);
      EXPECT_TRUE(waiting.log().contains(backend == Backend::Postgres ? "lock timeout" : "database is locked"))
          << waiting.log().constData();
    }
    holder.release(false);
    EXPECT_EQ(holder.finish(), 3);
    EXPECT_EQ(used_keys(), c.reads ? QStringList{label(c.key)} : QStringList{});
    ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("UPDATE board_identity SET used = 0")));
  }
}

TEST_P(SqlStationsOn, AStationKilledAfterItsReadKeepsAHandedOutRowAndGivesBackAnOpenClaim) {
  // Killed between read and close: a serial number that was handed over
  // for the board keeps its row used; a compare's claim ends with the
  // connection, and the next board that scans the label gets the row.
  const struct {
    const char *ops;
    bool stays_used;
  } cases[] = {{"60002", true}, {kCompareOps, false}};
  const QString b = board();
  int key = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ops);
    const QString k = label(++key);
    Station killed(b, k, station_env(), {QStringLiteral("--hold"), QStringLiteral("--ops"), QLatin1String(c.ops)});
    ASSERT_EQ(killed.waitForRead(), read_line(key));
    killed.kill();
    EXPECT_EQ(used_keys().filter(k), c.stays_used ? QStringList{k} : QStringList{});

    Station next(b, k, station_env());
    EXPECT_EQ(next.waitForRead(), c.stays_used ? QStringLiteral("READ -1  ") : read_line(key))
        << next.log().constData();
    EXPECT_EQ(next.finish(), c.stays_used ? 1 : 0) << next.log().constData();
    EXPECT_EQ(used_keys().filter(k), QStringList{k});
  }
}

TEST_P(SqlStationsOn, SameLabelsOnTwoStationsGiveEachIdentityToOneBoard) {
  // Both stations scan each label at once. By the label's number: n % 4 ==
  // 1 fails the burn on station one after its value went out, 2 on station
  // two, 3 on both. The station that reads first takes the row for good;
  // the other one finds it taken (or, while the claim is made, waits for
  // at most about a second).
  const QString b = shortWaitBoard();
  const int labels = 12;
  int burned = 0;
  for (int n = 1; n <= labels; ++n) {
    SCOPED_TRACE(label(n).toStdString());
    const bool fails[2] = {n % 4 == 1 || n % 4 == 3, n % 4 == 2 || n % 4 == 3};
    Station one(b, label(n), station_env(), {QStringLiteral("--hold")});
    Station two(b, label(n), station_env(), {QStringLiteral("--hold")});
    Station *stations[2] = {&one, &two};
    for (int s = 0; s < 2; ++s) {
      stations[s]->waitForRead();
      stations[s]->release(!fails[s]);
    }
    int values_out = 0;
    for (int s = 0; s < 2; ++s) {
      Station &station = *stations[s];
      const int code = station.finish();
      const bool got_value = station.output().contains(read_line(n).toUtf8());
      SCOPED_TRACE("station " + std::to_string(s + 1) + ":\n" + station.output().toStdString() +
                   station.log().toStdString());
      EXPECT_TRUE(got_value || station.output().contains("READ -1  \n"));
      if (got_value) ++values_out;
      EXPECT_EQ(code, !got_value ? 1 : fails[s] ? 3 : 0);
      if (code == 0) ++burned;
    }
    EXPECT_EQ(values_out, 1) << "one identity on two boards, or on none";
  }
  // Every label's row is used, also where the burn that got it failed.
  QStringList all;
  for (int n = 1; n <= labels; ++n) all << label(n);
  EXPECT_EQ(used_keys(), all);
  EXPECT_GE(burned, labels / 4);  // the labels no station fails
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlStationsOn, ::testing::Values(Backend::Postgres, Backend::Sqlite),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                           return std::string(info.param == Backend::Postgres ? "Postgres" : "Sqlite");
                         });

}  // namespace
