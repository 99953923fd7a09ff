// Burns a large image through the USB protocol to an emulated board, the way
// a burn thread writes a file item: the file policy reads 1 MiB chunks, the
// protocol sends each with its CRC-32 (data check on) and waits for the
// board's acknowledgement. Prints the throughput and the process CPU time per
// GiB. The emulated board does not verify the CRC itself ("nocheck"), so
// nearly all the CPU time is the host side: reading the file, the CRC and the
// transfers.
//
//   bench_usb_burn [MiB]      (default 256)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

#include "EmulatedUsbBackend.h"
#include "EmulatedUsbBoard.h"
#include "EmulatedUsbBoardSpec.h"
#include "INIArgument.h"
#include "IPolicy.h"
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

bool write_file(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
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
  // A work directory with one file item of `mib` MiB.
  write_file(root + "/configs/platforms.cfg", "[current]\nplatform=\"0,R3400\"\nboard=bench.cfg\n[debug]\nvalue=0\n");
  write_file(root + "/configs/R3400/bench.cfg",
             "[debug]\ntransfer_data_chk=1\ntransfer_size=1048576\nstage2_init_timeout=5\n"
             "[policy]\npolicy_count=1\n[policy0]\nenabled=1\nlabel=image\ntype=0\nops=\"12,6,0\"\n"
             "offset=0x0\nattribute=images/large.bin\n");
  write_file(root + "/firmwares/R3400/config.cfg", "[config]\n");
  // The device lists and rules the policy module opens with every board file.
  write_file(root + "/configs/sn_device.cfg", "[device]\nindex=0\n");
  write_file(root + "/configs/mac_device.cfg", "[device]\nindex=0\n");
  write_file(root + "/configs/rules.cfg", "[sn]\n");
  QDir().mkpath(root + "/ddrs");
  {
    QFile image(root + "/images/large.bin");
    QDir().mkpath(root + "/images");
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
  QList<EmulatedUsbBoardSpec> specs;
  QString error;
  EmulatedUsbBoardSpec::parse_list(QStringLiteral("1-1,boot,nocheck"), &specs, &error);
  const QString path = platform::make_usb_interface_path(0xa108, 0x3400, QStringLiteral("1-1"));
  backend.attach(std::make_shared<EmulatedUsbBoard>(specs.at(0), 0, path, QString()));
  libusb_legacy_protocol protocol(path.toLatin1().constData());
  StopFlag stop{false};

  PolicyList policies;
  GMI->core_scan_policys(&policies);
  if (policies.size() != 1 || policies.at(0)->init(nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the file item could not be prepared\n");
    return 1;
  }
  IPolicy *item = policies.at(0);
  const int transfer_size = GMI->core_get_transfer_size();
  QByteArray config(164, '\0');
  if (protocol.stage2_send_cmd_config(GMI->core_get_transfer_data_chk(), false,
                                      reinterpret_cast<const unsigned char *>(config.constData()), config.size(), &stop) != 0 ||
      protocol.stage2_init(GMI->core_get_stage2_init_timeout(), 0, &stop) != 0) {
    std::fprintf(stderr, "the emulated board did not take the configuration\n");
    return 1;
  }

  QByteArray buffer(transfer_size, '\0');
  const quint64 size = item->size();
  QElapsedTimer wall;
  const double cpu0 = cpu_seconds();
  wall.start();
  int result = protocol.stage2_send_file_length(size);
  quint64 done = 0;
  while (result == 0 && done < size) {
    const int chunk = item->read(buffer.data(), quint64(transfer_size));
    if (chunk <= 0) {
      result = -1;
      break;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
      result = protocol.stage2_write(reinterpret_cast<const unsigned char *>(buffer.constData()), quint64(chunk), 0, done,
                                     item->ops, &stop, GMI->core_get_stage2_init_timeout(), 0, false);
      if (result == 0) break;
    }
    done += quint64(chunk);
  }
  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  const double cpu = cpu_seconds() - cpu0;
  item->close(result == 0);
  qDeleteAll(policies);
  platform::set_usb_backend(nullptr);
  if (result != 0) {
    std::fprintf(stderr, "the burn failed with %d after %llu bytes\n", result, static_cast<unsigned long long>(done));
    return 1;
  }
  const double gib = double(size) / double(1ull << 30);
  std::printf("burned %.0f MiB in %.3f s with the data check on: %.1f MiB/s, %.3f s CPU per GiB\n",
              double(size) / double(1 << 20), seconds, double(size) / double(1 << 20) / seconds, cpu / gib);
  return 0;
}
