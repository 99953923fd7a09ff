#include "sfcnand_manage.h"

#include <QVector>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "sfc_logging.h"
#include "sfc_partition.h"

int sfcnand_manage::build_part_block(INIArgument &board, QByteArray &dest) const {
  QVector<sfc_partition> parts;
  QString error;
  if (!read_sfc_partitions(board, -1, &parts, &error)) {
    qCWarning(lcSfc).noquote() << "SPI NAND partition block:" << error;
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
  QVector<sfc_partition> parts;
  QString error;
  if (!read_sfc_partitions(board, -1, &parts, &error)) {
    qCWarning(lcSfc).noquote() << "SPI NAND write-region check:" << error;
    return -1;
  }
  QVector<sfc_extent> extents;
  for (const sfc_partition &p : parts) {
    // The NAND size is not known here: a partition of size -1 has no end.
    if (p.size == -1)
      extents.append({p.offset, 0, false});
    else
      extents.append({p.offset, qint64(p.offset) + p.size, true});
  }
  return sfc_check_regions(extents, regions);
}
