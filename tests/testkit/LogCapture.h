#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Captures the toolkit's debug output while it lives (one at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList lines() const;
  bool contains(const QString &text) const;
  // True when a line of at least warning level holds `text`.
  bool warned(const QString &text) const;
  void clear();

 private:
  static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
  QtMessageHandler m_previous;
};
