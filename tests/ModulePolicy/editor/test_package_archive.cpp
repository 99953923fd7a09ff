// Package creation and import: entry order, streaming, cancellation, and the
// refusal of hostile packages. Packages are read back with Python's zipfile,
// a reader independent of the one that wrote them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "INIArgument.h"
#include "PackageArchive.h"
#include "WorkTree.h"

namespace {

// Makes deterministic pseudo-random bytes: each byte is the top 8 bits of a 32-bit linear
// congruential state, so equal size and seed always give equal data, and different seeds give
// different files.
QByteArray pattern(qint64 size, int seed) {
  QByteArray data(int(size), Qt::Uninitialized);
  // The seed is XORed into a fixed start value so that seed 0 still gives a non-zero start, and
  // each test file differs from the others.
  quint32 x = 0x9e3779b9u ^ quint32(seed);
  for (int i = 0; i < data.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // The high byte is taken because the low bits of this kind of generator repeat over short
    // periods.
    data[i] = char(x >> 24);
  }
  return data;
}

// Runs Python's zipfile on the package: one line per entry,
// "<name> <compress_type> <utf8 flag> <sha256 of the data>".
QStringList python_listing(const QString &package) {
  // testzip() reads every member and checks its CRC, so a failing assertion makes python3 exit
  // non-zero. Bit 11 of the general purpose flags is the zip UTF-8 name flag.
  const char *script =
      "import sys, zipfile, hashlib\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    assert z.testzip() is None\n"
      "    for i in z.infolist():\n"
      "        print(i.filename, i.compress_type, (i.flag_bits >> 11) & 1, hashlib.sha256(z.read(i)).hexdigest())\n";
  QProcess p;
  // If python3 cannot start or overruns the minute, the two expectations below fail, and the
  // listing comes back empty.
  p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), package});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // SkipEmptyParts drops the empty piece after the final newline, so the list has one item per
  // entry.
  return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString sha(const QByteArray &data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QStringList names_of(const QList<package::Entry> &entries) {
  QStringList names;
  for (const auto &e : entries) names << e.name;
  return names;
}

// Writes a zip with the given entry names and contents, as a hostile or
// damaged package would be made by another tool.
// Entries named in `links` are stored as symbolic links made on Unix (the
// data is the path they point to).
void write_raw_zip(const QString &path, const QList<QPair<QString, QByteArray>> &entries,
                   const QStringList &links = QStringList()) {
  QuaZip zip(path);
  // Host OS code 3 tells zip readers that the external attributes carry a Unix mode, which is how
  // a symbolic link can be recognised.
  zip.setOsCode(3);
  ASSERT_TRUE(zip.open(QuaZip::mdCreate));
  for (const auto &e : entries) {
    QuaZipFile f(&zip);
    QuaZipNewInfo info(e.first);
    // The high 16 bits of the external attributes hold a Unix st_mode: 0120777 is a symbolic link,
    // and 0100644 is a regular file with mode 0644.
    info.externalAttr = (links.contains(e.first) ? 0120777u : 0100644u) << 16;
    ASSERT_TRUE(f.open(QIODevice::WriteOnly, info));
    f.write(e.second);
    f.close();
  }
  zip.close();
}

QStringList tree_listing(const QString &root) {
  QStringList out;
  // Hidden entries are included, so the station's .tmp folder and any leftover staging file both
  // show up in the listing.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    const QString rel = QDir(root).relativeFilePath(path);
    // Folders end in a slash, and files carry the SHA-256 of their content. An unreadable file
    // gets an empty hash, so any change in content or shape changes the listing.
    out << (QFileInfo(path).isDir() ? rel + QLatin1Char('/')
                                    : rel + QLatin1Char(' ') + (f.open(QIODevice::ReadOnly) ? sha(f.readAll()) : QString()));
  }
  // Sorted, so two listings compare equal whatever order the iterator walks the tree in.
  out.sort();
  return out;
}

// Selects platform T1 and board.cfg, so the board file is configs/T1/board.cfg, as written by
// Station.
const QByteArray kPlatforms = "[current]\nplatform=\"0,T1\"\nboard=board.cfg\n";
// Five policy rows: rows 0 and 1 are enabled with type 0 and should be repointed; row 2 is enabled
// but of type 11, and the import test expects it to be left as it is; row 3 is disabled; row 4 has
// no enabled key.
const QByteArray kBoard =
    "[policy]\npolicy_count=5\n"
    "[policy0]\nenabled=1\nlabel=boot\ntype=0\nattribute=/somewhere/uboot.bin\n"
    "[policy1]\nenabled=1\nlabel=mine\ntype=0\nattribute=/other/my_uboot.bin\n"
    "[policy2]\nenabled=1\nlabel=back\ntype=11\nattribute=/data/uboot.bin\n"
    "[policy3]\nenabled=0\nlabel=off\ntype=0\nattribute=/x/uboot.bin\n"
    "[policy4]\nlabel=noflag\ntype=0\nattribute=/x/uboot.bin\n";

// A work tree with configs, ddrs, firmwares and security parts, plus a separate folder holding two
// images. Packages written by pack() go into that same folder, so the tests count its files to
// find leftovers.
struct Station {
  WorkTree work;    // the work directory packed
  // Holds the two images and, later, the packages. Both are removed when the Station goes out of
  // scope.
  QTemporaryDir images;
  QString uboot, my_uboot;

  // The tree has a hidden file, a nested folder and folders and files mixed at one level, so the
  // entry order and filtering rules all get exercised.
  Station() {
    work.write(QStringLiteral("configs/platforms.cfg"), kPlatforms);
    work.write(QStringLiteral("configs/T1/board.cfg"), kBoard);
    work.write(QStringLiteral("configs/T1/old/inner.cfg"), "x");
    // Hidden, so list_entries is expected to leave it out.
    work.write(QStringLiteral("configs/.hidden.cfg"), "secret");
    work.write(QStringLiteral("configs/B/z.cfg"), "z");
    work.write(QStringLiteral("configs/a.cfg"), "a");
    work.write(QStringLiteral("ddrs/ddr.cfg"), "[ddr]\n");
    work.write(QStringLiteral("firmwares/T1/spl.bin"), pattern(100, 1));
    work.write(QStringLiteral("security/r3400/key.bin"), pattern(64, 2));
    uboot = images.path() + QStringLiteral("/uboot.bin");
    my_uboot = images.path() + QStringLiteral("/my_uboot.bin");
    QFile f(uboot);
    f.open(QIODevice::WriteOnly);
    f.write(pattern(70000, 3));
    f.close();
    QFile g(my_uboot);
    g.open(QIODevice::WriteOnly);
    g.write(pattern(1000, 4));
    g.close();
  }

  // Packs the work tree with `image_list` into the images folder as `name`:
  // the package's path, or an empty text (the reason in *error).
  QString pack(const QStringList &image_list, const QString &name, QString *error) const {
    QList<package::Entry> entries;
    // list_entries fills *error and returns false on a bad image list, for example two images with
    // the same name.
    if (!package::list_entries(work.path(), image_list, &entries, error)) return QString();
    const QString path = images.path() + QLatin1Char('/') + name;
    std::atomic<bool> stop{false};
    // Any result other than Written (Cancelled or Failed) yields an empty path.
    if (package::write_package(path, entries, stop, nullptr, error) != package::WriteResult::Written) return QString();
    return path;
  }
};

}  // namespace

TEST(PackageCreation, EntriesComeInThePackageOrderAndMatchTheirSourcesByteForByte) {
  Station s;
  QList<package::Entry> entries;
  QString error;
  // Only uboot and my_uboot show up in the expected names, so the rows "123", the empty text and
  // the package-style "p.talvori|uboot.bin" add no entry and cause no failure.
  ASSERT_TRUE(package::list_entries(s.work.path(), {s.uboot, QStringLiteral("123"), QString(), s.my_uboot, QStringLiteral("/p.talvori|uboot.bin")},
                                    &entries, &error))
      << error.toStdString();
  // Subfolders first, then files, each by name; a folder two levels down is
  // one empty entry; hidden files are left out; images in row order before
  // the security tree.
  EXPECT_EQ(names_of(entries),
            (QStringList{"configs/B/z.cfg", "configs/T1/old", "configs/T1/board.cfg", "configs/a.cfg",
                         "configs/platforms.cfg", "ddrs/ddr.cfg", "firmwares/T1/spl.bin", "images/uboot.bin",
                         "images/my_uboot.bin", "security/r3400/key.bin"}));

  const QString path = s.images.path() + QStringLiteral("/out.talvori");
  std::atomic<bool> stop{false};
  QStringList finished;
  // The callback gets a percentage and a name, and the value 100 is kept to check how the write
  // finishes.
  ASSERT_EQ(package::write_package(path, entries, stop,
                                   [&](int v, const QString &f) {
                                     if (v == 100) finished << f;
                                   },
                                   &error),
            package::WriteResult::Written)
      << error.toStdString();
  // Exactly one report of 100 is expected, with the name "finish", and it comes after all entries
  // are written.
  EXPECT_EQ(finished, QStringList{QStringLiteral("finish")});

  const QStringList listing = python_listing(path);
  ASSERT_EQ(listing.size(), entries.size());
  for (int i = 0; i < entries.size(); ++i) {
    QFile f(entries[i].source);
    // The comma operator opens the file and then reads it. Folder entries have no data, so they
    // are compared with the hash of an empty array.
    const QByteArray data = entries[i].folder ? QByteArray() : (f.open(QIODevice::ReadOnly), f.readAll());
    // Deflate (8), UTF-8 flag set, data equal to the source.
    EXPECT_EQ(listing[i], QStringLiteral("%1 8 1 %2").arg(entries[i].name, sha(data))) << i;
  }
  // No staging file is left beside the package.
  EXPECT_EQ(QDir(s.images.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(PackageCreation, TwoImagesOfOneNameAreRefused) {
  Station s;
  QTemporaryDir other;
  const QString twin = other.path() + QStringLiteral("/uboot.bin");
  QFile f(twin);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("twin");
  f.close();
  QList<package::Entry> entries;
  QString error;
  EXPECT_FALSE(package::list_entries(s.work.path(), {s.uboot, twin}, &entries, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("two images are named \"uboot.bin\""))) << error.toStdString();
}

TEST(PackageCreation, ProgressFollowsTheChunkRuleAndLargeFilesAreCopiedWhole) {
  struct Case {
    qint64 size;
    QList<int> values;  // progress values of the file, the start's 0 included
  };
  // The file's starting 0 followed by 0..99, so 0 appears twice: once on opening and once after
  // the first chunk.
  QList<int> chunked{0};
  for (int i = 0; i < 100; ++i) chunked << i;
  // Files under 51200 bytes (including empty ones) report only 0 and 99. From 51200 up, the file
  // is cut into 100 chunks of ceil(size/100) bytes. For 1000001 bytes that is 99 chunks of 10001
  // (990099 bytes), then 9902.
  const Case cases[] = {
      {51199, {0, 99}},
      {51200, chunked},      // chunks of 512 bytes
      {1000001, chunked},    // chunks of 10001 bytes, the last one 9902
      {0, {0, 99}},
  };
  for (const Case &c : cases) {
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/f.bin");
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The size is used as the seed, so each case has its own content.
    const QByteArray data = pattern(c.size, int(c.size));
    f.write(data);
    f.close();
    package::Entry e;
    e.name = QStringLiteral("images/f.bin");
    e.source = src;
    QList<int> values;
    std::atomic<bool> stop{false};
    QString error;
    const QString path = dir.path() + QStringLiteral("/p.talvori");
    ASSERT_EQ(package::write_package(path, {e}, stop,
                                     [&](int v, const QString &) {
                                       // The final 100 ("finish") is left out, so only the
                                       // per-file values are compared.
                                       if (v != 100) values << v;
                                     },
                                     &error),
              package::WriteResult::Written);
    EXPECT_EQ(values, c.values) << c.size;
    EXPECT_EQ(python_listing(path), QStringList{QStringLiteral("images/f.bin 8 1 ") + sha(data)}) << c.size;
  }
}

TEST(PackageCreation, CancelAndFailureLeaveNoFileAndKeepAFormerPackage) {
  Station s;
  QList<package::Entry> entries;
  QString error;
  ASSERT_TRUE(package::list_entries(s.work.path(), {s.uboot}, &entries, &error));
  const QString path = s.images.path() + QStringLiteral("/out.talvori");

  // Cancelled in the ddrs part: nothing at the path, no "finish".
  std::atomic<bool> stop{false};
  bool finished = false;
  EXPECT_EQ(package::write_package(path, entries, stop,
                                   [&](int v, const QString &f) {
                                     // Stop is raised when the ddrs part is reached, which is
                                     // after the configs entries, so the write is cut off midway.
                                     if (f == QLatin1String("ddr.cfg")) stop = true;
                                     if (v == 100) finished = true;
                                   },
                                   &error),
            package::WriteResult::Cancelled);
  EXPECT_FALSE(finished);
  // A cancelled write leaves nothing at the target path, and no partial package.
  EXPECT_FALSE(QFile::exists(path));

  // A source that cannot be read fails the package; a package written before
  // at that path stays as it was.
  QFile former(path);
  ASSERT_TRUE(former.open(QIODevice::WriteOnly));
  former.write("former");
  former.close();
  package::Entry missing;
  missing.name = QStringLiteral("configs/gone.cfg");
  missing.source = s.work.file(QStringLiteral("configs/gone.cfg"));
  stop = false;
  EXPECT_EQ(package::write_package(path, {entries.first(), missing}, stop, nullptr, &error),
            package::WriteResult::Failed);
  EXPECT_TRUE(error.contains(QStringLiteral("cannot read"))) << error.toStdString();
  // Still 6 bytes, so the failed write did not replace or truncate the former package.
  EXPECT_EQ(QFileInfo(path).size(), 6);
  // The same three files as before: the failed write left no staging file beside the package.
  EXPECT_EQ(QDir(s.images.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

  // A package that cannot be created (its folder is missing) fails.
  EXPECT_EQ(package::write_package(s.images.path() + QStringLiteral("/no/such/p.talvori"), entries, stop, nullptr, &error),
            package::WriteResult::Failed);
}

TEST(PackageCreation, SuffixRule) {
  // Without the suffix, ".talvori" is appended; with it, the path is kept as it is.
  EXPECT_EQ(package::with_package_suffix(QStringLiteral("/x/pack")), QStringLiteral("/x/pack.talvori"));
  EXPECT_EQ(package::with_package_suffix(QStringLiteral("/x/pack.talvori")), QStringLiteral("/x/pack.talvori"));
  // The suffix match is case-sensitive, so an upper-case suffix gets a second, lower-case one
  // appended.
  EXPECT_EQ(package::with_package_suffix(QStringLiteral("/x/pack.TALVORI")), QStringLiteral("/x/pack.TALVORI.talvori"));
}

TEST(PackageImport, UnpacksTheTreeAndPointsOnlyMatchingFileRowsAtThePackage) {
  Station s;
  QString error;
  const QString pkg = s.pack({s.uboot, s.my_uboot}, QStringLiteral("p.talvori"), &error);
  ASSERT_FALSE(pkg.isEmpty()) << error.toStdString();

  QTemporaryDir station;
  package::ImportResult result;
  ASSERT_TRUE(package::import_package(pkg, station.path(), &result, &error)) << error.toStdString();
  const QString tmp = station.path() + QStringLiteral("/.tmp");
  // The work folder is the station's .tmp, returned with a trailing slash.
  EXPECT_EQ(result.work_dir, tmp + QLatin1Char('/'));
  EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/images")));
  EXPECT_EQ(QFile(tmp + QStringLiteral("/configs/platforms.cfg")).size(), kPlatforms.size());
  EXPECT_TRUE(QFileInfo(tmp + QStringLiteral("/configs/T1/old")).isFile());
  EXPECT_TRUE(QFileInfo(tmp + QStringLiteral("/security/r3400/key.bin")).isFile());
  // Only .tmp is left in the station: no staging folder.
  EXPECT_EQ(QDir(station.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral(".tmp")});

  INIArgument board;
  board.setFile(tmp + QStringLiteral("/configs/T1/board.cfg"));
  // attr and zip read the given key of group policy<i> from the rewritten board file.
  const auto attr = [&](int i) { return ini::to_text(board.value(QStringLiteral("policy%1").arg(i), QStringLiteral("attribute"))); };
  const auto zip = [&](int i) { return ini::to_text(board.value(QStringLiteral("policy%1").arg(i), QStringLiteral("zip"))); };
  // A repointed row's attribute becomes the package path, a bar, and the image's file name; its
  // zip key becomes 1.
  EXPECT_EQ(attr(0), pkg + QStringLiteral("|uboot.bin"));
  EXPECT_EQ(zip(0), QStringLiteral("1"));
  EXPECT_EQ(attr(1), pkg + QStringLiteral("|my_uboot.bin"));  // its own image, not uboot.bin
  EXPECT_EQ(attr(2), QStringLiteral("/data/uboot.bin"));     // a read-back row is left alone
  EXPECT_EQ(zip(2), QStringLiteral("-1"));
  EXPECT_EQ(attr(3), QStringLiteral("/x/uboot.bin"));        // disabled
  EXPECT_EQ(attr(4), QStringLiteral("/x/uboot.bin"));        // enabled absent
  EXPECT_EQ(result.labels, (QStringList{"boot", "mine", "back"}));
  // Two rows are repointed (0 and 1), yet three labels are reported: the enabled type-11 row is
  // listed but not repointed.
  EXPECT_EQ(result.repointed, 2);
}

TEST(PackageImport, HostileOrDamagedPackagesLeaveTheStationAsItWas) {
  QTemporaryDir dir;
  const QByteArray board = "[policy]\npolicy_count=0\n";
  struct Case {
    const char *what;
    QList<QPair<QString, QByteArray>> entries;
    const char *message;
    QStringList links = QStringList();
  };
  // A minimal valid package: the platforms file and the board file it names. Most cases add one
  // hostile entry to it.
  const QList<QPair<QString, QByteArray>> good{{"configs/platforms.cfg", kPlatforms}, {"configs/T1/board.cfg", board}};
  const Case cases[] = {
      {"parent step", good + QList<QPair<QString, QByteArray>>{{"../configs/platforms.cfg", "x"}}, "outside its folder"},
      {"absolute", good + QList<QPair<QString, QByteArray>>{{"/tmp/kilnar-evil", "x"}}, "outside its folder"},
      {"climbing", good + QList<QPair<QString, QByteArray>>{{"configs/../../x", "x"}}, "outside its folder"},
      {"drive", good + QList<QPair<QString, QByteArray>>{{"C:/x", "x"}}, "outside its folder"},
      {"backslash", good + QList<QPair<QString, QByteArray>>{{"configs\\..\\..\\x", "x"}}, "outside its folder"},
      {"platform ..", {{"configs/platforms.cfg", "[current]\nplatform=\"0,..\"\nboard=board.cfg\n"}}, "plain names"},
      {"board path", {{"configs/platforms.cfg", "[current]\nplatform=\"0,T1\"\nboard=../x.cfg\n"}}, "plain names"},
      {"no platforms.cfg", {{"configs/T1/board.cfg", board}}, "no configs/platforms.cfg"},
      {"no board file", {{"configs/platforms.cfg", kPlatforms}}, "no board file configs/T1/board.cfg"},
      // Of two entries of one name only one would reach the station.
      {"two configs of one name", good + QList<QPair<QString, QByteArray>>{{"configs/T1/board.cfg", "[policy]\n"}},
       "two entries named \"configs/T1/board.cfg\""},
      {"two images of one name",
       good + QList<QPair<QString, QByteArray>>{{"images/a.bin", "first"}, {"images/a.bin", "second"}},
       "two entries named \"images/a.bin\""},
      // A link's data is the path it points to, not a file.
      {"a board file stored as a link", good, "entry \"configs/T1/board.cfg\" is stored as a symbolic link",
       {"configs/T1/board.cfg"}},
      {"an image stored as a link", good + QList<QPair<QString, QByteArray>>{{"images/a.bin", "/etc/passwd"}},
       "entry \"images/a.bin\" is stored as a symbolic link", {"images/a.bin"}},
  };
  for (const Case &c : cases) {
    QTemporaryDir station;
    const QString tmp = station.path() + QStringLiteral("/.tmp");
    // Each station starts with a .tmp holding a "former" platforms.cfg, so a refused import must
    // leave that file unchanged.
    ASSERT_TRUE(QDir().mkpath(tmp + QStringLiteral("/configs")));
    QFile marker(tmp + QStringLiteral("/configs/platforms.cfg"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("former");
    marker.close();
    // The whole station tree, with hashes, is recorded before the import, so any file written or
    // removed shows up as a difference.
    const QStringList before = tree_listing(station.path());
    // The case description becomes the file name, with spaces changed to underscores.
    const QString pkg = dir.path() + QStringLiteral("/%1.talvori").arg(QString::fromLatin1(c.what).replace(' ', '_'));
    write_raw_zip(pkg, c.entries, c.links);
    package::ImportResult result;
    QString error;
    EXPECT_FALSE(package::import_package(pkg, station.path(), &result, &error)) << c.what;
    EXPECT_TRUE(error.contains(QLatin1String(c.message))) << c.what << ": " << error.toStdString();
    // A refused import leaves every file and folder in the station as it was.
    EXPECT_EQ(tree_listing(station.path()), before) << c.what;
  }
  // The absolute-path entry was not written outside the station either.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kilnar-evil")));

  // A truncated package.
  const QString whole = dir.path() + QStringLiteral("/whole.talvori");
  write_raw_zip(whole, good);
  QFile f(whole);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  // Two cuts: one removes half the file, the other only its last 10 bytes, which lie in the zip's
  // end records.
  for (int keep : {bytes.size() / 2, bytes.size() - 10}) {
    const QString cut = dir.path() + QStringLiteral("/cut%1.talvori").arg(keep);
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(bytes.left(keep));
    c.close();
    QTemporaryDir station;
    package::ImportResult result;
    QString error;
    EXPECT_FALSE(package::import_package(cut, station.path(), &result, &error)) << keep;
    // With no prior .tmp, a refused truncated package leaves the station empty.
    EXPECT_TRUE(QDir(station.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// Stored entry data with one byte flipped after zipping: only the entry's
// CRC tells. Every entry is read back, the images too, though they are not
// unpacked: a damaged package is refused before anything burns from it.
TEST(PackageImport, AnEntryThatFailsItsCrcRefusesThePackage) {
  Station s;
  QFile uboot(s.uboot);
  ASSERT_TRUE(uboot.open(QIODevice::ReadOnly));
  const QByteArray image = uboot.readAll();
  const struct {
    const char *what;
    QByteArray needle;
    const char *entry;
  } cases[] = {
      {"image", image.mid(1000, 64), "images/uboot.bin"},
      {"board file", QByteArray("label=mine"), "configs/T1/board.cfg"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QString error;
    const QString pkg = s.pack({s.uboot}, QStringLiteral("damaged.talvori"), &error);
    ASSERT_FALSE(pkg.isEmpty()) << error.toStdString();
    QFile f(pkg);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The needle must occur verbatim in the package bytes, or the case stops here.
    const int at = bytes.indexOf(c.needle);
    ASSERT_GE(at, 0);
    // XOR with 0x5A flips several bits of one byte, five bytes into the found sequence, so the
    // content changes while the zip structure stays readable.
    bytes[at + 5] = char(bytes.at(at + 5) ^ 0x5A);
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();

    QTemporaryDir station;
    package::ImportResult result;
    EXPECT_FALSE(package::import_package(pkg, station.path(), &result, &error));
    // The error names the entry and carries minizip's CRC error code, whether the damaged entry is
    // a board file or an image.
    EXPECT_EQ(error.toStdString(),
              QStringLiteral("the package entry \"%1\" is damaged (zip error %2)").arg(QLatin1String(c.entry)).arg(UNZ_CRCERROR).toStdString());
    EXPECT_TRUE(QDir(station.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// A package path that names no regular file is refused before anything
// reads it: a FIFO would be waited on for ever.
TEST(PackageImport, APackageThatIsNoFileIsRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo.talvori"));
  // A FIFO with a .talvori name, so only the file type can refuse it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath(QStringLiteral("folder.talvori"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const auto &c : {qMakePair(fifo, QStringLiteral("a FIFO")), qMakePair(folder, QStringLiteral("a folder"))}) {
    QTemporaryDir station;
    package::ImportResult result;
    QString error;
    EXPECT_FALSE(package::import_package(c.first, station.path(), &result, &error));
    // The message names the path and the kind of thing it is: a FIFO or a folder.
    EXPECT_EQ(error, QStringLiteral("\"%1\" cannot be opened as a package: is %2, not a file").arg(c.first, c.second));
    EXPECT_TRUE(QDir(station.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// A policy_count far beyond the groups present: only the groups there are
// walked (no row and no lookup per stored count, which here would never
// end), and the rows present are imported as usual.
TEST(PackageImport, APolicyCountBeyondItsGroupsWalksTheGroupsPresent) {
  Station s;
  // The stored count is two billion, but only groups policy0 and policy2 exist; policy1 is a gap.
  s.work.write(QStringLiteral("configs/T1/board.cfg"),
               "[policy]\npolicy_count=2000000000\n"
               "[policy0]\nenabled=1\nlabel=boot\ntype=0\nattribute=/somewhere/uboot.bin\n"
               "[policy2]\nenabled=1\nlabel=third\ntype=0\nattribute=/x/my_uboot.bin\n");
  QString error;
  const QString pkg = s.pack({s.uboot, s.my_uboot}, QStringLiteral("p.talvori"), &error);
  ASSERT_FALSE(pkg.isEmpty()) << error.toStdString();
  QTemporaryDir station;
  package::ImportResult result;
  ASSERT_TRUE(package::import_package(pkg, station.path(), &result, &error)) << error.toStdString();
  EXPECT_EQ(result.labels, (QStringList{"boot", "third"}));
  // Both present rows are repointed, each to its own image by file name: policy2 goes to
  // my_uboot.bin.
  EXPECT_EQ(result.repointed, 2);
  INIArgument board;
  board.setFile(station.path() + QStringLiteral("/.tmp/configs/T1/board.cfg"));
  EXPECT_EQ(ini::to_text(board.value(QStringLiteral("policy2"), QStringLiteral("attribute"))),
            pkg + QStringLiteral("|my_uboot.bin"));
  // No group was written for the gap: policy1 reads back as -1 after import.
  EXPECT_EQ(ini::to_text(board.value(QStringLiteral("policy1"), QStringLiteral("attribute"))), QStringLiteral("-1"));
}

// The unpacked tree is created as the user's programs create files: 0777
// for folders and 0666 for files, less the umask.
TEST(PackageImport, TheUnpackedTreeTakesTheModesOfTheUmask) {
  Station s;
  QString error;
  const QString pkg = s.pack({s.uboot}, QStringLiteral("p.talvori"), &error);
  ASSERT_FALSE(pkg.isEmpty()) << error.toStdString();
  for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002)}) {
    SCOPED_TRACE(mask);
    QTemporaryDir station;
    // The umask is set just for the import and restored before any ASSERT, because a failed ASSERT
    // returns early and would otherwise leave the changed umask in place for later tests.
    const mode_t former = ::umask(mask);
    package::ImportResult result;
    const bool imported = package::import_package(pkg, station.path(), &result, &error);
    ::umask(former);
    ASSERT_TRUE(imported) << error.toStdString();
    const auto mode_of = [](const QString &path) {
      struct stat st {};
      EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
      // Only the permission, setuid/setgid and sticky bits are kept, and the file-type bits are
      // dropped.
      return st.st_mode & 07777;
    };
    const QString tmp = station.path() + QStringLiteral("/.tmp");
    // The .tmp folder and nested folders get 0777 less the mask, for example 0755 under umask 022
    // and 0750 under 027.
    EXPECT_EQ(mode_of(tmp), 0777 & ~mask);
    EXPECT_EQ(mode_of(tmp + QStringLiteral("/configs/T1")), 0777 & ~mask);
    // The board file the import rewrote, and a file only unpacked.
    EXPECT_EQ(mode_of(tmp + QStringLiteral("/configs/T1/board.cfg")), 0666 & ~mask);
    EXPECT_EQ(mode_of(tmp + QStringLiteral("/ddrs/ddr.cfg")), 0666 & ~mask);
  }
}
