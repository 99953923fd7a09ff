/*
 * Reports a configuration error. On the main thread it exits with the given code after a message
 * box or a line on standard error. On any other thread it only writes that line to standard error
 * and returns false, so a burn thread fails its step instead of ending the process.
 */
#include "FatalReporter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {
// Static initialisation runs on the main thread before main().
const std::thread::id g_main_thread = std::this_thread::get_id();
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

bool gui_available() {
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) return false;
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

bool fatal(const QString &title, const QString &text, int exit_code) {
  if (!on_main_thread()) {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
    return false;
  }
  // A message box needs a usable display and must run on the Qt application's own thread.
  // Otherwise the text goes to standard error before the exit.
  if (gui_available() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
  } else {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
    std::fflush(stderr);
  }
  std::exit(exit_code);
}

}  // namespace platform
