#include "BenchWorkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>

namespace bench {
namespace {

bool copy_tree(const QString &from, const QString &to) {
  QDir source(from);
  QDir().mkpath(to);
  for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString target = to + QLatin1Char('/') + entry.fileName();
    if (entry.isDir() ? !copy_tree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target)) return false;
  }
  return true;
}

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

QString image_path(const QString &root) { return root + QStringLiteral("/images/large.bin"); }

bool copy_sample_workdir(const QString &root) {
  return copy_tree(QStringLiteral(KILNAR_SOURCE_DIR "/examples/workdir"), root);
}

bool prepare_workdir(const QString &root, qint64 mib, int chunk_bytes) {
  if (!copy_sample_workdir(root)) return false;
  const bool board_ok = rewrite(root + "/configs/R3400/r3400_emmc.cfg", [&](QString &text) {
    text = text.left(text.indexOf(QStringLiteral("[policy]")));
    text += QStringLiteral("[policy]\npolicy_count=1\n\n[policy0]\nenabled=1\nlabel=image\ntype=0\nops=\"6,2,0\"\n"
                           "offset=0x0\nattribute=images/large.bin\n");
    text.replace(QRegularExpression(QStringLiteral("transfer_data_chk=\\d")), QStringLiteral("transfer_data_chk=1"));
    text.replace(QRegularExpression(QStringLiteral("\ntransfer_size=\\d+")),
                 QStringLiteral("\ntransfer_size=%1").arg(chunk_bytes));
    text.replace(QRegularExpression(QStringLiteral("\nlog=\\d")), QStringLiteral("\nlog=0"));
  });
  const bool platforms_ok = rewrite(root + "/configs/platforms.cfg", [](QString &text) {
    text.replace(QRegularExpression(QStringLiteral("board=[^\n]*")), QStringLiteral("board=r3400_emmc.cfg"));
    text.replace(QRegularExpression(QStringLiteral("\\[debug\\]\nvalue=\\d+")), QStringLiteral("[debug]\nvalue=0"));
  });
  if (!board_ok || !platforms_ok) return false;
  QFile image(image_path(root));
  if (!image.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 20, '\0');
  for (qint64 m = 0; m < mib; ++m) {
    for (int i = 0; i < block.size(); i += 4) *reinterpret_cast<quint32 *>(block.data() + i) = quint32(m * 7919 + i);
    if (image.write(block) != block.size()) return false;
  }
  return true;
}

double read_crc_seconds(const QString &path, int chunk_bytes, quint32 *crc_out) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<unsigned char> buffer(size_t(std::max(chunk_bytes, 1)));
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    crc = crc32(crc, buffer.data(), uInt(n));
  }
  ::close(fd);
  if (crc_out != nullptr) *crc_out = quint32(crc);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double process_cpu_seconds() {
  timespec ts{};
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

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace bench
