// The configuration files' cost as they grow: a station whose NOR and NAND
// chip databases hold N chips each, opened, and the NOR chip lookup of a
// board whose chip is the database's last, and the write of a deletion of
// its first chip (every record moves); then a large board file opened
// beside a plain read of the same bytes. Times are printed; they should
// grow with the files, linearly.
//
// A counter commit (one key written and synced, as the core does after a
// board) is printed beside platform::write_file_durably of the same bytes,
// on the sample board file and on the large one: the commit should cost
// little more than the durable write it ends with.
//
//   bench_ini_store [N ...]        (default: 1000 10000 100000)
//   bench_ini_store --board-mib M  (default: 42)
//   bench_ini_store --commits K    (default: 100 on the sample board file)
//
// Last, the memory a reader of the large file keeps once another object
// that wrote it ended and another program wrote it, and the time per open
// of 3,000 small files whose objects all stay.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "BenchCommits.h"
#include "BenchWorkdir.h"
#include "INIArgument.h"
#include "spinor_manage.h"

namespace {

const QByteArray kBoard =
    "[sfc]\nblocksize=65536\nboot_quad=0\n\n[spiPartition]\ncount=1\nPartition0=\"boot,0x0,0x40000,0,MTD_MODE\"\n";

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

QByteArray read_bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using bench::commits_beside_durable_writes;

void sample_commits(int rounds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("r3400_evb_v1.cfg"));
  const QByteArray sample = read_bytes(QString::fromUtf8(KILNAR_SOURCE_DIR "/examples/workdir/configs/R3400/r3400_evb_v1.cfg"));
  if (sample.isEmpty() || !bench::write_file(path, sample)) {
    std::fprintf(stderr, "could not copy the sample board file into %s\n", qPrintable(dir.path()));
    std::exit(1);
  }
  double commit_s = 0, durable_s = 0;
  const bool ok = commits_beside_durable_writes(path, QStringLiteral("info"), QStringLiteral("count"), 1, rounds,
                                                &commit_s, &durable_s);
  std::printf("sample board file (%d bytes), %d counter commits: commit %.3f ms, durable write of the same bytes "
              "%.3f ms (median); commit / durable write = %.2f (%s)\n",
              int(sample.size()), rounds, commit_s * 1e3, durable_s * 1e3, durable_s > 0 ? commit_s / durable_s : 0.0,
              ok ? "written" : "FAILED");
  std::fflush(stdout);
}

void station(int n) {
  QTemporaryDir dir;
  const QString nor = dir.filePath(QStringLiteral("spiflashinfo.cfg"));
  const QString nand = dir.filePath(QStringLiteral("nandinfo.cfg"));
  const QString board = dir.filePath(QStringLiteral("board.cfg"));
  if (!bench::write_file(nor, bench::nor_database(n)) || !bench::write_file(nand, bench::nand_database(n)) || !bench::write_file(board, kBoard)) {
    std::fprintf(stderr, "could not write the station in %s\n", qPrintable(dir.path()));
    std::exit(1);
  }
  for (const QString &p : {nor, nand, board}) bench::age(p);
  bench::wait_until_not_recent();

  QElapsedTimer t;
  t.start();
  INIArgument nor_db, nand_db, board_ini;
  nor_db.open(nor);
  nand_db.open(nand);
  board_ini.open(board);
  const double open_s = seconds(t);

  t.restart();
  spinor_manage manage;
  QByteArray block;
  const quint32 id = 0x100000 + quint32(n - 1);  // the database's last chip (see bench::nor_record)
  const int built = manage.build_nor_block(nor_db, board_ini, &id, block, 1);
  const double lookup_s = seconds(t);

  t.restart();
  const int nand_count = ini::to_int(nand_db.value(QStringLiteral("nand"), QStringLiteral("count")));
  const QString last = ini::to_text(nand_db.value(QStringLiteral("key%1").arg(n - 1), QStringLiteral("value")));
  const double nand_s = seconds(t);

  // The editor's save after the first chip was deleted: every record moves
  // up one number, the last is removed and the count changes, in one write.
  t.restart();
  for (int r = 0; r + 1 < n; ++r)
    nor_db.setValue(QStringLiteral("norkey%1").arg(r), QStringLiteral("value"), bench::nor_record(r + 1));
  nor_db.remove(QStringLiteral("norkey%1/value").arg(n - 1));
  nor_db.setValue(QStringLiteral("spinor"), QStringLiteral("count"), QString::number(n - 1));
  const bool shifted =
      nor_db.sync() &&
      ini::to_text(nor_db.value(QStringLiteral("norkey0"), QStringLiteral("value"))) == bench::nor_record(1);
  const double shift_s = seconds(t);

  std::printf("%7d chips: open of both databases %8.3f s, NOR lookup of the last chip %8.3f s (%s), "
              "NAND count and last record %8.6f s (%s), deletion of the first NOR chip saved %8.3f s (%s)\n",
              n, open_s, lookup_s, built > 0 && manage.has_chip() ? "found" : "NOT FOUND", nand_s,
              nand_count == n && last.contains(QStringLiteral("NAND%1").arg(n - 1)) ? "found" : "NOT FOUND", shift_s,
              shifted ? "written" : "FAILED");
  std::fflush(stdout);
}

// A board file as large as a factory keeps one: the groups a board file
// has, then a production log and a table of per-unit keys (see
// bench::factory_padding), and a last group.
QByteArray factory_board(int mib, int *units) {
  const QByteArray head =
      "; board file of the R3400 line, factory copy\n[info]\ncount=1\nplatform=R3400\n\n[sfc]\nblocksize=65536\n"
      "boot_quad=0\n\n[spiPartition]\ncount=2\nPartition0=\"boot,0x0,0x40000,0,MTD_MODE\"\n"
      "Partition1=\"rootfs,0x40000,0xfc0000,0,MTD_MODE\"\n\n[policy1]\nlabel=serial number\n"
      "attribute=\"R3400,00000001\"\n\n";
  return head + bench::factory_padding(qint64(mib) * 1024 * 1024 - head.size(), units) +
         "\n[policy2]\nlabel=mac\nattribute=\"R3400,00000001\"\n";
}

// The values a burn asks of the board file: present ones, one spelled in
// another case and one that is absent. True when each reads as expected.
bool ask(INIArgument &ini, int units) {
  bool ok = ini::to_int(ini.value(QStringLiteral("info"), QStringLiteral("count"))) == 1;
  ok = ok && ini::to_text(ini.value(QStringLiteral("spiPartition"), QStringLiteral("Partition1")))
                 .startsWith(QLatin1String("rootfs,"));
  ok = ok && ini::to_text(ini.value(QStringLiteral("POLICY2"), QStringLiteral("Label"))) == QLatin1String("mac");
  ok = ok && ini::to_text(ini.value(QStringLiteral("unitkeys"), QStringLiteral("unit%1").arg(units - 1))).size() == 64;
  ok = ok && ini::to_int(ini.value(QStringLiteral("efuse"), QStringLiteral("enable"))) == -1;
  return ok;
}

void big_board(int mib) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.cfg"));
  int units = 0;
  const QByteArray text = factory_board(mib, &units);
  if (!bench::write_file(path, text)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    std::exit(1);
  }
  bench::age(path);
  bench::wait_until_not_recent();

  QElapsedTimer t;
  t.start();
  // The plain read: one read() into a buffer of the file's size.
  QByteArray read(int(text.size()), Qt::Uninitialized);
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  qint64 have = 0;
  for (ssize_t got = 1; fd >= 0 && got > 0 && have < read.size(); have += got)
    got = ::read(fd, read.data() + have, size_t(read.size() - have));
  if (fd >= 0) ::close(fd);
  const double read_s = seconds(t);

  t.restart();
  INIArgument ini;
  ini.open(path);
  const bool read_ok = ask(ini, units);
  const double open_s = seconds(t);

  t.restart();
  ini.setValue(QStringLiteral("policy2"), QStringLiteral("attribute"), QStringLiteral("R3400,00000002"));
  const bool written = ini.sync();
  const double write_s = seconds(t);

  // The reads of the burn that follows its counter write.
  t.restart();
  bool after_ok = true;
  for (int round = 0; round < 20; ++round) after_ok = ask(ini, units) && after_ok;
  after_ok = after_ok && ini::to_text(ini.value(QStringLiteral("policy2"), QStringLiteral("attribute"))) ==
                             QLatin1String("R3400,00000002");
  const double after_s = seconds(t);

  std::printf("factory board file of %.1f MiB (board groups, a production log of comment lines, %d unit keys):\n"
              "  read %.3f s; open and 5 values %.3f s (%s); one counter write %.3f s (%s);\n"
              "  100 values right after the write %.3f s (%s)\n",
              double(text.size()) / (1024.0 * 1024.0), units, read_s, open_s, read_ok ? "read" : "WRONG", write_s,
              written ? "written" : "FAILED", after_s, after_ok ? "read" : "WRONG");
  std::fflush(stdout);

  double commit_s = 0, durable_s = 0, first_commit_s = 0, first_durable_s = 0;
  const int rounds = 5;
  const bool ok = commits_beside_durable_writes(path, QStringLiteral("info"), QStringLiteral("count"), 2, rounds,
                                                &commit_s, &durable_s, &first_commit_s, &first_durable_s);
  std::printf("  %d counter commits: commit %.3f s, durable write of the same bytes %.3f s (median); "
              "commit / durable write = %.2f (%s)\n"
              "  the first of them, right after the open: commit %.3f s, durable write %.3f s; ratio %.2f\n",
              rounds, commit_s, durable_s, durable_s > 0 ? commit_s / durable_s : 0.0, ok ? "written" : "FAILED",
              first_commit_s, first_durable_s, first_durable_s > 0 ? first_commit_s / first_durable_s : 0.0);
}

// The heap's bytes in use now (mallinfo2: small blocks in the heap and
// large ones mapped on their own), in MiB: what the process's objects hold,
// whatever the allocator keeps of freed memory for reuse. (The resident
// size counts that memory too: below the allocator's mapping threshold,
// which grows up to 32 MiB as blocks are freed, a freed copy of a file of a
// few MiB stays resident.)
double heap_mib() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// N small files opened, each by an object of its own that stays: the time
// per open, for the first files and for the last ones, when the process
// holds many.
void many_opens(int n) {
  QTemporaryDir dir;
  std::vector<std::unique_ptr<INIArgument>> objects;
  objects.reserve(size_t(n));
  double first_s = 0, last_s = 0;
  const int part = qMax(1, n / 10);
  for (int i = 0; i < n; ++i) {
    const QString path = dir.filePath(QStringLiteral("f%1.cfg").arg(i));
    bench::write_file(path, "[a]\nk=" + QByteArray::number(i) + "\n");
    QElapsedTimer t;
    t.start();
    objects.push_back(std::make_unique<INIArgument>());
    objects.back()->open(path);
    const double s = seconds(t);
    if (i < part) first_s += s;
    if (i >= n - part) last_s += s;
  }
  std::printf("%d small files opened, one object each, all kept: %.3f ms per open for the first %d, %.3f ms for "
              "the last %d\n",
              n, first_s * 1e3 / part, part, last_s * 1e3 / part, part);
  std::fflush(stdout);
}

// A large file written by one object and read through a link by another;
// the writer ends, and another program writes the file: the memory kept
// beside the reader, which holds one version of the file.
void kept_beside_reader(int mib) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.cfg"));
  QByteArray text = "[info]\ncount=0\n[log]\n";
  for (int i = 0; text.size() < mib * 1024 * 1024; ++i) text += "; unit " + QByteArray::number(i) + " burned\n";
  bench::write_file(path, text);
  const QString link = dir.filePath(QStringLiteral("link.cfg"));
  QFile::link(path, link);
  const double before = heap_mib();
  INIArgument reader;
  reader.open(link);
  {
    INIArgument writer;
    writer.open(path);
    writer.setValue(QStringLiteral("info"), QStringLiteral("count"), QStringLiteral("1"));
    writer.sync();
    reader.value(QStringLiteral("info"), QStringLiteral("count"));
  }
  text.replace("count=0", "count=7");
  bench::write_file(path, text);
  const bool read = ini::to_int(reader.value(QStringLiteral("info"), QStringLiteral("count"))) == 7;
  const double kept = heap_mib() - before;
  std::printf("a %.1f MiB file written by one object, read through a link by another, the writer gone, an outside "
              "write: %.1f MiB of heap kept beside the reader (%.2f times the file; %s)\n",
              double(text.size()) / (1024.0 * 1024.0), kept, kept / (double(text.size()) / (1024.0 * 1024.0)),
              read ? "read" : "WRONG");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  INIArgument::setMissingFileFatal(false);
  QList<int> sizes;
  int mib = 42;
  int commits = 100;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--board-mib" && i + 1 < argc)
      mib = std::atoi(argv[++i]);
    else if (QByteArray(argv[i]) == "--commits" && i + 1 < argc)
      commits = std::atoi(argv[++i]);
    else
      sizes << std::atoi(argv[i]);
  }
  if (sizes.isEmpty()) sizes = {1000, 10000, 100000};
  if (commits > 0) sample_commits(commits);
  for (int n : sizes) station(n);
  if (mib > 0) big_board(mib);
  if (mib > 0) kept_beside_reader(mib);
  many_opens(3000);
  return 0;
}
