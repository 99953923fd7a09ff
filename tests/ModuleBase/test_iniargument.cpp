#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "DurableWrite.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "WorkTree.h"

namespace {

struct ConversionCase {
  const char *name;
  QByteArray file_text;  // the line for key k in group [g], or empty for absent
  int as_int;
  quint32 as_hex;
  bool as_bool;
  QString as_text;
};

class IniConversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(IniConversions, ReadsAsTheProgramExpects) {
  const ConversionCase &c = GetParam();
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\n" + c.file_text + "\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  const QVariant v = ini.value(QStringLiteral("g"), QStringLiteral("k"));
  EXPECT_EQ(ini::to_int(v), c.as_int);
  EXPECT_EQ(ini::to_hex(v), c.as_hex);
  EXPECT_EQ(ini::to_bool(v), c.as_bool);
  EXPECT_EQ(ini::to_text(v), c.as_text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniConversions,
    ::testing::Values(ConversionCase{"absent", "", -1, 0, true, QStringLiteral("-1")},
                      ConversionCase{"stored_minus_one", "k=-1", -1, 0, true, QStringLiteral("-1")},
                      ConversionCase{"hex_prefix", "k=0x20", 0, 32, true, QStringLiteral("0x20")},
                      ConversionCase{"hex_plain", "k=ff", 0, 255, true, QStringLiteral("ff")},
                      ConversionCase{"decimal", "k=12", 12, 18, true, QStringLiteral("12")},
                      ConversionCase{"zero", "k=0", 0, 0, false, QStringLiteral("0")},
                      ConversionCase{"false_any_case", "k=FaLsE", 0, 0, false, QStringLiteral("FaLsE")},
                      ConversionCase{"empty", "k=", 0, 0, false, QString()},
                      ConversionCase{"letters", "k=xyz", 0, 0, true, QStringLiteral("xyz")},
                      ConversionCase{"wider_than_32_bits", "k=0x1ffffffff", 0, 0, true,
                                     QStringLiteral("0x1ffffffff")},
                      ConversionCase{"unquoted_list", "k=a,b", 0, 0, true, QStringLiteral("a,b")},
                      ConversionCase{"quoted_list", "k=\"1,R3400\"", 0, 0, true, QStringLiteral("1,R3400")}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.name); });

TEST(IniArgument, GroupsAndKeysMatchIgnoringCase) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[efuse]\nSecurity_Enable=1\n");
  INIArgument ini;
  ini.open(path);
  EXPECT_TRUE(ini.hasGroup(QStringLiteral("EFUSE")));
  EXPECT_FALSE(ini.hasGroup(QStringLiteral("efus")));
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("EFUSE"), QStringLiteral("security_enable"))), 1);
  // A write through a differently cased name updates the existing key.
  ini.setValue(QStringLiteral("Efuse"), QStringLiteral("SECURITY_ENABLE"), QStringLiteral("0"));
  ASSERT_TRUE(ini.sync());
  const QByteArray text = tree.read(QStringLiteral("a.cfg"));
  EXPECT_TRUE(text.contains("Security_Enable=0")) << text.constData();
  EXPECT_FALSE(text.contains("SECURITY_ENABLE"));
}

TEST(IniArgument, ContainsMatchesNamesAsValueDoes) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[efuse]\nSecurity_Enable=\nkey=-1\n[g]\nsub/x=1\n");
  INIArgument ini;
  ini.open(path);
  EXPECT_TRUE(ini.contains(QStringLiteral("EFUSE"), QStringLiteral("security_enable")));  // empty text
  EXPECT_TRUE(ini.contains(QStringLiteral("efuse"), QStringLiteral("KEY")));  // the text "-1"
  EXPECT_FALSE(ini.contains(QStringLiteral("efuse"), QStringLiteral("security")));
  EXPECT_FALSE(ini.contains(QStringLiteral("nosuch"), QStringLiteral("key")));
  EXPECT_TRUE(ini.contains(QStringLiteral("g"), QStringLiteral("sub/x")));
  EXPECT_FALSE(ini.contains(QStringLiteral("g"), QStringLiteral("sub")));  // a group, not a key
  ini.setValue(QStringLiteral("efuse"), QStringLiteral("added"), QStringLiteral("1"));
  EXPECT_TRUE(ini.contains(QStringLiteral("Efuse"), QStringLiteral("ADDED")));
  ini.remove(QStringLiteral("efuse/key"));
  EXPECT_FALSE(ini.contains(QStringLiteral("efuse"), QStringLiteral("key")));
}

TEST(IniArgument, KeysOfASectionAsTheFileSpellsThem) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[Policy1]\nLabel=a\nzz=\nsub/x=1\n[policy10]\nk=2\n");
  INIArgument ini;
  ini.open(path);
  EXPECT_EQ(ini.keys(QStringLiteral("policy1")),
            (QStringList{QStringLiteral("Label"), QStringLiteral("sub/x"), QStringLiteral("zz")}));
  EXPECT_EQ(ini.keys(QStringLiteral("policy10")), QStringList{QStringLiteral("k")});
  EXPECT_TRUE(ini.keys(QStringLiteral("policy2")).isEmpty());
  ini.setValue(QStringLiteral("policy2"), QStringLiteral("n"), QStringLiteral("1"));
  EXPECT_EQ(ini.keys(QStringLiteral("POLICY2")), QStringList{QStringLiteral("n")});
}

TEST(IniArgument, CommaTextIsQuotedAndReadsBackWhole) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "");
  {
    INIArgument ini;
    ini.open(path);
    ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("a,b"));
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("a,b"));
  }
  EXPECT_TRUE(tree.read(QStringLiteral("a.cfg")).contains("k=\"a,b\""));
  INIArgument again;
  again.open(path);
  EXPECT_EQ(ini::to_text(again.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("a,b"));
}

// A selected file that is a link the user points at another file (a copy
// saved from it, then the original again): the object reads and writes the
// file the link leads to at each step, whatever it wrote through the link
// before.
TEST(IniArgument, ALinkPointedAtAnotherFileIsReadAndWrittenAsThatFile) {
  WorkTree tree;
  const QString a = tree.write(QStringLiteral("a.cfg"), "[g]\nk=0\n");
  const QString b = tree.file(QStringLiteral("b.cfg"));
  const QString link = tree.file(QStringLiteral("selected.cfg"));
  ASSERT_TRUE(QFile::link(a, link));
  const auto point_at = [&](const QString &target) {
    const QString next = link + QStringLiteral(".new");
    ASSERT_TRUE(QFile::link(target, next));
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);
  };
  INIArgument ini;
  ASSERT_EQ(ini.open(link), 0);
  const auto commit = [&](int k) {
    ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QString::number(k));
    ASSERT_TRUE(ini.sync()) << qPrintable(ini.errorString());
  };
  for (int k = 1; k <= 3; ++k) commit(k);
  ASSERT_TRUE(QFile::copy(a, b));
  point_at(b);
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), 3);
  commit(4);
  point_at(a);
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), 3);
  point_at(b);
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), 4);
  commit(5);
  EXPECT_EQ(tree.read(QStringLiteral("b.cfg")), QByteArray("[g]\nk=5\n"));
  EXPECT_EQ(tree.read(QStringLiteral("a.cfg")), QByteArray("[g]\nk=3\n"));
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), 5);
}

// The writer reads its change back at once; its reads write nothing, so
// another object on the file sees the change once the writer's sync() wrote
// it.
TEST(IniArgument, WritesReachOtherObjectsAfterSync) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\nk=old\n");
  INIArgument writer;
  INIArgument reader;
  writer.open(path);
  reader.open(path);
  writer.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("new"));
  EXPECT_EQ(ini::to_text(writer.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("new"));
  EXPECT_EQ(ini::to_text(reader.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("old"));
  EXPECT_EQ(tree.read(QStringLiteral("a.cfg")), QByteArray("[g]\nk=old\n"));
  ASSERT_TRUE(writer.sync());
  EXPECT_EQ(ini::to_text(reader.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("new"));
}

// Outside rewrites of the same size, made right after the last read (within
// the same millisecond, as a test or a tool does): in place, by replacing the
// file, and with the old modification time put back. Every read sees the
// text on disk.
TEST(IniArgument, AnOutsideRewriteOfTheSameSizeIsSeenByTheNextRead) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\nk=value0\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  ASSERT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("value0"));
  for (int round = 1; round <= 60; ++round) {
    const QByteArray text = "[g]\nk=value" + QByteArray::number(round % 10) + "\n";
    SCOPED_TRACE(round);
    switch (round % 3) {
      case 0:  // in place, same inode
        tree.write(QStringLiteral("a.cfg"), text);
        break;
      case 1: {  // a new file renamed over the old one
        const QString next = tree.write(QStringLiteral("a.cfg.new"), text);
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
        break;
      }
      case 2: {  // in place, the old modification time put back
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        tree.write(QStringLiteral("a.cfg"), text);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        break;
      }
    }
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("k"))),
              QStringLiteral("value%1").arg(round % 10));
  }
}

// Right after the object's own write, another process rewrites the file
// with text of the same size and gives it the written file's time stamps
// back (in place, or by renaming a new file over it): the next read sees
// the other process's text.
TEST(IniArgument, AnOutsideRewriteRightAfterAnOwnWriteIsSeen) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\nk=value0\n");
  const QByteArray name = QFile::encodeName(path);
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("owned%1").arg(round % 10));
    ASSERT_TRUE(ini.sync());
    struct stat written {};
    ASSERT_EQ(::stat(name.constData(), &written), 0);
    const QByteArray outside = "[g]\nk=other" + QByteArray::number(round % 10) + "\n";
    QString target = path;
    if (round % 2 == 0) {
      target = tree.write(QStringLiteral("a.cfg.new"), outside);
    } else {
      tree.write(QStringLiteral("a.cfg"), outside);
    }
    const timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);
    if (target != path) {
      ASSERT_EQ(::rename(QFile::encodeName(target).constData(), name.constData()), 0);
    }
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("k"))),
              QStringLiteral("other%1").arg(round % 10));
  }
}

// On a file system that keeps time stamps coarsely (here read in steps of
// a thousand seconds, so that every rewrite of the test keeps them), another
// writer rewrites the file in place with text of the same size right after
// the object's own write or read: the stamp cannot tell, and still every
// read shows the other writer's text and every write goes onto it.
TEST(IniArgument, ARewriteThatKeepsTheStampIsSeenByReadsAndWrites) {
  INIArgument::setStampStepForTests(1'000'000'000'000LL);
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\na=own00\nb=new00\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  for (int round = 1; round <= 30; ++round) {
    SCOPED_TRACE(round);
    const QByteArray own = QByteArray::number(round % 100).rightJustified(2, '0');
    ini.setValue(QStringLiteral("g"), QStringLiteral("a"), QStringLiteral("own") + QString::fromLatin1(own));
    ASSERT_TRUE(ini.sync()) << qPrintable(ini.errorString());
    if (round % 3 == 0) {
      EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("a"))), "own" + own);
    }
    // The other writer changes b in place, keeping the size.
    const QByteArray other = "[g]\na=own" + own + "\nb=oth" + own + "\n";
    tree.write(QStringLiteral("a.cfg"), other);
    if (round % 2 == 0) {
      EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("b"))), "oth" + own);
      tree.write(QStringLiteral("a.cfg"), "[g]\na=own" + own + "\nb=new" + own + "\n");
      EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("g"), QStringLiteral("b"))), "new" + own);
    } else {
      // The next write goes onto the other writer's text.
      ini.setValue(QStringLiteral("g"), QStringLiteral("a"), QStringLiteral("mid") + QString::fromLatin1(own));
      ASSERT_TRUE(ini.sync()) << qPrintable(ini.errorString());
      EXPECT_EQ(tree.read(QStringLiteral("a.cfg")), "[g]\na=mid" + own + "\nb=oth" + own + "\n");
    }
  }
  INIArgument::setStampStepForTests(0);
}

// A write after an outside rewrite of the same size keeps the outside
// change: the object's changes go onto the file's current text.
TEST(IniArgument, AWriteAfterAnOutsideRewriteKeepsTheOutsideChange) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\na=1\nb=1\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  ASSERT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("a"))), 1);
  tree.write(QStringLiteral("a.cfg"), "[g]\na=2\nb=1\n");
  ini.setValue(QStringLiteral("g"), QStringLiteral("b"), QStringLiteral("5"));
  ASSERT_TRUE(ini.sync());
  EXPECT_EQ(tree.read(QStringLiteral("a.cfg")), QByteArray("[g]\na=2\nb=5\n"));
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("a"))), 2);
}

// A change is written when the event loop runs, and only then seen by
// another object on the file.
TEST(IniArgument, AChangeIsWrittenWhenTheEventLoopRuns) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\nk=old\n");
  INIArgument writer;
  INIArgument reader;
  writer.open(path);
  reader.open(path);
  writer.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("new"));
  EXPECT_EQ(ini::to_text(reader.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("old"));
  QCoreApplication::processEvents();
  EXPECT_EQ(tree.read(QStringLiteral("a.cfg")), QByteArray("[g]\nk=new\n"));
  EXPECT_EQ(ini::to_text(reader.value(QStringLiteral("g"), QStringLiteral("k"))), QStringLiteral("new"));
  EXPECT_TRUE(writer.sync());
}

// A write's copy that a process left behind when it was killed is removed
// by the first write of the file; copies of running processes and other
// files (also those named as copies were once named) stay.
TEST(IniArgument, CopiesLeftByAnEndedProcessAreRemoved) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[g]\nk=1\n");
  // A copy of this process: "a.cfg.<pid>-<start>-<boot>_<n>_<6 letters>".
  const QString alive = QFileInfo(platform::left_copy_name(path)).fileName();
  const QStringList tag = alive.mid(QStringLiteral("a.cfg.").size()).section(QLatin1Char('_'), 0, 0).split('-');
  ASSERT_EQ(tag.size(), 3) << qPrintable(alive);
  // A process that ended: its id is taken while it runs.
  QProcess sleeper;
  sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(sleeper.waitForStarted(10000));
  const QString gone_pid = QString::number(sleeper.processId());
  sleeper.kill();
  ASSERT_TRUE(sleeper.waitForFinished(10000));
  tree.write(QStringLiteral("a.cfg.%1-%2-%3_3_AbC123").arg(gone_pid, tag.at(1), tag.at(2)), "[g]\nk=old\n");
  tree.write(QStringLiteral("a.cfg.") + gone_pid + QStringLiteral("_3_AbC123"), "");
  tree.write(alive, "");
  tree.write(QStringLiteral("a.cfg.bak"), "");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  ini.setValue(QStringLiteral("g"), QStringLiteral("k"), QStringLiteral("2"));
  ASSERT_TRUE(ini.sync());
  QStringList left = QDir(tree.path()).entryList(QDir::Files | QDir::Hidden);
  left.sort();
  QStringList expected{QStringLiteral("a.cfg"), alive, QStringLiteral("a.cfg.") + gone_pid + QStringLiteral("_3_AbC123"),
                       QStringLiteral("a.cfg.bak")};
  expected.sort();
  EXPECT_EQ(left, expected);
}

TEST(IniArgument, AMalformedLineDoesNotMakeWritesFail) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[info]\ncount=1\nnot a setting\n[g]\nk=2\n");
  INIArgument ini;
  ini.open(path);
  ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("2"));
  EXPECT_TRUE(ini.sync());
  EXPECT_TRUE(tree.read(QStringLiteral("a.cfg")).contains("count=2"));
  ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("3"));
  EXPECT_TRUE(ini.sync());
}

TEST(IniArgument, AFailedWriteIsReportedAndTheNextWriteJudgedOnItsOwn) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[info]\ncount=1\n");
  INIArgument ini;
  ini.open(path);
  // A folder where the file's replacement must go makes the write fail.
  QFile::remove(path);
  QDir().mkpath(path);
  ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("2"));
  EXPECT_FALSE(ini.sync());
  QDir().rmdir(path);
  tree.write(QStringLiteral("a.cfg"), "[info]\ncount=1\n");
  ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("3"));
  EXPECT_TRUE(ini.sync());
  EXPECT_TRUE(tree.read(QStringLiteral("a.cfg")).contains("count=3"));
}

TEST(IniArgument, RemoveKeyAndGroupAndClear) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "[spiPartition]\ncount=2\nPartition0=x\n[g]\nk=1\nj=2\n");
  INIArgument ini;
  ini.open(path);
  ini.remove(QStringLiteral("G/K"));
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), -1);
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("j"))), 2);
  ini.remove(QStringLiteral("spipartition"));
  EXPECT_FALSE(ini.hasGroup(QStringLiteral("spiPartition")));
  ini.clear();
  EXPECT_FALSE(ini.hasGroup(QStringLiteral("g")));
}

TEST(IniArgument, DigestIsSha256OfTheFile) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("a.cfg"), "abc");
  INIArgument ini;
  ini.open(path);
  QByteArray digest;
  ini.fileDigest(digest);
  EXPECT_EQ(digest.toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  ini_digest_record record{};
  ini.copyDigest(&record);
  EXPECT_EQ(record.length, 32);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(record.digest), 32), digest);
}

struct OpenCase {
  const char *name;
  QString given;
  QString opened_relative_to_root;  // what open() binds to, under the test root
};

TEST(IniArgument, LeadingDotMeansWorkDirectoryOnlyForDotSlash) {
  WorkTree tree;
  tree.write(QStringLiteral("w/configs/x.cfg"), "[g]\nk=1\n");
  tree.write(QStringLiteral("w/x.cfg"), "");
  const QString saved_cwd = QDir::currentPath();
  QDir::setCurrent(tree.path());
  set_config_path(tree.file(QStringLiteral("w")));
  INIArgument ini;
  ini.open(QStringLiteral("./configs/x.cfg"));
  EXPECT_EQ(ini.fileName(), tree.file(QStringLiteral("w/configs/x.cfg")));
  // "." is the work directory itself: a folder, which is no file to open.
  QString error;
  EXPECT_FALSE(ini.tryOpen(QStringLiteral("."), &error));
  EXPECT_EQ(error, QStringLiteral("Could not read %1: is a folder, not a file").arg(tree.file(QStringLiteral("w"))));
  // "../x" and ".name" are ordinary relative paths, never rewritten.
  QDir::setCurrent(tree.file(QStringLiteral("w/configs")));
  ini.open(QStringLiteral("../x.cfg"));
  EXPECT_EQ(ini.fileName(), QStringLiteral("../x.cfg"));
  QDir::setCurrent(saved_cwd);
  set_config_path(QString());
}

TEST(IniArgumentDeathTest, MissingFileEndsWithNotFound) {
  WorkTree tree;
  set_config_path(tree.path());
  EXPECT_EXITS_WITH(
      {
        INIArgument ini;
        ini.open(QStringLiteral("./configs/none.cfg"));
      },
      1, "Not found .*/configs/none.cfg");
  set_config_path(QString());
}

TEST(IniArgument, MissingFileOffTheMainThreadFailsWithoutEndingTheProcess) {
  WorkTree tree;
  int result = 0;
  std::thread([&] {
    INIArgument ini;
    result = ini.open(tree.file(QStringLiteral("none.cfg")));
  }).join();
  EXPECT_EQ(result, -1);
}

// A path that names no regular file is refused at its opening, naming it
// and why, and nothing waits on it (the FIFO has no writer); bound as it is
// (setFile), it reads as a file without keys.
TEST(IniArgument, AFolderOrAFifoIsRefusedAndNeverWaitedOn) {
  WorkTree tree;
  const QString folder = tree.file(QStringLiteral("folder.cfg"));
  ASSERT_TRUE(QDir().mkpath(folder));
  tree.write(QStringLiteral("folder.cfg/inside.cfg"), "[g]\nk=1\n");
  const QString fifo = tree.file(QStringLiteral("fifo.cfg"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString path;
    const char *reason;
  } cases[] = {{folder, "is a folder, not a file"}, {fifo, "is a FIFO, not a file"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    INIArgument ini;
    QString error;
    EXPECT_FALSE(ini.tryOpen(c.path, &error));
    EXPECT_EQ(error, QStringLiteral("Could not read %1: %2").arg(c.path, QLatin1String(c.reason)));
    int opened = 0;
    std::thread([&] {
      INIArgument other;
      opened = other.open(c.path);
    }).join();
    EXPECT_EQ(opened, -1);
    ini.setFile(c.path);
    EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("g"), QStringLiteral("k"))), -1);
    EXPECT_FALSE(ini.contains(QStringLiteral("g"), QStringLiteral("k")));
    EXPECT_TRUE(ini.groups().isEmpty());
    EXPECT_TRUE(ini.keys(QStringLiteral("g")).isEmpty());
    QByteArray digest;
    ini.fileDigest(digest);
    EXPECT_EQ(digest.toHex(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  }
}

// A double quote still open at the end of the line it opens on - the
// settings library reads every line after the quote, up to where a later
// quote and a ";" or a line end outside quotes end it, as part of one value
// - is refused at its opening, naming the line where the quote opens: at the
// end of the text, and where a later line closes the quote again. A later
// version that holds one is not taken either: the object keeps what it read
// before.
TEST(IniArgument, AQuoteOpenAtTheEndOfItsLineIsRefused) {
  const struct {
    const char *text;
    int line;
  } refused[] = {
      {"[a]\nk=1\n[efuse]\nefuse_segment1=@USERID,128,159\"\n[policy]\npolicy_count=2\n", 4},
      {"[efuse]\nefuse_segment1=@USERID,128,159\"\nefuse_segment2=\"OTP,160,255\"\n[policy]\npolicy_count=1\n"
       "[policy0]\nattribute=\"R34;000001;A|100000\"\n[ddr]\nbank8=1\n",
       2},
  };
  WorkTree tree;
  for (const auto &c : refused) {
    SCOPED_TRACE(c.text);
    const QString path = tree.write(QStringLiteral("q.cfg"), c.text);
    INIArgument ini;
    QString error;
    EXPECT_FALSE(ini.tryOpen(path, &error));
    EXPECT_EQ(error, QStringLiteral("Could not read %1: line %2 opens a double quote that the line does not close")
                         .arg(path)
                         .arg(c.line));
    EXPECT_EXITS_WITH(ini.open(path), 1, "line [0-9]+ opens a double quote");
  }

  // Closed quotes, a quote in a comment and an escaped one end no line so.
  const QString path = tree.write(QStringLiteral("q.cfg"), "[a]\nk=\"1;x\"\n; a \"comment\nj=a\\\"b\n");
  INIArgument ini;
  QString error;
  ASSERT_TRUE(ini.tryOpen(path, &error)) << qPrintable(error);
  EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("a"), QStringLiteral("k"))), QStringLiteral("1;x"));
  const struct {
    const char *text;
    int line;
  } later[] = {{"[a]\nk=2\nj=\"\n[b]\nm=1\n", 3}, {"[a]\nj=\"2\nk=\"3\n", 2}};
  for (const auto &c : later) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    tree.write(QStringLiteral("q.cfg"), c.text);
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("a"), QStringLiteral("k"))), QStringLiteral("1;x"));
    EXPECT_TRUE(log.warned(QStringLiteral("Could not read %1: line %2 opens a double quote").arg(path).arg(c.line)));
  }
}

// A later version that is refused is never written onto, whether the object
// read it first or not: the write fails naming the file and the reason, the
// file keeps every byte (an outside change in it is not lost), and the
// object goes on reading what it read before. Once the quote is closed, the
// next write goes onto that text.
TEST(IniArgument, AWriteOntoARefusedVersionFailsAndLeavesTheFileAsItIs) {
  const QByteArray before = "[info]\ncount=500\ncomplete=400\n[policy2]\nattribute=\"R34;001000;A|100\"\n";
  const QByteArray refused =
      "# 6\" panel\n[info]\ncount=500\ncomplete=400\n[policy2]\nattribute=\"R34;005000;A|100\"\n";
  const QByteArray mended = "# 6 panel\n[info]\ncount=500\ncomplete=400\n[policy2]\nattribute=\"R34;005000;A|100\"\n";
  for (const bool read_first : {false, true}) {
    SCOPED_TRACE(read_first ? "read before the write" : "written at once");
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("b.cfg"), before);
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("info"), QStringLiteral("complete"))), 400);
    tree.write(QStringLiteral("b.cfg"), refused);
    LogCapture log;
    if (read_first) {
      EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("info"), QStringLiteral("count"))), 500);
    }
    ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("501"));
    ini.setValue(QStringLiteral("policy2"), QStringLiteral("attribute"), QStringLiteral("R34;001001;A|99"));
    EXPECT_FALSE(ini.sync());
    EXPECT_EQ(ini.errorString(),
              QStringLiteral("Could not read %1: line 1 opens a double quote that the line does not close").arg(path));
    EXPECT_EQ(tree.read(QStringLiteral("b.cfg")), refused);
    EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("info"), QStringLiteral("complete"))), 400);
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("policy2"), QStringLiteral("attribute"))),
              QStringLiteral("R34;001000;A|100"));

    tree.write(QStringLiteral("b.cfg"), mended);
    EXPECT_EQ(ini::to_text(ini.value(QStringLiteral("policy2"), QStringLiteral("attribute"))),
              QStringLiteral("R34;005000;A|100"));
    ini.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("501"));
    EXPECT_TRUE(ini.sync());
    EXPECT_EQ(tree.read(QStringLiteral("b.cfg")),
              QByteArray("# 6 panel\n[info]\ncount=501\ncomplete=400\n[policy2]\nattribute=\"R34;005000;A|100\"\n"));
  }
}

// sync() answers for its own change: while the file's own lock is held (as
// another station's writer holds it), reads go on and write nothing, and
// sync() waits for the lock; true means the file holds the change.
TEST(IniArgument, ASyncAnswersTrueOnlyOnceItsChangeIsInTheFile) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("s.cfg"), "[a]\nk=1\nj=1\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  const int held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("2"));
  std::thread reader([&] { ini.value(QStringLiteral("a"), QStringLiteral("j")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("a"), QStringLiteral("j"))), 1);
  bool synced = false;
  QByteArray at_answer;
  std::thread syncer([&] {
    synced = ini.sync();
    at_answer = tree.read(QStringLiteral("s.cfg"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(held);
  syncer.join();
  reader.join();
  EXPECT_TRUE(synced);
  EXPECT_EQ(at_answer, QByteArray("[a]\nk=2\nj=1\n"));
}

// Whether a stamp a millisecond old proves a file's bytes depends on the
// file system the file lies on, not the one that holds a link to it: a link
// on a local file system may lead to a network share whose stamps come from
// the server's clock. The temporary folder's file system stands for such a
// share here; the shared memory folder is a local one.
TEST(IniArgument, FineStampsAreThoseOfTheFileALinkLeadsTo) {
  WorkTree tree;
  QTemporaryDir local(QStringLiteral("/dev/shm/kilnar_stamps_XXXXXX"));
  ASSERT_TRUE(local.isValid());
  struct stat tmp_st {}, local_st {};
  ASSERT_EQ(::stat(QFile::encodeName(tree.file(QString())).constData(), &tmp_st), 0);
  ASSERT_EQ(::stat(QFile::encodeName(local.path()).constData(), &local_st), 0);
  if (tmp_st.st_dev == local_st.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
  constexpr unsigned long kNfs = 0x6969UL;
  INIArgument::setFileSystemTypeForTests(quint64(tmp_st.st_dev), kNfs);
  struct Restore {
    quint64 device;
    ~Restore() { INIArgument::setFileSystemTypeForTests(device, 0); }
  } restore{quint64(tmp_st.st_dev)};

  const QString shared = tree.write(QStringLiteral("board.cfg"), "[a]\nk=1\n");
  const QString near = local.filePath(QStringLiteral("near.cfg"));
  ASSERT_TRUE(QFile::link(shared, local.filePath(QStringLiteral("to_share.cfg"))));
  { QFile f(near); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
  ASSERT_TRUE(QFile::link(near, tree.file(QStringLiteral("to_near.cfg"))));
  EXPECT_FALSE(INIArgument::hasFineStamps(shared));
  EXPECT_TRUE(INIArgument::hasFineStamps(near));
  EXPECT_FALSE(INIArgument::hasFineStamps(local.filePath(QStringLiteral("to_share.cfg"))));
  EXPECT_TRUE(INIArgument::hasFineStamps(tree.file(QStringLiteral("to_near.cfg"))));
  // A file not made yet: the folder its link leads into.
  ASSERT_TRUE(QFile::link(tree.file(QStringLiteral("later.cfg")), local.filePath(QStringLiteral("to_later.cfg"))));
  EXPECT_FALSE(INIArgument::hasFineStamps(local.filePath(QStringLiteral("to_later.cfg"))));
}

// A file bound by open() that is then removed reads as it was, and a write
// fails saying the file is gone, instead of making a new file that holds
// the written keys alone. A file bound as it is (setFile) may be missing:
// a write makes it.
TEST(IniArgument, AnOpenedFileThatIsGoneIsNotMadeAgain) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("g.cfg"), "[a]\nk=1\nj=2\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  ASSERT_TRUE(QFile::remove(path));
  LogCapture log;
  EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("a"), QStringLiteral("j"))), 2);
  EXPECT_TRUE(log.warned(QStringLiteral("Could not read %1: the file is gone").arg(path)));
  ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("3"));
  EXPECT_FALSE(ini.sync());
  EXPECT_EQ(ini.errorString(), QStringLiteral("Could not read %1: the file is gone").arg(path));
  EXPECT_FALSE(QFileInfo::exists(path));

  INIArgument loose;
  loose.setFile(path);
  loose.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("4"));
  EXPECT_TRUE(loose.sync());
  EXPECT_EQ(tree.read(QStringLiteral("g.cfg")), QByteArray("[a]\nk=4\n"));
}

TEST(ConfigPath, DefaultsToTheCurrentDirectoryAndKeepsIt) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    QDir().mkpath(tree.file(QStringLiteral("a")));
    QDir::setCurrent(tree.path());
    set_config_path(QString());
    const QString first = get_config_path();
    QDir::setCurrent(tree.file(QStringLiteral("a")));
    return first == QDir::currentPath().section(QLatin1Char('/'), 0, -2) && get_config_path() == first;
  }()));
}

// A write that keeps failing on a file the object holds (a quote left
// open, the file gone, a second hard link), tried again and again as an
// owed count is tried every second: each reason is warned of once, not at
// every try, until the file is written again.
TEST(IniArgument, AWriteThatKeepsFailingWarnsOncePerReason) {
  enum Breaking { kQuote, kGone, kHardLink };
  for (const Breaking breaking : {kQuote, kGone, kHardLink}) {
    SCOPED_TRACE(breaking == kQuote ? "quote left open" : breaking == kGone ? "file gone" : "second hard link");
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    const auto do_break = [&] {
      const QByteArray name = QFile::encodeName(path);
      if (breaking == kQuote) tree.write(QStringLiteral("c.cfg"), "[a]\nk=\"0\n");
      if (breaking == kGone) {
        EXPECT_TRUE(QFile::remove(path));
      }
      if (breaking == kHardLink) {
        EXPECT_EQ(::link(name.constData(), (name + ".2").constData()), 0);
      }
    };
    const auto mend = [&] {
      if (breaking == kHardLink) {
        EXPECT_TRUE(QFile::remove(path + QStringLiteral(".2")));
      } else {
        tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
      }
    };
    for (int round = 0; round < 2; ++round) {
      do_break();
      LogCapture log;
      for (int i = 0; i < 4; ++i) {
        ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QString::number(i + 1));
        EXPECT_FALSE(ini.sync());
        ini.value(QStringLiteral("a"), QStringLiteral("k"));
      }
      QStringList said = log.lines();
      EXPECT_FALSE(said.isEmpty());
      said.removeDuplicates();
      EXPECT_EQ(said.join('\n').toStdString(), log.lines().join('\n').toStdString());
      mend();
      ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("9"));
      EXPECT_TRUE(ini.sync()) << ini.errorString().toStdString();
    }
  }
}

// A reason once said for a file is said again once the file was read or
// written in between: a write that fails on a file that is gone, a read
// that fails on a quote left open, each met again after the file came back
// and was read, or written. A file that reads well and cannot be written
// (a second hard link), read unchanged in between by the object and by a
// new object of it, as the writer of owed counts makes one at each try,
// is not said again.
TEST(IniArgument, AReasonIsSaidAgainOnceTheFileWasReadOrWrittenInBetween) {
  enum Breaking { kGone, kQuote, kHardLink };
  enum Between { kRead, kWritten, kReadUnchanged };
  const struct {
    const char *name;
    Breaking breaking;
    Between between;
    bool again;
  } cases[] = {
      {"a write fails on a file that is gone, back and read", kGone, kRead, true},
      {"a write fails on a file that is gone, back and written", kGone, kWritten, true},
      {"a read fails on a quote left open, mended and read", kQuote, kRead, true},
      {"a read fails on a quote left open, mended and written", kQuote, kWritten, true},
      {"a write fails on a second hard link, read unchanged", kHardLink, kReadUnchanged, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    const QByteArray second = QFile::encodeName(path + QStringLiteral(".2"));
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    const auto fail = [&] {
      LogCapture log;
      if (c.breaking == kQuote) {
        tree.write(QStringLiteral("c.cfg"), "[a]\nk=\"0\n");
        ini.value(QStringLiteral("a"), QStringLiteral("k"));
        return log.warned(
            QStringLiteral("Could not read %1: line 2 opens a double quote that the line does not close").arg(path));
      }
      if (c.breaking == kGone) {
        EXPECT_TRUE(QFile::remove(path));
      }
      if (c.breaking == kHardLink && !QFileInfo::exists(QFile::decodeName(second))) {
        EXPECT_EQ(::link(QFile::encodeName(path).constData(), second.constData()), 0);
      }
      ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("7"));
      EXPECT_FALSE(ini.sync());
      return !ini.errorString().isEmpty() && log.warned(QStringLiteral("INIArgument: ") + ini.errorString());
    };
    EXPECT_TRUE(fail());
    if (c.breaking != kHardLink) tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    if (c.between == kWritten) {
      ini.setValue(QStringLiteral("a"), QStringLiteral("j"), QStringLiteral("1"));
      EXPECT_TRUE(ini.sync()) << ini.errorString().toStdString();
    } else {
      EXPECT_EQ(ini::to_int(ini.value(QStringLiteral("a"), QStringLiteral("k"))), 0);
    }
    if (c.between == kReadUnchanged) {
      INIArgument fresh;
      fresh.setFile(path);
      EXPECT_EQ(ini::to_int(fresh.value(QStringLiteral("a"), QStringLiteral("k"))), 0);
    }
    EXPECT_EQ(fail(), c.again);
  }
}

}  // namespace

// Changes an object still holds at its end, whose file is gone, are named
// in the log as dropped, whether the reason was said before or not; so are
// those of an object the end of the process finds. They are named by their
// keys: a value (a database password) never reaches the log.
TEST(IniArgumentDeathTest, ChangesDroppedAtTheEndAreNamed) {
  for (const bool said_before : {false, true}) {
    SCOPED_TRACE(said_before ? "the reason said before" : "the reason not said before");
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n[b]\nj=0\n");
    LogCapture log;
    {
      INIArgument ini;
      ASSERT_EQ(ini.open(path), 0);
      ASSERT_TRUE(QFile::remove(path));
      if (said_before) {
        ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("2"));
        EXPECT_FALSE(ini.sync());
      }
      ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1"));
      ini.setValue(QStringLiteral("a"), QStringLiteral("password"), QStringLiteral("s3cret"));
      ini.remove(QStringLiteral("b"));
    }
    const QString named =
        QStringLiteral("INIArgument: Could not read %1: the file is gone; dropped at the object's end: ").arg(path);
    EXPECT_TRUE(log.warned(named + QStringLiteral("[a] k set, [a] password set, b removed")))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("s3cret"))) << log.lines().join('\n').toStdString();
  }
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
  EXPECT_EXITS_WITH(
      {
        INIArgument ini;
        ini.open(path);
        QFile::remove(path);
        ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1"));
        std::exit(0);
      },
      0, "INIArgument: Could not read .*c.cfg: the file is gone; dropped at the object's end: \\[a\\] k set");
}
