/*
 * Takes a board's value from the scanner callback, strips colons and all white space, and keeps
 * its UTF-8 bytes for size and read. init locks the kind mutex shared by every scanner-gun policy,
 * and close unlocks it.
 */
#include "PolicyScannerGun.h"

#include <QRegularExpression>

#include "PolicyText.h"

KindMutex &PolicyScannerGun::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyScannerGun::PolicyScannerGun() : IPolicy(&kind_mutex()) {}

int PolicyScannerGun::init(policy_value_callback input, policy_value_callback scanner, void *context) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  m_ready = false;
  storeCallbacks(input, scanner, context);
  if (scanner_callback == nullptr || callback_context == nullptr) {
    fail(QStringLiteral("no scanner callback"));
    return -1;
  }
  static const QRegularExpression colon(QStringLiteral(":\\s*"));
  static const QRegularExpression blank(QStringLiteral("\\s"));
  m_value = scanner_callback(seq, callback_context);
  // Each colon goes together with the white space after it, so "AA: BB:CC" becomes "AABBCC" before
  // any remaining blanks are removed.
  m_value.remove(colon);
  m_value.remove(blank);
  m_bytes = m_value.toUtf8();
  m_ready = true;
  return 0;
}

// Reports 0 until init has stored a value.
quint64 PolicyScannerGun::size() { return m_ready ? quint64(m_bytes.size()) : 0; }

int PolicyScannerGun::read(char *buf, quint64 len) {
  if (!m_ready) return -1;
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "policy scanner read=" << m_value;
  return n;
}

int PolicyScannerGun::close(bool) {
  // Clears readiness, so a later read returns -1 until the next init.
  m_ready = false;
  unlockKind();
  return 0;
}
