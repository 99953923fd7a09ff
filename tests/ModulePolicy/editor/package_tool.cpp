// Runs the package operations the editor's buttons call, for process tests:
//   package_tool pack <work dir> <package> [image ...]
//   package_tool import <package> <station dir>
#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>

#include "PackageArchive.h"

// Exits with 0 on success, with 1 and the error on stderr when a package step fails, and with 2
// and the usage line for any other arguments.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString error;
  if (args.size() >= 4 && args.at(1) == QLatin1String("pack")) {
    QList<package::Entry> entries;
    // Image paths are the arguments from the fifth on; with none, the list is empty.
    if (!package::list_entries(args.at(2), args.mid(4), &entries, &error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    // Nothing sets the stop flag, so the write runs to its end; any result other than Written
    // counts as a failure.
    std::atomic<bool> stop{false};
    if (package::write_package(args.at(3), entries, stop, nullptr, &error) != package::WriteResult::Written) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    return 0;
  }
  if (args.size() == 4 && args.at(1) == QLatin1String("import")) {
    package::ImportResult result;
    if (!package::import_package(args.at(2), args.at(3), &result, &error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    // Prints the work directory and then the comma-joined labels, each on its own line, for the
    // calling test to read back.
    std::printf("%s\n%s\n", qPrintable(result.work_dir), qPrintable(result.labels.join(QLatin1Char(','))));
    return 0;
  }
  std::fprintf(stderr, "usage: package_tool pack <work dir> <package> [image ...] | import <package> <station dir>\n");
  return 2;
}
