#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <sys/types.h>

#include <chrono>

// The core process as the benches drive it: its test build in front-end
// mode (a private front-end port and single-instance key) with emulated USB
// boards, the bench being its front-end.
namespace bench {

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point t);

// Children started after this run on the machine's first `cpus` processors
// only (0: on all), as on a small station PC.
void set_processors(int cpus);
int processors();
// In a child process: keeps it on those processors.
void limit_processors();

// The load average of the last 1, 5 and 15 minutes.
QString load_average();
// Prints the core a bench runs, the processors it may use and the load
// average now.
void print_run_header(const QString &core);
// "1,8,32" as numbers.
QList<int> numbers(const QString &text);

// User and system CPU seconds of a running process, and its peak resident
// set in MiB.
double cpu_seconds_of(pid_t pid);
double peak_rss_mib_of(pid_t pid);

// One message of the core's front-end link: "id:slot:arg:event:value".
struct CoreEvent {
  int id = 0, slot = 0, arg = 0, event = 0, value = 0;
};

class CoreProcess {
 public:
  CoreProcess() = default;
  ~CoreProcess() { end(); }
  CoreProcess(const CoreProcess &) = delete;
  CoreProcess &operator=(const CoreProcess &) = delete;

  // Starts `core` in the work directory `root` with one emulated USB board
  // per setup (KILNAR_EMULATED_USB_BOARDS, e.g. "1-1,nocheck"), its standard
  // output in `out_file` and its diagnostics in /dev/null, and connects to
  // its link. False (with the end of its output on standard error) when the
  // link did not come up.
  bool start(const QString &core, const QString &root, const QStringList &boards, const QString &out_file);
  pid_t pid() const { return m_pid; }
  void send(const QByteArray &message);
  // The next event; false when none came before `deadline` or the link
  // closed.
  bool next(CoreEvent *event, SteadyClock::time_point deadline);
  // Closes the link (the core ends with its front-end) and waits for the
  // process, killing it when it does not end.
  void end();

 private:
  pid_t m_pid = -1;
  QTcpSocket m_link;
  QByteArray m_pending;
};

}  // namespace bench
