#include "sfcnand_manage.h"

#include <QVector>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "sfc_logging.h"
#include "sfc_partition.h"

int sfcnand_manage::build_part_block(INIArgument &board, QByteArray &dest, QString *error) const {
  QVector<sfc_partition> parts;
  QString why;
  if (!read_sfc_partitions(board, -1, &parts, &why)) {
    why = QStringLiteral("SPI NAND partition block: %1").arg(why);
    qCWarning(lcSfc).noquote() << why;
    if (error != nullptr) *error = why;
    return -1;
  }
  const int start = dest.size();
  BlockWriter w(dest);
  w.u32(kMagic);
  w.u32(quint32(parts.size()));
  for (const sfc_partition &p : parts) p.write(w);
  return dest.size() - start;
}

int sfcnand_manage::check_overflow(INIArgument &board, const QMap<qint64, qint64> &regions) const {
  // The NAND size is not known here: a partition without a fixed size has
  // no end to check against and ends the check with 0.
  return sfc_check_regions(board, regions, [](qint64, qint64 *) { return false; });
}
