#include "LogCapture.h"

#include <QMutexLocker>

namespace {
QMutex g_lock;
QStringList g_lines;
}  // namespace

LogCapture::LogCapture() {
  clear();
  m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
  QMutexLocker locker(&g_lock);
  g_lines.append(msg);
}

QStringList LogCapture::lines() const {
  QMutexLocker locker(&g_lock);
  return g_lines;
}

bool LogCapture::contains(const QString &text) const {
  QMutexLocker locker(&g_lock);
  for (const QString &line : g_lines)
    if (line.contains(text)) return true;
  return false;
}

void LogCapture::clear() {
  QMutexLocker locker(&g_lock);
  g_lines.clear();
}
