// Burns a large image to an emulated USB board with the real burn thread:
// the sample eMMC board file with one file item of the given size, the data
// check on (every chunk carries its CRC-32), 1 MiB chunks. Prints the write
// phase's throughput and the process CPU time per GiB. The emulated board
// does not verify the CRC itself ("nocheck"), so nearly all the CPU time is
// the host side: reading the file, the CRC, the transfers and the burn
// thread's bookkeeping.
//
//   bench_usb_burn [MiB]      (default 256)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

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

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Notes when the write phase begins (the progress of 100 after the second
// stage was initialised) and how the burn ends.
class Clock : public IEventManager {
 public:
  int notify(IProtocol *, DeviceEvent event, int, const QString &value) override {
    if (event == EVENT_STATUS) std::printf("status: %s\n", qPrintable(value));
    return 0;
  }
  int notify(IProtocol *, DeviceEvent event, int arg, int value) override {
    QMutexLocker locker(&lock);
    if (event == EVENT_PROGRESS && arg == -1 && value == 100) {
      wall.start();
      cpu_start = cpu_seconds();
    }
    if (event == EVENT_FINISH) {
      seconds = double(wall.nsecsElapsed()) / 1e9;
      cpu = cpu_seconds() - cpu_start;
      result = value;
    }
    return 0;
  }
  QMutex lock;
  QElapsedTimer wall;
  double cpu_start = 0, seconds = 0, cpu = 0;
  int result = 1;
};

bool copy_tree(const QString &from, const QString &to) {
  QDir source(from);
  QDir().mkpath(to);
  for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString target = to + QLatin1Char('/') + entry.fileName();
    if (entry.isDir() ? !copy_tree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
  if (mib < 1) {
    std::fprintf(stderr, "usage: bench_usb_burn [MiB]\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString root = dir.path();
  if (!copy_tree(QStringLiteral(KILNAR_SOURCE_DIR "/examples/workdir"), root)) return 1;
  // The eMMC sample board with one large file item, and no debug output.
  {
    QFile board(root + "/configs/R3400/r3400_emmc.cfg");
    board.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(board.readAll());
    board.close();
    text = text.left(text.indexOf(QStringLiteral("[policy]")));
    text += QStringLiteral("[policy]\npolicy_count=1\n\n[policy0]\nenabled=1\nlabel=image\ntype=0\nops=\"6,2,0\"\n"
                           "offset=0x0\nattribute=images/large.bin\n");
    text.replace(QRegularExpression(QStringLiteral("transfer_data_chk=\\d")), QStringLiteral("transfer_data_chk=1"));
    text.replace(QRegularExpression(QStringLiteral("\nlog=\\d")), QStringLiteral("\nlog=0"));
    board.open(QIODevice::WriteOnly | QIODevice::Truncate);
    board.write(text.toUtf8());
    QFile platforms(root + "/configs/platforms.cfg");
    platforms.open(QIODevice::ReadOnly);
    QString current = QString::fromUtf8(platforms.readAll());
    platforms.close();
    current.replace(QRegularExpression(QStringLiteral("board=[^\n]*")), QStringLiteral("board=r3400_emmc.cfg"));
    current.replace(QRegularExpression(QStringLiteral("\\[debug\\]\nvalue=\\d+")), QStringLiteral("[debug]\nvalue=0"));
    platforms.open(QIODevice::WriteOnly | QIODevice::Truncate);
    platforms.write(current.toUtf8());
  }
  {
    QFile image(root + "/images/large.bin");
    if (!image.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, '\0');
    for (qint64 m = 0; m < mib; ++m) {
      for (int i = 0; i < block.size(); i += 4) *reinterpret_cast<quint32 *>(block.data() + i) = quint32(m * 7919 + i);
      image.write(block);
    }
  }
  set_config_path(root);
  QDir::setCurrent(root);  // item paths are relative to the work directory
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();

  EmulatedUsbBackend backend;
  platform::set_usb_backend(&backend);
  QList<EmulatedUsbBoardSetup> setups;
  QString error;
  EmulatedUsbBoardSetup::parse_list(QStringLiteral("1-1,nocheck"), &setups, &error);
  const QString path = platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("1-1"));
  auto board = std::make_shared<EmulatedUsbBoard>(setups.at(0), 0, path, QString());
  backend.attach(board);
  libusb_legacy_protocol protocol(path.toLatin1().constData());
  Clock clock;
  {
    Device device(&protocol);
    device.set_event_manager(&clock);
    protocol.set_device(&device);
    device.start_burn();
    device.wait();
  }
  platform::set_usb_backend(nullptr);
  if (clock.result != 0) {
    std::fprintf(stderr, "the burn failed\n");
    return 1;
  }
  const double size = double(mib) * double(1 << 20);
  std::printf("%d chunks of 1 MiB accepted by the board\n", board->chunks_accepted());
  std::printf("burned %lld MiB in %.3f s with the data check on: %.1f MiB/s, %.3f s CPU per GiB\n",
              static_cast<long long>(mib), clock.seconds, size / double(1 << 20) / clock.seconds,
              clock.cpu / (size / double(1ull << 30)));
  return 0;
}
