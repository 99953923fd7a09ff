/*
 * Asks the input callback for one value per init and burns it as UTF-8. close drops the value and
 * releases the kind lock.
 */
#include "PolicyInput.h"

#include "PolicyText.h"

KindMutex &PolicyInput::kind_mutex() {
  static KindMutex mutex;
  return mutex;
}

PolicyInput::PolicyInput() : IPolicy(&kind_mutex()) {}

int PolicyInput::init(policy_value_callback input, policy_value_callback scanner, void *context) {
  if (!lockKind()) return -1;  // stopped while another board held the kind
  // Reset before any check, so a failed init makes size 0 and read -1.
  m_ready = false;
  storeCallbacks(input, scanner, context);
  // The context is required as well, because the callback receives it together with the item's
  // seq.
  if (input_callback == nullptr || callback_context == nullptr) {
    fail(QStringLiteral("no input callback"));
    return -1;
  }
  m_value = input_callback(seq, callback_context);
  // Encoded once, so size and read count the same bytes.
  m_bytes = m_value.toUtf8();
  m_ready = true;
  return 0;
}

quint64 PolicyInput::size() { return m_ready ? quint64(m_bytes.size()) : 0; }

int PolicyInput::read(char *buf, quint64 len) {
  if (!m_ready) return -1;
  const int n = copyOut(m_bytes, buf, len, true);
  if (n >= 0) qCDebug(lcPolicy).noquote() << "policy input read=" << m_value;
  return n;
}

int PolicyInput::close(bool) {
  m_ready = false;
  unlockKind();
  return 0;
}
