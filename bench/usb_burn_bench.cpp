// Burns a large image to an emulated USB board with the real burn thread and
// compares it, in the same run, with a plain loop that read()s the same file
// in the same pieces and runs zlib's crc32() over them.
//
// The board file is the sample eMMC board with one file item, the data check
// on (every chunk carries its CRC-32). The emulated board does not verify
// the CRC itself ("nocheck"), so nearly all the burn's CPU time is the host
// side: reading the file, the CRC, the transfers and the burn thread's
// bookkeeping. Each round runs the loop and the burn once, in alternating
// order; the figures are the rounds' medians.
//
//   bench_usb_burn [MiB [chunk KiB [rounds]]]     (default 256 1024 7)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchWorkdir.h"
#include "Device.h"
#include "EmulatedUsbBackend.h"
#include "EmulatedUsbBoard.h"
#include "EmulatedUsbBoardSetup.h"
#include "IEventManager.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"
#include "UsbDevicePath.h"
#include "libusb_legacy_protocol.h"

namespace {

// Notes when the write phase begins (the progress of 100 after the second
// stage was initialised) and how the burn ends.
class Clock : public IEventManager {
 public:
  int notify(IProtocol *, DeviceEvent event, int, const QString &value) override {
    if (event == EVENT_STATUS && value != QLatin1String("ERASING")) std::printf("status: %s\n", qPrintable(value));
    return 0;
  }
  int notify(IProtocol *, DeviceEvent event, int arg, int value) override {
    QMutexLocker locker(&lock);
    if (event == EVENT_PROGRESS && arg == -1 && value == 100) {
      wall.start();
      cpu_start = bench::process_cpu_seconds();
    }
    if (event == EVENT_FINISH) {
      seconds = double(wall.nsecsElapsed()) / 1e9;
      cpu = bench::process_cpu_seconds() - cpu_start;
      result = value;
    }
    return 0;
  }
  QMutex lock;
  QElapsedTimer wall;
  double cpu_start = 0, seconds = 0, cpu = 0;
  int result = 1;
};

struct Burn {
  bool ok = false;
  double seconds = 0, cpu = 0;
  int chunks = 0;
};

Burn burn_once() {
  EmulatedUsbBackend backend;
  platform::set_usb_backend(&backend);
  QList<EmulatedUsbBoardSetup> setups;
  QString error;
  EmulatedUsbBoardSetup::parse_list(QStringLiteral("1-1,nocheck"), &setups, &error);
  const QString path = platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("1-1"));
  auto board = std::make_shared<EmulatedUsbBoard>(setups.at(0), 0, path, QString());
  backend.attach(board);
  Burn burn;
  {
    libusb_legacy_protocol protocol(path.toLatin1().constData());
    Clock clock;
    {
      Device device(&protocol);
      device.set_event_manager(&clock);
      protocol.set_device(&device);
      device.start_burn();
      device.wait();
    }
    burn.ok = clock.result == 0;
    burn.seconds = clock.seconds;
    burn.cpu = clock.cpu;
  }
  burn.chunks = board->chunks_accepted();
  platform::set_usb_backend(nullptr);
  return burn;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
  const int chunk_kib = argc > 2 ? QByteArray(argv[2]).toInt() : 1024;
  const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 7;
  if (mib < 1 || chunk_kib < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_usb_burn [MiB [chunk KiB [rounds]]]\n");
    return 2;
  }
  const int chunk = chunk_kib * 1024;
  QTemporaryDir dir;
  const QString root = dir.path();
  if (!bench::prepare_workdir(root, mib, chunk)) {
    std::fprintf(stderr, "could not write the work directory\n");
    return 1;
  }
  set_config_path(root);
  QDir::setCurrent(root);  // item paths are relative to the work directory
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();

  const double size_mib = double(mib);
  const double size_gib = size_mib / 1024.0;
  bench::read_crc_seconds(bench::image_path(root), chunk);  // the page cache warm
  std::vector<double> burn_rate, loop_rate, ratio, burn_cpu;
  int chunks = 0;
  std::printf("%lld MiB in %d KiB chunks, %d rounds\n", static_cast<long long>(mib), chunk_kib, rounds);
  for (int r = 0; r < rounds; ++r) {
    double loop = 0;
    Burn burn;
    const double cpu_before = bench::process_cpu_seconds();
    if (r % 2 == 0) loop = bench::read_crc_seconds(bench::image_path(root), chunk);
    const double loop_cpu = r % 2 == 0 ? bench::process_cpu_seconds() - cpu_before : 0;
    burn = burn_once();
    if (r % 2 == 1) loop = bench::read_crc_seconds(bench::image_path(root), chunk);
    if (!burn.ok || loop <= 0) {
      std::fprintf(stderr, "the burn failed\n");
      return 1;
    }
    chunks = burn.chunks;
    burn_rate.push_back(size_mib / burn.seconds);
    loop_rate.push_back(size_mib / loop);
    ratio.push_back(loop / burn.seconds);
    burn_cpu.push_back(burn.cpu / size_gib);
    std::printf("round %d: burn %.0f MiB/s (%.3f s CPU/GiB), read+crc32 %.0f MiB/s%s, ratio %.2f\n", r + 1,
                burn_rate.back(), burn_cpu.back(), loop_rate.back(),
                r % 2 == 0 ? QByteArray(" (" + QByteArray::number(loop_cpu / size_gib, 'f', 3) + " s CPU/GiB)").constData()
                           : "",
                ratio.back());
  }
  std::printf("%d chunks accepted by the board per burn\n", chunks);
  std::printf("burn: %.0f MiB/s, %.3f s CPU per GiB; read+crc32 loop: %.0f MiB/s\n", bench::median(burn_rate),
              bench::median(burn_cpu), bench::median(loop_rate));
  std::printf("burn / (read + zlib crc32): median %.2f, lowest %.2f\n", bench::median(ratio),
              *std::min_element(ratio.begin(), ratio.end()));
  return 0;
}
