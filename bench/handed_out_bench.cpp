// The memory of what the core keeps of the values it handed out, for N
// boards, each a burn of its own that takes one MAC address: the MAC record
// alone (handed_out::claim_macs), and all the core keeps for a MAC item
// (the address claimed and its text recorded for its counter,
// handed_out::record) and for an OTP record (the address claimed, and the
// texts of its serial number and its address recorded). Each figure is
// measured in a child process of its own, as the heap's bytes in use
// (mallinfo2) before and after; printed per board.
//
//   bench_handed_out [N ...]   (default: 1000 10000 100000 1000000)
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HandedOutValues.h"
#include "PolicyText.h"

namespace {

const char *const kWhat[] = {"record", "mac", "otp"};

// Small blocks in the heap, and large ones mapped on their own.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// In the child: the bytes that n boards of `what` leave.
size_t measure(const char *what, quint64 n) {
  const quint64 first = 0x021a3b000000ull;
  const QString file = QStringLiteral("/station/configs/R3400/r3400_evb_v1.cfg");
  const QString origin = file + QStringLiteral(" policy3/attribute");
  const QString counter = handed_out::counter_of(file, QStringLiteral("policy3"), QStringLiteral("attribute"));
  const bool texts = std::strcmp(what, kWhat[0]) != 0;
  const bool serial = std::strcmp(what, kWhat[2]) == 0;
  QVector<quint64> claimed;
  claimed.reserve(1);
  const size_t before = heap_in_use();
  for (quint64 i = 0; i < n; ++i) {
    quint64 address = 0;
    QString first_origin;
    claimed.clear();
    handed_out::claim_macs(i + 1, origin, {first + i}, &claimed, &address, &first_origin);
    if (!texts) continue;
    QStringList handed = {policy_text::mac_colon(first + i)};
    if (serial) handed << QStringLiteral("serial ") + QString::number(i + 1);
    handed_out::record(counter, handed, QString());
  }
  return heap_in_use() - before;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    std::printf("%zu\n", measure(argv[2], std::strtoull(argv[3], nullptr, 10)));
    return 0;
  }
  QStringList sizes;
  for (int i = 1; i < argc; ++i) sizes << QString::fromLocal8Bit(argv[i]);
  if (sizes.isEmpty())
    sizes << QStringLiteral("1000") << QStringLiteral("10000") << QStringLiteral("100000") << QStringLiteral("1000000");
  std::printf("bytes per board\n%10s %12s %12s %12s\n", "N", "MAC record", "MAC item", "OTP record");
  for (const QString &size : sizes) {
    const quint64 n = size.toULongLong();
    std::printf("%10llu", static_cast<unsigned long long>(n));
    for (const char *what : kWhat) {
      QProcess child;
      child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--child"), QString::fromLatin1(what), size});
      if (n == 0 || !child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "\nthe child for %s %s failed\n", what, qPrintable(size));
        return 1;
      }
      std::printf(" %12.1f", double(child.readAllStandardOutput().trimmed().toULongLong()) / double(n));
    }
    std::printf("\n");
  }
  return 0;
}
