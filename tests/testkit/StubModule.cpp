/*
 * Stub modules answer framework requests from tables a test fills per request type, trying a
 * handler first, then bytes, then a bare result, then the base's unknownRequest, and append each
 * reload and request to one log that all instances share.
 */
#include "StubModule.h"

StubModule::StubModule(const QString &module_name) : ModuleBase(module_name) {}

QStringList &StubModule::calls() {
  // A function-local static is built on first use, so the log is ready whatever order the static
  // stubs were constructed in.
  static QStringList log;
  return log;
}

StubModule *StubModule::find(const QString &module_name) {
  return static_cast<StubModule *>(module_registry().value(module_name, nullptr));
}

void StubModule::reload() { calls().append(QStringLiteral("reload:") + name); }

int StubModule::getInfo(void *out, int type, void *arg) {
  calls().append(QStringLiteral("info:%1:%2").arg(name).arg(type));
  if (m_handlers.contains(type)) return m_handlers.value(type)(out, arg);
  if (m_bytes.contains(type)) {
    if (out != nullptr) *static_cast<const char **>(out) = m_bytes[type].constData();
    return m_bytes[type].size();
  }
  if (m_results.contains(type)) return m_results.value(type);
  return unknownRequest(type);
}

void StubModule::answer(int type, const QByteArray &bytes) { m_bytes[type] = bytes; }
void StubModule::answerResult(int type, int result) { m_results[type] = result; }
void StubModule::handle(int type, Handler handler) { m_handlers[type] = std::move(handler); }
void StubModule::reset() {
  m_bytes.clear();
  m_results.clear();
  m_handlers.clear();
}
