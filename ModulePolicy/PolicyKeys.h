#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include "ModuleKeys.h"

// The names and defaults of the burn item settings, in one place for the
// module's reader, the burn item kinds, its page's load and its page's
// change-tracker declarations, and the package code. The names that the
// module manager reads too, and those of other owners, are spelled in
// ModuleKeys.h and named here.
namespace policy_keys {

// Group "policy" of the board file, owned by this module: the number of
// item groups. An absent count means no items.
using module_keys::policy::kGroup;
using module_keys::policy::kPolicyCount;
inline constexpr int kDefaultPolicyCount = 0;

// The item groups "policy<N>", N in plain decimal from 0: the count's
// group name followed by the number.
inline constexpr QLatin1String kItemGroupPrefix = kGroup;
inline QString item_group(int n) { return QString(kItemGroupPrefix) + QString::number(n); }

// The keys of an item group.
// Whether the item is burned: read as an integer, not 0; an absent key
// counts as kDefaultEnabled.
inline constexpr QLatin1String kEnabled{"enabled"_l1};
inline constexpr bool kDefaultEnabled = true;
inline constexpr QLatin1String kLabel{"label"_l1};
// The kind's code (PolicyType).
inline constexpr QLatin1String kType{"type"_l1};
// "<row>,<medium>,<sub>" (PolicyOps::parse).
inline constexpr QLatin1String kOps{"ops"_l1};
// Hexadecimal; an absent key is kDefaultOffset.
inline constexpr QLatin1String kOffset{"offset"_l1};
inline constexpr quint64 kDefaultOffset = 0;
// The kind's setting: a file path, a counter, a script.
inline constexpr QLatin1String kAttribute{"attribute"_l1};
// kZipPackageEntry when a FILE item's attribute names an entry of a package
// ("<package>|<entry>"); anything else (absent too) is a plain file.
inline constexpr QLatin1String kZip{"zip"_l1};
inline constexpr int kZipPackageEntry = 1;

// A package keeps the images its items burn in this top-level folder.
inline constexpr QLatin1String kPackageImagesFolder{"images"_l1};
inline QString package_image_entry(const QString &name) {
  return QString(kPackageImagesFolder) + QLatin1Char('/') + name;
}

// The SQL kind's settings: group "sql" of the board file.
inline constexpr QLatin1String kSqlGroup{"sql"_l1};
inline constexpr QLatin1String kSqlDbHost{"dbhost"_l1};
inline constexpr QLatin1String kSqlDbName{"dbname"_l1};
inline constexpr QLatin1String kSqlUserName{"username"_l1};
inline constexpr QLatin1String kSqlPassword{"password"_l1};
inline constexpr QLatin1String kSqlDbType{"dbtype"_l1};
inline constexpr QLatin1String kSqlDsn{"dsn"_l1};
inline constexpr QLatin1String kSqlSelect{"select"_l1};
inline constexpr QLatin1String kSqlUpdate{"update"_l1};
inline constexpr QLatin1String kSqlField{"field"_l1};

// The files beside the board files (in "configs/" of the work directory)
// that the counter kinds read.
using module_keys::policy::kSnDeviceFile;
using module_keys::policy::kMacDeviceFile;
using module_keys::policy::kRulesFile;

// sn_device.cfg and mac_device.cfg: group "device" holds the number of the
// next entry (and, for serial numbers, the length word sent before each
// one); the entries are the groups "device<N>", each with its value.
inline constexpr QLatin1String kDeviceGroup{"device"_l1};
inline constexpr QLatin1String kDeviceIndex{"index"_l1};
inline constexpr QLatin1String kDeviceLength{"length"_l1};
inline QString device_entry_group(quint64 n) { return QString(kDeviceGroup) + QString::number(n); }
inline constexpr QLatin1String kDeviceValue{"value"_l1};

// rules.cfg: group "sn" holds the typing rules of the serial-number parts,
// "<part><N>" = "<characters>:<count>" from N = 0 up to the first absent
// one, at most kRulePieces.
inline constexpr QLatin1String kRulesGroup{"sn"_l1};
inline constexpr QLatin1String kRulePrefix{"prefix"_l1};
inline constexpr QLatin1String kRuleSerial{"serial"_l1};
inline constexpr QLatin1String kRulePostfix{"portfix"_l1};  // spelled so in the file
inline QString rule_key(const QString &part, int n) { return part + QString::number(n); }
inline constexpr int kRulePieces = 100;

// Group "current" of the selection file ("configs/platforms.cfg"): the
// package last imported, where the next import's chooser starts; and the
// platform and board that a package's selection file names.
using module_keys::selection::kCurrentGroup;
using module_keys::selection::kZipPath;
using module_keys::selection::kPlatform;
using module_keys::selection::kBoard;
// The selection file's path in a work directory.
inline constexpr QLatin1String kSelectionFile = module_keys::selection::kFile;

// The modules this one asks: the storage media's for their partitions and
// erase types, the efuse module for its segments, the DDR module for its
// block.
inline constexpr QLatin1String kSfcModule = module_keys::sfc::kGroup;
inline constexpr QLatin1String kNandModule = module_keys::nand::kGroup;
inline constexpr QLatin1String kEfuseModule = module_keys::efuse::kGroup;
inline constexpr QLatin1String kDdrModule = module_keys::ddr::kGroup;

}  // namespace policy_keys
