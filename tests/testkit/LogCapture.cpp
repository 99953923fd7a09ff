/*
 * Records each Qt message in lists at file scope, guarded by one mutex, with a parallel flag per
 * line for warning level or above. The constructor empties the lists before installing the
 * handler, and the destructor restores the previous handler, so queries see only messages sent
 * since construction.
 */
#include "LogCapture.h"

#include <QMutexLocker>

namespace {
QMutex g_lock;
QStringList g_lines;
QList<bool> g_warning;  // per line: warning level or above
}  // namespace

LogCapture::LogCapture() {
  clear();
  m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

void LogCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &msg) {
  QMutexLocker locker(&g_lock);
  g_lines.append(msg);
  // The flag is appended under the same lock as its line, so both lists keep the same length;
  // warned relies on this when it indexes both.
  g_warning.append(type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg);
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

bool LogCapture::warned(const QString &text) const {
  QMutexLocker locker(&g_lock);
  for (int i = 0; i < g_lines.size(); ++i)
    if (g_warning.at(i) && g_lines.at(i).contains(text)) return true;
  return false;
}

void LogCapture::clear() {
  QMutexLocker locker(&g_lock);
  g_lines.clear();
  g_warning.clear();
}
