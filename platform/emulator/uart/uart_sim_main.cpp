// kilnar_uart_sim: emulated UART boards on pseudo-terminals, in a process of
// their own, for a core started with KILNAR_SERIAL_PORTS.
//
//   kilnar_uart_sim [--links DIR] BOARDS
//
// BOARDS is the list of KILNAR_EMULATED_UART_BOARDS (for example
// "record=/tmp/rec;ok;lose@ack"). Each board's port path is printed as
// "<name> <path>" once it is plugged; with --links the path is DIR/<name>,
// a symbolic link to the board's pseudo-terminal. The boards answer until the
// process gets SIGINT or SIGTERM.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "UartBoard.h"
#include "UartBoardSpec.h"

using emulator::UartBoard;
using emulator::UartBoardSpec;

namespace {
const char kUsage[] =
    "usage: kilnar_uart_sim [-h | --help] [--links DIR] BOARDS\n"
    "\n"
    "Emulated serial boards on pseudo-terminals, for a core started with\n"
    "KILNAR_SERIAL_PORTS and [current] burnway=1 in configs/platforms.cfg.\n"
    "Each board's port is printed as \"<name> <path>\" once it is plugged; with\n"
    "--links the path is DIR/<name>, a symbolic link to the pseudo-terminal.\n"
    "The boards answer until the process gets SIGINT or SIGTERM.\n"
    "\n"
    "BOARDS: items separated by \";\":\n"
    "  record=DIR        each board records what it received in DIR/uart<N>/\n"
    "  COUNT             that many boards without faults\n"
    "  ok                one board without faults\n"
    "  OPTION[,OPTION]   one board: arrive=MS (the port appears MS ms after the\n"
    "                    start) or a fault KIND@EVENT[#N[+]] with KIND one of\n"
    "                    crc, silence, boot66, lose, close and EVENT one of\n"
    "                    identify, announce, data, flush, run1, run2, baudrate,\n"
    "                    args, config, init, write, chunk, chunkdata, ack,\n"
    "                    time, timedata, reset, poweroff\n"
    "\n"
    "Example: kilnar_uart_sim --links /tmp/ports \"record=/tmp/rec;ok;ok\"\n";
}  // namespace

int main(int argc, char *argv[]) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString links;
  if (args.size() >= 2 && args.at(0) == QLatin1String("--links")) {
    links = args.at(1);
    args = args.mid(2);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kilnar_uart_sim [--links DIR] BOARDS\n");
    return 2;
  }
  QList<UartBoardSpec> specs;
  QString record;
  QString error;
  if (!emulator::parse_uart_boards(args.at(0), &specs, &record, &error)) {
    std::fprintf(stderr, "kilnar_uart_sim: %s\n", qUtf8Printable(error));
    return 2;
  }
  if (!links.isEmpty()) QDir().mkpath(links);

  // SIGINT and SIGTERM are taken by sigwait below, on this thread only.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);

  std::vector<std::unique_ptr<UartBoard>> boards;
  for (const UartBoardSpec &spec : qAsConst(specs))
    boards.push_back(std::make_unique<UartBoard>(spec, links.isEmpty() ? QString() : links + QLatin1Char('/') + spec.name,
                                                 record));
  // Boards plug in the order of their arrival times.
  std::vector<UartBoard *> order;
  for (auto &b : boards) order.push_back(b.get());
  std::stable_sort(order.begin(), order.end(),
                   [](UartBoard *a, UartBoard *b) { return a->spec().arrive_ms < b->spec().arrive_ms; });
  QElapsedTimer clock;
  clock.start();
  for (UartBoard *board : order) {
    const qint64 wait = board->spec().arrive_ms - clock.elapsed();
    if (wait > 0) QThread::msleep(quint64(wait));
    if (!board->plug(&error)) {
      std::fprintf(stderr, "kilnar_uart_sim: %s: %s\n", qUtf8Printable(board->name()), qUtf8Printable(error));
      return 1;
    }
    std::printf("%s %s\n", qUtf8Printable(board->name()), qUtf8Printable(board->port_path()));
    std::fflush(stdout);
  }
  int received = 0;
  sigwait(&wanted, &received);
  for (auto &b : boards) b->unplug();
  return 0;
}
