// The database kind against SQLite through unixODBC and Qt's ODBC driver,
// with an ODBC configuration of the test's own.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <thread>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "PolicySQL.h"
#include "Policy_Mac.h"
#include "PolicyTestSupport.h"
#include "SqlTestSupport.h"
#include "WorkTree.h"

namespace {

const QString kTestDsn = QStringLiteral("kilnar_sqlite_test");
// The same database file with a busy timeout of 1 ms.
const QString kShortWaitDsn = QStringLiteral("kilnar_sqlite_test_short");

// The process's ODBC configuration: the test's data source and the
// example's, each on a database file in one temporary folder.
QTemporaryDir &odbc_dir() {
  static QTemporaryDir dir;
  return dir;
}

class PolicySql : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(KILNAR_SQLITE_ODBC_DRIVER)))
        << "the SQLite ODBC driver (package libsqliteodbc) is missing: " << KILNAR_SQLITE_ODBC_DRIVER;
    const QString dir = odbc_dir().path();
    QByteArray example = read_file(source_dir() + QStringLiteral("/examples/sql/sqlite/odbc.ini"));
    example = set_ini_line(example, "Database", QFile::encodeName(dir + QStringLiteral("/example.db")));
    // The driver stays loaded to the end of the process, so a leak checker
    // can still name it when it reports what the driver keeps.
    const QByteArray file = QFile::encodeName(dir + QStringLiteral("/identity.db"));
    ASSERT_TRUE(use_odbc_config(dir, "[SQLite3]\nDriver=" KILNAR_SQLITE_ODBC_DRIVER "\nDontDLClose=1\n",
                                "[" + kTestDsn.toUtf8() + "]\nDriver=SQLite3\nDatabase=" + file + "\n\n[" +
                                    kShortWaitDsn.toUtf8() + "]\nDriver=SQLite3\nDatabase=" + file +
                                    "\nTimeout=1\n\n" + example));
  }

  void SetUp() override {
    // Each test hands out the rows' MAC addresses afresh.
    handed_out::forget_macs_for_tests();
    tree.activate();
    admin = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("test.admin"));
    admin.setDatabaseName(kTestDsn);
    ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
    // Column order differs from the `field` order: values are taken by name.
    ASSERT_EQ(run_sql_script(admin, QStringLiteral(
                                        "DROP TABLE IF EXISTS identity;"
                                        "CREATE TABLE identity (scan_key TEXT, mac TEXT, serial TEXT, used INTEGER);"
                                        "INSERT INTO identity VALUES ('AB12', '0c0c00000001', 'SN-0001', 0);"
                                        "INSERT INTO identity VALUES ('O''Brien', '0c0c00000002', 'SN-0002', 0);"
                                        "INSERT INTO identity VALUES ('TWIN', '0c0c00000003', 'SN-0003', 0);"
                                        "INSERT INTO identity VALUES ('TWIN', '0c0c00000004', 'SN-0004', 0);"
                                        "INSERT INTO identity VALUES ('EMPTY', '0c0c00000005', '', 0);"
                                        "INSERT INTO identity VALUES ('Z''OR''1''=''1', '0c0c00000006', 'SN-0006', 0);")),
              QString());
  }

  void TearDown() override {
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("test.admin"));
    EXPECT_FALSE(PolicySQL::kind_mutex().held());
  }

  // A board file whose [sql] group holds the defaults with `changes`
  // applied; a change to "<absent>" leaves the key out. Every call writes a
  // new file (the settings library caches files by name).
  INIArgument *board(const std::map<QByteArray, QByteArray> &changes = {}) {
    std::map<QByteArray, QByteArray> keys = {
        {"dbhost", "localhost"},
        {"dbname", "identity"},
        {"username", "burner"},
        {"password", ""},
        {"dbtype", "QODBC"},
        {"dsn", kTestDsn.toUtf8()},
        {"select", "\"SELECT * FROM identity WHERE scan_key = %1 AND used = 0 ORDER BY serial\""},
        {"update", "\"UPDATE identity SET used = 1 WHERE scan_key = %1 AND used = 0\""},
        {"field", "serial, mac"},  // unquoted: the settings library reads a list
    };
    for (const auto &c : changes) keys[c.first] = c.second;
    QByteArray text = "[sql]\n";
    for (const auto &k : keys)
      if (k.second != "<absent>") text += k.first + '=' + k.second + '\n';
    return ini(text);
  }
  INIArgument *ini(const QByteArray &text) {
    auto file = std::make_unique<INIArgument>();
    file->open(tree.write(QStringLiteral("configs/b%1.cfg").arg(files.size()), text));
    files.push_back(std::move(file));
    return files.back().get();
  }

  // The row's used flag, or -1 when there is no such row.
  int used(const QString &serial) {
    QSqlQuery q(admin);
    q.prepare(QStringLiteral("SELECT used FROM identity WHERE serial = ?"));
    q.addBindValue(serial);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
  }
  int marked_rows() {
    QSqlQuery q(admin);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM identity WHERE used <> 0")) && q.next() ? q.value(0).toInt()
                                                                                              : -1;
  }
  int all_rows() {
    QSqlQuery q(admin);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM identity")) && q.next() ? q.value(0).toInt() : -1;
  }

  // init with `scanned` as the scanner's answer, then read as the core
  // does: once, len 0, a zeroed 64-byte area. The handed values land in
  // `values`.
  int init(PolicySQL &p, const QString &scanned) {
    answer.text = scanned;
    return p.init(nullptr, answer_callback, &answer);
  }
  int read(PolicySQL &p) {
    QByteArray area(64, '\0');
    const int rc = p.read(area.data(), 0);
    values = sql_policy_values(area.constData());
    return rc;
  }

  WorkTree tree;
  std::vector<std::unique_ptr<INIArgument>> files;
  QSqlDatabase admin;
  CallbackAnswer answer;
  QList<QByteArray> values;
};

using Values = QList<QByteArray>;

TEST_F(PolicySql, SelectsTheScannedKeysRowByColumnNameAndMarksItBeforeHandingItOver) {
  LogCapture log;
  PolicySQL p(board());
  p.seq = 3;
  p.ops = PolicyOps::SFC_NAND_SN_WRITE;
  ASSERT_EQ(init(p, QStringLiteral(" AB 12\n")), 0);
  EXPECT_EQ(answer.asked_seq, 3);
  EXPECT_EQ(p.key(), QStringLiteral("AB12"));
  EXPECT_TRUE(PolicySQL::kind_mutex().held());
  // Its own named connection; the process's default connection is untouched.
  EXPECT_FALSE(p.connectionName().isEmpty());
  EXPECT_TRUE(QSqlDatabase::connectionNames().contains(p.connectionName()));
  EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection)));
  EXPECT_EQ(p.size(), 1u);

  ASSERT_EQ(read(p), 0);
  EXPECT_EQ(values, (Values{"SN-0001", "0c0c00000001"}));
  EXPECT_EQ(p.size(), 7u);  // the serial the core copies to the board
  EXPECT_TRUE(log.contains(QStringLiteral("sql data[SN-0001, 0c0c00000001]")));
  // Taken before the value is handed to the core, as a counter's value is.
  EXPECT_EQ(used(QStringLiteral("SN-0001")), 1);

  const QString name = p.connectionName();
  EXPECT_EQ(p.close(true), 0);
  EXPECT_EQ(used(QStringLiteral("SN-0001")), 1);
  EXPECT_EQ(marked_rows(), 1);
  EXPECT_FALSE(QSqlDatabase::connectionNames().contains(name));
  EXPECT_FALSE(PolicySQL::kind_mutex().held());
}

TEST_F(PolicySql, SizeIsTheLengthOfTheValueTheOpsBurns) {
  const struct {
    quint32 ops;
    quint64 size;
  } cases[] = {
      {PolicyOps::SFC_NAND_SN_WRITE, 7},  // "SN-0001"
      {PolicyOps::SFC_NAND_MAC_WRITE, 12},
      {PolicyOps::SFC_NAND_SN_READ, 1},
      {PolicyOps::SFC_NOR, 1},
  };
  for (const auto &c : cases) {
    PolicySQL p(board());
    p.ops = c.ops;
    ASSERT_EQ(init(p, QStringLiteral("AB12")), 0);
    ASSERT_EQ(read(p), 0);
    EXPECT_EQ(p.size(), c.size) << std::hex << c.ops;
    EXPECT_EQ(p.close(false), 0);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
  }
}

TEST_F(PolicySql, TwoRowsGiveFourValuesInRowOrder) {
  // An update that claims one of the key's rows.
  PolicySQL p(board({{"update", "\"UPDATE identity SET used = 1 WHERE serial = "
                                "(SELECT MIN(serial) FROM identity WHERE scan_key = %1 AND used = 0)\""}}));
  ASSERT_EQ(init(p, QStringLiteral("TWIN")), 0);
  ASSERT_EQ(read(p), 0);
  EXPECT_EQ(values, (Values{"SN-0003", "0c0c00000003", "SN-0004", "0c0c00000004"}));
  EXPECT_EQ(p.close(true), 0);
  EXPECT_EQ(used(QStringLiteral("SN-0003")), 1);
  EXPECT_EQ(used(QStringLiteral("SN-0004")), 0);
}

TEST_F(PolicySql, AClaimThatDoesNotChangeExactlyOneRowHandsNothingOver) {
  // The update runs right after the select, before any value leaves read.
  const struct {
    const char *key;
    QByteArray update;
    const char *logged;
  } cases[] = {
      {"TWIN", "\"UPDATE identity SET used = 1 WHERE scan_key = %1 AND used = 0\"", "changed 2 rows"},
      // As when another station marked the row first.
      {"AB12", "\"UPDATE identity SET used = 1 WHERE scan_key = %1 AND used = 5\"", "changed 0 rows"},
      {"AB12", "\"UPDATE identity SET no_such_column = 1 WHERE scan_key = %1\"", "sql error:"},
  };
  for (const auto &c : cases) {
    LogCapture log;
    PolicySQL p(board({{"update", c.update}}));
    ASSERT_EQ(init(p, QString::fromLatin1(c.key)), 0);
    EXPECT_EQ(read(p), -1) << c.update.constData();
    EXPECT_TRUE(values.isEmpty()) << c.update.constData();
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.logged;
    EXPECT_EQ(marked_rows(), 0) << "the claim is rolled back";
    EXPECT_EQ(p.close(true), -1) << "nothing was claimed, so nothing can be committed";
    EXPECT_FALSE(PolicySQL::kind_mutex().held());
  }
}

TEST_F(PolicySql, NoRowOrAnEmptyValueToBurnFailsTheRead) {
  const struct {
    const char *key;
    quint32 ops;
    int result;
  } cases[] = {
      {"NOPE", PolicyOps::SFC_NAND_SN_WRITE, -1},
      {"", PolicyOps::SFC_NAND_SN_WRITE, -1},
      {"EMPTY", PolicyOps::SFC_NAND_SN_WRITE, -1},  // the serial is empty
      {"EMPTY", PolicyOps::SFC_NAND_MAC_WRITE, 0},
      {"EMPTY", PolicyOps::SFC_NAND_SN_READ, 0},
  };
  for (const auto &c : cases) {
    PolicySQL p(board());
    p.ops = c.ops;
    ASSERT_EQ(init(p, QString::fromLatin1(c.key)), 0) << c.key;
    EXPECT_EQ(read(p), c.result) << c.key << " " << std::hex << c.ops;
    if (c.result != 0) {
      EXPECT_TRUE(values.isEmpty()) << "a failed read hands nothing over";
      EXPECT_EQ(marked_rows(), 0) << "a failed read takes no row";
    }
    EXPECT_EQ(p.close(false), 0);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
  }
  // A row already used is no longer selected.
  ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 1 WHERE scan_key = 'AB12'")));
  PolicySQL p(board());
  ASSERT_EQ(init(p, QStringLiteral("AB12")), 0);
  EXPECT_EQ(read(p), -1);
  EXPECT_EQ(p.close(true), -1) << "nothing was selected, so nothing can be marked";
}

TEST_F(PolicySql, KeysWithQuotesAndSeparatorsReachTheDatabaseOnlyAsValues) {
  // The same selects with the key's place bare and quoted as users write it.
  const QByteArray selects[] = {
      "\"SELECT * FROM identity WHERE scan_key = %1 AND used = 0\"",
      "\"SELECT * FROM identity WHERE scan_key = '%1' AND used = 0\"",
  };
  // Spliced into the statement, each of these would select or destroy rows.
  const char *const attacks[] = {"x' OR '1'='1", "x'OR'1'='1", "1;DROP TABLE identity;--",
                                 "1';DROP/**/TABLE/**/identity;--", "AB12'--", "%1"};
  for (const QByteArray &select : selects) {
    for (const char *attack : attacks) {
      PolicySQL p(board({{"select", select}}));
      ASSERT_EQ(init(p, QString::fromLatin1(attack)), 0);
      EXPECT_EQ(read(p), -1) << select.constData() << " key " << attack;
      EXPECT_EQ(p.close(false), 0);
    }
    EXPECT_EQ(all_rows(), 6);
    EXPECT_EQ(marked_rows(), 0);

    // Keys that do hold quotes find their own row and mark only it.
    for (const char *key : {"O'Brien", "Z'OR'1'='1"}) {
      PolicySQL p(board({{"select", select}}));
      ASSERT_EQ(init(p, QString::fromLatin1(key)), 0);
      ASSERT_EQ(read(p), 0) << key;
      EXPECT_EQ(values.size(), 2);
      EXPECT_EQ(p.close(true), 0) << key;
    }
    EXPECT_EQ(used(QStringLiteral("SN-0002")), 1);
    EXPECT_EQ(used(QStringLiteral("SN-0006")), 1);
    EXPECT_EQ(marked_rows(), 2);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
  }
}

TEST_F(PolicySql, EachKeyPlaceBecomesAParameterMarker) {
  const struct {
    const char *statement;
    bool ok;
    const char *prepared;
    int places;
  } cases[] = {
      {"SELECT a, b FROM t WHERE k = %1", true, "SELECT a, b FROM t WHERE k = ?", 1},
      {"SELECT a FROM t WHERE k = '%1' OR j = \"%1\" OR m = %1", true, "SELECT a FROM t WHERE k = ? OR j = ? OR m = ?", 3},
      {"UPDATE t SET n = 'it''s ?' WHERE k=%1", true, "UPDATE t SET n = 'it''s ?' WHERE k=?", 1},
      {"SELECT a FROM t -- not %1 or ?\nWHERE k = %1 /* %1 ? */", true,
       "SELECT a FROM t -- not %1 or ?\nWHERE k = ? /* %1 ? */", 1},
      {"UPDATE t SET used = 1 WHERE id = (SELECT MIN(id) FROM t)", true,
       "UPDATE t SET used = 1 WHERE id = (SELECT MIN(id) FROM t)", 0},
      {"SELECT a FROM t WHERE k = %10", true, "SELECT a FROM t WHERE k = %10", 0},
      {"SELECT a FROM t WHERE k LIKE '%1%'", false, "", 0},
      {"SELECT a FROM t WHERE k = 'x%1'", false, "", 0},
      {"SELECT `%1` FROM t", false, "", 0},
      {"SELECT a FROM t WHERE k = ?", false, "", 0},
      {"SELECT a FROM t WHERE k = '%1", false, "", 0},
  };
  for (const auto &c : cases) {
    QString prepared, error;
    int places = -1;
    const bool ok = PolicySQL::bindKeyPlaces(QString::fromLatin1(c.statement), &prepared, &places, &error);
    EXPECT_EQ(ok, c.ok) << c.statement;
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty()) << c.statement;
      continue;
    }
    EXPECT_EQ(prepared, QString::fromLatin1(c.prepared));
    EXPECT_EQ(places, c.places) << c.statement;
  }
}

TEST_F(PolicySql, AHandedOutValueStaysUsedAfterAFailedBurnAndACompareIsRolledBack) {
  // The burn fails after read (close(false)). A value that goes to the
  // board was committed before read handed it over: its row stays used and
  // the next board that scans the key gets nothing. A compare (the value
  // is only checked against the board) takes the row only at close(true).
  const struct {
    quint32 ops;
    int used_after_read;
    int next_read;
  } cases[] = {
      {PolicyOps::SFC_NAND_SN_WRITE, 1, -1},
      {PolicyOps::SFC_NAND_MAC_WRITE, 1, -1},
      {PolicyOps::SFC_NAND_SN_READ, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ops);
    LogCapture log;
    PolicySQL first(board());
    first.ops = c.ops;
    ASSERT_EQ(init(first, QStringLiteral("AB12")), 0);
    ASSERT_EQ(read(first), 0);
    EXPECT_EQ(used(QStringLiteral("SN-0001")), c.used_after_read);
    EXPECT_EQ(first.close(false), 0);
    EXPECT_EQ(used(QStringLiteral("SN-0001")), c.used_after_read);
    if (c.used_after_read != 0) {
      EXPECT_TRUE(log.contains(QStringLiteral("stays used")));
    }

    PolicySQL next(board());
    next.ops = c.ops;
    ASSERT_EQ(init(next, QStringLiteral("AB12")), 0);
    EXPECT_EQ(read(next), c.next_read);
    if (c.next_read == 0) {
      EXPECT_EQ(values, (Values{"SN-0001", "0c0c00000001"}));
    }
    EXPECT_EQ(next.close(true), c.next_read);
    EXPECT_EQ(marked_rows(), 1);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
  }
}

TEST_F(PolicySql, ACommitThatFailsHandsNothingOverAndLeavesTheRowUnused) {
  // Another connection reads inside an open transaction: SQLite cannot
  // write the claim to the file, so the commit fails once the station's
  // busy timeout (1 ms) ran out.
  ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("BEGIN")));
  {
    QSqlQuery reading(admin);
    ASSERT_TRUE(reading.exec(QStringLiteral("SELECT COUNT(*) FROM identity")) && reading.next());
  }
  LogCapture log;
  PolicySQL p(board({{"dsn", kShortWaitDsn.toUtf8()}}));
  p.ops = PolicyOps::SFC_NAND_SN_WRITE;
  ASSERT_EQ(init(p, QStringLiteral("AB12")), 0);
  EXPECT_EQ(read(p), -1);
  EXPECT_TRUE(values.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("(commit)"))) << log.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(p.close(true), -1) << "nothing was taken";
  ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("COMMIT")));
  EXPECT_EQ(marked_rows(), 0);
}

TEST_F(PolicySql, BadSettingsFailInitAndLeaveTheKindFree) {
  const struct {
    std::map<QByteArray, QByteArray> changes;
    const char *logged;
  } cases[] = {
      {{{"dsn", "<absent>"}}, "no key dsn"},
      {{{"password", "<absent>"}}, "no key password"},
      {{{"dbname", "-1"}}, "no key dbname"},
      {{{"field", "serial"}}, "does not name two columns"},
      {{{"field", "\",mac\""}}, "does not name two columns"},
      {{{"dbtype", "QNOSUCHDRIVER"}}, "not available"},
      {{{"dsn", "kilnar_no_such_source"}}, "sql open error!!!"},
      {{{"select", "\"SELECT * FROM identity WHERE scan_key LIKE '%1%'\""}}, "statement unusable"},
      {{{"update", "\"UPDATE identity SET used = 1 WHERE scan_key = ?\""}}, "statement unusable"},
  };
  for (const auto &c : cases) {
    LogCapture log;
    PolicySQL p(board(c.changes));
    EXPECT_EQ(init(p, QStringLiteral("AB12")), -1) << c.logged;
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged)))
        << c.logged << "\n" << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(p.close(false), 0);
    EXPECT_FALSE(PolicySQL::kind_mutex().held());
    EXPECT_TRUE(QSqlDatabase::connectionNames() == QStringList{QStringLiteral("test.admin")});
  }
  {
    LogCapture log;
    PolicySQL p(ini("[policy0]\ntype=10\n"));
    EXPECT_EQ(init(p, QStringLiteral("AB12")), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Not found the [sql]!!!")));
    EXPECT_EQ(p.close(true), -1);
  }
  {
    // The front-end brought no value (a null text): nothing to look up.
    PolicySQL p(board());
    EXPECT_EQ(init(p, QString()), -1);
    EXPECT_EQ(p.close(false), 0);
  }
}

TEST_F(PolicySql, WithoutAScannerTheKeyOfTheBurnThreadIsUsedAgain) {
  {
    PolicySQL p(board());
    ASSERT_EQ(init(p, QStringLiteral("AB12")), 0);
    EXPECT_EQ(p.close(false), 0);
  }
  PolicySQL again(board());
  ASSERT_EQ(again.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(again.key(), QStringLiteral("AB12"));
  ASSERT_EQ(read(again), 0);
  EXPECT_EQ(values.value(0), QByteArray("SN-0001"));
  EXPECT_EQ(again.close(false), 0);

  QString other_thread_key = QStringLiteral("<not run>");
  INIArgument *b = board();
  std::thread t([&] {
    PolicySQL p(b);
    p.init(nullptr, nullptr, nullptr);
    other_thread_key = p.key();
    p.close(false);
  });
  t.join();
  EXPECT_EQ(other_thread_key, QString());
}

TEST_F(PolicySql, NoPasswordReachesTheLog) {
  const QString password = QStringLiteral("Pw-7c1d9e");
  LogCapture log;
  // Opens that fail, with the password as a setting and inside connection strings.
  const QByteArray failing[] = {
      "kilnar_no_such_source",
      "\"DRIVER={No Such Driver};DATABASE=x;PWD=Pw-7c1d9e\"",
      "\"DSN=kilnar_no_such_source;UID=burner;Password=Pw-7c1d9e\"",
  };
  for (const QByteArray &dsn : failing) {
    PolicySQL p(board({{"dsn", dsn}, {"password", password.toUtf8()}}));
    EXPECT_EQ(init(p, QStringLiteral("AB12")), -1) << dsn.constData();
    p.close(false);
  }
  // A database that cannot be opened is a warning of its own.
  EXPECT_TRUE(log.warned(QStringLiteral("sql open error!!!")));
  // A burn whose claim fails.
  {
    const QByteArray file = QFile::encodeName(odbc_dir().path() + QStringLiteral("/identity.db"));
    PolicySQL p(board({{"password", password.toUtf8()},
                       {"dsn", "\"DRIVER=SQLite3;Database=" + file + ";PWD=Pw-7c1d9e\""},
                       {"update", "\"UPDATE identity SET nope = 'Pw-7c1d9e' WHERE scan_key = %1\""}}));
    ASSERT_EQ(init(p, QStringLiteral("AB12")), 0) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(read(p), -1);
    EXPECT_EQ(p.close(false), 0);
  }
  EXPECT_TRUE(log.contains(QStringLiteral("sql error:")));
  for (const QString &line : log.lines()) EXPECT_FALSE(line.contains(password)) << line.toStdString();

  // The masking itself, for texts a driver may bring.
  EXPECT_EQ(PolicySQL::redact(QStringLiteral("DSN=a;UID=u;PWD=x1;Port=5"), QString()),
            QStringLiteral("DSN=a;UID=u;PWD=****;Port=5"));
  EXPECT_EQ(PolicySQL::redact(QStringLiteral("password = {a;b} failed"), QString()),
            QStringLiteral("password = **** failed"));
  EXPECT_EQ(PolicySQL::redact(QStringLiteral("user x with Pw-7c1d9e rejected"), password),
            QStringLiteral("user x with **** rejected"));
  EXPECT_EQ(PolicySQL::redact(QStringLiteral("password authentication failed"), QString()),
            QStringLiteral("password authentication failed"));
}

// A board file with a database item that burns a row's MAC address and a
// MAC counter over the same addresses; one board is pulled between the two
// items. A row's address that an earlier board took, or that the board's
// own database item took, lies ahead of the counter: the counter steps past
// it, every later board burns, and no address goes to two boards or to two
// items of one board.
TEST_F(PolicySql, AMacCounterStepsPastTheAddressesRowsGave) {
  ASSERT_EQ(run_sql_script(admin, QStringLiteral("INSERT INTO identity VALUES ('K1', '0c0c00000011', 'SN-K1', 0);"
                                                 "INSERT INTO identity VALUES ('K2', '0c0c00000012', 'SN-K2', 0);"
                                                 "INSERT INTO identity VALUES ('K3', '0c0c00000013', 'SN-K3', 0);"
                                                 "INSERT INTO identity VALUES ('K4', '0c0c00000014', 'SN-K4', 0);"
                                                 "INSERT INTO identity VALUES ('K5', '0c0c00000015', 'SN-K5', 0);")),
            QString());
  struct Case {
    const char *name;
    bool sql_first;
    QStringList keys;  // one board each
    int pulled;        // the board pulled after its first item
    QList<QList<QByteArray>> addresses;  // each board's, the items in order
    const char *counter_after;
    const char *skipped;  // as the log names it
  };
  const Case cases[] = {
      {"database item first", true, {"K1", "K2", "K4"}, 0,
       {{"0c0c00000011"}, {"0c0c00000012", "0c0c00000013"}, {"0c0c00000014", "0c0c00000015"}},
       "0c:0c:00:00:00:16|5",
       "0c:0c:00:00:00:11 (the database row of the key K1, to another board), 0c:0c:00:00:00:12 (the database "
       "row of the key K2, to this board)"},
      {"counter first", false, {"K2", "K3", "K5"}, 1,
       {{"0c0c00000011", "0c0c00000012"}, {"0c0c00000013"}, {"0c0c00000014", "0c0c00000015"}},
       "0c:0c:00:00:00:15|6", "0c:0c:00:00:00:12 (the database row of the key K2, to another board)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    handed_out::forget_macs_for_tests();
    run_sql_script(admin, QStringLiteral("UPDATE identity SET used = 0"));
    INIArgument *board_file = ini("[policy0]\nattribute=0c:0c:00:00:00:11|10\n");
    LogCapture log;
    QMap<QByteArray, int> board_of;  // each address, with the board it went to
    for (int b = 0; b < c.keys.size(); ++b) {
      const quint64 token = IPolicy::new_burn_token();
      PolicySQL sql(board());
      sql.ops = PolicyOps::SFC_NAND_MAC_WRITE;
      sql.burn_token = token;
      Policy_Mac mac(board_file);
      mac.index = 0;
      mac.burn_token = token;
      QList<QByteArray> got;
      for (int item = 0; item < 2 && (item == 0 || b != c.pulled); ++item) {
        if ((item == 0) == c.sql_first) {
          ASSERT_EQ(init(sql, c.keys.at(b)), 0);
          ASSERT_EQ(read(sql), 0) << "board " << b;
          got << values.value(1);
          EXPECT_EQ(sql.close(true), 0);
        } else {
          ASSERT_EQ(mac.init(nullptr, nullptr, nullptr), 0);
          QByteArray area(64, '\0');
          const int n = mac.read(area.data(), quint64(area.size()));
          EXPECT_EQ(mac.close(n > 0), 0);
          EXPECT_EQ(n, 12) << "board " << b;
          if (n > 0) got << area.left(n);
        }
      }
      EXPECT_EQ(got, c.addresses.at(b)) << "board " << b;
      for (const QByteArray &address : got) {
        EXPECT_FALSE(board_of.contains(address)) << address.constData() << " went out twice";
        board_of.insert(address, b);
      }
    }
    // The counter on disk stands past every address handed out: a restart,
    // which forgets the record, does not hand the row's address out again.
    EXPECT_EQ(ini::to_text(board_file->value("policy0", "attribute")), QString::fromLatin1(c.counter_after));
    EXPECT_TRUE(log.warned(QString::fromLatin1(c.skipped))) << log.lines().join(QLatin1Char('\n')).toStdString();
  }
}

TEST_F(PolicySql, TheSqliteExampleBurnsTheIdentityOfTheScannedLabel) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("test.example"));
  db.setDatabaseName(QStringLiteral("kilnar_identities"));
  ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
  run_sql_script(db, QStringLiteral("DROP TABLE IF EXISTS board_identity"));
  ASSERT_EQ(run_sql_script(db, QString::fromUtf8(read_file(source_dir() + QStringLiteral("/examples/sql/identities.sql")))),
            QString());

  INIArgument *example = ini(read_file(source_dir() + QStringLiteral("/examples/sql/sqlite/board_sql.cfg")));
  PolicySQL p(example);
  p.ops = PolicyOps::make(6, 2);  // the example's ops "14,6,2"
  ASSERT_EQ(init(p, QStringLiteral("LBL0002")), 0);
  ASSERT_EQ(read(p), 0);
  EXPECT_EQ(values, (Values{"R3400SN000002", "0c0c0a000002"}));
  EXPECT_EQ(p.close(true), 0);

  PolicySQL second(example);
  ASSERT_EQ(init(second, QStringLiteral("LBL0002")), 0);
  EXPECT_EQ(read(second), -1) << "a used identity is not handed out twice";
  second.close(false);
  {
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT scan_key FROM board_identity WHERE used = 1")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("LBL0002"));
    EXPECT_FALSE(q.next());
  }
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("test.example"));
}

}  // namespace
