#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "NumberedEntries.h"

class INIArgument;

// The files of the serial-flash module number their entries: the chip
// database has the sections "norkey<i>", the board file the keys
// "Partition<i>" of [spiPartition], each for i below a stored count. A
// count may run far beyond the entries a file holds; these walk the
// entries that are present instead of every index below the count.

// The "norkey<i>" sections of the NOR chip database, i below `count`.
QVector<int> nor_record_indexes(INIArgument &database, int count);

// The "Partition<i>" keys of the board's [spiPartition], i below `count`.
QVector<int> sfc_partition_indexes(INIArgument &board, int count);
