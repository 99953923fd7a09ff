#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal window closed, the ssh
// session dropped) end the core the orderly way: the first one ends the
// event loop, so that main() stops the burns and writes the counts still
// owed, and then ends the process by that signal with its default action
// (exit status 130, 143 or 129 in a shell, as before). The handler puts
// the default actions of Ctrl-C and SIGTERM back at once, so a second one
// of them ends the process at once; a repeated hang-up does not (a closing
// terminal sends two). A signal that the process was started ignoring (a
// background job of a script ignores SIGINT) stays ignored. One object per
// process, made on the main thread once the application object exists.
class EndSignals : public QObject {
 public:
  explicit EndSignals(QObject *parent = nullptr);
  ~EndSignals() override;
  EndSignals(const EndSignals &) = delete;
  EndSignals &operator=(const EndSignals &) = delete;

  // When a signal came: ends the process by it, with its default action.
  // Returns only when none came.
  static void endByReceived();

  // A write to a pipe whose reader ended (the output piped into `tee`,
  // which the same Ctrl-C or hang-up ended) fails with EPIPE instead of
  // ending the process by SIGPIPE: what was written there is lost, and the
  // core goes on, so that its end still writes the owed counts. SIGPIPE
  // gets a handler that does nothing rather than being ignored, so that the
  // programs the core starts (the ADB tool) begin with its default action.
  // Called first thing in main().
  static void keepBrokenPipesFromEnding();

 private:
  QSocketNotifier *m_notifier = nullptr;
};
