#pragma once

#include <QProcess>
#include <QString>

// Runs instance_helper (see instance_helper.cpp): another process that holds
// the lock of a single-instance key ("claim") or a shared-memory segment on
// the numeric key the key's shared-memory segment would have ("segment").
class InstanceHelper {
 public:
  InstanceHelper(const QString &mode, const QString &key);
  // Closes the helper's input and waits for it to end (it releases what it
  // holds), unless it was killed.
  ~InstanceHelper();

  // "held" or "refused", once the helper said it; empty when it ended
  // without a word.
  QString answer() const { return m_answer; }
  // Ends the helper with SIGKILL and waits for its end.
  void kill();

  // The helper program, for tests that start it themselves.
  static QString program();

 private:
  QProcess m_process;
  QString m_answer;
};
