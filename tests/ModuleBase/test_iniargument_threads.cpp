// Threads sharing one INIArgument, and two objects of one process on one
// file (the file and a symbolic link to it): what a read shows, what
// sync() answers for, and what one object sees of the other's commits.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "INIArgument.h"
#include "IniStore.h"
#include "LogCapture.h"
#include "WorkTree.h"

namespace {

// An exclusive lock on a file, as a writer of another station holds it.
class HeldFileLock {
 public:
  explicit HeldFileLock(const QString &path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) release();
  }
  ~HeldFileLock() { release(); }
  bool held() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  void release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// The descriptors of this process open on the file at `path`, but `except`.
int descriptors_on(const QString &path, int except) {
  const QString target = QFileInfo(path).canonicalFilePath();
  const QDir fds(QStringLiteral("/proc/self/fd"));
  int n = 0;
  for (const QString &name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    if (name.toInt() != except && QFileInfo(fds.filePath(name)).symLinkTarget() == target) ++n;
  return n;
}

// Waits until `done` holds, at most `bound_ms`.
bool wait_until(const std::function<bool()> &done, int bound_ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int read_int(INIArgument &ini, const char *group, const char *key) {
  return ini::to_int(ini.value(QLatin1String(group), QLatin1String(key)));
}

// A thread that sets [a] k=1 on `ini` as it starts, and syncs once told to
// (finish()), keeping the answer.
class ChangeThenSync {
 public:
  explicit ChangeThenSync(INIArgument &ini)
      : m_thread([this, &ini] {
          ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1"));
          m_step = 1;
          wait_until([&] { return m_step == 2; });
          synced = ini.sync();
          error = ini.errorString();
        }) {
    wait_until([&] { return m_step == 1; });
  }
  ~ChangeThenSync() {
    if (m_thread.joinable()) finish();
  }
  void finish() {
    m_step = 2;
    m_thread.join();
  }
  bool synced = true;
  QString error;

 private:
  std::atomic<int> m_step{0};
  std::thread m_thread;
};

// Two objects of this process on one file: `x` opened on the file, `y` on
// a symbolic link to it.
struct FileAndLink {
  INIArgument x, y;
  // Writes `text` to `name` in `tree` and opens both; the file's path, or
  // an empty one when a step failed.
  QString open(WorkTree &tree, const QString &name, const QByteArray &text) {
    const QString path = tree.write(name, text);
    const QString link = tree.file(QStringLiteral("link.cfg"));
    if (!QFile::link(path, link) || x.open(path) != 0 || y.open(link) != 0) return QString();
    return path;
  }
};

// While a write waits for the file's lock (another station's writer holds
// it), a thread reads its own change back at once, and its read writes
// nothing: the write that waits is a sync() of the same object, which
// carries the change, or a commit of another object on the file (through a
// link). Once the lock is let go, both changes reach the file.
TEST(IniArgumentThreads, AReadShowsItsOwnChangeAndWritesNothingWhileAWriteWaits) {
  for (const bool other_object : {false, true}) {
    SCOPED_TRACE(other_object ? "another object commits" : "the same object syncs");
    WorkTree tree;
    const QByteArray before = "[a]\nk=0\nj=0\n";
    FileAndLink objects;
    const QString path = objects.open(tree, QStringLiteral("s.cfg"), before);
    ASSERT_FALSE(path.isEmpty());
    INIArgument &x = objects.x, &y = objects.y;
    HeldFileLock held(path);
    ASSERT_TRUE(held.held());
    if (!other_object) x.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1"));
    bool synced = false;
    std::thread writer([&] {
      if (other_object) {
        y.setValue(QStringLiteral("a"), QStringLiteral("j"), QStringLiteral("1"));
        synced = y.sync();
      } else {
        synced = x.sync();
      }
    });
    // The write has opened the file to take its lock.
    ASSERT_TRUE(wait_until([&] { return descriptors_on(path, held.fd()) > 0; }));
    if (other_object) x.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_EQ(read_int(x, "a", "k"), 1);
    EXPECT_TRUE(x.contains(QStringLiteral("A"), QStringLiteral("K")));
    EXPECT_EQ(tree.read(QStringLiteral("s.cfg")), before);
    held.release();
    writer.join();
    EXPECT_TRUE(synced);
    EXPECT_TRUE(x.sync()) << qPrintable(x.errorString());
    EXPECT_EQ(tree.read(QStringLiteral("s.cfg")), QByteArray("[a]\nk=1\nj=") + (other_object ? "1" : "0") + "\n");
  }
}

// Thread A sets a key and reads it at once while thread B syncs the object
// over and over: A always reads back the value it has just set, never an
// earlier one that B's commit wrote meanwhile. A search by repetition: it
// passes whenever the rule holds.
TEST(IniArgumentThreads, AThreadReadsItsOwnChangeBackWhileAnotherSyncs) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("own.cfg"), "[a]\nk=0\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  constexpr int kSets = 3000;
  std::atomic<bool> setting{true};
  std::thread syncer([&] {
    while (setting.load()) ini.sync();
  });
  int earlier = 0;
  for (int i = 1; i <= kSets; ++i) {
    ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QString::number(i));
    if (read_int(ini, "a", "k") != i) ++earlier;
  }
  setting = false;
  syncer.join();
  EXPECT_EQ(earlier, 0) << "of " << kSets << " reads";
  ASSERT_TRUE(ini.sync());
  EXPECT_EQ(tree.read(QStringLiteral("own.cfg")), QByteArray("[a]\nk=") + QByteArray::number(kSets) + "\n");
}

// Thread B sets a key; another write carries B's change and fails (the file
// now holds a text the reads refuse, or is gone): a sync() of thread A,
// or the event loop's flush before A's sync(). A's sync() answers false, and
// so does B's afterwards, with the reason; the file is left as it is. Once
// every thread that made a failed change has heard of it, a sync() answers
// for the changes made since.
TEST(IniArgumentThreads, ASyncAnswersFalseForAChangeAnotherThreadsWriteFailedToWrite) {
  enum Failure { kRefused, kGone };
  for (const Failure failure : {kRefused, kGone}) {
    for (const bool event_loop : {false, true}) {
      SCOPED_TRACE(failure == kRefused ? "refused text" : "file gone");
      SCOPED_TRACE(event_loop ? "the event loop's flush carries it" : "thread A's sync carries it");
      WorkTree tree;
      const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
      INIArgument ini;
      ASSERT_EQ(ini.open(path), 0);
      // Thread B makes the change, and later syncs.
      ChangeThenSync b(ini);
      const QByteArray refused = "[a]\nk=\"0\n";
      QString reason;
      if (failure == kRefused) {
        tree.write(QStringLiteral("c.cfg"), refused);
        reason = QStringLiteral("Could not read %1: line 2 opens a double quote that the line does not close").arg(path);
      } else {
        ASSERT_TRUE(QFile::remove(path));
        reason = QStringLiteral("Could not read %1: the file is gone").arg(path);
      }
      LogCapture log;
      if (event_loop) QCoreApplication::processEvents();
      EXPECT_FALSE(ini.sync());
      EXPECT_EQ(ini.errorString(), reason);
      b.finish();
      EXPECT_FALSE(b.synced);
      EXPECT_EQ(b.error, reason);
      if (failure == kRefused) {
        EXPECT_EQ(tree.read(QStringLiteral("c.cfg")), refused);
      } else {
        EXPECT_FALSE(QFileInfo::exists(path));
      }
      EXPECT_EQ(read_int(ini, "a", "k"), 0);
      EXPECT_TRUE(ini.sync());
    }
  }
}

// Writers commit their own key (setValue and a sync() that answers true),
// readers read those keys all the while: no read shows a value older than
// one whose sync() answered true before the read began, and no reader sees a
// key of one object go back. Through one object, and through two objects on
// one file (the file and a link to it), each writer on its own object and
// each reader reading both. A large file makes every reading of it take a
// while, so that readings of one object overlap; a small one makes commits
// and the readers' checks of the file's bytes quick and many. A search by
// repetition: it passes whenever the rules hold.
TEST(IniArgumentThreads, NoReadShowsAValueOlderThanOneSyncedBeforeIt) {
  const struct {
    const char *name;
    bool two_objects;
    int size;
    int commits;
  } cases[] = {
      {"one object, small file", false, 0, 400},
      {"two objects, small file", true, 0, 400},
      {"one object, large file", false, 1 << 20, 150},
      {"two objects, large file", true, 1 << 20, 150},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WorkTree tree;
    QByteArray text = "[a]\nkx=0\nky=0\n[log]\n";
    for (int i = 0; text.size() < c.size; ++i)
      text += "line" + QByteArray::number(i) + "=unit " + QByteArray::number(i) + " passed, serial R34000" +
              QByteArray::number(i) + "\n";
    FileAndLink both;
    ASSERT_FALSE(both.open(tree, QStringLiteral("t.cfg"), text).isEmpty());
    INIArgument &x = both.x, &y = both.y;
    INIArgument *objects[2] = {&x, c.two_objects ? &y : &x};
    const char *keys[2] = {"kx", "ky"};
    std::atomic<int> committed[2] = {{0}, {0}};
    std::atomic<int> writing{2};
    std::atomic<int> older{0}, back{0}, failed{0}, reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
      threads.emplace_back([&, w] {
        for (int i = 1; i <= c.commits; ++i) {
          objects[w]->setValue(QStringLiteral("a"), QLatin1String(keys[w]), QString::number(i));
          if (!objects[w]->sync()) ++failed;
          committed[w] = i;
        }
        --writing;
      });
    for (int r = 0; r < 3; ++r)
      threads.emplace_back([&] {
        int last[2][2] = {{0, 0}, {0, 0}};  // by object and key
        while (writing.load() > 0) {
          for (int o = 0; o < 2; ++o)
            for (int k = 0; k < 2; ++k) {
              const int synced = committed[k].load();
              const int seen = read_int(*objects[o], "a", keys[k]);
              ++reads;
              if (seen < synced) ++older;
              if (seen < last[o][k]) ++back;
              last[o][k] = seen;
            }
        }
      });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(older.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(back.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(read_int(y, "a", "kx"), c.commits);
    EXPECT_EQ(read_int(x, "a", "ky"), c.commits);
  }
}

// A later version of a file that the settings library must read and cannot
// (it keeps changing while read) is refused as a text with an open quote
// is: the object goes on reading what it read before, and a write onto it
// fails leaving the file's bytes as they are. An open of it is refused.
// A file that changes while the library reads it shows a new stamp at the
// next read; here the test seam fails the reads of an unchanged file, so
// the file is written again once the library reads it.
TEST(IniArgumentThreads, AVersionTheSettingsLibraryCannotReadIsRefused) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("p.cfg"), "[a]\nk=1\nj=2\np=@Point(1 2)\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  ASSERT_EQ(read_int(ini, "a", "j"), 2);
  const QByteArray later = "[a]\nk=5\nj=2\np=@Point(3 4)\n";
  tree.write(QStringLiteral("p.cfg"), later);
  struct Restore {
    ~Restore() { ini_store::set_library_read_failure_for_tests(false); }
  } restore;
  ini_store::set_library_read_failure_for_tests(true);
  const QString reason = QStringLiteral("Could not read %1: %1 changed while it was read").arg(path);
  {
    LogCapture log;
    EXPECT_EQ(read_int(ini, "a", "k"), 1);
    EXPECT_EQ(read_int(ini, "a", "j"), 2);
    EXPECT_TRUE(log.warned(reason));
  }
  ini.setValue(QStringLiteral("a"), QStringLiteral("j"), QStringLiteral("3"));
  EXPECT_FALSE(ini.sync());
  EXPECT_EQ(ini.errorString(), reason);
  EXPECT_EQ(tree.read(QStringLiteral("p.cfg")), later);
  INIArgument other;
  QString error;
  EXPECT_FALSE(other.tryOpen(path, &error));
  EXPECT_EQ(error, reason);

  // The refused version is not read again while the file stays as it was
  // refused; its next version, which the library reads, is shown.
  ini_store::set_library_read_failure_for_tests(false);
  tree.write(QStringLiteral("p.cfg"), "[a]\nk=66\nj=2\np=@Point(3 4)\n");
  EXPECT_EQ(read_int(ini, "a", "k"), 66);
}

}  // namespace

// Thread A sets a key, and the file goes before A syncs; meanwhile another
// thread binds the object again: to another file (open, setFile), or to the
// gone file (an open that is refused). The binding writes A's change, which
// fails; A's sync() answers false with the reason, whatever binding came
// between, and the other file is left as it is.
TEST(IniArgumentThreads, AChangeAFailedWriteDroppedIsAnsweredFalseAfterARebinding) {
  using Rebind = std::function<void(INIArgument &, const QString &gone, const QString &other)>;
  const struct {
    const char *what;
    Rebind rebind;
  } cases[] = {
      {"open of another file", [](INIArgument &ini, const QString &, const QString &other) { ini.open(other); }},
      {"setFile of another file", [](INIArgument &ini, const QString &, const QString &other) { ini.setFile(other); }},
      {"refused open of the gone file",
       [](INIArgument &ini, const QString &gone, const QString &) {
         INIArgument::setMissingFileFatal(false);
         EXPECT_EQ(ini.open(gone), -1);
         INIArgument::takeOpenErrors();
         INIArgument::setMissingFileFatal(true);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    const QString other = tree.write(QStringLiteral("d.cfg"), "[b]\nj=0\n");
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    ChangeThenSync a(ini);
    ASSERT_TRUE(QFile::remove(path));
    LogCapture log;
    std::thread([&] { c.rebind(ini, path, other); }).join();
    a.finish();
    EXPECT_FALSE(a.synced);
    EXPECT_EQ(a.error, QStringLiteral("Could not read %1: the file is gone").arg(path));
    EXPECT_EQ(tree.read(QStringLiteral("d.cfg")), QByteArray("[b]\nj=0\n"));
  }
}

// The thread that made a change ends before the change's failed write is
// answered. Threads started later, one after the other (the system may give
// each the ended thread's id), never take the answer meant for it: the
// failure stays, and each of their sync()s answers false.
TEST(IniArgumentThreads, AFailureIsNeverAnsweredToALaterThreadForItsMaker) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
  INIArgument ini;
  ASSERT_EQ(ini.open(path), 0);
  std::thread([&] { ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1")); }).join();
  ASSERT_TRUE(QFile::remove(path));
  LogCapture log;
  std::vector<bool> answers;
  for (int i = 0; i < 3; ++i) {
    bool synced = true;
    std::thread([&] { synced = ini.sync(); }).join();
    answers.push_back(synced);
  }
  EXPECT_EQ(answers, std::vector<bool>({false, false, false}));
}

// A thread makes a change and ends without syncing it; the event loop's
// flush writes it, and the write fails (the file is gone). Nobody can be
// told in its maker's place, so the failure answers the object's sync()s
// until a later change of the object lands: the file mended, the object
// bound to another file, or past the merge of the oldest failures, which
// then holds a failure of a thread that syncs as well. A maker that still
// lives is answered first, whatever landed meanwhile.
TEST(IniArgumentThreads, AFailureWhoseMakerEndedFailsTheSyncsOnlyUntilALaterChangeLands) {
  enum After { kMended, kOtherFile, kPastTheMerge, kMakerLives };
  const struct {
    const char *name;
    After after;
  } cases[] = {
      {"the file mended", kMended},
      {"bound to another file", kOtherFile},
      {"past the merge of the oldest failures", kPastTheMerge},
      {"the maker still lives", kMakerLives},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WorkTree tree;
    const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    const QString other = tree.write(QStringLiteral("d.cfg"), "[b]\nj=0\n");
    INIArgument ini;
    ASSERT_EQ(ini.open(path), 0);
    std::unique_ptr<ChangeThenSync> maker;
    if (c.after == kMakerLives)
      maker = std::make_unique<ChangeThenSync>(ini);
    else
      std::thread([&] { ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("1")); }).join();
    ASSERT_TRUE(QFile::remove(path));
    LogCapture log;
    QCoreApplication::processEvents();
    if (c.after == kPastTheMerge) {
      // Changes this thread leaves to the event loop fail one by one, until
      // the oldest failure is merged with the next.
      for (int i = 2; i <= 66; ++i) {
        ini.setValue(QStringLiteral("a"), QStringLiteral("k"), QString::number(i));
        QCoreApplication::processEvents();
      }
    }
    // Nothing of the object landed since.
    EXPECT_FALSE(ini.sync());
    EXPECT_FALSE(ini.sync());
    const QString gone = QStringLiteral("Could not read %1: the file is gone").arg(path);
    EXPECT_EQ(ini.errorString(), gone);
    if (c.after == kOtherFile) {
      ASSERT_EQ(ini.open(other), 0);
    } else {
      tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\n");
    }
    ini.setValue(QStringLiteral("b"), QStringLiteral("j"), QStringLiteral("5"));
    if (c.after == kMakerLives) {
      EXPECT_FALSE(ini.sync());
      maker->finish();
      EXPECT_FALSE(maker->synced);
      EXPECT_EQ(maker->error, gone);
    }
    EXPECT_TRUE(ini.sync()) << ini.errorString().toStdString();
    EXPECT_TRUE(ini.sync());
    EXPECT_EQ(tree.read(c.after == kOtherFile ? QStringLiteral("d.cfg") : QStringLiteral("c.cfg")),
              c.after == kOtherFile ? QByteArray("[b]\nj=5\n") : QByteArray("[a]\nk=0\n\n[b]\nj=5\n"));
  }
}

// A commit that waits for the turn another object of this process holds on
// the same file is served once that turn ends: the holder, asking for its
// next turn as soon as it let go, comes after the waiting commit, and finds
// its change written. (A poll for the file's lock, as before, lost to such
// a holder turn after turn, until its 10 s wait ran out.)
TEST(IniArgumentThreads, ACommitWaitingForAnotherObjectsTurnIsServedInItsTurn) {
  WorkTree tree;
  const QString path = tree.write(QStringLiteral("c.cfg"), "[a]\nk=0\nj=0\n");
  INIArgument holder, writer;
  ASSERT_EQ(holder.open(path), 0);
  ASSERT_EQ(writer.open(path), 0);
  QString error;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(holder.holdTurn(60000, &error)) << error.toStdString();
    bool synced = false;
    std::thread w([&] {
      writer.setValue(QStringLiteral("a"), QStringLiteral("j"), QString::number(round));
      synced = writer.sync();
    });
    ASSERT_TRUE(wait_until([&] { return INIArgument::turnQueueForTests(path) == 2; }));
    holder.releaseTurn();
    ASSERT_TRUE(holder.holdTurn(60000, &error)) << error.toStdString();
    EXPECT_EQ(read_int(holder, "a", "j"), round);
    holder.releaseTurn();
    w.join();
    EXPECT_TRUE(synced) << writer.errorString().toStdString();
  }
}
