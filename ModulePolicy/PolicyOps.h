#pragma once

#include <QString>
#include <QtGlobal>

// The kinds of burn items, by the code stored in a policy group's `type` key.
// Codes 0 to 11 are the entries of the editor's type list in this order; 13
// is accepted by the burn list only. 12 and every other code are invalid.
namespace PolicyType {
enum Code : int {
  FILE = 0,
  INPUT = 1,
  OEM_YJ_OTP = 2,
  I2C = 3,
  EPD = 4,
  SNDEVICE = 5,
  SN_ADD = 6,
  MAC_ADD = 7,
  MACDEVICE = 8,
  SCANNER_GUN = 9,
  SQL = 10,
  READ = 11,
  REGISTER = 13,
};
// True for the codes the burn list builds an object for.
bool is_valid(int code);
// The type's name as the editor lists it ("FILE", "SCANNER GUN", ...);
// empty for an invalid code.
QString name(int code);
}  // namespace PolicyType

// What the editor's setting button ("...") of a policy row does for a kind.
enum class PolicySetting {
  None,            // nothing
  OpenFile,        // a file chooser; the chosen file becomes the attribute
  SaveFile,        // a save-file chooser; the chosen file becomes the attribute
  OtpRecord,       // the OTP dialog edits the attribute
  I2cScript,       // the I2C dialog edits the attribute
  FirmwareSelect,  // the firmware selection dialog, shown; nothing is taken back
  SerialNumber,    // the serial-number dialog edits the attribute
  MacAddress,      // the MAC dialog edits the attribute
};

// One kind of burn item: its `type` code, its name and what the editor
// offers for it. This table is the one list of kinds: the burn list's
// validity test, the names and the editor's type list and row behaviour
// all come from it. A new kind adds its row here, its IPolicy class, its
// case in ModulePolicy::build_policy and, where the burn treats it apart,
// the core's kind checks.
struct PolicyKind {
  int code;
  const char *name;       // as the editor lists it (translated there)
  bool offered;           // in the editor's type list, which keeps table order
  bool typed_attribute;   // the row's attribute line is editable (a file path)
  PolicySetting setting;  // what the row's setting button does
};

extern const PolicyKind PolicyKindTable[];
extern const int kPolicyKindCount;
// The kind of a `type` code; null for an invalid code.
const PolicyKind *policy_kind(int code);

// The medium of an ops value (its high 16 bits).
namespace PolicyMedium {
enum Code : quint32 {
  MEMORY = 0,
  NAND = 1,
  MMC = 2,
  I2C = 3,
  EFUSE = 4,
  REGISTER = 5,
  SFC = 6,
};
}  // namespace PolicyMedium

// Ops values: the medium shifted left by 16 bits or'ed with the
// sub-operation. These values, not the editor's row numbers, travel to the
// board with every write and read of a policy.
namespace PolicyOps {
enum Value : quint32 {
  MEMORY = 0x0,
  NAND_RAW = 0x10000,
  NAND_OOB = 0x10001,
  NAND_IMAGE = 0x10002,
  MTD_RAW = 0x10003,
  MTD_UBI = 0x10004,
  MMC0 = 0x20000,
  MMC1 = 0x20001,
  MMC2 = 0x20002,
  I2C = 0x30000,
  EFUSE = 0x40000,
  REGISTER = 0x50000,
  SFC_NOR = 0x60000,
  SFC_NAND = 0x60001,
  SFC_NAND_SN_WRITE = 0x60002,
  SFC_NAND_MAC_WRITE = 0x60003,
  SFC_NAND_SN_READ = 0x60004,
  SFC_NAND_MAC_READ = 0x60005,
  SPI_NAND = 0x60006,
  SPI_NOR = 0x60007,
  SFC_NAND_LICENSE_WRITE = 0x60008,
  SFC_NAND_LICENSE_READ = 0x60009,
  SFC_NAND_RESERVED_WRITE = 0x6000A,
  SFC_NOR_RESERVED_WRITE = 0x6000B,
};

constexpr quint32 make(quint32 medium, quint32 sub) { return (medium << 16) | (sub & 0xFFFFu); }

// Reads the text of an `ops` key: three decimal fields "row,medium,sub", of
// which medium and sub give the value (the row is the editor's own). Fewer
// than three fields, or a medium or sub that is not a 16-bit decimal number,
// is refused with a reason in `error`.
bool parse(const QString &text, quint32 *value, QString *error);
}  // namespace PolicyOps

// One row of the editor's ops list. The row number is field 0 of `ops`.
struct PolicyOpsRow {
  const char *name;
  quint16 medium;
  quint16 sub;
  constexpr quint32 value() const { return PolicyOps::make(medium, sub); }
};

constexpr int kPolicyOpsRowCount = 24;
extern const PolicyOpsRow PolicyOpsTable[kPolicyOpsRowCount];
