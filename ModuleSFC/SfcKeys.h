#pragma once

#include <QLatin1String>
#include <QString>

#include "ModuleKeys.h"

// The names of the serial-flash settings and of the NOR chip database,
// spelled once for the module's reader, its page's load and its page's
// change-tracker declarations.
namespace sfc_keys {

// Group "sfc" of the board file, owned by this module; its name, which is
// the module's name that others ask for, is spelled in ModuleKeys.h. Every
// key reads -1 when absent, on the page as in the burn.
using module_keys::sfc::kGroup;
inline constexpr QLatin1String kDownloadParams{"download_params"_l1};
inline constexpr QLatin1String kBurnQuad{"burn_quad"_l1};
inline constexpr QLatin1String kBootQuad{"boot_quad"_l1};
// The system's erase size in bytes.
inline constexpr QLatin1String kBlockSize{"blocksize"_l1};
inline constexpr QLatin1String kSfcFrequency{"sfc_frequency"_l1};
inline constexpr QLatin1String kReserveSpace{"reserve_space"_l1};
// With force_erase, the erase rule (ModuleSFC::erase_code).
inline constexpr QLatin1String kReservePartition{"reserve_partition"_l1};
inline constexpr QLatin1String kForceErase{"force_erase"_l1};

// Group "spiPartition" of the board file: the number of partitions and one
// line "Partition<i>" per partition, i from 0 below the count.
inline constexpr QLatin1String kPartitionGroup{"spiPartition"_l1};
inline constexpr QLatin1String kPartitionCount{"count"_l1};
inline constexpr QLatin1String kPartitionPrefix{"Partition"_l1};
inline QString partition_key(int i) { return QString(kPartitionPrefix) + QString::number(i); }

// The NOR chip database under the work directory: [spinor] count, and the
// records [norkey<i>] value, i from 0 below the count.
inline constexpr QLatin1String kNorDatabaseFile{"/configs/spiflashinfo.cfg"_l1};
inline constexpr QLatin1String kNorCountGroup{"spinor"_l1};
inline constexpr QLatin1String kNorCount{"count"_l1};
inline constexpr QLatin1String kNorRecordPrefix{"norkey"_l1};
inline QString nor_record_group(int i) { return QString(kNorRecordPrefix) + QString::number(i); }
inline constexpr QLatin1String kNorRecordValue{"value"_l1};

}  // namespace sfc_keys
