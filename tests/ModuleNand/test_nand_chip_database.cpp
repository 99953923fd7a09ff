// Rewriting the NAND chip database from the full chip list.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "ChildProcess.h"
#include "INIArgument.h"
#include "nand_chip_database.h"
#include "nand_fixture.h"

namespace {
class NandChipDatabase : public NandFixture {
 protected:
  // Writes a two-chip database first and only then reads its bytes into `original`, so that the
  // failure tests below can compare the file byte for byte with what was there before the rewrite.
  void SetUp() override {
    NandFixture::SetUp();
    stored = {chip_fields(0), chip_fields(1)};
    writeChips(chip_database(stored));
    original = tree.read("configs/nandinfo.cfg");
    // The rewrite under test is given this open handle, not a path.
    database.open(tree.file("configs/nandinfo.cfg"));
  }

  QList<QStringList> stored;
  QByteArray original;
  INIArgument database;
};

TEST_F(NandChipDatabase, WritesEveryChipItIsGiven) {
  QList<QStringList> chips = stored;
  QStringList added = chip_fields(7);
  // Field 36 holds a ';' so the test shows that the saved row keeps it and that the block still
  // carries the whole name.
  added[36] = "Name With ;Semicolon";
  chips << added;
  QString error;
  // The error text is printed only when the rewrite fails.
  ASSERT_TRUE(rewrite_nand_chip_database(database, chips, &error)) << error.toStdString();

  // A fresh handle reads the file from disk, so the checks see what was written rather than what
  // `database` holds in memory.
  INIArgument reread;
  reread.open(tree.file("configs/nandinfo.cfg"));
  EXPECT_EQ(ini::to_int(reread.value("nand", "count")), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ini::to_text(reread.value(QString("key%1").arg(i), "value")), chips[i].join(','));

  // The module reads the saved chips at its next request.
  writeBoard({{"pin", "FunPN,,H;WPPIN,1,;"}});
  reload_nand();
  QByteArray block;
  // The block grows by 168 bytes per chip: with 3 chips, 6748 + 3 * 168 = 7252.
  ASSERT_EQ(stage2(&block), 6748 + 3 * 168);
  // The third chip's record starts at 6748 + 2 * 168 = 7084; its 21 bytes are the 20-character
  // name and a closing NUL.
  EXPECT_EQ(block.mid(6748 + 2 * 168, 21), QByteArray("Name With ;Semicolon\0", 21));
}

TEST_F(NandChipDatabase, ShorterListReplacesTheWholeDatabase) {
  ASSERT_TRUE(rewrite_nand_chip_database(database, {stored[1]}));
  EXPECT_EQ(ini::to_int(database.value("nand", "count")), 1);
  EXPECT_EQ(ini::to_text(database.value("key0", "value")), stored[1].join(','));
  // to_int gives -1 for the missing key1, so the old second row was removed rather than left
  // behind.
  EXPECT_EQ(ini::to_int(database.value("key1", "value")), -1);
}

TEST_F(NandChipDatabase, UnsoundListsLeaveTheFileAsItWas) {
  // Rows 1 and 3 are equal, and so are rows 2 and 4; the error names only the first pair.
  QList<QStringList> duplicate = {chip_fields(0), chip_fields(1), chip_fields(2), chip_fields(1), chip_fields(2)};
  QStringList short_chip = chip_fields(3);
  short_chip.removeLast();
  QStringList comma_name = chip_fields(3);
  // Rows are joined with commas, so a comma inside a value turns 41 fields into 42.
  comma_name[36] = "A,B";
  QStringList no_id = chip_fields(3);
  no_id[0] = "";
  QStringList same_id_other_extid = chip_fields(1);
  // Only field 1 differs from chip 1; the last check accepts this pair as two chips.
  same_id_other_extid[1] = "0x10950099";
  const struct {
    const char *what;
    QList<QStringList> chips;
    const char *error;
  } cases[] = {
      {"same ID and EXTID", duplicate, "The id and extid of Row 1 is equal to Row 3"},
      {"40 fields", {chip_fields(0), short_chip}, "Row 1 has 40 fields, 41 expected"},
      {"comma in a field", {comma_name}, "Row 0 has 42 fields, 41 expected"},
      {"no ID", {chip_fields(0), no_id}, "Row 1 has no ID"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    EXPECT_FALSE(rewrite_nand_chip_database(database, c.chips, &error));
    EXPECT_EQ(error, QString(c.error));
    // After each refused list the file still holds exactly the bytes it had before.
    EXPECT_EQ(tree.read("configs/nandinfo.cfg"), original);
  }
  // The same ID with another EXTID is a different chip.
  EXPECT_TRUE(rewrite_nand_chip_database(database, {chip_fields(1), same_id_other_extid}));
}

TEST_F(NandChipDatabase, FailedWriteLeavesTheFileAsItWas) {
  // In a child whose files may not grow past 64 bytes, the save fails.
  EXPECT_IN_CHILD(([&] {
    // SIGXFSZ is ignored so that writing past the limit returns an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and hard limits are both 64 bytes.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    QString error;
    const bool saved = rewrite_nand_chip_database(database, {chip_fields(0), chip_fields(5)}, &error);
    return !saved && !error.isEmpty() && tree.read("configs/nandinfo.cfg") == original;
  }()));
  // The parent checks again after the child has ended.
  EXPECT_EQ(tree.read("configs/nandinfo.cfg"), original);
}
}  // namespace
