// The burn thread with a database item (the real SQL kind on SQLite through
// unixODBC, with an ODBC configuration of the test's own) and a scripted
// board: a row whose value went to the board stays used whatever becomes of
// the burn, and the log says so when the burn does not succeed.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>

#include "BurnTestKit.h"
#include "Device.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "PolicySQL.h"
#include "SqlTestSupport.h"
#include "WorkTree.h"

namespace {

const QString kDsn = QStringLiteral("kilnar_core_sqlite");
const QString kStaysUsed = QStringLiteral("sql: the row of the key AB12 stays used: its value was handed to the board");
const QString kComparedStaysUsed =
    QStringLiteral("sql: the row of the key AB12 stays used: its value was found on the board");
const QString kCommittedStaysUsed = QStringLiteral(
    "sql: the row of the key AB12 stays used: it was committed for this board, and the burn ended before any byte "
    "of its value was sent");

// What a framed read-back leaves: the length, 4 bytes, the text.
QByteArray framed(const QByteArray &text) {
  QByteArray frame(8, '\0');
  const quint32 n = quint32(text.size());
  for (int i = 0; i < 4; ++i) frame[i] = char(n >> (8 * i));
  return frame + text;
}

QTemporaryDir &odbc_dir() {
  static QTemporaryDir dir;
  return dir;
}

class DatabaseBurn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral(KILNAR_SQLITE_ODBC_DRIVER)))
        << "the SQLite ODBC driver (package libsqliteodbc) is missing: " << KILNAR_SQLITE_ODBC_DRIVER;
    const QString dir = odbc_dir().path();
    ASSERT_TRUE(use_odbc_config(dir, "[SQLite3]\nDriver=" KILNAR_SQLITE_ODBC_DRIVER "\nDontDLClose=1\n",
                                "[" + kDsn.toUtf8() + "]\nDriver=SQLite3\nDatabase=" +
                                    QFile::encodeName(dir + QStringLiteral("/identity.db")) + "\n"));
  }

  void SetUp() override {
    tree.activate();
    m_saved_gmi = GMI;
    m_saved_link = interaction_instance;
    admin = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("test.admin"));
    admin.setDatabaseName(kDsn);
    ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
    ASSERT_EQ(run_sql_script(admin, QStringLiteral("DROP TABLE IF EXISTS identity;"
                                                   "CREATE TABLE identity (scan_key TEXT, mac TEXT, serial TEXT, "
                                                   "used INTEGER);"
                                                   "INSERT INTO identity VALUES ('AB12', '0c0c00000001', "
                                                   "'SN-0001', 0);")),
              QString());
    board.open(tree.write(QStringLiteral("configs/db.cfg"),
                          "[sql]\ndbhost=localhost\ndbname=identity\nusername=burner\npassword=\ndbtype=QODBC\n"
                          "dsn=" + kDsn.toUtf8() +
                              "\nselect=\"SELECT * FROM identity WHERE scan_key = %1 AND used = 0\"\n"
                              "update=\"UPDATE identity SET used = 1 WHERE scan_key = %1 AND used = 0\"\n"
                              "field=serial, mac\n"));
  }

  void TearDown() override {
    GMI = m_saved_gmi;
    interaction_instance = m_saved_link;
    admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("test.admin"));
    EXPECT_FALSE(PolicySQL::kind_mutex().held());
  }

  int used() {
    QSqlQuery q(admin);
    return q.exec(QStringLiteral("SELECT used FROM identity WHERE serial = 'SN-0001'")) && q.next()
               ? q.value(0).toInt()
               : -1;
  }

  // One burn of `protocol` through the burn thread, to its end; *running
  // names the thread while it runs.
  void burn(FakeGmi *gmi, TestInteraction *link, TestProtocol *protocol, EventRecorder *events, Device **running) {
    GMI = gmi;
    interaction_instance = link;
    auto device = std::make_unique<Device>(protocol);
    *running = device.get();
    device->set_event_manager(events);
    Device::Timing timing;
    timing.stage1_start_ms = 5;
    timing.retry_pause_ms = 5;
    device->set_timing(timing);
    device->start_burn();
    ASSERT_TRUE(device->wait(60000)) << "the burn did not end";
    EXPECT_TRUE(device->stop());
  }

  // The database item of the board file's group policy<index>.
  PolicySQL *sqlItem(int index, PolicyOps::Value ops, const QString &label) {
    auto *sql = new PolicySQL(&board);
    sql->index = index;
    sql->seq = index;
    sql->enabled = true;
    sql->type = PolicyType::SQL;
    sql->ops = ops;
    sql->label = label;
    return sql;
  }

  WorkTree tree;
  INIArgument board;  // outlives the burn's policies
  QSqlDatabase admin;

 private:
  ModuleInterface *m_saved_gmi = nullptr;
  IInteraction *m_saved_link = nullptr;
};

}  // namespace

// The item writes the serial number of the scanned key's row; then the burn
// fails at a later item, is stopped as the item's value went out (the item
// ends and the burn stops before the next), is stopped during a later item,
// or succeeds. The row is used in every case; a burn that does not succeed
// says so once in the log.
TEST_F(DatabaseBurn, ARowWhoseValueWentOutStaysUsedAndTheLogSaysSoWhenTheBurnFails) {
  struct Case {
    const char *name;
    bool later_item;
    bool later_fails;
    const char *stop_at;  // the operation, and
    int stop_call;        // which call of it, during which the burn is stopped
    QStringList tail;
  };
  const Case cases[] = {
      {"a later item fails", true, true, nullptr, 0, {"S@1:READ ERR", "F(1,-1)"}},
      {"stopped as the value went out", false, false, "stage2_write", 1, {"P100@0", "F(0,-1)"}},
      {"stopped during a later item", true, false, "stage2_send_file_length", 2, {"F(1,-1)"}},
      {"the burn succeeds", true, false, nullptr, 0, {"F(0,0)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
    FakeGmi gmi;
    gmi.transfer_size = 16;
    TestProtocol protocol;
    EventRecorder events;
    TestInteraction link;
    link.scans = QStringList{QStringLiteral("AB12")};
    std::deque<PolicyJournal> journals(1);
    gmi.scan = [&](PolicyList *list) {
      list->append(sqlItem(0, PolicyOps::SFC_NAND_SN_WRITE, QStringLiteral("sn")));
      if (!c.later_item) return;
      auto *after = new TestPolicy(&journals.front(), PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
      after->index = 1;
      after->seq = 1;
      after->enabled = true;
      if (c.later_fails) after->read_results = {-1};
      list->append(after);
    };
    Device *running = nullptr;
    int calls = 0;
    protocol.on_call = [&](const QString &op, const StopFlag *) {
      if (c.stop_at != nullptr && op == QLatin1String(c.stop_at) && ++calls == c.stop_call) running->request_stop();
    };
    LogCapture log;
    burn(&gmi, &link, &protocol, &events, &running);
    if (HasFatalFailure()) return;
    const QStringList all = events.events();
    EXPECT_EQ(all.mid(qMax(0, all.size() - c.tail.size())), c.tail);
    EXPECT_EQ(protocol.calls_of("stage2_write").at(0).data, QByteArray("SN-0001"));
    EXPECT_EQ(used(), 1);
    const bool succeeded = c.tail.last() == QLatin1String("F(0,0)");
    EXPECT_EQ(log.lines().filter(kStaysUsed).size(), succeeded ? 0 : 1) << log.lines().join('\n').toStdString();
  }
}

// An item that compares the row's serial number with what the board holds
// (read ops "17,6,4", after the read-back item) sends nothing: its claim is
// committed when the item ends. When the burn then fails at a later item or
// is stopped during it, the row stays used, and the log says so once.
TEST_F(DatabaseBurn, ARowACompareFoundOnTheBoardStaysUsedAndTheLogSaysSoWhenTheBurnFails) {
  struct Case {
    const char *name;
    bool later_fails;
    const char *stop_at;  // the operation during whose first call the burn is stopped
    QStringList tail;
  };
  const Case cases[] = {
      {"a later item fails", true, nullptr, {"S@2:READ ERR", "F(2,-1)"}},
      {"stopped during a later item", false, "stage2_send_file_length", {"F(2,-1)"}},
      {"the burn succeeds", false, nullptr, {"F(0,0)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
    FakeGmi gmi;
    gmi.transfer_size = 64;
    TestProtocol protocol;
    protocol.read_data = framed("SN-0001");
    EventRecorder events;
    TestInteraction link;
    link.scans = QStringList{QStringLiteral("AB12")};
    std::deque<PolicyJournal> journals(2);
    gmi.scan = [&](PolicyList *list) {
      auto *read_back = new TestPolicy(&journals.front(), PolicyType::READ, PolicyOps::SFC_NAND_SN_READ);
      read_back->index = 0;
      read_back->seq = 0;
      read_back->enabled = true;
      list->append(read_back);
      list->append(sqlItem(1, PolicyOps::SFC_NAND_SN_READ, QStringLiteral("sn check")));
      auto *after = new TestPolicy(&journals.back(), PolicyType::FILE, PolicyOps::SFC_NOR, "DATA");
      after->index = 2;
      after->seq = 2;
      after->enabled = true;
      if (c.later_fails) after->read_results = {-1};
      list->append(after);
    };
    Device *running = nullptr;
    protocol.on_call = [&](const QString &op, const StopFlag *) {
      if (c.stop_at != nullptr && op == QLatin1String(c.stop_at)) running->request_stop();
    };
    LogCapture log;
    burn(&gmi, &link, &protocol, &events, &running);
    if (HasFatalFailure()) return;
    const QStringList all = events.events();
    EXPECT_TRUE(all.contains(QStringLiteral("S@1:SN-0001"))) << all.join(' ').toStdString();
    EXPECT_EQ(all.mid(qMax(0, all.size() - c.tail.size())), c.tail);
    EXPECT_EQ(used(), 1);
    const bool succeeded = c.tail.last() == QLatin1String("F(0,0)");
    EXPECT_EQ(log.lines().filter(kComparedStaysUsed).size(), succeeded ? 0 : 1) << log.lines().join('\n').toStdString();
  }
}

// A stop that comes between the scan and the commit of the claim (the
// operator's, a removed board's, the end of the core's) rolls the claim
// back: nothing is sent, the row stays unused and no line says otherwise. A
// stop after the commit but before the first byte of the value leaves the
// row used, and the log says that no byte of it went out.
TEST_F(DatabaseBurn, AStopBeforeTheCommitLeavesTheRowUnusedAndAfterItTheLogSaysWhatWasSent) {
  struct Case {
    const char *name;
    bool stop_at_scan;     // the stop comes as the key is scanned
    const char *stop_at;   // ... or during the first call of this operation
    int used;
    const QString *stays_used;  // the one line about the row, or none
  };
  const Case cases[] = {
      {"stopped between the scan and the commit", true, nullptr, 0, nullptr},
      {"stopped after the commit, before any byte", false, "stage2_send_file_length", 1, &kCommittedStaysUsed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QSqlQuery(admin).exec(QStringLiteral("UPDATE identity SET used = 0")));
    FakeGmi gmi;
    gmi.transfer_size = 16;
    TestProtocol protocol;
    EventRecorder events;
    TestInteraction link;
    link.scans = QStringList{QStringLiteral("AB12")};
    gmi.scan = [&](PolicyList *list) {
      list->append(sqlItem(0, PolicyOps::SFC_NAND_SN_WRITE, QStringLiteral("sn")));
    };
    Device *running = nullptr;
    if (c.stop_at_scan) link.on_scan = [&] { running->request_stop(); };
    protocol.on_call = [&](const QString &op, const StopFlag *) {
      if (c.stop_at != nullptr && op == QLatin1String(c.stop_at)) running->request_stop();
    };
    LogCapture log;
    burn(&gmi, &link, &protocol, &events, &running);
    if (HasFatalFailure()) return;
    const QString lines = log.lines().join('\n');
    EXPECT_EQ(events.events().last(), QStringLiteral("F(0,-1)")) << events.events().join(' ').toStdString();
    EXPECT_FALSE(events.events().contains(QStringLiteral("S@0:SQL ERR")));
    EXPECT_TRUE(protocol.calls_of("stage2_write").isEmpty());
    EXPECT_EQ(used(), c.used);
    EXPECT_FALSE(lines.contains(kStaysUsed)) << lines.toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral("stays used")).size(), c.stays_used != nullptr ? 1 : 0)
        << lines.toStdString();
    if (c.stays_used != nullptr) {
      EXPECT_TRUE(lines.contains(*c.stays_used)) << lines.toStdString();
    }
  }
}
