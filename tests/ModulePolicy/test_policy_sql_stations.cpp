// Several burning stations (processes) sharing one PostgreSQL database
// through the PostgreSQL ODBC driver, with the PostgreSQL example's
// statements. The server is the test cluster that
// tools/start-test-postgres.sh starts (CTest starts it before these tests);
// without it these tests fail.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

#include "SqlTestSupport.h"
#include "WorkTree.h"

namespace {

const QString kDsn = QStringLiteral("kilnar_identities_pg");  // the example's data source

struct Server {
  QMap<QString, QString> env;  // PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE
  QString database;            // this test process's own database
  QString error;
};

Server &server() {
  static Server s;
  return s;
}

QTemporaryDir &odbc_dir() {
  static QTemporaryDir dir;
  return dir;
}

// A station process holding its policy between read and close until
// release().
class Station {
 public:
  Station(const QString &board, const QString &key, const QProcessEnvironment &env) {
    m_process.setProcessEnvironment(env);
    m_process.start(QStringLiteral(KILNAR_SQL_STATION), {board, key, QStringLiteral("--hold")});
  }
  ~Station() {
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  // The READ line, once the station selected.
  QString waitForRead() {
    for (int i = 0; i < 200 && !m_out.contains("READ") && m_process.state() != QProcess::NotRunning; ++i) {
      m_process.waitForReadyRead(100);
      m_out += m_process.readAllStandardOutput();
    }
    m_out += m_process.readAllStandardOutput();
    const int at = m_out.indexOf("READ");
    return at < 0 ? QString() : QString::fromUtf8(m_out.mid(at, m_out.indexOf('\n', at) - at));
  }
  void release() {
    m_process.write("go\n");
    m_process.closeWriteChannel();
  }
  // The exit code, -1 when it did not end.
  int finish() {
    if (!m_process.waitForFinished(30000)) return -1;
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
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
    Server &s = server();
    const QByteArray env_text = read_file(QStringLiteral(KILNAR_TEST_PG_ENV_FILE));
    for (const QByteArray &line : env_text.split('\n')) {
      const int eq = line.indexOf('=');
      if (eq > 0 && !line.startsWith('#')) s.env[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    }
    if (!s.env.contains(QStringLiteral("PGPORT")) || !s.env.contains(QStringLiteral("PGPASSWORD"))) {
      s.error = QStringLiteral("no test server: " KILNAR_TEST_PG_ENV_FILE
                               " is missing (tools/start-test-postgres.sh start did not run or failed)");
      return;
    }
    if (!QFileInfo::exists(QStringLiteral(KILNAR_PSQL_ODBC_DRIVER))) {
      s.error = QStringLiteral("the PostgreSQL ODBC driver (package odbc-postgresql) is missing");
      return;
    }
    s.database = QStringLiteral("kilnar_t%1").arg(QCoreApplication::applicationPid());

    // The example's data source, pointed at the test server and this
    // process's database.
    QByteArray example = read_file(source_dir() + QStringLiteral("/examples/sql/postgres/odbc.ini"));
    example = set_ini_line(example, "Servername", s.env.value(QStringLiteral("PGHOST")).toUtf8());
    example = set_ini_line(example, "Port", s.env.value(QStringLiteral("PGPORT")).toUtf8());
    example = set_ini_line(example, "Database", s.database.toUtf8());
    if (!use_odbc_config(odbc_dir().path(), "[PostgreSQL Unicode]\nDriver=" KILNAR_PSQL_ODBC_DRIVER "\n", example)) {
      s.error = QStringLiteral("cannot write the ODBC configuration");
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

  static QSqlDatabase connect(const QString &name, const QString &source) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(source);
    db.setUserName(server().env.value(QStringLiteral("PGUSER")));
    db.setPassword(server().env.value(QStringLiteral("PGPASSWORD")));
    db.open();
    return db;
  }

  void SetUp() override {
    ASSERT_TRUE(server().error.isEmpty()) << server().error.toStdString();
    db = connect(QStringLiteral("test.pg"), kDsn);
    ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    ASSERT_EQ(run_sql_script(db, QStringLiteral("DROP TABLE IF EXISTS board_identity")), QString());
    ASSERT_EQ(run_sql_script(db, QString::fromUtf8(read_file(source_dir() + QStringLiteral("/examples/sql/identities.sql")))),
              QString());
  }

  void TearDown() override {
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("test.pg"));
  }

  // The PostgreSQL example's board groups with the test server's user and
  // `password`.
  QString board(const QByteArray &password) {
    QByteArray text = read_file(source_dir() + QStringLiteral("/examples/sql/postgres/board_sql.cfg"));
    text = set_ini_line(text, "username", server().env.value(QStringLiteral("PGUSER")).toUtf8());
    text = set_ini_line(text, "password", password);
    return tree.write(QStringLiteral("configs/board%1.cfg").arg(++boards), text);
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

  void expectNoPasswordIn(const Station &s) {
    EXPECT_FALSE(s.log().contains(password().toUtf8())) << s.log().constData();
    EXPECT_FALSE(s.output().contains(password().toUtf8()));
  }

  WorkTree tree;
  int boards = 0;
  QSqlDatabase db;
};

TEST_F(SqlStations, DistinctKeysBurnDistinctRowsOnTwoStations) {
  const QString b = board(password().toUtf8());
  Station one(b, QStringLiteral("LBL0001"), station_env());
  Station two(b, QStringLiteral("LBL0002"), station_env());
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

TEST_F(SqlStations, ASharedKeyBurnsOnExactlyOneStation) {
  const QString b = board(password().toUtf8());
  // Both select the unused row before either of them marks it.
  Station one(b, QStringLiteral("LBL0003"), station_env());
  Station two(b, QStringLiteral("LBL0003"), station_env());
  EXPECT_EQ(one.waitForRead(), QStringLiteral("READ 0 R3400SN000003 0c0c0a000003"));
  EXPECT_EQ(two.waitForRead(), QStringLiteral("READ 0 R3400SN000003 0c0c0a000003"));
  one.release();
  two.release();
  const int a = one.finish();
  const int c = two.finish();
  EXPECT_TRUE((a == 0 && c == 1) || (a == 1 && c == 0))
      << "exits " << a << " and " << c << "\n"
      << one.output().constData() << two.output().constData();
  EXPECT_TRUE(one.output().contains("CLOSE -1") != two.output().contains("CLOSE -1"));
  EXPECT_EQ(used_keys(), QStringList{QStringLiteral("LBL0003")});

  // A third station finds the identity used.
  Station three(b, QStringLiteral("LBL0003"), station_env());
  EXPECT_TRUE(three.waitForRead().startsWith(QStringLiteral("READ -1")));
  three.release();
  EXPECT_EQ(three.finish(), 1);
  for (const Station *s : {&one, &two, &three}) expectNoPasswordIn(*s);
}

TEST_F(SqlStations, AnEmptyPasswordLeavesItToTheDriversEnvironment) {
  // The example's way: no password in the board file, PGPASSWORD set for
  // the station user.
  Station with_env(board(""), QStringLiteral("LBL0001"), station_env(password()));
  EXPECT_EQ(with_env.waitForRead(), QStringLiteral("READ 0 R3400SN000001 0c0c0a000001"));
  with_env.release();
  EXPECT_EQ(with_env.finish(), 0) << with_env.log().constData();

  // A wrong password fails at init, and neither password reaches the log.
  Station wrong(board("Wr0ng-pass"), QStringLiteral("LBL0002"), station_env());
  wrong.release();
  EXPECT_EQ(wrong.finish(), 1);
  EXPECT_TRUE(wrong.output().contains("INIT -1"));
  EXPECT_TRUE(wrong.log().contains("sql open error!!!")) << wrong.log().constData();
  EXPECT_FALSE(wrong.log().contains("Wr0ng-pass")) << wrong.log().constData();
  EXPECT_EQ(used_keys(), QStringList{QStringLiteral("LBL0001")});
}

}  // namespace
