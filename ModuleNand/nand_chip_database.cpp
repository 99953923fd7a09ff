#include "nand_chip_database.h"

#include "INIArgument.h"
#include "NandKeys.h"
#include "NumberedEntries.h"

QVector<int> nand_chip_entries(INIArgument &database, qint64 count) {
  // Only the spelling value() finds for entry i: "key" and i in decimal.
  return present_indexes(database.groups(), nand_keys::kChipEntryPrefix, count);
}
