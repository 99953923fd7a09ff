/*
 * Builds the work directories and files the benches run on and measures the plain operations the
 * burn is compared with. A work directory is a copy of the sample one whose configuration files
 * are rewritten in place by regular expressions; the chip databases and board padding are
 * generated text that is the same for the same arguments. The remaining functions give wall time,
 * CPU time, peak memory and a median over repeated runs.
 */
#include "BenchWorkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>

namespace bench {
namespace {

const char kNorRecord[] =
    "%1,0x%2,16777216,256,65536,c7,1,0,450,5,5,20,50,03,0,3,0,6b,8,3,5,02,0,3,0,32,0,3,5,d8,0,3,0,06,0,0,0,"
    "b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,05,0,1,0,1,0";
const char kNandRecord[] =
    "0x%1,0x00159510,1,24,1,8,3,64,0,0,1,1,1,0,0,12,5,12,12,100,60,300,20,100,70,300,20,5,0,2048,131072,64,2,"
    "1004,1024,0,NAND%2,10,5,5,10";

bool copy_tree(const QString &from, const QString &to) {
  QDir source(from);
  QDir().mkpath(to);
  // Hidden entries are copied too; the first file that cannot be copied, including one already
  // present at the target, ends the copy with false.
  for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString target = to + QLatin1Char('/') + entry.fileName();
    if (entry.isDir() ? !copy_tree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target)) return false;
  }
  return true;
}

// Reads the whole file as UTF-8, lets `edit` change it, then truncates and writes it back; false
// if either open fails.
bool rewrite(const QString &path, const std::function<void(QString &)> &edit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QString text = QString::fromUtf8(file.readAll());
  file.close();
  edit(text);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.toUtf8()) >= 0;
}

}  // namespace

bool write_file(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  // Succeeds only when every byte is written and flushed.
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

void age(const QString &path) {
  // Both access and modification times are set to one fixed moment, well in the past.
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void wait_until_not_recent() {
  timespec pause{3, 200'000'000};
  // nanosleep leaves the unslept time in `pause` when interrupted, so the loop always sleeps the
  // full 3.2 s.
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

QString nor_record(int r) {
  // The id is hex without leading zeros: r = 26 gives "CHIP26,0x10001a,...".
  return QString::fromLatin1(kNorRecord).arg(QStringLiteral("CHIP%1").arg(r)).arg(0x100000 + r, 0, 16);
}

QByteArray nor_database(int n) {
  // The count section comes before the records here, but after them in the NAND database below.
  QByteArray t = "; NOR flash chips known to the burning station.\n[spinor]\ncount=" + QByteArray::number(n) + "\n";
  for (int r = 0; r < n; ++r)
    t += "\n[norkey" + QByteArray::number(r) + "]\nvalue=\"" + nor_record(r).toLatin1() + "\"\n";
  return t;
}

QByteArray nand_database(int n) {
  QByteArray t;
  for (int r = 0; r < n; ++r)
    t += "[key" + QByteArray::number(r) + "]\nvalue=\"" +
         QString::fromLatin1(kNandRecord).arg(r, 4, 16, QLatin1Char('0')).arg(r).toLatin1() + "\"\n\n";
  t += "[nand]\ncount=" + QByteArray::number(n) + "\n";
  return t;
}

QByteArray factory_padding(qint64 bytes, int *units) {
  QByteArray text;
  text.reserve(int(bytes + 256));
  // Comment lines are added until they fill a quarter of `bytes`.
  for (int line = 0; text.size() < bytes / 4; ++line)
    text += "; 2026-11-" + QByteArray::number(10 + line % 20) + " station 3 burned unit " + QByteArray::number(line) +
            " in 41.7 s, image r3400_evb_v1 rev 12, operator shift B, all checks passed\n";
  text += "\n[unitkeys]\n";
  *units = 0;
  char hex[64];
  // Key lines are added while at least 64 bytes remain, so the result can pass `bytes` by a few
  // bytes of the last line; the reserve of 256 extra covers that.
  for (int u = 0; text.size() < bytes - 64; ++u, ++*units) {
    // Each digit depends only on the unit and its position, so the same call always gives the same
    // keys.
    for (int i = 0; i < 64; ++i) hex[i] = "0123456789abcdef"[(u * 7 + i * 13 + (u >> i % 16)) & 15];
    text += "unit" + QByteArray::number(u) + "=" + QByteArray(hex, 64) + "\n";
  }
  return text;
}

QString image_path(const QString &root) { return root + QStringLiteral("/images/large.bin"); }

bool copy_sample_workdir(const QString &root) {
  return copy_tree(QStringLiteral(KILNAR_SOURCE_DIR "/examples/workdir"), root);
}

bool select_board(const QString &root, const QString &board) {
  return rewrite(root + "/configs/platforms.cfg", [&](QString &text) {
    text.replace(QRegularExpression(QStringLiteral("board=[^\n]*")), QStringLiteral("board=") + board);
    text.replace(QRegularExpression(QStringLiteral("\\[debug\\]\nvalue=\\d+")), QStringLiteral("[debug]\nvalue=0"));
  });
}

bool prepare_workdir(const QString &root, qint64 mib, int chunk_bytes) {
  if (!copy_sample_workdir(root)) return false;
  const bool board_ok = rewrite(root + "/configs/R3400/r3400_emmc.cfg", [&](QString &text) {
    // Everything from [policy] on is replaced by a single policy; without a [policy] line,
    // left(-1) keeps the whole text and the policy is appended.
    text = text.left(text.indexOf(QStringLiteral("[policy]")));
    text += QStringLiteral("[policy]\npolicy_count=1\n\n[policy0]\nenabled=1\nlabel=image\ntype=0\nops=\"6,2,0\"\n"
                           "offset=0x0\nattribute=images/large.bin\n");
    // The leading "\n" in these patterns matches a key only at the start of a line, so a key that
    // merely ends in the same name is left alone.
    text.replace(QRegularExpression(QStringLiteral("transfer_data_chk=\\d")), QStringLiteral("transfer_data_chk=1"));
    text.replace(QRegularExpression(QStringLiteral("\ntransfer_size=\\d+")),
                 QStringLiteral("\ntransfer_size=%1").arg(chunk_bytes));
    text.replace(QRegularExpression(QStringLiteral("\nlog=\\d")), QStringLiteral("\nlog=0"));
  });
  if (!board_ok || !select_board(root, QStringLiteral("r3400_emmc.cfg"))) return false;
  QFile image(image_path(root));
  if (!image.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 20, '\0');
  for (qint64 m = 0; m < mib; ++m) {
    // Each 4-byte word holds m * 7919 + i, so every MiB of the image differs from the others.
    for (int i = 0; i < block.size(); i += 4) *reinterpret_cast<quint32 *>(block.data() + i) = quint32(m * 7919 + i);
    if (image.write(block) != block.size()) return false;
  }
  return true;
}

double read_crc_seconds(const QString &path, int chunk_bytes, quint32 *crc_out) {
  const auto start = std::chrono::steady_clock::now();
  // The time includes the open; -1 means the file could not be opened.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  if (fd < 0) return -1;
  // A chunk size below 1 is read as 1.
  std::vector<unsigned char> buffer(size_t(std::max(chunk_bytes, 1)));
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // Stops at end of file or on a read error.
    if (n <= 0) break;
    crc = crc32(crc, buffer.data(), uInt(n));
  }
  ::close(fd);
  if (crc_out != nullptr) *crc_out = quint32(crc);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double process_cpu_seconds() {
  timespec ts{};
  // Counts CPU time of all the process's threads.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 peak_rss_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Takes a copy so the caller's order is kept; empty gives 0, and {3, 1, 2, 4} sorts to 1, 2, 3, 4
// and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace bench
