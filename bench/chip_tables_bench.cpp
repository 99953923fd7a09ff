// The configuration editor's chip tables as the databases grow: a station
// whose NOR and NAND chip databases hold N chips each, opened in the
// configuration dialog on a NOR board (the SFC page on its chip table) and
// on a raw NAND board (the NAND page on its chip table), until the page is
// painted. Beside it, what the INI store takes to read the same records
// (open, the count and every record). Each figure comes from a child
// process of its own, so that its peak memory (VmHWM) is that of one open.
// Size 0 is the sample station as it ships (three chips each): what the
// dialog costs without a large database.
//
//   bench_chip_tables [--repeat R] [N ...]   (default: 0 1000 10000 100000, R = 1)
//
// Times are wall seconds (the median of R runs), memory is the largest peak.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchWorkdir.h"
#include "DialogConfig.h"
#include "EditorPrompts.h"
#include "INIArgument.h"
#include "StationOpening.h"

namespace {

// A copy of the sample station with N chips in each database (0: the
// sample databases as they are), the given board selected.
bool make_station(const QString &root, int n, const QString &board) {
  if (!bench::copy_sample_workdir(root)) return false;
  const QString configs = root + QStringLiteral("/configs/");
  if (n > 0 && (!bench::write_file(configs + QStringLiteral("spiflashinfo.cfg"), bench::nor_database(n)) ||
                !bench::write_file(configs + QStringLiteral("nandinfo.cfg"), bench::nand_database(n))))
    return false;
  QFile selection(configs + QStringLiteral("platforms.cfg"));
  if (!selection.open(QIODevice::ReadOnly)) return false;
  QString text = QString::fromUtf8(selection.readAll());
  selection.close();
  text.replace(QRegularExpression(QStringLiteral("board=[^\n]*")), QStringLiteral("board=") + board);
  if (!bench::write_file(selection.fileName(), text.toUtf8())) return false;
  for (const char *name : {"spiflashinfo.cfg", "nandinfo.cfg", "platforms.cfg"})
    bench::age(configs + QLatin1String(name));
  bench::age(configs + QStringLiteral("R3400/") + board);
  return true;
}

// Answers every box without showing it and says on standard error that one
// came: a benchmark run that shows a message measured something else.
class SilentPrompts : public EditorPrompts {
 public:
  QMessageBox::StandardButton question(QWidget *, const QString &, const QString &text, QMessageBox::StandardButtons,
                                       QMessageBox::StandardButton) override {
    std::fprintf(stderr, "question: %s\n", qPrintable(text));
    return QMessageBox::No;
  }
  void information(QWidget *, const QString &, const QString &text) override { say(text); }
  void warning(QWidget *, const QString &, const QString &text) override { say(text); }
  void critical(QWidget *, const QString &, const QString &text) override { say(text); }
  int exec(QDialog *) override { return 0; }

 private:
  static void say(const QString &text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
};

// One measurement in this process: prints "<seconds> <peak KiB> <rows>".
int child(const QString &mode, const QString &root) {
  QDir::setCurrent(root);
  QElapsedTimer t;
  long rows = -1;
  if (mode == QLatin1String("store")) {
    // The store alone: both databases opened, their counts and every
    // record read once.
    t.start();
    INIArgument nor, nand;
    nor.open(root + QStringLiteral("/configs/spiflashinfo.cfg"));
    nand.open(root + QStringLiteral("/configs/nandinfo.cfg"));
    const int nor_count = ini::to_int(nor.value(QStringLiteral("spinor"), QStringLiteral("count")));
    const int nand_count = ini::to_int(nand.value(QStringLiteral("nand"), QStringLiteral("count")));
    long read = 0;
    for (int i = 0; i < nor_count; ++i)
      read += ini::to_text(nor.value(QStringLiteral("norkey%1").arg(i), QStringLiteral("value"))).isEmpty() ? 0 : 1;
    for (int i = 0; i < nand_count; ++i)
      read += ini::to_text(nand.value(QStringLiteral("key%1").arg(i), QStringLiteral("value"))).isEmpty() ? 0 : 1;
    rows = read / 2;
  } else {
    const bool sfc = mode == QLatin1String("sfc");
    SilentPrompts prompts;
    set_editor_prompts(&prompts);
    t.start();
    const OpenedStation station = open_station(false);
    if (station.dialog == nullptr) return 1;
    DialogConfig *dialog = station.dialog;
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
      if (tabs->tabText(i) == QLatin1String(sfc ? "SFC" : "NAND")) tabs->setCurrentIndex(i);
    // The chip table's own tab on the page.
    auto *inner = dialog->findChild<QTabWidget *>(QLatin1String(sfc ? "spisfc" : "tabWidget_nand_pin_config"));
    QWidget *chip_tab = dialog->findChild<QWidget *>(QLatin1String(sfc ? "tab_norinfo" : "tab_nand_common"));
    if (inner != nullptr && chip_tab != nullptr) inner->setCurrentWidget(chip_tab);
    dialog->resize(1590, 960);
    dialog->show();
    // Until the page is laid out, its columns fitted and painted.
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    auto *table = dialog->findChild<QAbstractItemView *>(
        QLatin1String(sfc ? "tableWidget_spinor_info" : "tableWidget_nandinfo"));
    if (table != nullptr && table->model() != nullptr) rows = table->model()->rowCount();
  }
  const double s = double(t.nsecsElapsed()) / 1e9;
  std::printf("%.3f %lld %ld\n", s, static_cast<long long>(bench::peak_rss_kib()), rows);
  std::fflush(stdout);
  std::_Exit(0);  // the figures are out; tearing the dialog down is not measured
}

// The offscreen platform says for every window that it cannot pass size
// hints on, and the toolkit that it has no runtime folder; the benchmark's
// output is its table.
void quiet_platform(QtMsgType type, const QMessageLogContext &, const QString &text) {
  if (text.contains(QLatin1String("propagateSizeHints")) || text.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
  std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(text));
}

struct Figure {
  double seconds = -1;
  double peak_mib = -1;
  long rows = -1;
};

Figure run_child(const QString &mode, const QString &root, int repeat) {
  std::vector<double> times;
  Figure f;
  for (int i = 0; i < repeat; ++i) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, root});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      std::fprintf(stderr, "the %s run on %s failed\n", qPrintable(mode), qPrintable(root));
      continue;
    }
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    if (out.size() != 3) continue;
    times.push_back(out[0].toDouble());
    f.peak_mib = qMax(f.peak_mib, out[1].toDouble() / 1024.0);
    f.rows = out[2].toLong();
  }
  if (!times.empty()) f.seconds = bench::median(times);
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && QByteArray(argv[1]) == "--child") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_platform);
    QApplication app(argc, argv);
    INIArgument::setMissingFileFatal(false);
    return child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  }
  QCoreApplication app(argc, argv);
  QList<int> sizes;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else
      sizes << std::atoi(argv[i]);
  }
  if (sizes.isEmpty()) sizes = {0, 1000, 10000, 100000};
  std::printf("%8s | %-22s | %-29s | %-29s\n", "chips", "store: read both dbs", "SFC page on the NOR table",
              "NAND page on the chip table");
  for (int n : sizes) {
    QTemporaryDir dir;
    const QString sfc_root = dir.filePath(QStringLiteral("sfc"));
    const QString nand_root = dir.filePath(QStringLiteral("nand"));
    if (!make_station(sfc_root, n, QStringLiteral("r3400_sfc_nor.cfg")) ||
        !make_station(nand_root, n, QStringLiteral("r3400_nand.cfg"))) {
      std::fprintf(stderr, "could not write the stations in %s\n", qPrintable(dir.path()));
      return 1;
    }
    bench::wait_until_not_recent();
    const Figure store = run_child(QStringLiteral("store"), sfc_root, repeat);
    const Figure sfc = run_child(QStringLiteral("sfc"), sfc_root, repeat);
    const Figure nand = run_child(QStringLiteral("nand"), nand_root, repeat);
    std::printf("%8d | %7.3f s %7.1f MiB | %7.3f s %7.1f MiB %6ld rows | %7.3f s %7.1f MiB %6ld rows\n", n,
                store.seconds, store.peak_mib, sfc.seconds, sfc.peak_mib, sfc.rows, nand.seconds, nand.peak_mib,
                nand.rows);
    std::fflush(stdout);
  }
  return 0;
}
