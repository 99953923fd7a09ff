// Burns N emulated USB boards at once through the real core process and
// compares it with N parallel processes that each read() the same image in
// the same pieces and run zlib's crc32() over them.
//
// The core (its test build: the same core with a private front-end port and
// single-instance key) is started in front-end mode with N emulated boards
// (KILNAR_EMULATED_USB_BOARDS, "nocheck": the boards do not recompute the
// CRC, so the CPU time is the host's); the bench is its front-end. It sends the start
// command and times from the first board's write phase (its progress of 100
// after the second stage was initialised) to the last board's result. Every
// board burns the same image: the sample eMMC board file with one file item,
// the data check on. It prints, for each board count and chunk size, the
// aggregate MiB/s, the ratio against the parallel loops, the core's CPU
// seconds per GiB (and the processors it kept busy) and its peak RSS, over
// the whole burn and over the time while every board burned (the boards
// begin writing one after the other: their boot steps take turns); each
// figure is the median of the rounds, which run the loops and the core in
// alternating order.
//
//   bench_usb_boards [--boards 1,8,32] [--chunks 1024,64] [--mib M] [--rounds R] [--cpus C] [--core PATH]
//
// --mib is each board's image size (default 1024). --cpus C runs the core
// and the loops on the machine's first C processors only, as on a small
// station PC.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchWorkdir.h"

extern char **environ;

namespace {

int g_cpus = 0;  // the processors the core and the loops may use; 0: all

// In a child process: keeps it on the first g_cpus processors.
void limit_processors() {
  if (g_cpus <= 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < g_cpus; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

QString load_average() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// User and system CPU seconds of a running process.
double cpu_of(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = f.readAll();
  // The fields after the command name, which ends at the last ")".
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Peak resident set of a running process, in MiB.
double peak_rss_mib(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

struct Figures {
  bool ok = false;
  double seconds = 0, cpu = 0, rss_mib = 0;
  // While every board burned: from the last board's first chunk to the
  // first board's result.
  double window_mib = 0, window_seconds = 0, window_cpu = 0;
  double stagger = 0;  // from the first board's write phase to the last's
};

// N processes, each reading the whole image with crc32().
Figures parallel_loops(int n, const QString &image, int chunk) {
  Figures out;
  const auto start = SteadyClock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      limit_processors();
      _exit(bench::read_crc_seconds(image, chunk) > 0 ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  out.ok = int(children.size()) == n;
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) out.ok = false;
    out.cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  out.seconds = seconds_since(start);
  return out;
}

pid_t start_core(const QString &core, const QString &root, int boards, const QString &out_file) {
  QStringList setups;
  for (int i = 1; i <= boards; ++i) setups << QStringLiteral("1-%1,nocheck").arg(i);
  QList<QByteArray> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const QByteArray entry(*e);
    const QByteArray name = entry.left(entry.indexOf('='));
    if (name == "KILNAR_TEST_BOARDS" || name == "KILNAR_EMULATED_USB_RECORD" || name == "KILNAR_TEST_PORT" ||
        name == "KILNAR_TEST_INSTANCE_KEY" || name == "KILNAR_EMULATED_USB_BOARDS" ||
        name == "QT_QPA_PLATFORM")
      continue;
    env << entry;
  }
  env << "KILNAR_EMULATED_USB_BOARDS=" + setups.join(QLatin1Char(';')).toLatin1()
      << "KILNAR_TEST_PORT=0"
      << QStringLiteral("KILNAR_TEST_INSTANCE_KEY=kilnar_bench_%1_%2").arg(getpid()).arg(QFileInfo(out_file).baseName()).toLatin1()
      << "QT_QPA_PLATFORM=offscreen";
  std::vector<char *> envp;
  for (QByteArray &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  QByteArray program = QFile::encodeName(core), argument("frontend"), dir = QFile::encodeName(root),
             out = QFile::encodeName(out_file);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  limit_processors();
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

// The port the core's link listens on, from its standard output; 0 when it
// did not come up.
quint16 wait_for_port(pid_t pid, const QString &out_file) {
  const auto start = SteadyClock::now();
  while (seconds_since(start) < 60) {
    QFile f(out_file);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray text = f.readAll();
      const int at = text.indexOf("test link port=");
      if (at >= 0) {
        const int end = text.indexOf('\n', at);
        if (end > at) return quint16(text.mid(at + 15, end - at - 15).trimmed().toUInt());
      }
      if (text.contains("socket listen ret=0")) return 0;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    QThread::msleep(10);
  }
  return 0;
}

void end_core(pid_t pid) {
  const auto start = SteadyClock::now();
  while (seconds_since(start) < 20) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    QThread::msleep(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Figures core_burn(const QString &core, const QString &root, int boards, double board_mib) {
  Figures out;
  // A file of its own for every run: the port read is this core's.
  static int runs = 0;
  const QString out_file = root + QStringLiteral("/core%1.out").arg(++runs);
  const pid_t pid = start_core(core, root, boards, out_file);
  if (pid <= 0) return out;
  const quint16 port = wait_for_port(pid, out_file);
  QTcpSocket link;
  if (port != 0) link.connectToHost(QStringLiteral("127.0.0.1"), port);
  if (port == 0 || !link.waitForConnected(10000)) {
    QFile out_text(out_file);
    out_text.open(QIODevice::ReadOnly);
    std::fprintf(stderr, "the core's front-end link did not come up; its output:\n%s\n",
                 out_text.readAll().right(2000).constData());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return out;
  }
  link.write("0:0:0:0:0;");
  link.flush();
  QByteArray pending;
  int started = 0, finished = 0, failed = 0;
  SteadyClock::time_point first_write, all_writing;
  double cpu_at_first = 0, cpu_all_writing = 0;
  QHash<int, int> percent;  // by board id: the item's progress
  double percent_all_writing = 0;
  const auto deadline = SteadyClock::now() + std::chrono::minutes(10);
  while (finished + failed < boards && SteadyClock::now() < deadline) {
    if (link.bytesAvailable() == 0 && !link.waitForReadyRead(1000)) {
      if (link.state() != QAbstractSocket::ConnectedState) break;
      continue;
    }
    pending += link.readAll();
    int begin = 0;
    for (int end = pending.indexOf(';', begin); end >= 0; end = pending.indexOf(';', begin)) {
      const QList<QByteArray> f = pending.mid(begin, end - begin).split(':');
      begin = end + 1;
      if (f.size() < 5) continue;
      const int id = f.at(0).toInt(), arg = f.at(2).toInt(), event = f.at(3).toInt(), value = f.at(4).toInt();
      if (event == 6 && arg == -1 && value == 100) {
        percent[id] = 0;
        if (started++ == 0) {
          first_write = SteadyClock::now();
          cpu_at_first = cpu_of(pid);
        }
        if (started == boards) {
          all_writing = SteadyClock::now();
          cpu_all_writing = cpu_of(pid);
          for (int p : qAsConst(percent)) percent_all_writing += p;
          out.stagger = std::chrono::duration<double>(all_writing - first_write).count();
        }
      } else if (event == 6 && arg >= 0) {
        percent[id] = value;
      } else if (event == 8) {
        if (value == 0 && arg == 0)
          ++finished;
        else
          ++failed;
        if (finished == 1 && failed == 0 && started == boards) {
          double now_percent = 0;
          for (int p : qAsConst(percent)) now_percent += p;
          out.window_seconds = seconds_since(all_writing);
          out.window_cpu = cpu_of(pid) - cpu_all_writing;
          out.window_mib = (now_percent - percent_all_writing) / 100.0 * board_mib;
        }
      }
    }
    pending.remove(0, begin);
  }
  if (finished == boards) {
    out.seconds = seconds_since(first_write);
    out.cpu = cpu_of(pid) - cpu_at_first;
    out.rss_mib = peak_rss_mib(pid);
    out.ok = true;
  } else {
    std::fprintf(stderr, "%d of %d boards burned, %d failed\n", finished, boards, failed);
  }
  link.disconnectFromHost();  // the core ends with its front-end
  link.close();
  end_core(pid);
  return out;
}

QList<int> numbers(const QString &text) {
  QList<int> out;
  for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << part.toInt();
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QList<int> board_counts{1, 8, 32}, chunk_kib{1024, 64};
  int fixed_mib = 0, rounds = 3;
  QString core = QStringLiteral(KILNAR_CORE_PATH);
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const QString &name = args.at(i), &value = args.at(i + 1);
    if (name == QLatin1String("--boards")) board_counts = numbers(value);
    else if (name == QLatin1String("--chunks")) chunk_kib = numbers(value);
    else if (name == QLatin1String("--mib")) fixed_mib = value.toInt();
    else if (name == QLatin1String("--rounds")) rounds = value.toInt();
    else if (name == QLatin1String("--core")) core = value;
    else if (name == QLatin1String("--cpus")) g_cpus = value.toInt();
    else {
      std::fprintf(stderr, "usage: bench_usb_boards [--boards 1,8,32] [--chunks 1024,64] [--mib M] [--rounds R] [--cpus C] "
                   "[--core PATH]\n");
      return 2;
    }
  }
  std::printf("core: %s\nprocessors: %s\nload average at the start: %s\n", qPrintable(core),
              g_cpus > 0 ? qPrintable(QStringLiteral("the first %1").arg(g_cpus)) : "all",
              qPrintable(load_average()));
  int status = 0;
  for (int boards : board_counts) {
    for (int kib : chunk_kib) {
      if (boards < 1 || boards > 32 || kib < 1 || rounds < 1) return 2;
      const int mib = fixed_mib > 0 ? fixed_mib : 1024;
      QTemporaryDir dir;
      const QString root = dir.path();
      if (!bench::prepare_workdir(root, mib, kib * 1024)) {
        std::fprintf(stderr, "could not write the work directory\n");
        return 1;
      }
      const QString image = bench::image_path(root);
      bench::read_crc_seconds(image, kib * 1024);  // the page cache warm
      const double total_mib = double(mib) * boards, total_gib = total_mib / 1024.0;
      std::vector<double> core_rate, loop_rate, ratio, core_cpu, busy, loop_cpu, rss, all_rate, all_ratio, all_busy;
      std::printf("\n%d board(s), %d KiB chunks, %d MiB each\n", boards, kib, mib);
      for (int r = 0; r < rounds; ++r) {
        Figures loops, burn;
        if (r % 2 == 0) loops = parallel_loops(boards, image, kib * 1024);
        burn = core_burn(core, root, boards, mib);
        if (r % 2 == 1) loops = parallel_loops(boards, image, kib * 1024);
        if (!burn.ok || !loops.ok) {
          status = 1;
          continue;
        }
        core_rate.push_back(total_mib / burn.seconds);
        loop_rate.push_back(total_mib / loops.seconds);
        ratio.push_back(loops.seconds / burn.seconds);
        core_cpu.push_back(burn.cpu / total_gib);
        busy.push_back(burn.cpu / burn.seconds);
        loop_cpu.push_back(loops.cpu / total_gib);
        rss.push_back(burn.rss_mib);
        QByteArray window = "no time with every board burning";
        if (burn.window_seconds > 0.05 && burn.window_mib > 0) {
          all_rate.push_back(burn.window_mib / burn.window_seconds);
          all_ratio.push_back(all_rate.back() / loop_rate.back());
          all_busy.push_back(burn.window_cpu / burn.window_seconds);
          window = QByteArray::number(all_rate.back(), 'f', 0) + " MiB/s, ratio " +
                   QByteArray::number(all_ratio.back(), 'f', 2) + ", " +
                   QByteArray::number(all_busy.back(), 'f', 1) + " processors busy over " +
                   QByteArray::number(burn.window_seconds, 'f', 2) + " s";
        }
        std::printf("  round %d: core %.0f MiB/s, %.3f s CPU/GiB, %.1f processors busy, peak RSS %.1f MiB; "
                    "%d x read+crc32 %.0f MiB/s, %.3f s CPU/GiB; ratio %.2f\n"
                    "           while every board burned: %s (boards began writing over %.2f s)\n",
                    r + 1, core_rate.back(), core_cpu.back(), busy.back(), rss.back(), boards, loop_rate.back(),
                    loop_cpu.back(), ratio.back(), window.constData(), burn.stagger);
        std::fflush(stdout);
      }
      if (ratio.empty()) continue;
      std::printf("  median: core %.0f MiB/s, %.3f s CPU/GiB, %.1f processors busy, peak RSS %.1f MiB (highest %.1f); "
                  "%d x read+crc32 %.0f MiB/s; core / loops %.2f (lowest %.2f)\n",
                  bench::median(core_rate), bench::median(core_cpu), bench::median(busy), bench::median(rss),
                  *std::max_element(rss.begin(), rss.end()), boards, bench::median(loop_rate), bench::median(ratio),
                  *std::min_element(ratio.begin(), ratio.end()));
      if (!all_ratio.empty())
        std::printf("  median while every board burned: core %.0f MiB/s, %.1f processors busy; core / loops %.2f "
                    "(lowest %.2f)\n",
                    bench::median(all_rate), bench::median(all_busy), bench::median(all_ratio),
                    *std::min_element(all_ratio.begin(), all_ratio.end()));
      std::fflush(stdout);
    }
  }
  std::printf("\nload average at the end: %s\n", qPrintable(load_average()));
  return status;
}
