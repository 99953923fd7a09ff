// The NOR parameter export: the header and JSON files of one chip, checked
// against files worked out by hand, and the files-or-nothing rule.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "INIArgument.h"
#include "norinfo_export.h"

namespace {

// A file that cannot be opened reads as the text <missing>, so the failure message shows it
// instead of an empty value.
QByteArray read_all(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE returns only from this helper, so after a failed open the calling test goes on.
void write_all(const QString &path, const QByteArray &text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// A file in the fixture folder; SetUp copies what the tests change, so the fixtures are only read.
QString fixture(const char *name) { return QStringLiteral(KILNAR_FIXTURES "/") + QLatin1String(name); }

constexpr quint32 kTestChip = 0x9d401a;

// A work folder with the fixture chip database and board file, and the
// export's target folder.
class NorExport : public ::testing::Test {
 protected:
  // Each test gets its own temporary copy of the chip database and board file, so setValue and
  // sync change the copies and never the fixtures.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("out")));
    out = tmp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QFile::copy(fixture("spiflashinfo.cfg"), tmp.filePath(QStringLiteral("spiflashinfo.cfg"))));
    ASSERT_TRUE(QFile::copy(fixture("board.cfg"), tmp.filePath(QStringLiteral("board.cfg"))));
    // QFile::copy keeps the fixture's mode, which may be read-only; owner read and write let
    // board.sync() write the copy.
    QFile::setPermissions(tmp.filePath(QStringLiteral("board.cfg")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    chips.setFile(tmp.filePath(QStringLiteral("spiflashinfo.cfg")));
    board.setFile(tmp.filePath(QStringLiteral("board.cfg")));
  }
  QString header() const { return QDir(out).filePath(QStringLiteral("norinfo.h")); }
  QString json() const { return QDir(out).filePath(QStringLiteral("norinfo.json")); }

  QTemporaryDir tmp;
  QString out;
  INIArgument chips;
  INIArgument board;
};

// Both outputs must equal the fixtures byte for byte.
TEST_F(NorExport, HeaderAndJsonOfAChipWithADistinctValueInEveryFieldEqualTheHandWorkedFiles) {
  ASSERT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::done);
  EXPECT_EQ(read_all(header()), read_all(fixture("norinfo.h")));
  EXPECT_EQ(read_all(json()), read_all(fixture("norinfo.json")));
  // Nothing staged is left beside the two files.
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Files that are already there are replaced whole, not appended to.
TEST_F(NorExport, ASecondExportOverwritesBothFiles) {
  write_all(header(), "old header\n");
  write_all(json(), "old json\n");
  ASSERT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::done);
  EXPECT_EQ(read_all(header()), read_all(fixture("norinfo.h")));
  EXPECT_EQ(read_all(json()), read_all(fixture("norinfo.json")));
}

// The files are created as the user creates files: 0666 less the umask; a
// file that is replaced keeps its mode.
TEST_F(NorExport, FilesFollowTheUmaskAndAReplacedFileKeepsItsMode) {
  const struct {
    mode_t mask;
    int existing;  // mode of a file already there; -1: none
    QFileDevice::Permissions expected;
  } cases[] = {
      {022, -1, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther},
      {027, -1, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup},
      {002, -1,
       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup |
           QFileDevice::ReadOther},
      {022, 0640, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup},
  };
  // The umask is process-wide: the former one is saved for the end, and 022 is kept except during
  // the export itself, so the test's own writes do not take a case's mask.
  const mode_t former = ::umask(022);
  for (const auto &c : cases) {
    // Mask and existing mode print in octal; "-1" means no file was there before.
    SCOPED_TRACE(QString::number(c.mask, 8).toStdString() + " " + QString::number(c.existing, 8).toStdString());
    QFile::remove(header());
    QFile::remove(json());
    if (c.existing >= 0)
      for (const QString &path : {header(), json()}) {
        write_all(path, "old\n");
        // chmod after the write sets the exact mode, whatever the umask made the file.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing)), 0);
      }
    ::umask(c.mask);
    // The result is saved and the umask put back before the assertion, because a failed ASSERT
    // would leave the test's mask in place.
    const norinfo_export_result result = export_norinfo(chips, board, kTestChip, out);
    ::umask(022);
    ASSERT_EQ(result, norinfo_export_result::done);
    for (const QString &path : {header(), json()}) {
      const QFileDevice::Permissions mode =
          QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
      EXPECT_EQ(int(mode), int(c.expected)) << path.toStdString();
    }
  }
  ::umask(former);
}

// A refused id leaves the old header as it was and creates no JSON, so neither file is half
// written.
TEST_F(NorExport, AnIdWithoutAChipIsRefusedAndWritesNothing) {
  write_all(header(), "old header\n");
  // 0x5a4018 has no record; the 58-field record of 0x5a4019 never builds.
  chips.setValue(QStringLiteral("norkey2"), QStringLiteral("value"),
                 QStringLiteral("SHORT,5a4019,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
                                "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"));
  chips.setValue(QStringLiteral("spinor"), QStringLiteral("count"), QStringLiteral("3"));
  chips.sync();
  // Each id is tried against the same state; the checks after each one show a refusal also writes
  // nothing on a later try.
  for (quint32 id : {0x5a4018u, 0x5a4019u, 0u}) {
    EXPECT_EQ(export_norinfo(chips, board, id, out), norinfo_export_result::no_chip) << id;
    EXPECT_EQ(read_all(header()), QByteArray("old header\n"));
    EXPECT_FALSE(QFile::exists(json()));
  }
}

// A folder named norinfo.json stops the JSON; the header still holding its old text shows that it
// is not replaced alone.
TEST_F(NorExport, WhenTheJsonFileCannotBeReplacedTheHeaderStaysAsItWas) {
  write_all(header(), "old header\n");
  ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("norinfo.json")));  // a folder in the way
  EXPECT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::json_error);
  EXPECT_EQ(read_all(header()), QByteArray("old header\n"));
  // Hidden files are listed too, so a staged file left behind would fail this check.
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("norinfo.h")});
}

// A folder where the header goes stops the export before any JSON appears, and no staged file
// stays in the folder.
TEST_F(NorExport, WhenTheHeaderCannotBeReplacedNoJsonIsWritten) {
  ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("norinfo.h")));
  EXPECT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::header_error);
  EXPECT_FALSE(QFile::exists(json()));
  EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Without the spiPartition group the header gets an empty initializer with num_partition_info=0,
// and the JSON has an empty tables array rather than none.
TEST_F(NorExport, ABoardWithoutPartitionsGivesAnEmptyTable) {
  board.remove(QStringLiteral("spiPartition"));
  board.sync();
  ASSERT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::done);
  const QByteArray h = read_all(header());
  EXPECT_TRUE(h.contains("builtin_norflash_partitions={\n\t{\n\t},\n\t.num_partition_info=0,\n};\n")) << h.constData();
  const QJsonObject root = QJsonDocument::fromJson(read_all(json())).object();
  EXPECT_TRUE(root.value(QStringLiteral("partitions")).toObject().value(QStringLiteral("tables")).isArray());
  EXPECT_TRUE(root.value(QStringLiteral("partitions")).toObject().value(QStringLiteral("tables")).toArray().isEmpty());
}

// With the count set to 11 the partition table does not build; bad_board comes before anything is
// written, so the folder stays empty.
TEST_F(NorExport, ABoardWhosePartitionTableDoesNotBuildIsRefused) {
  board.setValue(QStringLiteral("spiPartition"), QStringLiteral("count"), QStringLiteral("11"));
  board.sync();
  EXPECT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::bad_board);
  EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The board line gives name, offset, size: "0x0,0x1000" becomes .size=0x1000,.offset=0x0. In the
// header the quote and backslash are C-escaped; in the JSON the name reads back as the raw text.
TEST_F(NorExport, NamesAreEscapedInTheHeaderAndInTheJson) {
  board.setValue(QStringLiteral("spiPartition"), QStringLiteral("count"), QStringLiteral("1"));
  board.setValue(QStringLiteral("spiPartition"), QStringLiteral("Partition0"),
                 QStringLiteral("a\"b\\c,0x0,0x1000,0,MTD_MODE"));
  board.sync();
  ASSERT_EQ(export_norinfo(chips, board, kTestChip, out), norinfo_export_result::done);
  EXPECT_TRUE(read_all(header()).contains("\t\t{.name=\"a\\\"b\\\\c\",.size=0x1000,.offset=0x0,"));
  const QJsonObject root = QJsonDocument::fromJson(read_all(json())).object();
  const QJsonObject part =
      root.value(QStringLiteral("partitions")).toObject().value(QStringLiteral("tables")).toArray().at(0).toObject();
  EXPECT_EQ(part.value(QStringLiteral("name")).toString(), QStringLiteral("a\"b\\c"));
}

}  // namespace
