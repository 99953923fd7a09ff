#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the NAND settings and of the NAND chip database, spelled
// once for the module's reader, its page's load and its page's
// change-tracker declarations.
namespace nand_keys {

// Group "nand" of the board file, owned by this module; its name, which is
// the module's name that others ask for, is spelled in ModuleKeys.h. Every
// key reads -1 when absent, on the page as in the burn.
using module_keys::nand::kGroup;
// The erase modes: of the NAND manager (0 none, 1 normal, 2 force, 3
// factory erase) and of the MTD manager (0 none, 1 force, 2 factory erase).
inline constexpr QLatin1String kForceErase{"force_erase"_l1};
inline constexpr QLatin1String kMtdEraseMode{"mtd_erase_mod"_l1};
// The zone-manager partitions ("name,offset,size,mode,cache,subs;" each),
// their number and their erase flags ("1;" or "0;" each).
inline constexpr QLatin1String kPartition{"partition"_l1};
inline constexpr QLatin1String kPartNum{"partNum"_l1};
inline constexpr QLatin1String kErasePartition{"erase_partition"_l1};
// The pin rows and the number of ready/busy pins among them, and the
// write-protect pin the NAND-manager part starts from.
inline constexpr QLatin1String kPin{"pin"_l1};
inline constexpr QLatin1String kPinNum{"pinNum"_l1};
inline constexpr QLatin1String kWpPin{"wppin"_l1};
// The NAND's size in MB that the partitions are placed on.
inline constexpr QLatin1String kTotalSize{"NandTotalSize"_l1};
// The MTD partitions ("name,offset,size,mode,subs;" each) and their number.
inline constexpr QLatin1String kMtdPartition{"mtd_partition"_l1};
inline constexpr QLatin1String kMtdPartNum{"mtd_PartNum"_l1};

// The NAND chip database under the work directory: [nand] count, and the
// chips [key<i>] value, i from 0 below the count.
inline constexpr QLatin1String kDatabaseFile{"/configs/nandinfo.cfg"_l1};
inline constexpr QLatin1String kChipCountGroup{"nand"_l1};
inline constexpr QLatin1String kChipCount{"count"_l1};
inline constexpr QLatin1String kChipEntryPrefix{"key"_l1};
inline QString chip_entry_group(int i) { return QString(kChipEntryPrefix) + QString::number(i); }
inline constexpr QLatin1String kChipEntryValue{"value"_l1};

}  // namespace nand_keys
