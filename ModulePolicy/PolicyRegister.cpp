/*
 * Parses a 32-bit hexadecimal attribute at init and burns it as a fixed four-byte word.
 */
#include "PolicyRegister.h"

#include <QByteArray>

#include "BlockWriter.h"
#include "PolicyText.h"

int PolicyRegister::init(policy_value_callback, policy_value_callback, void *) {
  quint64 value = 0;
  // m_ready follows the parse, so a bad attribute leaves read returning -1.
  m_ready = policy_text::hex(attribute, 0xFFFFFFFFull, &value);
  if (!m_ready) {
    fail(QStringLiteral("register value \"%1\" is not a 32-bit hexadecimal number").arg(attribute));
    return -1;
  }
  m_value = quint32(value);
  return 0;
}

quint64 PolicyRegister::size() { return 4; }

int PolicyRegister::read(char *buf, quint64 len) {
  if (!m_ready) return -1;
  QByteArray word;
  // The word is rebuilt on each read. For the attribute "12345678" the bytes are 78 56 34 12.
  BlockWriter(word).u32(m_value);
  return copyOut(word, buf, len, false);
}

int PolicyRegister::close(bool) { return 0; }
