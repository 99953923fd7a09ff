#pragma once

#include <QString>
#include <QtGlobal>

// The attribute texts of the counting kinds, read and written in one place
// for the burn and for the editor's setting dialogs. A text is read as the
// burn reads it: what the burn refuses, a dialog does not load either.
namespace counter_attribute {

// SN_ADD: prefix ";" serial ";" postfix "|" count.
struct Serial {
  QString prefix;
  QString serial;
  QString postfix;
  QString count;
  // The pieces joined as they stand.
  QString text() const;
};
// The pieces of `text`: false unless it has exactly one "|", exactly two
// ";" before it, and a serial that is not empty.
bool read(const QString &text, Serial *out);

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

}  // namespace counter_attribute
