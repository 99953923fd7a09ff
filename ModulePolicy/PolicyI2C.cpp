/*
 * Builds an I2C script from the freshly read attribute. Until close releases it, only one
 * PolicyI2C at a time holds the kind lock.
 */
#include "PolicyI2C.h"

#include <QStringList>

#include "BlockWriter.h"
#include "INIArgument.h"
#include "PolicyText.h"

// The static is shared by every PolicyI2C, so init's lockKind and close's unlockKind serialise all
// boards of this kind.
KindMutex &PolicyI2C::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyI2C::PolicyI2C(INIArgument *board) : IPolicy(&kind_mutex()), m_board(board) {}

QByteArray PolicyI2C::build_script(const QString &attr, QString *error) {
  auto refuse = [error](const QString &why) {
    if (error != nullptr) *error = why;
    return QByteArray();
  };
  const QStringList parts = attr.split(QLatin1Char('|'));
  // Fields after the fourth are ignored, and only fewer than four are refused.
  if (parts.size() < 4) return refuse(QStringLiteral("attribute \"%1\" is not clock|data|device|pairs").arg(attr));
  quint64 clock = 0;
  quint64 data = 0;
  quint64 device = 0;
  // Both pins must fit 32 bits. The device is read as hexadecimal with the same limit.
  if (!policy_text::dec_u64(parts.at(0), &clock) || clock > 0xFFFFFFFFull ||
      !policy_text::dec_u64(parts.at(1), &data) || data > 0xFFFFFFFFull ||
      !policy_text::hex(parts.at(2), 0xFFFFFFFFull, &device))
    return refuse(QStringLiteral("attribute \"%1\": pins must be decimal and the device hexadecimal").arg(attr));
  // Empty pieces are skipped, so a trailing ";" adds no pair.
  const QStringList pairs = parts.at(3).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  if (pairs.isEmpty()) return refuse(QStringLiteral("attribute \"%1\" has no register,value pair").arg(attr));
  QByteArray script;
  BlockWriter w(script);
  w.u32(quint32(clock));
  w.u32(quint32(data));
  w.u32(quint32(device));
  w.u32(quint32(pairs.size()));
  for (const QString &pair : pairs) {
    const QStringList fields = pair.split(QLatin1Char(','));
    quint64 reg = 0;
    quint64 value = 0;
    if (fields.size() != 2 || !policy_text::hex(fields.at(0), 0xFFFF, &reg) ||
        !policy_text::hex(fields.at(1), 0xFFFF, &value))
      return refuse(QStringLiteral("pair \"%1\" is not a 16-bit hexadecimal register,value").arg(pair));
    // The pair "10,ff" gives 0x001000FF. The attribute "12|13|50|10,ff;11,1" gives the words 12,
    // 13, 0x50, 2, 0x001000FF and 0x00110001.
    w.u32(quint32((reg << 16) | value));
  }
  return script;
}

int PolicyI2C::init(policy_value_callback, policy_value_callback, void *) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  // Cleared first, so a failed init leaves no earlier script for read to send.
  m_script.clear();
  if (m_board == nullptr) {
    fail(QStringLiteral("the board file is not open"));
    return -1;
  }
  QString error;
  m_script = build_script(freshAttribute(m_board), &error);
  // A built script always holds at least four words, so an empty one means refusal.
  if (m_script.isEmpty()) {
    fail(error);
    return -1;
  }
  return 0;
}

quint64 PolicyI2C::size() { return quint64(m_script.size()); }

int PolicyI2C::read(char *buf, quint64 len) {
  // The script is empty only when init failed or has not run.
  if (m_script.isEmpty()) return -1;
  return copyOut(m_script, buf, len, false);
}

int PolicyI2C::close(bool) {
  unlockKind();
  return 0;
}
