// The single-instance lock: held only by a live holder of the same key,
// whatever else runs on the machine.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "InstanceHelper.h"
#include "LogCapture.h"
#include "SingleInstance.h"

namespace {

QString unique_key() { return QStringLiteral("kilnar_test_") + QUuid::createUuid().toString(QUuid::Id128); }

}  // namespace

TEST(SingleInstance, AnUnrelatedSharedMemorySegmentOnTheSameNumericKeyKeepsNobodyOut) {
  // An unrelated segment whose numeric key equals the one the key's own
  // shared-memory segment would have.
  const QString key = unique_key();
  InstanceHelper segment(QStringLiteral("segment"), key);
  ASSERT_EQ(segment.answer(), QStringLiteral("held"));
  platform::SingleInstance instance(key);
  EXPECT_TRUE(instance.claim());
}

TEST(SingleInstance, ALiveHolderKeepsOthersOutAndAKilledOneDoesNot) {
  const QString key = unique_key();
  {
    InstanceHelper holder(QStringLiteral("claim"), key);
    ASSERT_EQ(holder.answer(), QStringLiteral("held"));
    EXPECT_FALSE(platform::SingleInstance(key).claim());
    EXPECT_EQ(InstanceHelper(QStringLiteral("claim"), key).answer(), QStringLiteral("refused"));
    // Another key is free.
    EXPECT_TRUE(platform::SingleInstance(unique_key()).claim());
    holder.kill();
    // The killed holder's file stays; its lock went with it.
    EXPECT_TRUE(QFileInfo::exists(platform::SingleInstance::lockPath(key)));
    platform::SingleInstance next(key);
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.claim());
    // Two holders in one process exclude each other as two processes do.
    EXPECT_FALSE(platform::SingleInstance(key).claim());
    EXPECT_EQ(InstanceHelper(QStringLiteral("claim"), key).answer(), QStringLiteral("refused"));
  }
  // A clean end removes the file; the next claim makes it again.
  EXPECT_FALSE(QFileInfo::exists(platform::SingleInstance::lockPath(key)));
  InstanceHelper again(QStringLiteral("claim"), key);
  EXPECT_EQ(again.answer(), QStringLiteral("held"));
}

TEST(SingleInstance, TheLockFileIsReadableByEveryUserWhateverTheUmask) {
  const QString key = unique_key();
  const mode_t previous = ::umask(077);
  platform::SingleInstance instance(key);
  const bool claimed = instance.claim();
  ::umask(previous);
  ASSERT_TRUE(claimed);
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(platform::SingleInstance::lockPath(key)).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SingleInstance, SomethingElseAtTheLockPathIsRefusedWithAWarningAndNeverWaitedOn) {
  struct Case {
    const char *name;
    bool (*make)(const QByteArray &path);
  };
  const Case cases[] = {
      {"a FIFO", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0600) == 0; }},
      {"a folder", [](const QByteArray &p) { return ::mkdir(p.constData(), 0700) == 0; }},
      {"a link to a file", [](const QByteArray &p) { return ::symlink("/dev/null", p.constData()) == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString key = unique_key();
    const QString path = platform::SingleInstance::lockPath(key);
    const QByteArray native = QFile::encodeName(path);
    ASSERT_TRUE(c.make(native));
    LogCapture log;
    EXPECT_FALSE(platform::SingleInstance(key).claim());
    EXPECT_TRUE(log.warned(path)) << log.lines().join('\n').toStdString();
    if (::rmdir(native.constData()) != 0) ::unlink(native.constData());
  }
}

TEST(SingleInstance, TheLockPathIsTheKeyInTheMachinesTemporaryFolder) {
  using platform::SingleInstance;
  EXPECT_EQ(SingleInstance::lockPath(QString::fromLatin1(platform::kCoreInstanceKey)),
            QStringLiteral("/tmp/talvori_kilnar_core_SingleInstanceIdentify.lock"));
  EXPECT_EQ(SingleInstance::lockPath(QStringLiteral("a-b.c_9")), QStringLiteral("/tmp/a-b.c_9.lock"));
  // Replaced characters and long keys end in a hash: keys that read alike
  // still get files of their own.
  const QStringList alike = {QStringLiteral("a/b"), QStringLiteral("a b"), QStringLiteral("a_b"),
                             QStringLiteral("../a_b"), QString(101, QLatin1Char('k')),
                             QString(101, QLatin1Char('k')) + QLatin1Char('x')};
  QSet<QString> paths;
  for (const QString &key : alike) {
    const QString path = SingleInstance::lockPath(key);
    EXPECT_TRUE(path.startsWith(QStringLiteral("/tmp/"))) << path.toStdString();
    EXPECT_FALSE(path.mid(5).contains(QLatin1Char('/'))) << path.toStdString();
    EXPECT_LE(QFileInfo(path).fileName().size(), 255);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), alike.size());
}
