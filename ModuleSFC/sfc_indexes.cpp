#include "sfc_indexes.h"

#include <algorithm>

#include "INIArgument.h"

QVector<int> present_indexes(const QStringList &names, const QString &prefix, int count) {
  QVector<int> out;
  for (const QString &name : names) {
    if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString digits = name.mid(prefix.size());
    bool ok = false;
    const int i = digits.toInt(&ok, 10);
    // "norkey05" or "norkey+5" is no lookup's spelling of index 5.
    if (!ok || i < 0 || i >= count || digits != QString::number(i)) continue;
    out.append(i);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

QVector<int> nor_record_indexes(INIArgument &database, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(database.groups(), QStringLiteral("norkey"), count);
}

QVector<int> sfc_partition_indexes(INIArgument &board, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(board.childKeys(QStringLiteral("spiPartition")), QStringLiteral("Partition"), count);
}
