#include "EndSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Ctrl-C, kill, and the end of the terminal or session the core runs in.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// Written by the handler, read on the main thread.
volatile std::sig_atomic_t g_received = 0;
// The pipe through which the handler wakes the event loop.
int g_pipe[2] = {-1, -1};
// Whether the handler was installed for each of kSignals; set before the
// handlers are installed.
bool g_handled[kSignalCount] = {};

void set_default(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

// Only async-signal-safe calls: sigaction, write. A second Ctrl-C or
// SIGTERM ends the process at once (an operator who insists), so their
// default actions come back with the first signal. A hang-up stays handled:
// a closing terminal sends it twice (the shell passes it on, then the
// kernel sends its own as the shell ends), and the second must not cut the
// end short.
extern "C" void on_end_signal(int sig) {
  const int saved = errno;
  for (int i = 0; i < kSignalCount; ++i)
    if (g_handled[i] && kSignals[i] != SIGHUP) set_default(kSignals[i]);
  if (g_received == 0) g_received = sig;
  const char byte = 1;
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// Nothing to do: the write that met a pipe without a reader fails with
// EPIPE, and its caller drops what it wrote.
extern "C" void on_broken_pipe(int) {}

}  // namespace

void EndSignals::keepBrokenPipesFromEnding() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

EndSignals::EndSignals(QObject *parent) : QObject(parent) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    std::perror("kilnar_core: no pipe for the end signals; Ctrl-C, SIGTERM and SIGHUP end the core at once");
    return;
  }
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [] {
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    if (::sigaction(kSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    g_handled[i] = true;
  }
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_handled[i]) continue;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

EndSignals::~EndSignals() {
  // A signal from now on takes its default action.
  for (int i = 0; i < kSignalCount; ++i)
    if (g_handled[i]) set_default(kSignals[i]);
}

void EndSignals::endByReceived() {
  const int sig = g_received;
  if (sig == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  set_default(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Not reached: the default action of each of them ends the process.
  ::_exit(128 + sig);
}
