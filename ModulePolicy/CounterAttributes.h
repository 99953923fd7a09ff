#pragma once

#include <QString>
#include <QtGlobal>

// The attribute texts of the counting kinds, read and written in one place
// for the burn and for the editor's setting dialogs. A text is read as the
// burn reads it: what the burn refuses, a dialog does not load either.
namespace counter_attribute {

// The count that ends each of these texts: how many values are left. The
// burn hands out a value only for a count that reads as a decimal number
// within 64 bits (blanks around it ignored) and is not 0; the dialogs
// write no other count.
// True for such a count, with its value in *value (when given; 0 when
// false).
bool count_left(const QString &count, quint64 *value = nullptr);
// The typing pattern of the dialogs' count fields: the digits of a count
// within 64 bits; count_left() decides at OK.
QString count_pattern();

// SN_ADD: prefix ";" serial ";" postfix "|" count.
struct Serial {
  QString prefix;
  QString serial;
  QString postfix;
  QString count;
  // The pieces joined as they stand.
  QString text() const;
  bool operator==(const Serial &other) const;
  // True when text() reads back into these same pieces: no piece holds a
  // separator and the serial is not empty.
  bool readsBack() const;
};
// The pieces of `text`: false unless it has exactly one "|", exactly two
// ";" before it, and a serial that is not empty.
bool read(const QString &text, Serial *out);

// How the burn counts the serial of an SN_ADD text under a board's rules
// (Policy_SN::serial_rule reads it from rules.cfg).
struct SerialRule {
  // 16 when the serial pattern of the rules allows any of the letters a-f
  // or A-F, else 10.
  int base = 10;
  // The characters the serial pieces of the rules allow in all; 0 when the
  // rules set no width.
  int width = 0;
};
// The base of a serial pattern: 16 when it holds any of the letters a-f or
// A-F, else 10.
int serial_base(const QString &pattern);
// The serial's value in *value (when given): false unless it is digits of
// the rule's base only (blanks around them ignored), within 64 bits. Only
// the first of the burn's checks: whether it counts from a serial is
// read_serial()'s answer.
bool serial_value(const QString &serial, const SerialRule &rule, quint64 *value = nullptr);
// What the burn makes of the pieces, in the order it checks them; the
// serial's value in *value (when given) once it reads as a number. The
// burn's SN_ADD kind and the serial-number dialog (at load and at OK) both
// go by it.
enum class SerialReading {
  Counts,      // the board receives the joined text, the burn counts on
  NotANumber,  // serial_value() refuses the serial
  UsedUp,      // the serial is wider than the rule allows: past the last one
  Last,        // the last 64-bit value: there is no next serial
  NotLatin1,   // the joined text has characters the board cannot receive
};
SerialReading read_serial(const Serial &pieces, const SerialRule &rule, quint64 *value = nullptr);

// MAC_ADD: MAC "|" count, the MAC six hexadecimal octets separated by ":".
struct Mac {
  QString mac;
  QString count;
  // The pieces joined as they stand.
  QString text() const;
};
// The pieces of `text`, and in *value (when given) the address: false
// unless it has exactly one "|" and the MAC reads as policy_text::mac reads
// it.
bool read(const QString &text, Mac *out, quint64 *value = nullptr);

// OEM_YJ_OTP: serial "|" MAC "|" count, the serial a decimal number with an
// optional sign within 32 bits, the MAC as for MAC_ADD.
struct Otp {
  QString serial;
  QString mac;
  QString count;
  // The pieces joined as they stand.
  QString text() const;
};
// The pieces of `text`, and in *serial and *mac (when given) their values:
// false unless it has exactly two "|", the serial reads as a signed 32-bit
// decimal number and the MAC as policy_text::mac reads it. The count is a
// text here; the burn reads its number.
bool read(const QString &text, Otp *out, qint32 *serial = nullptr, quint64 *mac = nullptr);
// False for the last MAC: the burn writes MAC + 1 back, and within 48 bits
// it has no successor.
bool has_next(quint64 mac);
// False for the last serial and the last MAC: the burn writes serial + 1
// and MAC + 1 back, and neither has a successor.
bool has_next(qint32 serial, quint64 mac);

}  // namespace counter_attribute
