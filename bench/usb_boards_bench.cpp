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
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchCore.h"
#include "BenchWorkdir.h"

namespace {

using bench::SteadyClock;
using bench::seconds_since;

struct Figures {
  bool ok = false;
  double seconds = 0, cpu = 0, rss_mib = 0;
  // While every board burned: from the last board's first chunk to the
  // first board's result.
  double window_mib = 0, window_seconds = 0, window_cpu = 0;
  double stagger = 0;  // from the first board's write phase to the last's
  // The first board was done before the last began writing: there was no
  // time while every board burned.
  bool done_before_all_wrote = false;
};

// N processes, each reading the whole image with crc32().
Figures parallel_loops(int n, const QString &image, int chunk) {
  Figures out;
  const auto start = SteadyClock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      bench::limit_processors();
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

Figures core_burn(const QString &core, const QString &root, int boards, double board_mib) {
  Figures out;
  // A file of its own for every run: the port read is this core's.
  static int runs = 0;
  const QString out_file = root + QStringLiteral("/core%1.out").arg(++runs);
  QStringList setups;
  for (int i = 1; i <= boards; ++i) setups << QStringLiteral("1-%1,nocheck").arg(i);
  bench::CoreProcess process;
  if (!process.start(core, root, setups, out_file)) return out;
  const pid_t pid = process.pid();
  process.send("0:0:0:0:0;");
  int started = 0, finished = 0, failed = 0;
  SteadyClock::time_point first_write, all_writing;
  double cpu_at_first = 0, cpu_all_writing = 0;
  QHash<int, int> percent;  // by board id: the item's progress
  double percent_all_writing = 0;
  const auto deadline = SteadyClock::now() + std::chrono::minutes(10);
  bench::CoreEvent e;
  while (finished + failed < boards && process.next(&e, deadline)) {
    const int id = e.id, arg = e.arg, event = e.event, value = e.value;
      if (event == 6 && arg == -1 && value == 100) {
        percent[id] = 0;
        if (started++ == 0) {
          first_write = SteadyClock::now();
          cpu_at_first = bench::cpu_seconds_of(pid);
        }
        if (started == boards) {
          all_writing = SteadyClock::now();
          cpu_all_writing = bench::cpu_seconds_of(pid);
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
        if (finished + failed == 1 && started < boards) out.done_before_all_wrote = true;
        if (finished == 1 && failed == 0 && started == boards) {
          double now_percent = 0;
          for (int p : qAsConst(percent)) now_percent += p;
          out.window_seconds = seconds_since(all_writing);
          out.window_cpu = bench::cpu_seconds_of(pid) - cpu_all_writing;
          out.window_mib = (now_percent - percent_all_writing) / 100.0 * board_mib;
        }
      }
  }
  if (finished == boards) {
    out.seconds = seconds_since(first_write);
    out.cpu = bench::cpu_seconds_of(pid) - cpu_at_first;
    out.rss_mib = bench::peak_rss_mib_of(pid);
    out.ok = true;
  } else {
    std::fprintf(stderr, "%d of %d boards burned, %d failed\n", finished, boards, failed);
  }
  process.end();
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
    if (name == QLatin1String("--boards")) board_counts = bench::numbers(value);
    else if (name == QLatin1String("--chunks")) chunk_kib = bench::numbers(value);
    else if (name == QLatin1String("--mib")) fixed_mib = value.toInt();
    else if (name == QLatin1String("--rounds")) rounds = value.toInt();
    else if (name == QLatin1String("--core")) core = value;
    else if (name == QLatin1String("--cpus")) bench::set_processors(value.toInt());
    else {
      std::fprintf(stderr, "usage: bench_usb_boards [--boards 1,8,32] [--chunks 1024,64] [--mib M] [--rounds R] [--cpus C] "
                   "[--core PATH]\n");
      return 2;
    }
  }
  bench::print_run_header(core);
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
        // With one board that time is the whole burn. A time too short to
        // measure a rate over gives none.
        QByteArray window = burn.done_before_all_wrote
                                ? QByteArray("no such time: the first board was done before the last began writing")
                                : QByteArray::number(burn.window_seconds, 'f', 3) + " s, too short to give a rate";
        if (!burn.done_before_all_wrote && burn.window_seconds > 0.05 && burn.window_mib > 0) {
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
  std::printf("\nload average at the end: %s\n", qPrintable(bench::load_average()));
  return status;
}
