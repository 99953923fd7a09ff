// Writes the blocks a work directory's configuration gives a board, for the
// end-to-end tests to compare with what emulated boards received:
//   dump_config_blocks <work dir> <out dir> <flash id, hexadecimal>
// gives ginfo.bin, policy.bin, stage2.bin and the key material nku.bin and
// uk.bin (when the key file gives it) in <out dir>.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include "INIArgument.h"
#include "ModuleInterface.h"
#include "ModuleInterfaceFactory.h"

namespace {
bool save(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: dump_config_blocks <work dir> <out dir> <flash id>\n");
    return 2;
  }
  const QString work = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  quint32 flash_id = QByteArray(argv[3]).toUInt(nullptr, 16);
  QDir::setCurrent(work);
  set_config_path(work);
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_init();
  QByteArray ginfo, policy, stage2, nku, uk;
  unsigned int address = 0;
  GMI->core_get_ginfo(ginfo, &address);
  GMI->core_get_policy_param(policy);
  GMI->core_get_stage2_config(stage2, &flash_id);
  GMI->core_get_nku(nku);
  GMI->core_get_uk(uk);
  QDir().mkpath(out);
  const bool ok = save(out + "/ginfo.bin", ginfo) && save(out + "/policy.bin", policy) &&
                  save(out + "/stage2.bin", stage2) && save(out + "/nku.bin", nku) && save(out + "/uk.bin", uk);
  return ok ? 0 : 1;
}
