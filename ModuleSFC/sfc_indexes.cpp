/*
 * Both lookups pass present_indexes the names to scan (section names or [spiPartition] keys) with
 * their prefix; a count of zero or below yields nothing.
 */
#include "sfc_indexes.h"

#include "INIArgument.h"
#include "SfcKeys.h"

QVector<int> nor_record_indexes(INIArgument &database, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(database.groups(), sfc_keys::kNorRecordPrefix, count);
}

QVector<int> sfc_partition_indexes(INIArgument &board, int count) {
  if (count <= 0) return QVector<int>();
  return present_indexes(board.keys(sfc_keys::kPartitionGroup), sfc_keys::kPartitionPrefix, count);
}
