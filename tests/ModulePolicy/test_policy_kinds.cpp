// The policy kinds one by one: what each hands the board, what it writes
// back, and how it refuses bad settings.
#include <thread>
#include <atomic>
#include <QThread>
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HandedOutValues.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "PolicyEPD.h"
#include "PolicyFile.h"
#include "PolicyI2C.h"
#include "PolicyInput.h"
#include "PolicyMac_Device.h"
#include "PolicyRead.h"
#include "PolicyRegister.h"
#include "PolicyScannerGun.h"
#include "PolicySn_Device.h"
#include "PolicyTestSupport.h"
#include "PolicyYJ_OTP.h"
#include "PolicyZipFile.h"
#include "RegularFile.h"
#include "Policy_Mac.h"
#include "Policy_SN.h"
#include "WorkTree.h"

namespace {

// Reads a whole policy the way the core does: chunks of `chunk` bytes into a
// transfer buffer until size() bytes came.
QByteArray read_all(IPolicy &p, int chunk = 4096) {
  QByteArray out;
  QByteArray buf(chunk, '\xAA');
  while (quint64(out.size()) < p.size()) {
    const int n = p.read(buf.data(), quint64(buf.size()));
    if (n <= 0) return out + "<read " + QByteArray::number(n) + ">";
    out += buf.left(n);
  }
  return out;
}

class PolicyKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    handed_out::forget_macs_for_tests();
    tree.activate();
  }

  // An INI file of the tree, opened as its own INIArgument. Every call
  // writes a new file: the settings library caches files by name and may
  // miss a rewrite of the same size within one clock tick.
  INIArgument *ini(const QString &name, const QByteArray &text) {
    auto file = std::make_unique<INIArgument>();
    file->open(tree.write(QStringLiteral("configs/%1-%2").arg(files.size()).arg(name), text));
    files.push_back(std::move(file));
    return files.back().get();
  }
  INIArgument *board(const QByteArray &attribute) {
    INIArgument *b = ini(QStringLiteral("b.cfg"), "[policy0]\nattribute=\"" + attribute + "\"\n");
    board_path = b->fileName();
    return b;
  }
  QString attribute_on_disk() const {
    return disk_value(board_path, QStringLiteral("policy0"), QStringLiteral("attribute"));
  }

  WorkTree tree;
  QString board_path;
  std::vector<std::unique_ptr<INIArgument>> files;
};

// ---- file, package entry, read-back, register, firmware selection ----

TEST_F(PolicyKinds, FileIsReadInChunksAndAnEmptyOrMissingFileIsHandled) {
  PolicyFile file;
  file.attribute = tree.write(QStringLiteral("images/a.bin"), "0123456789");
  ASSERT_EQ(file.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(file.size(), 10u);
  EXPECT_EQ(read_all(file, 4), QByteArray("0123456789"));
  EXPECT_EQ(file.close(true), 0);

  // A 0-byte image fails the item rather than passing with nothing burned.
  PolicyFile empty;
  empty.attribute = tree.write(QStringLiteral("images/empty.bin"), "");
  EXPECT_EQ(empty.init(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(empty.size(), 0u);

  PolicyFile missing;
  missing.attribute = tree.file(QStringLiteral("images/none.bin"));
  EXPECT_EQ(missing.init(nullptr, nullptr, nullptr), 1);
}

// A relative image path is taken from the current directory, whatever the
// work directory is; the path the log shows says which file that was.
TEST_F(PolicyKinds, ARelativeImagePathFollowsTheCurrentDirectory) {
  tree.write(QStringLiteral("cwd/images/a.bin"), "FROM-CWD");
  tree.write(QStringLiteral("work/images/a.bin"), "FROM-WORK");
  set_config_path(tree.file(QStringLiteral("work")));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(tree.file(QStringLiteral("cwd"))));
  PolicyFile file;
  file.attribute = QStringLiteral("images/a.bin");
  PolicyZipFile zip;
  zip.attribute = QStringLiteral("pkg/p.zip|kernel.bin");
  const int ready = file.init(nullptr, nullptr, nullptr);
  zip.init(nullptr, nullptr, nullptr);  // no such package: fails, the path is still known
  const QString cwd = QDir::currentPath();
  const QByteArray data = ready == 0 ? read_all(file, 64) : QByteArray();
  QDir::setCurrent(before);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(data, QByteArray("FROM-CWD"));
  // The paths of the files init opened, also after the current directory
  // changed.
  EXPECT_EQ(file.source_path(), cwd + QStringLiteral("/images/a.bin"));
  EXPECT_EQ(zip.source_path(), cwd + QStringLiteral("/pkg/p.zip|kernel.bin"));
  zip.close(false);
  PolicyFile absolute;
  absolute.attribute = tree.file(QStringLiteral("work/images/a.bin"));
  EXPECT_EQ(absolute.source_path(), absolute.attribute);
}

TEST_F(PolicyKinds, PackageEntryIsReadInPlaceDecompressed) {
  QByteArray image;
  for (int i = 0; i < 5000; ++i) image.append(char('a' + i % 7));
  const QString package = tree.file(QStringLiteral("pkg.zip"));
  ASSERT_TRUE(make_zip(package, {{QStringLiteral("images/kernel.bin"), image},
                                 {QStringLiteral("configs/x.cfg"), "x"}}));
  PolicyZipFile zip;
  zip.attribute = package + QStringLiteral("|kernel.bin");
  ASSERT_EQ(zip.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(zip.size(), 5000u);
  EXPECT_EQ(read_all(zip, 1000), image);
  EXPECT_EQ(zip.close(true), 0);
}

TEST_F(PolicyKinds, PackageEntryFailures) {
  const QString package = tree.file(QStringLiteral("pkg.zip"));
  ASSERT_TRUE(make_zip(package, {{QStringLiteral("images/kernel.bin"), "k"},
                                 {QStringLiteral("images/empty.bin"), ""},
                                 {QStringLiteral("secret.bin"), "s"},
                                 {QStringLiteral("images/../secret.bin"), "s"}}));
  const struct {
    QString attribute;
    int result;
  } cases[] = {
      {package + QStringLiteral("|rootfs.bin"), 1},           // entry the package lacks
      {tree.file(QStringLiteral("none.zip")) + "|kernel.bin", -1},  // package missing
      {package, -1},                                          // no "|"
      {package + QStringLiteral("|kernel.bin|x"), -1},        // more than one "|"
      {package + QStringLiteral("|../secret.bin"), 1},        // climbs out of images/
      {package + QStringLiteral("|/secret.bin"), 1},          // absolute
      {package + QStringLiteral("|"), 1},                     // empty entry
      {package + QStringLiteral("|empty.bin"), 1},            // an entry of 0 bytes
      {package + QStringLiteral("|kernel.bin"), 0},
  };
  for (const auto &c : cases) {
    PolicyZipFile zip;
    zip.attribute = c.attribute;
    EXPECT_EQ(zip.init(nullptr, nullptr, nullptr), c.result) << qPrintable(c.attribute);
    zip.close(false);
  }
}

// Entry data with one byte flipped after zipping is read as it is; only the
// close, once every byte was read, finds the CRC wrong, and fails.
TEST_F(PolicyKinds, APackageEntryThatFailsItsCrcFailsTheClose) {
  QByteArray image;
  for (int i = 0; image.size() < 5000; ++i) image += "image-" + QByteArray::number(i) + ";";
  image.truncate(5000);
  const QString package = tree.file(QStringLiteral("damaged.zip"));
  ASSERT_TRUE(make_damaged_zip(package, {{QStringLiteral("images/kernel.bin"), image}}, image.mid(2000, 32)));
  PolicyZipFile zip;
  zip.attribute = package + QStringLiteral("|kernel.bin");
  ASSERT_EQ(zip.init(nullptr, nullptr, nullptr), 0);
  const QByteArray data = read_all(zip, 1000);
  EXPECT_EQ(data.size(), image.size());
  EXPECT_NE(data, image);
  LogCapture log;
  EXPECT_EQ(zip.close(true), -1);
  EXPECT_TRUE(log.warned(QStringLiteral("failed the entry's CRC"))) << log.lines().join('\n').toStdString();
  EXPECT_EQ(zip.closeFailureStatus(), QStringLiteral("PACKAGE CRC ERR"));

  // A burn that failed anyway is not failed again by its close.
  PolicyZipFile failed;
  failed.attribute = zip.attribute;
  ASSERT_EQ(failed.init(nullptr, nullptr, nullptr), 0);
  read_all(failed, 1000);
  EXPECT_EQ(failed.close(false), 0);
}

// One entry of a zip written by zip_entries(): stored as a symbolic link
// (made on Unix) when `link`, compressed with deflate when `deflated`.
struct ZipEntry {
  QString name;
  QByteArray data;
  bool link = false;
  bool deflated = false;
};

bool zip_entries(const QString &path, const QList<ZipEntry> &entries) {
  QuaZip zip(path);
  zip.setOsCode(3);  // Unix: the mode sits in the high half of the external attributes
  if (!zip.open(QuaZip::mdCreate)) return false;
  for (const ZipEntry &e : entries) {
    QuaZipNewInfo info(e.name);
    info.externalAttr = (e.link ? 0120777u : 0100644u) << 16;
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, e.deflated ? Z_DEFLATED : 0, e.deflated ? 6 : 0))
      return false;
    out.write(e.data);
    out.close();
  }
  zip.close();
  return zip.getZipError() == 0;
}

// Sets the first byte of the deflate stream of the zip's first entry to a
// block of the reserved type 3, which every inflater refuses.
bool break_first_deflate_stream(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  if (bytes.size() < 30 || !bytes.startsWith("PK\x03\x04")) return false;
  const int name_length = quint8(bytes[26]) | quint8(bytes[27]) << 8;
  const int extra_length = quint8(bytes[28]) | quint8(bytes[29]) << 8;
  const int data = 30 + name_length + extra_length;
  if (data >= bytes.size()) return false;
  bytes[data] = char(0x07);  // final block, type 3
  return file.seek(0) && file.write(bytes) == bytes.size();
}

// An entry that two entries share, or one stored as a symbolic link (whose
// data is the path it points to), is refused before anything is read, with
// a line naming it; a repeated name elsewhere in the package does not
// concern the entry burned.
TEST_F(PolicyKinds, APackageEntryOfARepeatedNameOrStoredAsALinkIsRefusedAtInit) {
  const QByteArray image(3000, 'k');
  const ZipEntry kernel{QStringLiteral("images/kernel.bin"), image};
  const ZipEntry config{QStringLiteral("configs/x.cfg"), "x"};
  struct Case {
    const char *what;
    QList<ZipEntry> entries;
    int result;
    QString line;  // empty: no refusal
  };
  const Case cases[] = {
      {"two entries of the burned name",
       {kernel, config, {QStringLiteral("images/kernel.bin"), "second"}},
       1,
       QStringLiteral("two entries named \"images/kernel.bin\"")},
      {"the burned entry stored as a link",
       {config, {QStringLiteral("images/kernel.bin"), "/etc/passwd", true}},
       1,
       QStringLiteral("entry \"images/kernel.bin\" is stored as a symbolic link")},
      {"a link and a repeated name beside it",
       {kernel, config, config, {QStringLiteral("images/l.bin"), "/x", true}},
       0,
       QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QString package = tree.file(QStringLiteral("%1.zip").arg(QString::fromLatin1(c.what).replace(' ', '_')));
    ASSERT_TRUE(zip_entries(package, c.entries));
    LogCapture log;
    PolicyZipFile zip;
    zip.attribute = package + QStringLiteral("|kernel.bin");
    EXPECT_EQ(zip.init(nullptr, nullptr, nullptr), c.result);
    if (c.line.isEmpty()) {
      EXPECT_EQ(read_all(zip, 1000), image);
      EXPECT_EQ(zip.close(true), 0);
    } else {
      EXPECT_TRUE(log.warned(c.line)) << log.lines().join('\n').toStdString();
      EXPECT_TRUE(log.warned(package)) << log.lines().join('\n').toStdString();
      zip.close(false);
    }
  }
}

// Compressed entry data that does not inflate fails the read with a line
// naming the entry and the zip error.
TEST_F(PolicyKinds, ADamagedCompressedEntryFailsTheReadNamingTheEntryAndTheError) {
  QByteArray image;
  for (int i = 0; image.size() < 20000; ++i) image += "block-" + QByteArray::number(i % 50) + ";";
  const QString package = tree.file(QStringLiteral("deflated.zip"));
  ASSERT_TRUE(zip_entries(package, {{QStringLiteral("images/kernel.bin"), image, false, true}}));
  ASSERT_TRUE(break_first_deflate_stream(package));
  PolicyZipFile zip;
  zip.attribute = package + QStringLiteral("|kernel.bin");
  ASSERT_EQ(zip.init(nullptr, nullptr, nullptr), 0);
  LogCapture log;
  QByteArray buf(4096, '\0');
  EXPECT_EQ(zip.read(buf.data(), quint64(buf.size())), -1);
  EXPECT_TRUE(log.warned(QStringLiteral("cannot read the package entry %1 (zip error -3").arg(zip.source_path())))
      << log.lines().join('\n').toStdString();
  zip.close(false);
}

// A FIFO, a device or a folder named as a file to read (or, for the
// read-back kind, to write) is refused at init with a line naming it:
// opening a FIFO waits for its other end, and reading it may never end.
// The test holds the FIFO's other end open itself, so nothing here waits.
TEST_F(PolicyKinds, APathThatIsNoRegularFileIsRefusedAtInit) {
  const QString fifo = tree.file(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int other_end = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other_end, 0);
  ASSERT_EQ(::write(other_end, "data", 4), 4);
  struct Case {
    const char *what;
    std::function<IPolicy *()> make;
    QString path;
    int result;
    const char *kind;
  };
  const auto file = [](const QString &path) {
    auto *p = new PolicyFile;
    p->attribute = path;
    return p;
  };
  const auto sn_file = [](const QString &path) {
    auto *p = new PolicySn_Device(nullptr);
    p->attribute = path;
    return p;
  };
  const auto read_back = [](const QString &path) {
    auto *p = new PolicyRead;
    p->attribute = path;
    return p;
  };
  const auto package = [](const QString &path) {
    auto *p = new PolicyZipFile;
    p->attribute = path + QStringLiteral("|kernel.bin");
    return p;
  };
  const QString folder = tree.path();
  const QString device = QStringLiteral("/dev/null");
  const Case cases[] = {
      {"image FIFO", [&] { return file(fifo); }, fifo, 1, "a FIFO"},
      {"image device", [&] { return file(device); }, device, 1, "a device"},
      {"image folder", [&] { return file(folder); }, folder, 1, "a folder"},
      {"serial-number file FIFO", [&] { return sn_file(fifo); }, fifo, 1, "a FIFO"},
      {"read-back FIFO", [&] { return read_back(fifo); }, fifo, 1, "a FIFO"},
      {"read-back device", [&] { return read_back(device); }, device, 1, "a device"},
      {"package FIFO", [&] { return package(fifo); }, fifo, -1, "a FIFO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::unique_ptr<IPolicy> policy(c.make());
    EXPECT_EQ(policy->init(nullptr, nullptr, nullptr), c.result);
    EXPECT_TRUE(log.warned(QStringLiteral("\"%1\" is %2, not a regular file").arg(c.path, QLatin1String(c.kind))))
        << log.lines().join('\n').toStdString();
    policy->close(false);
  }
  ::close(other_end);
}

TEST_F(PolicyKinds, ReadBackDefaultFileHoldsLastBoardNamedFileCollectsAll) {
  for (const char *board_data : {"first board", "second"}) {
    PolicyRead def;
    ASSERT_EQ(def.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(def.size(), 0u);
    QByteArray data(board_data);
    EXPECT_EQ(def.read(data.data(), quint64(data.size())), data.size());
    def.close(true);

    PolicyRead named;
    named.attribute = tree.file(QStringLiteral("all.bin"));
    ASSERT_EQ(named.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(named.read(data.data(), quint64(data.size())), data.size());
    named.close(true);
  }
  EXPECT_EQ(tree.read(QStringLiteral("read_from_flash.bin")), QByteArray("second"));
  EXPECT_EQ(tree.read(QStringLiteral("all.bin")), QByteArray("first boardsecond"));

  PolicyRead bad;
  bad.attribute = tree.path();  // a folder cannot be opened for writing
  EXPECT_EQ(bad.init(nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(PolicyRead::kind_mutex().held());
  bad.close(false);
  EXPECT_FALSE(PolicyRead::kind_mutex().held());
}

// A read-back target that is a symbolic link is refused whether it points
// anywhere or not: nothing is created or changed where it points. A target
// that is a hard link of another file (an image of the work directory) is
// refused too, whether the data would be appended to it or replace it. The
// default file is held to the same rules.
TEST_F(PolicyKinds, AReadBackTargetThatIsALinkIsRefusedAtInit) {
  const QString elsewhere = tree.file(QStringLiteral("outside/created.bin"));
  const QString existing = tree.write(QStringLiteral("outside/existing.bin"), "kept");
  const QString image = tree.write(QStringLiteral("images/kernel.bin"), "kernel image");
  struct Case {
    const char *what;
    QString link;    // the path named, made a link to `target`
    QString target;
    QString attribute;
    bool hard;       // a hard link, else a symbolic one
  };
  const QString default_file = tree.file(QStringLiteral("read_from_flash.bin"));
  const Case cases[] = {
      {"dangling link", tree.file(QStringLiteral("dangling.bin")), elsewhere, tree.file(QStringLiteral("dangling.bin")),
       false},
      {"link to a file", tree.file(QStringLiteral("link.bin")), existing, tree.file(QStringLiteral("link.bin")), false},
      {"default file as a link", default_file, elsewhere, QString(), false},
      {"hard link to an image", tree.file(QStringLiteral("hard.bin")), image, tree.file(QStringLiteral("hard.bin")),
       true},
      {"default file as a hard link to an image", default_file, image, QString(), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray target = QFile::encodeName(c.target), link = QFile::encodeName(c.link);
    ASSERT_EQ(c.hard ? ::link(target.constData(), link.constData()) : ::symlink(target.constData(), link.constData()),
              0);
    LogCapture log;
    PolicyRead read_back;
    read_back.attribute = c.attribute;
    EXPECT_EQ(read_back.init(nullptr, nullptr, nullptr), 1);
    const QString said = c.hard ? QStringLiteral("\"%1\" has 2 hard links").arg(c.link)
                                : QStringLiteral("\"%1\" is a symbolic link, not a regular file").arg(c.link);
    EXPECT_TRUE(log.warned(said)) << log.lines().join('\n').toStdString();
    read_back.close(false);
    EXPECT_FALSE(PolicyRead::kind_mutex().held());
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(tree.read(QStringLiteral("outside/existing.bin")), QByteArray("kept"));
    EXPECT_EQ(tree.read(QStringLiteral("images/kernel.bin")), QByteArray("kernel image"));
    QFile::remove(c.link);
  }
}

// A read-back target that is a file the station reads (its configuration,
// the chip database, a key file, the station's lock, an image an item
// sends), however its path is spelt, is refused at init naming it, before
// any byte is written: the file keeps its bytes. Each file is read as the
// station reads it. A target nothing reads is written as before.
TEST_F(PolicyKinds, AReadBackTargetThatIsAStationFileIsRefusedAtInit) {
  const auto open_ini = [this](const QString &name) {
    auto file = std::make_unique<INIArgument>();
    EXPECT_EQ(file->open(tree.file(name)), 0);
    files.push_back(std::move(file));
  };
  const auto read_raw = [this](const QString &name) {
    QString why;
    const int fd = platform::open_regular_file(tree.file(name), &why, O_RDONLY);
    ASSERT_GE(fd, 0) << why.toStdString();
    ::close(fd);
  };
  const auto read_image = [this](const QString &name) {
    PolicyFile image;
    image.attribute = tree.file(name);
    EXPECT_EQ(image.init(nullptr, nullptr, nullptr), 0);
    image.close(true);
  };
  ASSERT_TRUE(QFile::link(tree.path(), tree.file(QStringLiteral("../") + QFileInfo(tree.path()).fileName() +
                                                   QStringLiteral("-link"))));
  const QString linked_work = tree.path() + QStringLiteral("-link");
  ASSERT_TRUE(QDir().mkpath(tree.file(QStringLiteral("images"))));
  struct Case {
    const char *what;
    QString name;  // the station file, below the work directory
    std::function<void(const QString &)> read;
    QString attribute;  // the target; empty: the default file
  };
  const Case cases[] = {
      {"board file", QStringLiteral("configs/R3400/board.cfg"), open_ini,
       tree.file(QStringLiteral("configs/R3400/board.cfg"))},
      {"selection", QStringLiteral("configs/platforms.cfg"), open_ini, tree.file(QStringLiteral("configs/platforms.cfg"))},
      {"selection through \"..\"", QStringLiteral("configs/platforms.cfg"), open_ini,
       tree.file(QStringLiteral("images/../configs/platforms.cfg"))},
      {"selection through the linked work directory", QStringLiteral("configs/platforms.cfg"), open_ini,
       linked_work + QStringLiteral("/configs/platforms.cfg")},
      {"chip database", QStringLiteral("configs/spiflashinfo.cfg"), open_ini,
       tree.file(QStringLiteral("configs/spiflashinfo.cfg"))},
      {"device list", QStringLiteral("configs/sn_device.cfg"), open_ini, tree.file(QStringLiteral("configs/sn_device.cfg"))},
      {"key file", QStringLiteral("security/r3400/key.bin"), read_raw, tree.file(QStringLiteral("security/r3400/key.bin"))},
      {"image", QStringLiteral("images/kernel.bin"), read_image, tree.file(QStringLiteral("images/kernel.bin"))},
      {"image as the default file", QStringLiteral("read_from_flash.bin"), read_image, QString()},
      {"station lock", QStringLiteral(".station.lock"), [](const QString &) {}, tree.file(QStringLiteral(".station.lock"))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray text = "[current]\nplatform=\"R3400,R3400\"\n; " + QByteArray(c.what) + "\n";
    tree.write(c.name, text);
    c.read(c.name);
    LogCapture log;
    PolicyRead read_back;
    read_back.attribute = c.attribute;
    EXPECT_EQ(read_back.init(nullptr, nullptr, nullptr), 1);
    QByteArray data("read back");
    read_back.read(data.data(), quint64(data.size()));
    read_back.close(false);
    const QString named = c.attribute.isEmpty() ? tree.file(c.name) : c.attribute;
    EXPECT_TRUE(log.warned(QStringLiteral("\"%1\" is a file the station reads").arg(named)))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(tree.read(c.name), text);
  }
  PolicyRead elsewhere;
  elsewhere.attribute = tree.file(QStringLiteral("images/read.bin"));
  ASSERT_EQ(elsewhere.init(nullptr, nullptr, nullptr), 0);
  QByteArray data("read back");
  EXPECT_EQ(elsewhere.read(data.data(), quint64(data.size())), data.size());
  elsewhere.close(true);
  EXPECT_EQ(tree.read(QStringLiteral("images/read.bin")), data);
  QFile::remove(linked_work);
}

// A board whose init waits for a kind lock another board holds (its operator
// may never answer) gives up when it is stopped, and the lock stays with the
// holder.
TEST_F(PolicyKinds, StoppedInitStopsWaitingForTheKindLock) {
  PolicyRead holder;
  ASSERT_EQ(holder.init(nullptr, nullptr, nullptr), 0);
  PolicyRead waiter;
  std::atomic<int> result{1};
  std::thread board([&] { result = waiter.init(nullptr, nullptr, nullptr); });
  QThread::msleep(100);
  EXPECT_EQ(result.load(), 1) << "the init must wait while the lock is held";
  waiter.forceStop();
  board.join();
  EXPECT_EQ(result.load(), -1);
  waiter.close(false);
  EXPECT_TRUE(PolicyRead::kind_mutex().held());
  holder.close(true);
  EXPECT_FALSE(PolicyRead::kind_mutex().held());
}

// Below the work directory no step of a read-back target may be a link:
// a folder on the way that is one is refused as the file itself is, and
// nothing is created where it points. The work directory itself, and a
// folder above it, may be links.
TEST_F(PolicyKinds, AReadBackTargetBehindALinkedFolderIsRefusedAtInit) {
  const QString outside = tree.file(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/deeper")));
  const QString work = tree.file(QStringLiteral("station"));
  ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/data")));
  const auto link = [](const QString &target, const QString &name) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0;
  };
  ASSERT_TRUE(link(outside, work + QStringLiteral("/linked")));
  ASSERT_TRUE(link(outside, work + QStringLiteral("/data/linked")));
  ASSERT_TRUE(link(work, tree.file(QStringLiteral("station-link"))));
  // Outside the work directory, reached from it with "..": a link there is
  // the operator's and is followed.
  ASSERT_TRUE(QDir().mkpath(tree.file(QStringLiteral("elsewhere"))));
  ASSERT_TRUE(link(tree.file(QStringLiteral("elsewhere")), tree.file(QStringLiteral("exports"))));
  // Links outside that lead back below the work directory: there the way is
  // held to the rule again, also where a link's own target passes.
  ASSERT_TRUE(link(work + QStringLiteral("/data"), tree.file(QStringLiteral("back-in"))));
  ASSERT_TRUE(link(work + QStringLiteral("/linked/deeper"), tree.file(QStringLiteral("back-through"))));
  struct Case {
    const char *what;
    QString attribute;
    QString linked_folder;  // empty: written
  };
  const Case cases[] = {
      {"folder of the file", work + QStringLiteral("/linked/a.bin"), work + QStringLiteral("/linked")},
      {"folder further up", work + QStringLiteral("/linked/deeper/a.bin"), work + QStringLiteral("/linked")},
      {"folder in a folder", work + QStringLiteral("/data/linked/a.bin"), work + QStringLiteral("/data/linked")},
      {"a way back up through the link", work + QStringLiteral("/data/linked/../linked/a.bin"),
       work + QStringLiteral("/data/linked")},
      {"plain folder", work + QStringLiteral("/data/a.bin"), QString()},
      {"work directory named through a link", tree.file(QStringLiteral("station-link/data/b.bin")), QString()},
      {"a linked folder outside, reached with \"..\"", work + QStringLiteral("/data/../../exports/c.bin"), QString()},
      {"a link outside back to a link below", work + QStringLiteral("/../back-in/linked/rb.bin"),
       work + QStringLiteral("/data/linked")},
      {"a link outside whose target passes a link below", tree.file(QStringLiteral("back-through/rb.bin")),
       work + QStringLiteral("/linked")},
      {"a link outside back to a plain folder below", tree.file(QStringLiteral("back-in/d.bin")), QString()},
  };
  for (const QString &work_dir : {work, tree.file(QStringLiteral("station-link"))}) {
    set_config_path(work_dir);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in " + work_dir.toStdString());
      LogCapture log;
      PolicyRead read_back;
      read_back.attribute = c.attribute;
      const int result = read_back.init(nullptr, nullptr, nullptr);
      QByteArray data("board");
      if (c.linked_folder.isEmpty()) {
        EXPECT_EQ(result, 0) << log.lines().join('\n').toStdString();
        EXPECT_EQ(read_back.read(data.data(), quint64(data.size())), data.size());
      } else {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(log.warned(QStringLiteral("\"%1\": its folder \"%2\" is a symbolic link")
                                   .arg(c.attribute, c.linked_folder)))
            << log.lines().join('\n').toStdString();
      }
      read_back.close(false);
    }
  }
  EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList());
  EXPECT_EQ(QDir(outside + QStringLiteral("/deeper")).entryList(QDir::Files), QStringList());
  EXPECT_EQ(tree.read(QStringLiteral("station/data/a.bin")), QByteArray("boardboard"));
  EXPECT_EQ(tree.read(QStringLiteral("station/data/b.bin")), QByteArray("boardboard"));
  EXPECT_EQ(tree.read(QStringLiteral("elsewhere/c.bin")), QByteArray("boardboard"));
  EXPECT_EQ(tree.read(QStringLiteral("station/data/d.bin")), QByteArray("boardboard"));
  // The default file of a work directory named through a link.
  PolicyRead def;
  ASSERT_EQ(def.init(nullptr, nullptr, nullptr), 0);
  QByteArray data("last");
  EXPECT_EQ(def.read(data.data(), quint64(data.size())), data.size());
  def.close(true);
  EXPECT_EQ(tree.read(QStringLiteral("station/read_from_flash.bin")), QByteArray("last"));
}

TEST_F(PolicyKinds, RegisterBurnsOneLittleEndianWordAndRefusesBadValues) {
  for (const char *text : {"0x12345678", "12345678", " 0X12345678 "}) {
    PolicyRegister reg;
    reg.attribute = QString::fromLatin1(text);
    ASSERT_EQ(reg.init(nullptr, nullptr, nullptr), 0) << text;
    EXPECT_EQ(reg.size(), 4u);
    QByteArray buf(8, '\xEE');
    EXPECT_EQ(reg.read(buf.data(), 8), 4);
    EXPECT_EQ(buf, bytes({0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE})) << text;
  }
  // Never a silent 0 written to a register.
  for (const char *text : {"xyz", "", "0x100000000", "0x", "12 34"}) {
    PolicyRegister reg;
    reg.attribute = QString::fromLatin1(text);
    EXPECT_EQ(reg.init(nullptr, nullptr, nullptr), -1) << text;
  }
}

TEST_F(PolicyKinds, FirmwareSelectionProducesNothingAndCommitsNothing) {
  INIArgument *b = board("x");
  QFile file(b->fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  PolicyEPD epd;
  EXPECT_EQ(epd.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(epd.size(), 0u);
  char buf[4];
  EXPECT_EQ(epd.read(buf, 4), 0);
  EXPECT_EQ(epd.close(true), 0);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

// ---- serial numbers ----

TEST_F(PolicyKinds, SerialNumberCounterInItsBase) {
  const struct {
    QByteArray attribute;
    QByteArray rule;
    QByteArray burned;
    QString next;
  } cases[] = {
      {"SN;0009;X|3", "0-9:4", "SN0009X", "SN;0010;X|2"},
      {"SN;0009;X|3", "0-9A-F:4", "SN0009X", "SN;000a;X|2"},
      {";00FF;|1", "0-9A-F:4", "00FF", ";0100;|0"},
      {"A;9999;|5", "0-9:5", "A9999", "A;10000;|4"},
      // The last serial the rules allow: the next is past them.
      {"A;9999;|5", "0-9:4", "A9999", "A;10000;|4"},
      {";999999;|5", "0-9:6", "999999", ";1000000;|4"},
      {";FFFF;|5", "0-9A-F:4", "FFFF", ";10000;|4"},
  };
  for (const auto &c : cases) {
    INIArgument *b = board(c.attribute);
    INIArgument *rules = ini(QStringLiteral("rules.cfg"), "[sn]\nserial0=" + c.rule + "\n");
    Policy_SN sn(b, rules);
    sn.index = 0;
    ASSERT_EQ(sn.init(nullptr, nullptr, nullptr), 0) << c.attribute.constData();
    EXPECT_EQ(sn.size(), quint64(c.burned.size()));
    QByteArray buf(64, '\xAA');
    ASSERT_EQ(sn.read(buf.data(), 64), c.burned.size());
    EXPECT_EQ(buf.left(c.burned.size() + 1), c.burned + '\0');
    EXPECT_EQ(sn.close(true), 0);
    EXPECT_EQ(attribute_on_disk(), c.next) << c.attribute.constData();
  }
  // Used up: no count left, or a serial wider than the rules allow. Without
  // a width in the rules a serial may grow.
  const struct {
    QByteArray attribute;
    QByteArray rules;
    int result;
  } ends[] = {
      {";0100;|0", "serial0=0-9A-F:4", -1},
      {";1000000;|4", "serial0=0-9:6", -1},
      {";1000000;|4", "serial0=0-9:3\nserial1=0-9:3", -1},
      {"A;10000;|4", "serial0=0-9:4", -1},
      {";1000000;|4", "serial0=0-9:7", 0},
      {";1000000;|4", "serial0=0-9:2\nserial1=0-9:5", 0},
      {";1000000;|4", "serial0=0-9:{6}", 0},
      {";1000000;|4", "", 0},
  };
  for (const auto &e : ends) {
    Policy_SN sn(board(e.attribute), ini(QStringLiteral("rules.cfg"), "[sn]\n" + e.rules + "\n"));
    sn.index = 0;
    EXPECT_EQ(sn.init(nullptr, nullptr, nullptr), e.result) << e.attribute.constData() << " " << e.rules.constData();
    sn.close(false);
    EXPECT_EQ(attribute_on_disk(), QString::fromLatin1(e.attribute));
  }
}

TEST_F(PolicyKinds, SerialNumberRefusesMalformedOrUnusableCounters) {
  INIArgument *rules = ini(QStringLiteral("rules.cfg"), "[sn]\nserial0=0-9:4\n");
  for (const char *attribute : {"SN;0009;X", "SN;0009|3", "SN;;X|3", "SN;0009;X|0", "SN;0009;X|abc",
                                "SN;12a4;X|3",  // not decimal: would restart at 0
                                ";18446744073709551615;|3",  // no successor in 64 bits
                                "SN;00x9;X|3"}) {
    Policy_SN sn(board(attribute), rules);
    sn.index = 0;
    EXPECT_EQ(sn.init(nullptr, nullptr, nullptr), -1) << attribute;
    EXPECT_EQ(sn.close(true), 0);
    EXPECT_EQ(attribute_on_disk(), QString::fromLatin1(attribute));
  }
}

TEST_F(PolicyKinds, SerialNumberBurnFailedBeforeTheValueWasReadLeavesTheCounter) {
  Policy_SN sn(board("SN;0009;X|3"), ini(QStringLiteral("rules.cfg"), "[sn]\nserial0=0-9:4\n"));
  sn.index = 0;
  ASSERT_EQ(sn.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(sn.close(false), 0);
  EXPECT_EQ(attribute_on_disk(), QStringLiteral("SN;0009;X|3"));
}

TEST_F(PolicyKinds, SerialPatternFromRules) {
  INIArgument *rules = ini(QStringLiteral("rules.cfg"),
                           "[sn]\nserial0=0-9A-F:4\nserial1=0-9:6\nserial3=A-Z:2\nprefix0=A-Z:2\n");
  EXPECT_EQ(Policy_SN::build_serial_regex(rules, QStringLiteral("serial")), QStringLiteral("[0-9A-F]{4}[0-9]{6}"));
  EXPECT_EQ(Policy_SN::build_serial_regex(rules, QStringLiteral("prefix")), QStringLiteral("[A-Z]{2}"));
  EXPECT_TRUE(Policy_SN::build_serial_regex(rules, QString()).isNull());
}

TEST_F(PolicyKinds, SerialDeviceListEntriesWithAndWithoutLengthPrefix) {
  const QString cfg = QStringLiteral("sn_device.cfg");
  {
    INIArgument *list = ini(cfg, "[device]\nindex=3\n[device3]\nvalue=ABC123\n");
    PolicySn_Device dev(list);
    ASSERT_EQ(dev.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev.size(), 6u);
    QByteArray buf(16, '\xAA');
    EXPECT_EQ(dev.read(buf.data(), 16), 6);
    EXPECT_EQ(buf.left(7), QByteArray("ABC123\0", 7));
    EXPECT_EQ(dev.close(true), 0);
    EXPECT_EQ(disk_value(list->fileName(), "device", "index"), QStringLiteral("4"));
  }
  {
    INIArgument *list = ini(cfg, "[device]\nindex=3\nlength=10\n[device3]\nvalue=ABC123\n");
    PolicySn_Device dev(list);
    ASSERT_EQ(dev.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev.size(), 10u);
    EXPECT_EQ(read_all(dev), bytes({0x10, 0, 0, 0}) + "ABC123");
    EXPECT_EQ(dev.close(true), 0);
    EXPECT_EQ(disk_value(list->fileName(), "device", "index"), QStringLiteral("4"));
  }
}

TEST_F(PolicyKinds, SerialDeviceListUsedUpOrBrokenIndexFails) {
  for (const char *text : {"[device]\nindex=4\n[device3]\nvalue=ABC123\n",
                           "[device]\nindex=abc\n[device0]\nvalue=ABC123\n",
                           "[device]\n[device0]\nvalue=ABC123\n",
                           "[device]\nindex=0\n[device0]\nvalue=-1\n"}) {
    PolicySn_Device dev(ini(QStringLiteral("sn_device.cfg"), text));
    EXPECT_EQ(dev.init(nullptr, nullptr, nullptr), -1) << text;
    dev.close(false);
  }
}

TEST_F(PolicyKinds, SerialDeviceFileModeBurnsTheFileAndLeavesTheList) {
  const QByteArray list_text = "[device]\nindex=0\n[device0]\nvalue=ABC123\n";
  INIArgument *list = ini(QStringLiteral("sn_device.cfg"), list_text);
  PolicySn_Device dev(list);
  dev.attribute = tree.write(QStringLiteral("sn.bin"), "serial-file-data");
  ASSERT_EQ(dev.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(read_all(dev, 5), QByteArray("serial-file-data"));
  EXPECT_EQ(dev.close(true), 0);
  QFile after(list->fileName());
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), list_text);

  PolicySn_Device missing(nullptr);
  missing.attribute = tree.file(QStringLiteral("none.bin"));
  EXPECT_EQ(missing.init(nullptr, nullptr, nullptr), 1);
  missing.close(false);
}

// ---- MAC addresses and the OTP record ----

TEST_F(PolicyKinds, MacCounterCountsUpAndStopsWhenUsedUp) {
  INIArgument *b = board("00:11:22:33:44:FF|2");
  const struct {
    QByteArray burned;
    QString next;
  } steps[] = {{"0011223344ff", "00:11:22:33:45:00|1"}, {"001122334500", "00:11:22:33:45:01|0"}};
  for (const auto &s : steps) {
    Policy_Mac mac(b);
    mac.index = 0;
    ASSERT_EQ(mac.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mac.size(), 12u);
    QByteArray buf(64, '\xAA');
    ASSERT_EQ(mac.read(buf.data(), 64), 12);
    EXPECT_EQ(buf.left(13), s.burned + '\0');
    EXPECT_EQ(mac.close(true), 0);
    EXPECT_EQ(attribute_on_disk(), s.next);
  }
  Policy_Mac mac(b);
  mac.index = 0;
  EXPECT_EQ(mac.init(nullptr, nullptr, nullptr), -1);
  mac.close(false);
}

TEST_F(PolicyKinds, MacCounterRefusesMalformedAndWrappingAttributes) {
  for (const char *attribute : {"00:11:22:33:44|2", "00:11:22:33:44:55", "00:11:22:33:44:55|2|1",
                                "00:11:22:33:44:1FF|2", "00:11:22:33:44:zz|2", "00:11:22:33:44:|2",
                                "ff:ff:ff:ff:ff:ff|5"}) {
    Policy_Mac mac(board(attribute));
    mac.index = 0;
    EXPECT_EQ(mac.init(nullptr, nullptr, nullptr), -1) << attribute;
    mac.close(true);
    EXPECT_EQ(attribute_on_disk(), QString::fromLatin1(attribute));
  }
}

TEST_F(PolicyKinds, MacDeviceListHandsOutItsEntriesInTurn) {
  const QString cfg = QStringLiteral("mac_device.cfg");
  INIArgument *list = ini(cfg, "[device]\nindex=0\n[device0]\nvalue=AA:BB:CC:DD:EE:01\n[device1]\nvalue=AA:BB:CC:DD:EE:0\n");
  {
    PolicyMac_Device failed(list);
    ASSERT_EQ(failed.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(failed.close(false), 0);
    EXPECT_EQ(disk_value(list->fileName(), "device", "index"), QStringLiteral("0"));
    PolicyMac_Device dev(list);
    ASSERT_EQ(dev.init(nullptr, nullptr, nullptr), 0);
    QByteArray buf(16, '\xAA');
    ASSERT_EQ(dev.read(buf.data(), 16), 12);
    EXPECT_EQ(buf.left(13), QByteArray("aabbccddee01\0", 13));
    EXPECT_EQ(dev.close(true), 0);
    EXPECT_EQ(disk_value(list->fileName(), "device", "index"), QStringLiteral("1"));
  }
  // device1 is the next entry; "AA:BB:CC:DD:EE:0" is a valid short octet.
  PolicyMac_Device next(list);
  ASSERT_EQ(next.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(read_all(next), QByteArray("aabbccddee00"));
  next.close(true);
  PolicyMac_Device used_up(list);
  EXPECT_EQ(used_up.init(nullptr, nullptr, nullptr), -1);
  used_up.close(false);

  PolicyMac_Device bad(ini(cfg, "[device]\nindex=0\n[device0]\nvalue=AA:BB:CC:DD:EE\n"));
  EXPECT_EQ(bad.init(nullptr, nullptr, nullptr), -1);
  bad.close(false);
}

// Both device lists refuse an index that is no number, a list that is used
// up and a list that is not open, each naming its own file.
TEST_F(PolicyKinds, DeviceListRefusalsNameTheirList) {
  struct List {
    QString name;
    std::function<IPolicy *(INIArgument *)> make;
  };
  const List lists[] = {
      {QStringLiteral("sn_device.cfg"), [](INIArgument *l) { return new PolicySn_Device(l); }},
      {QStringLiteral("mac_device.cfg"), [](INIArgument *l) { return new PolicyMac_Device(l); }},
  };
  for (const List &list : lists) {
    SCOPED_TRACE(list.name.toStdString());
    const struct {
      QByteArray text;  // empty: no list
      QString warning;
    } cases[] = {
        {"", QStringLiteral("%1 is not open").arg(list.name)},
        {"[device]\nindex=abc\n", QStringLiteral("%1 index \"abc\" is not a number").arg(list.name)},
        {"[device]\nindex=4\n[device3]\nvalue=AA:BB:CC:DD:EE:03\n",
         QStringLiteral("%1 has no entry device4: the list is used up").arg(list.name)},
    };
    for (const auto &c : cases) {
      LogCapture log;
      std::unique_ptr<IPolicy> policy(list.make(c.text.isEmpty() ? nullptr : ini(list.name, c.text)));
      EXPECT_EQ(policy->init(nullptr, nullptr, nullptr), -1);
      EXPECT_TRUE(log.warned(c.warning)) << log.lines().join('\n').toStdString();
      EXPECT_EQ(policy->close(true), 0);
    }
  }
}

// A device list that holds one value twice would hand it to two boards: the
// list is refused before any of its values goes out, whatever its index
// says (at the start, between the two entries, at the repeat), with a line
// naming the value and both entries. MAC addresses are compared as
// addresses, and values as the list's reads give them (a quoted entry is
// its text). Once the list is mended, its entries go out from its index.
TEST_F(PolicyKinds, ADeviceListThatRepeatsAValueIsRefusedUntilMended) {
  struct List {
    QString name;
    std::function<IPolicy *(INIArgument *)> make;
    QList<QByteArray> entries;  // entry 5 repeats entry 2
    QByteArray mended;          // entry 5 as it is mended
    QString repeated;           // how the line names the value
    QByteArray first;           // what the board receives from entry 0
  };
  const List lists[] = {
      {QStringLiteral("sn_device.cfg"), [](INIArgument *l) { return new PolicySn_Device(l); },
       {"SN-0", "SN-1", "SN-2", "SN-3", "SN-4", "SN-2", "SN-6"}, "SN-5", QStringLiteral("\"SN-2\""),
       QByteArray("SN-0")},
      {QStringLiteral("sn_device.cfg"), [](INIArgument *l) { return new PolicySn_Device(l); },
       {"SN-0", "SN-1", "SN-2", "SN-3", "SN-4", "\"SN-2\"", "SN-6"}, "SN-5", QStringLiteral("\"SN-2\""),
       QByteArray("SN-0")},
      {QStringLiteral("mac_device.cfg"), [](INIArgument *l) { return new PolicyMac_Device(l); },
       {"0a:bc:de:00:00:00", "0a:bc:de:00:00:01", "0a:bc:de:00:00:2f", "0a:bc:de:00:00:03", "0a:bc:de:00:00:04",
        "0A:BC:DE:00:00:2F", "0a:bc:de:00:00:06"},
       "0a:bc:de:00:00:05", QStringLiteral("the MAC address 0a:bc:de:00:00:2f"), QByteArray("0abcde000000")},
  };
  for (const List &list : lists) {
    SCOPED_TRACE(list.name.toStdString() + " " + list.entries[5].toStdString());
    const auto text = [&](int index, bool mended) {
      QByteArray t = "[device]\nindex=" + QByteArray::number(index) + "\n";
      for (int n = 0; n < list.entries.size(); ++n)
        t += "[device" + QByteArray::number(n) + "]\nvalue=" + (n == 5 && mended ? list.mended : list.entries[n]) +
             "\n";
      return t;
    };
    for (int index : {0, 3, 5}) {
      SCOPED_TRACE(index);
      INIArgument *file = ini(list.name, text(index, false));
      LogCapture log;
      std::unique_ptr<IPolicy> policy(list.make(file));
      EXPECT_EQ(policy->init(nullptr, nullptr, nullptr), -1);
      QByteArray buf(16, '\xAA');
      EXPECT_EQ(policy->read(buf.data(), 16), -1);
      EXPECT_EQ(buf, QByteArray(16, '\xAA'));
      EXPECT_EQ(policy->close(true), 0);
      EXPECT_TRUE(log.warned(QStringLiteral("%1 holds %2 twice, in device2 and device5").arg(list.name, list.repeated)))
          << log.lines().join('\n').toStdString();
      EXPECT_EQ(disk_value(file->fileName(), "device", "index"), QString::number(index));
    }
    INIArgument *file = ini(list.name, text(0, true));
    std::unique_ptr<IPolicy> policy(list.make(file));
    ASSERT_EQ(policy->init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read_all(*policy), list.first);
    EXPECT_EQ(policy->close(true), 0);
    EXPECT_EQ(disk_value(file->fileName(), "device", "index"), QStringLiteral("1"));
  }
}

// The entries are compared as the list's reads give them, whatever the
// form of the file's lines: names in any case, blanks around "=", line ends
// of either kind, comments; a section "device05" is no entry, and the list
// ends at an empty entry, past which only an index reaches.
TEST_F(PolicyKinds, ADeviceListIsCheckedAsItsReadsGiveIt) {
  const struct {
    const char *what;
    QByteArray text;
    QString repeat;  // empty: the list is handed out
  } cases[] = {
      {"names in another case, blanks around the value",
       "[device]\nindex=0\n[device0]\nvalue=A\n[device1]\nvalue=B\n[DEVICE2]\n  VALUE = A  \n",
       QStringLiteral("\"A\" twice, in device0 and device2")},
      {"line ends with carriage returns", "[device]\r\nindex=0\r\n[device0]\r\nvalue=A\r\n[device1]\r\nvalue=A\r\n",
       QStringLiteral("\"A\" twice, in device0 and device1")},
      {"a section repeated", "[device]\nindex=0\n[device0]\nvalue=A\n[device1]\nvalue=B\n[device0]\nlength=1\n"
                             "[device2]\nvalue=B\n",
       QStringLiteral("\"B\" twice, in device1 and device2")},
      {"device05 is no entry", "[device]\nindex=0\n[device0]\nvalue=A\n[device1]\nvalue=B\n[device05]\nvalue=A\n",
       QString()},
      {"a comment", "[device]\nindex=0\n[device0]\nvalue=A\n; [device1]\n; value=A\n[device1]\nvalue=B\n", QString()},
      {"past the end", "[device]\nindex=0\n[device0]\nvalue=A\n[device1]\nvalue=-1\n[device2]\nvalue=A\n", QString()},
      {"past the end, reached by the index",
       "[device]\nindex=2\n[device0]\nvalue=A\n[device1]\nvalue=\n[device2]\nvalue=A\n",
       QStringLiteral("\"A\" twice, in device0 and device2")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    PolicySn_Device dev(ini(QStringLiteral("sn_device.cfg"), c.text));
    EXPECT_EQ(dev.init(nullptr, nullptr, nullptr), c.repeat.isEmpty() ? 0 : -1);
    if (!c.repeat.isEmpty()) {
      EXPECT_TRUE(log.warned(QStringLiteral("sn_device.cfg holds ") + c.repeat)) << log.lines().join('\n').toStdString();
    }
    dev.close(false);
  }
}

// The list is checked again when its file changes: a repeat written into a
// list already in use is refused from then on, and mending it lets the
// burns go on from the index.
TEST_F(PolicyKinds, ARepeatWrittenIntoAListInUseIsRefusedFromThenOn) {
  const QString path = tree.write(QStringLiteral("configs/sn_device.cfg"),
                                  "[device]\nindex=0\n[device0]\nvalue=K0\n[device1]\nvalue=K1\n[device2]\nvalue=K2\n");
  INIArgument list;
  list.open(path);
  const auto burn = [&]() {
    PolicySn_Device dev(&list);
    if (dev.init(nullptr, nullptr, nullptr) != 0) {
      dev.close(false);
      return QByteArray("<refused>");
    }
    const QByteArray data = read_all(dev);
    EXPECT_EQ(dev.close(true), 0);
    return data;
  };
  EXPECT_EQ(burn(), QByteArray("K0"));
  // Another program rewrites the list (a new file renamed over it).
  const auto replace = [&](const QByteArray &text) {
    tree.write(QStringLiteral("configs/sn_device.new"), text);
    ASSERT_EQ(::rename(QFile::encodeName(tree.file(QStringLiteral("configs/sn_device.new"))).constData(),
                       QFile::encodeName(path).constData()),
              0);
  };
  replace("[device]\nindex=1\n[device0]\nvalue=K0\n[device1]\nvalue=K1\n[device2]\nvalue=K0\n");
  LogCapture log;
  EXPECT_EQ(burn(), QByteArray("<refused>"));
  EXPECT_TRUE(log.warned(QStringLiteral("sn_device.cfg holds \"K0\" twice, in device0 and device2")))
      << log.lines().join('\n').toStdString();
  replace("[device]\nindex=1\n[device0]\nvalue=K0\n[device1]\nvalue=K1\n[device2]\nvalue=K2\n");
  EXPECT_EQ(burn(), QByteArray("K1"));
  EXPECT_EQ(burn(), QByteArray("K2"));
}

TEST_F(PolicyKinds, OtpRecordLayout) {
  EXPECT_EQ(PolicyYJ_OTP::build_record(7, QDate(2023, 11, 1), 0x001122334455ull),
            bytes({0x07, 0x00, 0x00, 0x00, 0xBD, 0xB3, 0x34, 0x01, 'Y', 'J', 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST_F(PolicyKinds, OtpPolicyBurnsTodaysRecordAndAdvances) {
  const struct {
    QByteArray attribute;
    QByteArray serial_bytes;
    QByteArray mac_bytes;
    QString next;
  } cases[] = {
      {"7|00:11:22:33:44:55|10", bytes({0x07, 0, 0, 0}), bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}),
       "8|00:11:22:33:44:56|9"},
      // Another address: the first case's went to its board.
      {"-1|00:11:22:33:44:65|10", bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x65}),
       "0|00:11:22:33:44:66|9"},
  };
  for (const auto &c : cases) {
    PolicyYJ_OTP otp(board(c.attribute));
    otp.index = 0;
    ASSERT_EQ(otp.init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(otp.size(), 16u);
    const QDate before = QDate::currentDate();
    QByteArray buf(16, '\0');
    ASSERT_EQ(otp.read(buf.data(), 16), 16);
    const QDate after = QDate::currentDate();
    EXPECT_EQ(buf.left(4), c.serial_bytes);
    const quint32 date = quint32(quint8(buf[4])) | quint32(quint8(buf[5])) << 8 | quint32(quint8(buf[6])) << 16 |
                         quint32(quint8(buf[7])) << 24;
    auto number = [](const QDate &d) { return quint32(d.year() * 10000 + d.month() * 100 + d.day()); };
    EXPECT_TRUE(date == number(before) || date == number(after)) << date;
    EXPECT_EQ(buf.mid(8), bytes({'Y', 'J'}) + c.mac_bytes);
    EXPECT_EQ(otp.close(true), 0);
    EXPECT_EQ(attribute_on_disk(), c.next);
  }
  for (const char *attribute : {"7|00:11:22:33:44:55", "x|00:11:22:33:44:55|10", "7|00:11:22:33:44|10",
                                "7|00:11:22:33:44:55|0", "2147483647|00:11:22:33:44:55|10",
                                "7|ff:ff:ff:ff:ff:ff|10", "4294967295|00:11:22:33:44:55|10"}) {
    PolicyYJ_OTP otp(board(attribute));
    otp.index = 0;
    EXPECT_EQ(otp.init(nullptr, nullptr, nullptr), -1) << attribute;
    otp.close(true);
    EXPECT_EQ(attribute_on_disk(), QString::fromLatin1(attribute));
  }
}

// ---- operator input, scanner, I2C ----

TEST_F(PolicyKinds, InputKeepsTheValueScannerStripsColonsAndBlanks) {
  const struct {
    QString answer;
    QByteArray input;
    QByteArray scanner;
  } cases[] = {
      {QStringLiteral("ABC 123"), "ABC 123", "ABC123"},
      {QStringLiteral("SN: 0042\r\n"), "SN: 0042\r\n", "SN0042"},
      {QStringLiteral("00:11:22:33:44:55"), "00:11:22:33:44:55", "001122334455"},
      {QStringLiteral(""), "", ""},
      {QString::fromUtf8("\xC3\x84 1"), "\xC3\x84 1", "\xC3\x84" "1"},  // size counts UTF-8 bytes
  };
  for (const auto &c : cases) {
    CallbackAnswer answer{c.answer};
    PolicyInput input;
    input.seq = 4;
    ASSERT_EQ(input.init(&answer_callback, nullptr, &answer), 0);
    EXPECT_EQ(answer.asked_seq, 4);
    EXPECT_EQ(input.size(), quint64(c.input.size()));
    QByteArray buf(64, '\xAA');
    ASSERT_EQ(input.read(buf.data(), 64), c.input.size());
    EXPECT_EQ(buf.left(c.input.size() + 1), c.input + '\0');
    input.close(true);

    PolicyScannerGun scanner;
    scanner.seq = 2;
    ASSERT_EQ(scanner.init(nullptr, &answer_callback, &answer), 0);
    EXPECT_EQ(answer.asked_seq, 2);
    EXPECT_EQ(scanner.size(), quint64(c.scanner.size()));
    ASSERT_EQ(scanner.read(buf.data(), 64), c.scanner.size());
    EXPECT_EQ(buf.left(c.scanner.size() + 1), c.scanner + '\0');
    scanner.close(true);
  }
}

TEST_F(PolicyKinds, InputAndScannerWithoutCallbackFailAndUnlock) {
  CallbackAnswer answer{QStringLiteral("v")};
  PolicyInput input;
  EXPECT_EQ(input.init(nullptr, &answer_callback, &answer), -1);
  input.close(false);
  PolicyInput no_context;
  EXPECT_EQ(no_context.init(&answer_callback, &answer_callback, nullptr), -1);
  no_context.close(false);
  EXPECT_FALSE(PolicyInput::kind_mutex().held());

  PolicyScannerGun scanner;
  EXPECT_EQ(scanner.init(&answer_callback, nullptr, &answer), -1);
  scanner.close(false);
  EXPECT_FALSE(PolicyScannerGun::kind_mutex().held());
}

TEST_F(PolicyKinds, I2cScriptWords) {
  const QByteArray expected = bytes({12, 0, 0, 0, 13, 0, 0, 0, 0x50, 0, 0, 0, 2, 0, 0, 0,  //
                                     0x01, 0x00, 0x10, 0x00, 0xFF, 0x00, 0x11, 0x00});
  for (const char *attribute : {"12|13|0x50|0x10,0x1;0x11,0xff;", "12|13|50|10,1;11,FF", "12|13|0x50|0x10,0x1;0x11,0xff|extra"}) {
    PolicyI2C i2c(board(attribute));
    i2c.index = 0;
    ASSERT_EQ(i2c.init(nullptr, nullptr, nullptr), 0) << attribute;
    EXPECT_EQ(i2c.size(), 24u);
    EXPECT_EQ(read_all(i2c), expected) << attribute;
    i2c.close(true);
  }
  for (const char *attribute : {"12|13|0x50|", "12|13|0x50|0x10;", "12|13|50", "12|13|0x50|0x10,0x1,0x2",
                                "12|13|0x50|0x10,0x10000", "12|13|0x50|0x10000,0x1", "1x|13|0x50|0x10,0x1",
                                "12|13|zz|0x10,0x1", "12|13|0x50|0x10,"}) {
    PolicyI2C i2c(board(attribute));
    i2c.index = 0;
    EXPECT_EQ(i2c.init(nullptr, nullptr, nullptr), -1) << attribute;
    i2c.close(false);
  }
}

// ---- rules every kind shares ----

TEST_F(PolicyKinds, ReadNeverWritesPastTheGivenLength) {
  INIArgument *b = board("00:11:22:33:44:55|2");
  Policy_Mac mac(b);
  mac.index = 0;
  ASSERT_EQ(mac.init(nullptr, nullptr, nullptr), 0);
  QByteArray buf(16, '\xAA');
  // Exactly the value: no room for the zero byte, none is written.
  ASSERT_EQ(mac.read(buf.data(), 12), 12);
  EXPECT_EQ(buf.mid(12), QByteArray(4, '\xAA'));
  // Too small: the policy fails and the buffer is untouched.
  buf.fill('\xAA');
  EXPECT_EQ(mac.read(buf.data(), 11), -1);
  EXPECT_EQ(buf, QByteArray(16, '\xAA'));
  mac.close(false);

  CallbackAnswer long_scan{QString(70, QLatin1Char('7'))};
  PolicyScannerGun scanner;
  ASSERT_EQ(scanner.init(nullptr, &answer_callback, &long_scan), 0);
  QByteArray area(64, '\0');
  EXPECT_EQ(scanner.read(area.data(), 64), -1);
  EXPECT_EQ(area, QByteArray(64, '\0'));
  scanner.close(false);

  PolicyRegister reg;
  reg.attribute = QStringLiteral("1");
  ASSERT_EQ(reg.init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(reg.read(buf.data(), 3), -1);
}

TEST_F(PolicyKinds, KindLockIsReleasedByCloseOrDeletionAndOnlyByItsHolder) {
  INIArgument *b = board("broken");
  {
    Policy_Mac failed(b);
    EXPECT_EQ(failed.init(nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(Policy_Mac::kind_mutex().held());
    failed.close(false);
    EXPECT_FALSE(Policy_Mac::kind_mutex().held());
  }
  {
    auto *abandoned = new Policy_Mac(b);
    abandoned->init(nullptr, nullptr, nullptr);
    EXPECT_TRUE(Policy_Mac::kind_mutex().held());
    delete abandoned;  // board removed before close
    EXPECT_FALSE(Policy_Mac::kind_mutex().held());
  }
  {
    Policy_Mac holder(b);
    holder.init(nullptr, nullptr, nullptr);
    Policy_Mac other(b);
    other.close(false);  // never initialised: must not release the holder's lock
    EXPECT_TRUE(Policy_Mac::kind_mutex().held());
    holder.close(false);
    EXPECT_FALSE(Policy_Mac::kind_mutex().held());
  }
}

// One line, without a line end of its own: a stop adds no empty line to
// the log.
TEST_F(PolicyKinds, ForceStopOnlyLogs) {
  PolicyEPD epd;
  LogCapture log;
  EXPECT_EQ(epd.forceStop(), 0);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("default function")});
}

TEST_F(PolicyKinds, CounterThatCannotBeWrittenFailsTheClose) {
  INIArgument *b = board("00:11:22:33:44:55|2");
  Policy_Mac mac(b);
  mac.index = 0;
  ASSERT_EQ(mac.init(nullptr, nullptr, nullptr), 0);
  // The board file turns into a folder: the advance cannot be stored.
  ASSERT_TRUE(QFile::remove(board_path));
  ASSERT_TRUE(QDir().mkpath(board_path));
  // The value is not handed out, and the commit fails.
  QByteArray buf(16, '\xAA');
  EXPECT_EQ(mac.read(buf.data(), 16), -1);
  EXPECT_EQ(buf, QByteArray(16, '\xAA'));
  EXPECT_EQ(mac.close(true), -1);
  EXPECT_FALSE(Policy_Mac::kind_mutex().held());
}

}  // namespace
