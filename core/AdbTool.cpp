/*
 * Runs the tool as a child process with standard input and error on the null device and standard
 * output dropped or written to a file, then polls for its end so a stop flag or the time limit can
 * kill it. Each failure returns with a short reason: not started, stopped, over time, crashed or a
 * nonzero exit code.
 */
#include "AdbTool.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {
// How often the stop flag and the clock are checked while the tool runs.
constexpr int kPollMs = 50;
}

AdbTool::AdbTool(const QString &program, int time_limit_ms)
    : m_program(program), m_time_limit_ms(time_limit_ms) {}

QString AdbTool::command_line(const QStringList &arguments) const {
  return (QStringList{m_program} + arguments).join(QLatin1Char(' '));
}

AdbTool::Result AdbTool::run(const QStringList &arguments, const StopFlag *stop, const QString &output_file,
                             QString *error) const {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  if (output_file.isEmpty())
    process.setStandardOutputFile(QProcess::nullDevice());
  else
    process.setStandardOutputFile(output_file, QIODevice::Truncate);
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(m_program, arguments, QIODevice::ReadOnly);
  // The start may use the whole limit, and the running time is counted afresh after it, so the
  // total can approach twice the limit.
  if (!process.waitForStarted(m_time_limit_ms)) {
    if (error != nullptr) *error = QStringLiteral("not started: %1").arg(process.errorString());
    return Failed;
  }
  QElapsedTimer timer;
  timer.start();
  while (!process.waitForFinished(kPollMs)) {
    // waitForFinished() also returns false once the process has ended, so this leaves the loop
    // instead of spinning.
    if (process.state() == QProcess::NotRunning) break;
    const bool stopped = stop != nullptr && stop->load();
    if (stopped || timer.elapsed() >= m_time_limit_ms) {
      process.kill();
      // Gives the killed process up to a second to end and be reaped.
      process.waitForFinished(1000);
      if (error != nullptr)
        *error = stopped ? QStringLiteral("stopped") : QStringLiteral("no end within %1 ms").arg(m_time_limit_ms);
      return stopped ? Stopped : Failed;
    }
  }
  if (process.exitStatus() != QProcess::NormalExit) {
    if (error != nullptr) *error = QStringLiteral("crashed");
    return Failed;
  }
  if (process.exitCode() != 0) {
    if (error != nullptr) *error = QStringLiteral("exit code %1").arg(process.exitCode());
    return Failed;
  }
  return Ok;
}
