#include "sfc_indexes.h"

#include "INIArgument.h"

QVector<int> nor_record_indexes(INIArgument &database, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(database.groups(), QStringLiteral("norkey"), count);
}

QVector<int> sfc_partition_indexes(INIArgument &board, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(board.keys(QStringLiteral("spiPartition")), QStringLiteral("Partition"), count);
}
