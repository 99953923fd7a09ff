#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <QtGlobal>

Q_DECLARE_LOGGING_CATEGORY(lcPolicy)

// Strict readers of the numbers and addresses that policy settings hold.
// Each takes the whole text (surrounding blanks ignored) and refuses
// anything else, so a mistyped counter fails its policy instead of
// silently becoming 0.
namespace policy_text {

// A setting's text; an absent key (and a stored -1) reads as empty.
QString of(const QVariant &value);
// True for what INIArgument::value() answers for an absent key (the
// integer -1, not a stored text).
bool is_absent(const QVariant &value);

// Digits of `base` (10 or 16) only, no sign or prefix, up to 64 bits.
bool digits_u64(const QString &text, int base, quint64 *out);
// Decimal, unsigned, 64 bits.
bool dec_u64(const QString &text, quint64 *out);
// Decimal with an optional sign, 32 bits.
bool dec_i32(const QString &text, qint32 *out);
// Hexadecimal with or without "0x", at most `max`.
bool hex(const QString &text, quint64 max, quint64 *out);

constexpr quint64 kMacMax = 0xFFFFFFFFFFFFull;
// Six hexadecimal octets separated by ":"; the first is the most significant.
bool mac(const QString &text, quint64 *out);
// The colon form with lower-case octets: "00:11:22:33:44:ff".
QString mac_colon(quint64 mac);
// Twelve lower-case hexadecimal characters: "0011223344ff".
QByteArray mac_plain(quint64 mac);

}  // namespace policy_text
