// The burn log: its file name, the form of an entry, and boards that finish
// at the same time.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>
#include <vector>

#include "DeviceLog.h"
#include "INIArgument.h"
#include "WorkTree.h"

// In each case here everything from the first dot on is dropped and the date is added as
// yyyy-MM-dd with zero padding, so March 5 becomes 03-05.
TEST(DeviceLog, FileNameIsTheBoardFileAndTheDate) {
  const QDate day(2024, 3, 5);
  EXPECT_EQ(DeviceLog::file_name("demo.cfg", day), "demo-2024-03-05.log");
  EXPECT_EQ(DeviceLog::file_name("demo", day), "demo-2024-03-05.log");
  EXPECT_EQ(DeviceLog::file_name("r3400_evb.cfg.old", day), "r3400_evb-2024-03-05.log");
  EXPECT_EQ(DeviceLog::file_name("a.cfg.cfg", QDate(2023, 12, 31)), "a-2023-12-31.log");
}

// An entry is a time stamp line, the text as it is, and an empty line; what
// the file held stays.
TEST(DeviceLog, EntriesAreAppendedToTheLogFolder) {
  WorkTree tree;
  // The log folder is taken from the configuration path, so pointing it at the tree keeps the
  // test's file inside the temporary tree.
  set_config_path(tree.path());
  const QString path = tree.file("log/" + DeviceLog::file_name("demo.cfg", QDate::currentDate()));
  // Text already in the file before the log is made shows that an entry is appended to it rather
  // than replacing it.
  tree.write("log/" + DeviceLog::file_name("demo.cfg", QDate::currentDate()), "earlier\n");
  {
    // The block ends the log's life before the file is read back.
    DeviceLog log(QStringLiteral("demo.cfg"));
    EXPECT_EQ(log.path(), path);
    // The test takes a return of 0 as a written entry.
    EXPECT_EQ(log.write_entry("port:2\npolicy0 write ret: ok\nall policy completed\n"), 0);
  }
  const QString text = QString::fromUtf8(tree.read("log/" + DeviceLog::file_name("demo.cfg", QDate::currentDate())));
  // The time stamp separates hour, minute and second with dashes, not colons; the text's own final
  // newline plus the added one make the closing empty line.
  const QRegularExpression entry(QStringLiteral(
      "^earlier\\n\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\nport:2\\npolicy0 write ret: ok\\nall policy completed\\n\\n$"));
  EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
}

TEST(DeviceLog, MakesTheLogFolder) {
  WorkTree tree;
  // Neither deep/work nor its log folder exists yet, so the write has to create both levels.
  set_config_path(tree.path() + "/deep/work");
  DeviceLog log(QStringLiteral("board.cfg"));
  log.write_entry("port:0\n");
  EXPECT_EQ(QFileInfo(log.path()).absolutePath(), tree.file("deep/work/log"));
  EXPECT_TRUE(QFile::exists(log.path()));
}

// Boards finishing together: every entry stays whole.
TEST(DeviceLog, BoardsFinishingTogetherWriteWholeEntries) {
  WorkTree tree;
  set_config_path(tree.path());
  DeviceLog log(QStringLiteral("together.cfg"));
  // Eight threads of fifty entries each give 400 entries of seven lines, all written through the
  // one log object at once.
  constexpr int kBoards = 8;
  constexpr int kEntries = 50;
  std::vector<std::thread> boards;
  for (int b = 0; b < kBoards; ++b)
    boards.emplace_back([&log, b] {
      for (int e = 0; e < kEntries; ++e) {
        QString text = QStringLiteral("port:%1\n").arg(b);
        for (int line = 0; line < 5; ++line) text += QStringLiteral("policy%1 write ret: ok %2\n").arg(line).arg(e);
        text += QStringLiteral("all policy completed\n");
        log.write_entry(text);
      }
    });
  for (auto &t : boards) t.join();

  QFile file(log.path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  // Every entry ends in an empty line and holds no empty line of its own, so splitting at blank
  // lines leaves one empty piece after the last entry.
  QStringList entries = text.split(QStringLiteral("\n\n"));
  ASSERT_EQ(entries.takeLast(), QString());
  ASSERT_EQ(entries.size(), kBoards * kEntries);
  // The back reference makes all five policy lines carry the same entry number, so a line slipped
  // in from another thread's entry fails the match.
  const QRegularExpression whole(QStringLiteral(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\nport:(\\d)\\n"
      "policy0 write ret: ok (\\d+)\\npolicy1 write ret: ok \\2\\npolicy2 write ret: ok \\2\\n"
      "policy3 write ret: ok \\2\\npolicy4 write ret: ok \\2\\nall policy completed$"));
  for (const QString &e : entries) EXPECT_TRUE(whole.match(e).hasMatch()) << e.toStdString();
}

// One log per process: later boards keep the first one's file, whatever
// board file they name.
TEST(DeviceLog, OneLogForTheProcess) {
  WorkTree tree;
  set_config_path(tree.path());
  DeviceLog *first = DeviceLog::instance(QStringLiteral("first.cfg"));
  // The configuration path is changed before the second call, so a log made anew would land
  // elsewhere and under another name.
  set_config_path(tree.path() + "/elsewhere");
  DeviceLog *later = DeviceLog::instance(QStringLiteral("second.cfg"));
  EXPECT_EQ(first, later);
  EXPECT_EQ(later->path(), tree.file("log/" + DeviceLog::file_name("first.cfg", QDate::currentDate())));
}
