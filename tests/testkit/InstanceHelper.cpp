/*
 * Starts the helper program with a mode and a key, and reads its first output line as the answer.
 * On destruction it lets the helper end by closing its input, and kills it if it lingers.
 */
#include "InstanceHelper.h"

InstanceHelper::InstanceHelper(const QString &mode, const QString &key) {
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.start(program(), {mode, key});
  // If the program never starts, the answer stays empty.
  if (!m_process.waitForStarted(30000)) return;
  // The helper prints its one word once it holds or has given up.
  while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
  }
  m_answer = QString::fromLatin1(m_process.readLine()).trimmed();
}

InstanceHelper::~InstanceHelper() {
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.closeWriteChannel();
  if (!m_process.waitForFinished(30000)) kill();
}

void InstanceHelper::kill() {
  m_process.kill();
  m_process.waitForFinished(30000);
}

QString InstanceHelper::program() { return QStringLiteral(KILNAR_INSTANCE_HELPER); }
