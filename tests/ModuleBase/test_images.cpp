// Stage images and the key material of secure boot.
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <functional>
#include <iterator>

#include <QVector>

#include "LogCapture.h"
#include "ManagerFixture.h"
#include "StationFiles.h"

namespace {

// Firmware images are looked up under this folder of the work tree; the helpers below write them
// there.
const QString kFirmwareDir = QStringLiteral("firmwares/R3400/");
// Firmware config keys for the load addresses; d2i_len=4000 is expected back as 0x4000, so the
// number is read as hexadecimal.
const QByteArray kAddresses = "spl=0x80001800\nuboot=0x80100000\nd2i_len=4000\n";

class Images : public ManagerFixture {
 protected:
  // Each image holds its own name, so a test sees which file was taken.
  void images(std::initializer_list<const char *> names) {
    // Each file's bytes are "image:" plus its name, so "image:spl.bin" is 13 bytes and the
    // returned size tells which file was taken.
    for (const char *n : names) tree.write(kFirmwareDir + QLatin1String(n), QByteArray("image:") + n);
  }
  // Local dummies stand in for the out-pointers a test does not pass, so callers may leave them
  // null; the result of core_get_spl is returned unchanged.
  int spl(bool secure, QByteArray *out, unsigned *addr = nullptr, unsigned *d2i = nullptr) {
    unsigned a = 0, d = 0;
    const int r = GMI->core_get_spl(*out, addr ? addr : &a, d2i ? d2i : &d, secure);
    return r;
  }
};

struct SplCase {
  const char *name;
  QByteArray board;  // board file
  QByteArray spl;    // [spl] group of the firmware config
  bool secure;
  // An empty string means the choice must fail with -1.
  const char *taken;  // the image expected; empty: failure
};

class SplChoice : public Images, public ::testing::WithParamInterface<SplCase> {};

TEST_P(SplChoice, PicksTheImageOfTheDdrTypeOrFails) {
  const SplCase &c = GetParam();
  load(c.board, QByteArray(), kAddresses + c.spl);
  images({"spl.bin", "spl_sec.bin", "spl_ddr3.bin"});
  QByteArray out("previous");
  const int r = spl(c.secure, &out);
  // On failure the output buffer must still hold what it held before the call.
  if (*c.taken == '\0') {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(out, QByteArray("previous"));
  } else {
    EXPECT_EQ(out, QByteArray("image:") + c.taken);
    // On success the result is the byte count of the image handed out.
    EXPECT_EQ(r, out.size());
  }
}

// A secure load takes spl_sec.bin whatever the DDR type. Otherwise type 0 selects key ddr0, whose
// second field names the file. Type 2 has no ddr2 key and falls back to spl.bin, as does an absent
// type, which reads the key ddr-1. An entry with one field, a path leaving the folder or a missing
// file fails without falling back.
INSTANTIATE_TEST_SUITE_P(
    Table, SplChoice,
    ::testing::Values(
        SplCase{"secure_ignores_type", "[ddr]\ncurrent_type=\"0,DDR3\"\n", "[spl]\nddr0=\"1,spl_ddr3.bin\"\n", true,
                "spl_sec.bin"},
        SplCase{"type_entry", "[ddr]\ncurrent_type=\"0,DDR3\"\n", "[spl]\nddr0=\"1,spl_ddr3.bin\"\n", false,
                "spl_ddr3.bin"},
        SplCase{"no_entry_for_type", "[ddr]\ncurrent_type=\"2,LPDDR2\"\n", "[spl]\nddr0=\"1,spl_ddr3.bin\"\n", false,
                "spl.bin"},
        SplCase{"type_absent_reads_ddr_minus_1", "", "[spl]\nddr0=\"1,spl_ddr3.bin\"\n", false, "spl.bin"},
        SplCase{"entry_one_field", "[ddr]\ncurrent_type=\"0,DDR3\"\n", "[spl]\nddr0=spl_ddr3.bin\n", false, ""},
        SplCase{"entry_leaves_the_folder", "[ddr]\ncurrent_type=\"0,DDR3\"\n", "[spl]\nddr0=\"1,../R3400/spl.bin\"\n",
                false, ""},
        SplCase{"entry_names_missing_file", "[ddr]\ncurrent_type=\"0,DDR3\"\n", "[spl]\nddr0=\"1,spl_ddr2.bin\"\n",
                false, ""}),
    [](const ::testing::TestParamInfo<SplCase> &info) { return std::string(info.param.name); });

TEST_F(Images, AddressesComeWithTheImages) {
  load("", QByteArray(), kAddresses);
  images({"spl.bin", "uboot.bin", "uboot_sec.bin"});
  QByteArray out;
  unsigned addr = 0, d2i = 0;
  // 13 is the length of "image:spl.bin".
  EXPECT_EQ(spl(false, &out, &addr, &d2i), 13);
  EXPECT_EQ(addr, 0x80001800u);
  EXPECT_EQ(d2i, 0x4000u);
  // 15 bytes for "image:uboot.bin"; the secure call below gives 19 for "image:uboot_sec.bin".
  EXPECT_EQ(GMI->core_get_uboot(out, &addr, false), 15);
  EXPECT_EQ(out, QByteArray("image:uboot.bin"));
  EXPECT_EQ(addr, 0x80100000u);
  EXPECT_EQ(GMI->core_get_uboot(out, &addr, true), 19);
  EXPECT_EQ(out, QByteArray("image:uboot_sec.bin"));
}

TEST_F(Images, AbsentAddressKeysGiveZero) {
  load("");
  images({"spl.bin"});
  QByteArray out;
  // Both start at 1, so reading 0 afterwards shows the absent keys were written as zero.
  unsigned addr = 1, d2i = 1;
  ASSERT_GT(spl(false, &out, &addr, &d2i), 0);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(d2i, 0u);
}

TEST_F(Images, MissingUnreadableOrEmptyImagesFail) {
  load("", QByteArray(), kAddresses);
  QByteArray out("previous");
  unsigned addr = 7, d2i = 7;
  {
    LogCapture log;
    // With no image files at all, both calls fail and log their own "Not found" line.
    EXPECT_EQ(spl(false, &out, &addr, &d2i), -1);
    EXPECT_EQ(GMI->core_get_uboot(out, &addr, false), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Not found spl firmware!!!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Not found uboot firmware!!!")));
  }
  // A folder in place of the image cannot be read; an empty image cannot
  // boot a board.
  QDir().mkpath(tree.file(kFirmwareDir + QStringLiteral("spl.bin")));
  // An existing but zero-length uboot image must fail with an "is empty" message.
  tree.write(kFirmwareDir + QStringLiteral("uboot.bin"), QByteArray());
  {
    LogCapture log;
    EXPECT_EQ(spl(false, &out, &addr, &d2i), -1);
    EXPECT_EQ(GMI->core_get_uboot(out, &addr, false), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot read the firmware image")));
    EXPECT_TRUE(log.contains(QStringLiteral("is empty")));
  }
  // None of the four failures above touches the output or either address.
  EXPECT_EQ(out, QByteArray("previous"));
  EXPECT_EQ(addr, 7u);
  EXPECT_EQ(d2i, 7u);
}

TEST_F(Images, PlatformIsReadAgainAndMustNameAFolder) {
  load("");
  images({"spl.bin"});
  // Written after load(), yet it still takes effect, so the platform entry is read again on each
  // call; its second field ".." names no folder under firmwares.
  tree.write(QStringLiteral("configs/platforms.cfg"), "[current]\nplatform=\"0,..\"\nboard=b.cfg\n");
  QByteArray out;
  LogCapture log;
  EXPECT_EQ(spl(false, &out), -1);
  EXPECT_EQ(GMI->core_get_uboot(out, nullptr, false), -1);
  EXPECT_TRUE(log.contains(QStringLiteral("[current] platform")));
}

// The firmware files a board of the loaded board file can be sent are files
// the station reads from the load on, before any board read them: a
// read-back item is never written into one that only a board of the other
// kind (secure or not) reads. Those no such board is sent are not.
TEST_F(Images, EveryFileABoardOfTheBoardFileCanBeSentIsAStationFileFromTheLoad) {
  // The station flags in each case below follow this order of files, index by index.
  const char *const files[] = {"firmwares/R3400/spl_ddr3.bin", "firmwares/R3400/uboot.bin",
                               "firmwares/R3400/spl_sec.bin",  "firmwares/R3400/uboot_sec.bin",
                               "firmwares/R3400/spl.bin",      "security/r3400/key.bin",
                               "security/r5200/key.bin"};
  // With no [efuse] keys only the DDR3 SPL and plain uboot are station files. security_enable adds
  // the secure images, security_burnkey also the r3400 key, and security_version=1 moves the key
  // to r5200. spl.bin never counts because the ddr0 entry chosen for DDR3 replaces it.
  const struct {
    const char *efuse;  // the board file's [efuse] keys
    QVector<bool> station;  // per file above
  } cases[] = {
      {"", {true, true, false, false, false, false, false}},
      {"security_enable=1\n", {true, true, true, true, false, false, false}},
      {"security_burnkey=1\n", {true, true, true, true, false, true, false}},
      {"security_burnkey=1\nsecurity_version=1\n", {true, true, true, true, false, false, true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.efuse);
    load(QByteArray("[ddr]\ncurrent_type=\"0,DDR3\"\n[efuse]\n") + c.efuse, QByteArray(),
         kAddresses + "[spl]\nddr0=\"1,spl_ddr3.bin\"\n");
    for (int i = 0; i < int(std::size(files)); ++i) {
      SCOPED_TRACE(files[i]);
      // The file is written after load(); what counts is whether the station recognises its open
      // descriptor, checked through station_file_of.
      tree.write(QLatin1String(files[i]), "image");
      QFile file(tree.file(QLatin1String(files[i])));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(!platform::station_file_of(file.handle()).isEmpty(), c.station[i]);
    }
  }
}

// ---- Key material ----

// A key file: the three counts, then the words numbered from `first`.
QByteArray key_file(quint32 n, quint32 k, quint32 u, quint32 first = 0x1000) {
  // Three little-endian counts come first, then n+k+u words counting up from `first`.
  QByteArray data = le_words({n, k, u});
  for (quint32 i = 0; i < n + k + u; ++i) data += le_words({first + i});
  return data;
}

class Keys : public ManagerFixture {};

TEST_F(Keys, PartsAreCutFromTheFileBySecurityVersion) {
  // key_file(64, 1, 8) gives 64 n words, 1 ku word and 8 uk words starting at 0x1000.
  tree.write(QStringLiteral("security/r3400/key.bin"), key_file(64, 1, 8));
  tree.write(QStringLiteral("security/r5200/key.bin"), key_file(2, 1, 3, 0x5200));
  load("");  // security_version absent: the r3400 folder
  QByteArray nku, uk;
  // 268 = two count words (8 bytes) + 65 n and ku words (260 bytes). n[0] sits at offset 8, and
  // ku[0] at 8 + 64*4 = 264 with value 0x1000 + 64.
  EXPECT_EQ(GMI->core_get_nku(nku), 268);
  EXPECT_EQ(nku.left(8), le_words({64, 1}));
  EXPECT_EQ(nku.mid(8, 4), le_words({0x1000}));      // n[0]
  EXPECT_EQ(nku.mid(264, 4), le_words({0x1000 + 64}));  // ku[0]
  // The eight uk words continue the count at 0x1000 + 65, 8 * 4 = 32 bytes.
  EXPECT_EQ(GMI->core_get_uk(uk), 32);
  QByteArray expected_uk;
  for (quint32 i = 0; i < 8; ++i) expected_uk += le_words({0x1000 + 65 + i});
  EXPECT_EQ(uk, expected_uk);

  // Without reloading, the board file now gives security_version=1, so the next calls read
  // security/r5200/key.bin. There nku is 8 + 3*4 = 20 bytes and uk is 3 words = 12 bytes.
  tree.write(QStringLiteral("configs/R3400/b.cfg"), "[efuse]\nsecurity_version=1\n");
  EXPECT_EQ(GMI->core_get_nku(nku), 20);
  EXPECT_EQ(nku, le_words({2, 1, 0x5200, 0x5201, 0x5202}));
  EXPECT_EQ(GMI->core_get_uk(uk), 12);
  EXPECT_EQ(uk, le_words({0x5203, 0x5204, 0x5205}));
}

struct BadKeyCase {
  const char *name;
  QByteArray file;  // null: no key file
  // Expected results of core_get_nku and core_get_uk; a negative one also means that output keeps
  // its old bytes.
  int nku;
  int uk;
  const char *message;
};

class BadKeys : public ManagerFixture, public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKeys, FailWithoutReadingPastTheData) {
  const BadKeyCase &c = GetParam();
  if (!c.file.isNull()) tree.write(QStringLiteral("security/r3400/key.bin"), c.file);
  load("");
  LogCapture log;
  QByteArray nku("previous"), uk("previous");
  EXPECT_EQ(GMI->core_get_nku(nku), c.nku);
  EXPECT_EQ(GMI->core_get_uk(uk), c.uk);
  if (c.nku < 0) {
    EXPECT_EQ(nku, QByteArray("previous"));
  }
  if (c.uk < 0) {
    EXPECT_EQ(uk, QByteArray("previous"));
  }
  EXPECT_TRUE(log.contains(QLatin1String(c.message))) << log.lines().join('\n').toStdString();
}

// counts_overflow: 12 + 4 * (0x40000000 + 0x40000000 + 0x80000000) = 12 + 4 * 2^32 = 17179869196,
// a need too large for 32 bits. shorter_than_counts: counts 4, 1 and 2 need 12 + 7*4 = 40 bytes,
// but only 36 are given. no_uk_words: nku succeeds with 20 bytes while uk fails.
INSTANTIATE_TEST_SUITE_P(
    Table, BadKeys,
    ::testing::Values(
        // A missing key fails both parts: an empty key must never be burned.
        BadKeyCase{"missing", QByteArray(), -1, -1, "Not found \""},
        BadKeyCase{"shorter_than_head", QByteArray("\x01\x00\x00\x00", 4), -1, -1, "less than its 12-byte head"},
        BadKeyCase{"shorter_than_counts", key_file(4, 1, 2).left(12 + 4 * 6), -1, -1, "need 40 bytes"},
        BadKeyCase{"counts_overflow_32_bits", le_words({0x40000000, 0x40000000, 0x80000000}) + QByteArray(64, 'x'), -1,
                   -1, "need 17179869196 bytes"},
        BadKeyCase{"no_uk_words", key_file(2, 1, 0), 20, -1, "no uk words"}),
    [](const ::testing::TestParamInfo<BadKeyCase> &info) { return std::string(info.param.name); });

// A key file that is a folder, a FIFO or a device fails both parts with
// what it is, and nothing waits on it.
TEST_F(Keys, AKeyFileThatIsNoFileIsNamedWithWhatItIs) {
  load("");
  const QString path = tree.file(QStringLiteral("security/r3400/key.bin"));
  const struct {
    const char *kind;
    std::function<bool()> make;
  } cases[] = {
      {"a folder", [&] { return QDir().mkpath(path); }},
      {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
      {"a device", [&] { return QFile::link(QStringLiteral("/dev/null"), path); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    // The parent folder is created anew for each kind, since the previous pass removes it.
    ASSERT_TRUE(QDir().mkpath(tree.file(QStringLiteral("security/r3400"))));
    ASSERT_TRUE(c.make());
    LogCapture log;
    QByteArray nku("previous"), uk("previous");
    EXPECT_EQ(GMI->core_get_nku(nku), -1);
    EXPECT_EQ(GMI->core_get_uk(uk), -1);
    EXPECT_EQ(nku, QByteArray("previous"));
    EXPECT_EQ(uk, QByteArray("previous"));
    // Both calls log the same line, once for nku and once for uk, hence the count of 2.
    EXPECT_EQ(log.lines().filter(QStringLiteral("Configuration error: key file %1: is %2, not a file")
                                     .arg(path, QLatin1String(c.kind)))
                  .size(),
              2)
        << log.lines().join('\n').toStdString();
    // Removing the folder clears the path, so the next kind can be created there.
    ASSERT_TRUE(QDir(tree.file(QStringLiteral("security/r3400"))).removeRecursively());
  }
}

TEST_F(Keys, LengthsArePrintedButNeverTheWords) {
  // Every word is 0x7A7A7A7A, whose bytes read as "zzzz" in text, so any word leaking into stdout
  // or the log is easy to spot.
  tree.write(QStringLiteral("security/r3400/key.bin"), key_file(2, 1, 3, 0x7A7A7A7A));
  load("", "[debug]\nvalue=1\n");
  QByteArray nku, uk;
  LogCapture log;
  ::testing::internal::CaptureStdout();
  GMI->core_get_nku(nku);
  GMI->core_get_uk(uk);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Counts 2, 1 and 3 give 8, 4 and 12 bytes; the uk line keeps its own spacing before the colon.
  EXPECT_NE(printed.find("n length: 8\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ku length: 4\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("uk length :12\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("zzzz"), std::string::npos);
  for (const QString &line : log.lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("zzzz"))) << line.toStdString();
    // The words must not appear in hexadecimal either, in any letter case.
    EXPECT_FALSE(line.contains(QStringLiteral("7a7a7a7"), Qt::CaseInsensitive)) << line.toStdString();
  }
}

}  // namespace
