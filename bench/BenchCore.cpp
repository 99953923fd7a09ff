/*
 * Runs the core as a child process and talks to it over a local TCP link. start() forks and execs
 * it with a rewritten environment and its standard output sent to a file, polls that file for the
 * port the core prints, and connects; next() splits the incoming stream into events; end() closes
 * the link and reaps the child. The free functions read timing and memory figures from /proc, and
 * the processor count given to set_processors() is shared through g_cpus with every child started
 * afterwards.
 */
#include "BenchCore.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

extern char **environ;

namespace bench {
namespace {

// Number of leading processors children are pinned to; 0 leaves them unrestricted.
int g_cpus = 0;

// The port the core's link listens on, from its standard output; 0 when it
// did not come up.
quint16 wait_for_port(pid_t pid, const QString &out_file) {
  const auto start = SteadyClock::now();
  // Polls every 10 ms for up to 60 s; the file is reread whole each time because the child keeps
  // appending to it.
  while (seconds_since(start) < 60) {
    QFile f(out_file);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray text = f.readAll();
      const int at = text.indexOf("test link port=");
      if (at >= 0) {
        const int end = text.indexOf('\n', at);
        // 15 is the length of "test link port=", so "test link port= 40123\n" yields 40123.
        if (end > at) return quint16(text.mid(at + 15, end - at - 15).trimmed().toUInt());
      }
      // A listen result with no port line before it ends the wait with 0.
      if (text.contains("socket listen ret=0")) return 0;
    }
    // The child has exited and is reaped here, so waiting for its port is pointless.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    QThread::msleep(10);
  }
  return 0;
}

}  // namespace

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

void set_processors(int cpus) { g_cpus = cpus; }
int processors() { return g_cpus; }

void limit_processors() {
  if (g_cpus <= 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Processors 0 to g_cpus-1; pid 0 in the next call means the calling process, and exec keeps the
  // mask.
  for (int c = 0; c < g_cpus; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

QString load_average() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

void print_run_header(const QString &core) {
  std::printf("core: %s\nprocessors: %s\nload average at the start: %s\n", qPrintable(core),
              g_cpus > 0 ? qPrintable(QStringLiteral("the first %1").arg(g_cpus)) : "all",
              qPrintable(load_average()));
}

QList<int> numbers(const QString &text) {
  QList<int> out;
  // Empty parts are dropped and text that is not a number gives 0: "1,,x,8" is [1, 0, 8].
  for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << part.toInt();
  return out;
}

double cpu_seconds_of(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = f.readAll();
  // The fields after the command name, which ends at the last ")".
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double peak_rss_mib_of(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

bool CoreProcess::start(const QString &core, const QString &root, const QStringList &boards, const QString &out_file) {
  QList<QByteArray> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const QByteArray entry(*e);
    const QByteArray name = entry.left(entry.indexOf('='));
    // These variables are dropped from the inherited environment and set again below, so the child
    // sees each exactly once.
    if (name == "KILNAR_TEST_BOARDS" || name == "KILNAR_EMULATED_USB_RECORD" || name == "KILNAR_TEST_PORT" ||
        name == "KILNAR_TEST_INSTANCE_KEY" || name == "KILNAR_EMULATED_USB_BOARDS" || name == "QT_QPA_PLATFORM")
      continue;
    env << entry;
  }
  // The port is read back from the child's output rather than chosen here; the instance key
  // includes this process's pid and the output file's name so that cores started side by side do
  // not share a key.
  env << "KILNAR_EMULATED_USB_BOARDS=" + boards.join(QLatin1Char(';')).toLatin1() << "KILNAR_TEST_PORT=0"
      << QStringLiteral("KILNAR_TEST_INSTANCE_KEY=kilnar_bench_%1_%2").arg(getpid()).arg(QFileInfo(out_file).baseName()).toLatin1()
      << "QT_QPA_PLATFORM=offscreen";
  // Everything execve needs is built before fork, so the child only makes system calls; envp
  // points into env, which must outlive the exec.
  std::vector<char *> envp;
  for (QByteArray &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  QByteArray program = QFile::encodeName(core), argument("frontend"), dir = QFile::encodeName(root),
             out = QFile::encodeName(out_file);
  m_pid = fork();
  if (m_pid == 0) {
    limit_processors();
    // 126 reports a failed chdir or open, 127 a failed exec.
    if (chdir(dir.constData()) != 0) _exit(126);
    const int out_fd = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (out_fd < 0 || null_fd < 0) _exit(126);
    dup2(out_fd, 1);
    dup2(null_fd, 2);  // the diagnostics
    char *argv[] = {program.data(), argument.data(), nullptr};
    execve(program.constData(), argv, envp.data());
    _exit(127);
  }
  if (m_pid < 0) return false;
  const quint16 port = wait_for_port(m_pid, out_file);
  if (port != 0) m_link.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (port != 0 && m_link.waitForConnected(10000)) return true;
  QFile out_text(out_file);
  out_text.open(QIODevice::ReadOnly);
  std::fprintf(stderr, "the core's front-end link did not come up; its output:\n%s\n",
               out_text.readAll().right(2000).constData());
  // On failure the child is killed and reaped, and m_pid is reset so end() and the destructor skip
  // it.
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
  return false;
}

void CoreProcess::send(const QByteArray &message) {
  m_link.write(message);
  m_link.flush();
}

bool CoreProcess::next(CoreEvent *event, SteadyClock::time_point deadline) {
  for (;;) {
    const int end = m_pending.indexOf(';');
    if (end >= 0) {
      // Messages end with ';' and their fields are split on ':'; "3:1:0:7:42;" gives id 3, slot 1,
      // arg 0, event 7, value 42. A message with fewer than five fields is dropped, and an
      // unfinished one stays in m_pending for the next call.
      const QList<QByteArray> f = m_pending.left(end).split(':');
      m_pending.remove(0, end + 1);
      if (f.size() < 5) continue;
      *event = CoreEvent{f.at(0).toInt(), f.at(1).toInt(), f.at(2).toInt(), f.at(3).toInt(), f.at(4).toInt()};
      return true;
    }
    if (SteadyClock::now() >= deadline) return false;
    // Waiting at most 100 ms at a time lets the deadline be checked again; with no data and the
    // link gone, no event can come.
    if (m_link.bytesAvailable() == 0 && !m_link.waitForReadyRead(100)) {
      if (m_link.state() != QAbstractSocket::ConnectedState) return false;
      continue;
    }
    m_pending += m_link.readAll();
  }
}

void CoreProcess::end() {
  if (m_pid <= 0) return;
  m_link.disconnectFromHost();  // the core ends with its front-end
  m_link.close();
  const auto start = SteadyClock::now();
  // Gives the core 20 s to exit after its front-end leaves, checking every 20 ms, before killing
  // it.
  while (seconds_since(start) < 20) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    QThread::msleep(20);
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

}  // namespace bench
