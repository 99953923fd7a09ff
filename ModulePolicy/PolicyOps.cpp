/*
 * Holds the kind and ops tables and their lookups, and parses the text of an ops key.
 */
#include "PolicyOps.h"

#include <QStringList>

// A row's position here is the row number stored in field 0 of ops. The rows are not in value
// order: LICENSE_WRITE (6, 8) comes before SN_READ (6, 4). A reorder changes what stored row
// numbers mean, and the size must stay kPolicyOpsRowCount.
const PolicyOpsRow PolicyOpsTable[kPolicyOpsRowCount] = {
    {"MEMORY", 0, 0},
    {"NAND_RAW", 1, 0},
    {"NAND_OOB", 1, 1},
    {"NAND_IMAGE", 1, 2},
    {"MTD_RAW", 1, 3},
    {"MTD_UBI", 1, 4},
    {"MMC0", 2, 0},
    {"MMC1", 2, 1},
    {"MMC2", 2, 2},
    {"I2C", 3, 0},
    {"EFUSE", 4, 0},
    {"REGISTER", 5, 0},
    {"SFC_NOR", 6, 0},
    {"SFC_NAND", 6, 1},
    {"SFC_NAND_SN_WRITE", 6, 2},
    {"SFC_NAND_MAC_WRITE", 6, 3},
    {"SFC_NAND_LICENSE_WRITE", 6, 8},
    {"SFC_NAND_SN_READ", 6, 4},
    {"SFC_NAND_MAC_READ", 6, 5},
    {"SFC_NAND_LICENSE_READ", 6, 9},
    {"SPI_NAND", 6, 6},
    {"SPI_NOR", 6, 7},
    {"SFC_NAND_RESERVED_WRITE", 6, 10},
    {"SFC_NOR_RESERVED_WRITE", 6, 11},
};

// Entry order is the editor's type list order. REGISTER's name is not wrapped in
// QT_TRANSLATE_NOOP, so it is not extracted for translation.
const PolicyKind PolicyKindTable[] = {
    {PolicyType::FILE, QT_TRANSLATE_NOOP("Policy", "FILE"), true, true, PolicySetting::OpenFile},
    {PolicyType::INPUT, QT_TRANSLATE_NOOP("Policy", "INPUT"), true, false, PolicySetting::None},
    {PolicyType::OEM_YJ_OTP, QT_TRANSLATE_NOOP("Policy", "OEM_YJ_OTP"), true, false, PolicySetting::OtpRecord},
    {PolicyType::I2C, QT_TRANSLATE_NOOP("Policy", "I2C"), true, false, PolicySetting::I2cScript},
    {PolicyType::EPD, QT_TRANSLATE_NOOP("Policy", "EPD"), true, false, PolicySetting::FirmwareSelect},
    {PolicyType::SNDEVICE, QT_TRANSLATE_NOOP("Policy", "SNDEVICE"), true, false, PolicySetting::OpenFile},
    {PolicyType::SN_ADD, QT_TRANSLATE_NOOP("Policy", "SN_ADD"), true, false, PolicySetting::SerialNumber},
    {PolicyType::MAC_ADD, QT_TRANSLATE_NOOP("Policy", "MAC_ADD"), true, false, PolicySetting::MacAddress},
    {PolicyType::MACDEVICE, QT_TRANSLATE_NOOP("Policy", "MACDEVICE"), true, false, PolicySetting::None},
    {PolicyType::SCANNER_GUN, QT_TRANSLATE_NOOP("Policy", "SCANNER GUN"), true, false, PolicySetting::None},
    {PolicyType::SQL, QT_TRANSLATE_NOOP("Policy", "SQL"), true, false, PolicySetting::None},
    {PolicyType::READ, QT_TRANSLATE_NOOP("Policy", "READ"), true, true, PolicySetting::SaveFile},
    // Burned from a board file, offered by no editor list.
    {PolicyType::REGISTER, "REGISTER", false, false, PolicySetting::None},
};

// Derived from the table, so adding a row needs no count update.
const int kPolicyKindCount = int(sizeof PolicyKindTable / sizeof PolicyKindTable[0]);

// This is a linear search, because codes are not contiguous (12 is absent) and cannot index the
// table.
const PolicyKind *policy_kind(int code) {
  for (int i = 0; i < kPolicyKindCount; ++i)
    if (PolicyKindTable[i].code == code) return &PolicyKindTable[i];
  // Every code without a row is invalid, so is_valid and name both rest on this null.
  return nullptr;
}

namespace PolicyType {

bool is_valid(int code) { return policy_kind(code) != nullptr; }

QString name(int code) {
  const PolicyKind *kind = policy_kind(code);
  return kind != nullptr ? QString::fromLatin1(kind->name) : QString();
}

}  // namespace PolicyType

namespace PolicyOps {

namespace {
// At most five digits keeps n at or below 99999 before the range check, so the quint32 cannot
// overflow. "65535" passes, while "65536", "-1" and "1e3" fail, and surrounding blanks are
// trimmed.
bool decimal_u16(const QString &field, quint32 *out) {
  const QString text = field.trimmed();
  if (text.isEmpty() || text.size() > 5) return false;
  quint32 n = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    n = n * 10 + quint32(c.unicode() - '0');
  }
  if (n > 0xFFFFu) return false;
  *out = n;
  return true;
}
}  // namespace

// Field 0 (the row) is not checked, and fields after the third are ignored. On failure *value is
// left untouched.
bool parse(const QString &text, quint32 *value, QString *error) {
  const QStringList fields = text.split(QLatin1Char(','));
  if (fields.size() < 3) {
    if (error != nullptr) *error = QStringLiteral("ops \"%1\" has fewer than three fields").arg(text);
    return false;
  }
  quint32 medium = 0;
  quint32 sub = 0;
  if (!decimal_u16(fields.at(1), &medium) || !decimal_u16(fields.at(2), &sub)) {
    if (error != nullptr)
      *error = QStringLiteral("ops \"%1\": medium and sub must be 16-bit decimal numbers").arg(text);
    return false;
  }
  *value = make(medium, sub);
  return true;
}

}  // namespace PolicyOps
