// The station's files as a factory grows them, side by side in one run:
//
// - N emulated USB boards (default 8) burning the policies sample board
//   with only its kernel image and its SN device list item enabled, with
//   8 / 10,000 / 100,000 / 1,000,000 serial numbers in configs/sn_device.cfg
//   (every board advances its [device] index), through the core process;
// - one board burning the sample board file, and the same file grown to
//   42 MiB by a production log and per-unit keys (its serial number, MAC
//   address and [info] counts are committed into that file);
// - a counter commit beside the durable write of the same bytes, on both
//   board files.
//
// A burn is timed from the start command (which loads the configuration)
// to the last board's result, the core having been started before; the
// core's start (its first load of the files) is printed apart. Each figure
// is the median of the rounds; the ratios are against the smallest list
// and the sample board file.
//
//   bench_station_files [--serials 8,10000,100000,1000000] [--boards 8] [--board-mib 42] [--rounds 3]
//                       [--commits 100] [--cpus C] [--core PATH]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "BenchCommits.h"
#include "BenchCore.h"
#include "BenchWorkdir.h"
#include "INIArgument.h"

namespace {

using bench::SteadyClock;

QByteArray read_bytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Burn {
  bool ok = false;
  double start_s = 0;  // the core's start, to its front-end link
  double burn_s = 0;   // the start command to the last board's result
};

// One burn of `boards` emulated boards (with the sample's NOR chip) by a
// core started for it in `root`.
Burn burn(const QString &core, const QString &root, int boards) {
  Burn out;
  static int runs = 0;
  QStringList setups;
  for (int i = 1; i <= boards; ++i) setups << QStringLiteral("1-%1,nocheck,flash=5a4018").arg(i);
  bench::CoreProcess process;
  const auto launched = SteadyClock::now();
  if (!process.start(core, root, setups, root + QStringLiteral("/core%1.out").arg(++runs))) return out;
  out.start_s = bench::seconds_since(launched);
  const auto started = SteadyClock::now();
  process.send("0:0:0:0:0;");
  int finished = 0, failed = 0;
  bench::CoreEvent e;
  const auto deadline = SteadyClock::now() + std::chrono::minutes(10);
  while (finished + failed < boards && process.next(&e, deadline)) {
    if (e.event != 8) continue;
    if (e.arg == 0 && e.value == 0)
      ++finished;
    else
      ++failed;
  }
  out.burn_s = bench::seconds_since(started);
  out.ok = finished == boards;
  if (!out.ok) std::fprintf(stderr, "%d of %d boards burned, %d failed\n", finished, boards, failed);
  process.end();
  return out;
}

// ---- the SN device list ----

QByteArray device_list(int serials) {
  QByteArray text = "[device]\nindex=0\nlength=0\n";
  text.reserve(serials * 36 + 64);
  for (int i = 0; i < serials; ++i)
    text += "\n[device" + QByteArray::number(i) + "]\nvalue=R34L" + QByteArray::number(i + 1).rightJustified(7, '0') +
            "\n";
  return text;
}

// The policies sample board with only its items `kept` enabled.
bool keep_items(const QString &board_file, const QList<int> &kept) {
  QString text = QString::fromUtf8(read_bytes(board_file));
  const QRegularExpression item(QStringLiteral("\\[policy(\\d+)\\]\\nenabled=1"));
  for (auto m = item.globalMatch(text); m.hasNext();) {
    const QRegularExpressionMatch match = m.next();
    if (!kept.contains(match.captured(1).toInt())) text[match.capturedEnd() - 1] = QLatin1Char('0');
  }
  return bench::write_file(board_file, text.toUtf8());
}

struct ListFigures {
  int serials = 0;
  qint64 bytes = 0;
  double burn_s = 0, start_s = 0;
  bool ok = false;
};

ListFigures device_list_burns(const QString &core, int serials, int boards, int rounds) {
  ListFigures out;
  out.serials = serials;
  QTemporaryDir dir;
  const QString root = dir.path();
  if (!bench::copy_sample_workdir(root) || !bench::select_board(root, QStringLiteral("r3400_policies.cfg")) ||
      !keep_items(root + QStringLiteral("/configs/R3400/r3400_policies.cfg"), {0, 6})) {
    std::fprintf(stderr, "could not prepare the work directory in %s\n", qPrintable(root));
    return out;
  }
  const QString list = root + QStringLiteral("/configs/sn_device.cfg");
  const QByteArray text = device_list(serials);
  out.bytes = text.size();
  std::vector<double> burns, starts;
  out.ok = true;
  for (int r = 0; r < rounds; ++r) {
    // A fresh list each round: the boards take its first entries.
    if (!bench::write_file(list, text)) return out;
    const Burn b = burn(core, root, boards);
    const bool advanced = read_bytes(list).left(64).contains("index=" + QByteArray::number(boards) + "\n");
    if (!b.ok || !advanced) {
      if (!advanced) std::fprintf(stderr, "the index of %s did not reach %d\n", qPrintable(list), boards);
      out.ok = false;
      continue;
    }
    burns.push_back(b.burn_s);
    starts.push_back(b.start_s);
    std::printf("  %8d serials, round %d: burn %.3f s (core start %.3f s)\n", serials, r + 1, b.burn_s, b.start_s);
    std::fflush(stdout);
  }
  out.burn_s = bench::median(burns);
  out.start_s = bench::median(starts);
  return out;
}

// ---- one board on the sample board file and on a large one ----

const char kSampleBoard[] = "/configs/R3400/r3400_evb_v1.cfg";

struct BoardFigures {
  qint64 bytes = 0;
  double burn_s = 0, start_s = 0, commit_s = 0, durable_s = 0, first_commit_s = 0, first_durable_s = 0;
  bool ok = false;
};

BoardFigures board_file(const QString &core, int mib, int rounds, int commits) {
  BoardFigures out;
  QTemporaryDir dir;
  const QString root = dir.path();
  if (!bench::copy_sample_workdir(root) || !bench::select_board(root, QStringLiteral("r3400_evb_v1.cfg"))) {
    std::fprintf(stderr, "could not prepare the work directory in %s\n", qPrintable(root));
    return out;
  }
  const QString board = root + QLatin1String(kSampleBoard);
  if (mib > 0) {
    QByteArray text = read_bytes(board);
    int units = 0;
    text += "\n" + bench::factory_padding(qint64(mib) * 1024 * 1024 - text.size() - 1, &units);
    if (!bench::write_file(board, text)) return out;
  }
  out.bytes = read_bytes(board).size();
  std::vector<double> burns, starts;
  out.ok = true;
  for (int r = 0; r < rounds; ++r) {
    const Burn b = burn(core, root, 1);
    if (!b.ok) {
      out.ok = false;
      continue;
    }
    burns.push_back(b.burn_s);
    starts.push_back(b.start_s);
    std::printf("  %s board file, round %d: burn %.3f s (core start %.3f s)\n", mib > 0 ? "large" : "sample", r + 1,
                b.burn_s, b.start_s);
    std::fflush(stdout);
  }
  out.burn_s = bench::median(burns);
  out.start_s = bench::median(starts);
  out.ok = bench::commits_beside_durable_writes(board, QStringLiteral("info"), QStringLiteral("count"), 1000, commits,
                                                &out.commit_s, &out.durable_s, &out.first_commit_s,
                                                &out.first_durable_s) &&
           out.ok;
  return out;
}

QString size_text(qint64 bytes) {
  if (bytes >= 1024 * 1024) return QStringLiteral("%1 MiB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
  if (bytes >= 1024) return QStringLiteral("%1 KiB").arg(double(bytes) / 1024.0, 0, 'f', 1);
  return QStringLiteral("%1 B").arg(bytes);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  INIArgument::setMissingFileFatal(false);
  QList<int> serial_counts{8, 10000, 100000, 1000000};
  int boards = 8, mib = 42, rounds = 3, commits = 100;
  QString core = QStringLiteral(KILNAR_CORE_PATH);
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    const QString &name = args.at(i), &value = args.at(i + 1);
    if (name == QLatin1String("--serials")) serial_counts = bench::numbers(value);
    else if (name == QLatin1String("--boards")) boards = value.toInt();
    else if (name == QLatin1String("--board-mib")) mib = value.toInt();
    else if (name == QLatin1String("--rounds")) rounds = value.toInt();
    else if (name == QLatin1String("--commits")) commits = value.toInt();
    else if (name == QLatin1String("--core")) core = value;
    else if (name == QLatin1String("--cpus")) bench::set_processors(value.toInt());
    else {
      std::fprintf(stderr, "usage: bench_station_files [--serials 8,10000,100000,1000000] [--boards 8] "
                   "[--board-mib 42] [--rounds 3] [--commits 100] [--cpus C] [--core PATH]\n");
      return 2;
    }
  }
  if (boards < 1 || boards > 32 || rounds < 1 || serial_counts.isEmpty()) return 2;
  bench::print_run_header(core);
  std::printf("\n");
  int status = 0;

  std::printf("%d boards, policies sample board, kernel image and SN device list only:\n", boards);
  QList<ListFigures> lists;
  for (int serials : serial_counts) {
    lists << device_list_burns(core, serials, boards, rounds);
    if (!lists.last().ok) status = 1;
  }
  std::printf("\none board, sample board file and the same grown to %d MiB:\n", mib);
  const BoardFigures sample = board_file(core, 0, rounds, commits);
  const BoardFigures large = board_file(core, mib, rounds, 5);
  if (!sample.ok || !large.ok) status = 1;

  std::printf("\n%-44s %12s %10s %8s %12s\n", "burn (median)", "file", "burn", "ratio", "core start");
  for (const ListFigures &l : qAsConst(lists))
    std::printf("%-44s %12s %8.3f s %8.2f %10.3f s%s\n",
                qPrintable(QStringLiteral("%1 boards, %2 serials").arg(boards).arg(l.serials)),
                qPrintable(size_text(l.bytes)), l.burn_s, lists.first().burn_s > 0 ? l.burn_s / lists.first().burn_s : 0.0,
                l.start_s, l.ok ? "" : "  FAILED");
  for (const BoardFigures *b : {&sample, &large})
    std::printf("%-44s %12s %8.3f s %8.2f %10.3f s%s\n", b == &sample ? "1 board, sample board file" : "1 board, large board file",
                qPrintable(size_text(b->bytes)), b->burn_s, sample.burn_s > 0 ? b->burn_s / sample.burn_s : 0.0,
                b->start_s, b->ok ? "" : "  FAILED");
  std::printf("\n%-44s %12s %12s %12s %8s\n", "counter commit (median)", "file", "commit", "durable write", "ratio");
  std::printf("%-44s %12s %9.3f ms %9.3f ms %8.2f\n",
              qPrintable(QStringLiteral("sample board file, %1 commits").arg(commits)), qPrintable(size_text(sample.bytes)),
              sample.commit_s * 1e3, sample.durable_s * 1e3, sample.durable_s > 0 ? sample.commit_s / sample.durable_s : 0.0);
  std::printf("%-44s %12s %9.3f ms %9.3f ms %8.2f\n", "large board file, 5 commits", qPrintable(size_text(large.bytes)),
              large.commit_s * 1e3, large.durable_s * 1e3, large.durable_s > 0 ? large.commit_s / large.durable_s : 0.0);
  for (const BoardFigures *b : {&sample, &large})
    std::printf("%-44s %12s %9.3f ms %9.3f ms %8.2f\n",
                b == &sample ? "sample board file, first commit after open" : "large board file, first commit after open",
                qPrintable(size_text(b->bytes)), b->first_commit_s * 1e3, b->first_durable_s * 1e3,
                b->first_durable_s > 0 ? b->first_commit_s / b->first_durable_s : 0.0);
  std::printf("\nload average at the end: %s\n", qPrintable(bench::load_average()));
  return status;
}
