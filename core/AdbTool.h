#pragma once

#include <QString>
#include <QStringList>

#include "IProtocol.h"

// Runs the ADB tool: one command at a time, as a program with an argument
// list (never through a shell), within a time limit, its exit status
// checked. A command that runs over its limit, or whose burn thread is
// stopped meanwhile, is killed.
class AdbTool {
 public:
  enum Result { Ok, Failed, Stopped };

  AdbTool(const QString &program, int time_limit_ms);

  // Runs the tool with `arguments` in the current directory. Its standard
  // output goes to `output_file` when one is named (created or truncated),
  // otherwise it is dropped. Ok only when the tool started, ended on its own
  // within the limit and returned exit code 0; `error` (may be null) then
  // says why not.
  Result run(const QStringList &arguments, const StopFlag *stop, const QString &output_file = QString(),
             QString *error = nullptr) const;

  // The command as one line, for the debug output.
  QString command_line(const QStringList &arguments) const;

  const QString &program() const { return m_program; }

 private:
  QString m_program;
  int m_time_limit_ms;
};
