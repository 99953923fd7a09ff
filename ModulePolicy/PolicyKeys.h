#pragma once

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

// The names and defaults of the burn item settings, spelled once for the
// module's reader, the burn item kinds, its page's load and its page's
// change-tracker declarations, and the package code.
namespace policy_keys {

// Group "policy" of the board file, owned by this module: the number of
// item groups. An absent count means no items.
inline constexpr QLatin1String kGroup{"policy"};
inline constexpr QLatin1String kPolicyCount{"policy_count"};
inline constexpr int kDefaultPolicyCount = 0;

// The item groups "policy<N>", N in plain decimal from 0.
inline constexpr QLatin1String kItemGroupPrefix{"policy"};
inline QString item_group(int n) { return QString(kItemGroupPrefix) + QString::number(n); }

// The keys of an item group.
// Whether the item is burned: read as an integer, not 0; an absent key
// counts as kDefaultEnabled.
inline constexpr QLatin1String kEnabled{"enabled"};
inline constexpr bool kDefaultEnabled = true;
inline constexpr QLatin1String kLabel{"label"};
// The kind's code (PolicyType).
inline constexpr QLatin1String kType{"type"};
// "<row>,<medium>,<sub>" (PolicyOps::parse).
inline constexpr QLatin1String kOps{"ops"};
// Hexadecimal; an absent key is kDefaultOffset.
inline constexpr QLatin1String kOffset{"offset"};
inline constexpr quint64 kDefaultOffset = 0;
// The kind's setting: a file path, a counter, a script.
inline constexpr QLatin1String kAttribute{"attribute"};
// kZipPackageEntry when a FILE item's attribute names an entry of a package
// ("<package>|<entry>"); anything else (absent too) is a plain file.
inline constexpr QLatin1String kZip{"zip"};
inline constexpr int kZipPackageEntry = 1;

// A package keeps the images its items burn in this top-level folder.
inline constexpr QLatin1String kPackageImagesFolder{"images"};
inline QString package_image_entry(const QString &name) {
  return QString(kPackageImagesFolder) + QLatin1Char('/') + name;
}

// The SQL kind's settings: group "sql" of the board file.
inline constexpr QLatin1String kSqlGroup{"sql"};
inline constexpr QLatin1String kSqlDbHost{"dbhost"};
inline constexpr QLatin1String kSqlDbName{"dbname"};
inline constexpr QLatin1String kSqlUserName{"username"};
inline constexpr QLatin1String kSqlPassword{"password"};
inline constexpr QLatin1String kSqlDbType{"dbtype"};
inline constexpr QLatin1String kSqlDsn{"dsn"};
inline constexpr QLatin1String kSqlSelect{"select"};
inline constexpr QLatin1String kSqlUpdate{"update"};
inline constexpr QLatin1String kSqlField{"field"};

// The files beside the board files (in "configs/" of the work directory)
// that the counter kinds read.
inline constexpr QLatin1String kSnDeviceFile{"sn_device.cfg"};
inline constexpr QLatin1String kMacDeviceFile{"mac_device.cfg"};
inline constexpr QLatin1String kRulesFile{"rules.cfg"};

// sn_device.cfg and mac_device.cfg: group "device" holds the number of the
// next entry (and, for serial numbers, the length word sent before each
// one); the entries are the groups "device<N>", each with its value.
inline constexpr QLatin1String kDeviceGroup{"device"};
inline constexpr QLatin1String kDeviceIndex{"index"};
inline constexpr QLatin1String kDeviceLength{"length"};
inline QString device_entry_group(quint64 n) { return QString(kDeviceGroup) + QString::number(n); }
inline constexpr QLatin1String kDeviceValue{"value"};

// rules.cfg: group "sn" holds the typing rules of the serial-number parts,
// "<part><N>" = "<characters>:<count>" from N = 0 up to the first absent
// one, at most kRulePieces.
inline constexpr QLatin1String kRulesGroup{"sn"};
inline constexpr QLatin1String kRulePrefix{"prefix"};
inline constexpr QLatin1String kRuleSerial{"serial"};
inline constexpr QLatin1String kRulePostfix{"portfix"};  // spelled so in the file
inline QString rule_key(const QString &part, int n) { return part + QString::number(n); }
inline constexpr int kRulePieces = 100;

// Group "current" of the selection file ("configs/platforms.cfg"): the
// package last imported, where the next import's chooser starts.
inline constexpr QLatin1String kZipPathGroup{"current"};
inline constexpr QLatin1String kZipPath{"zip_path"};

}  // namespace policy_keys
