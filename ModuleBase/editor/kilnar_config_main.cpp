// kilnar_config: the configuration editor of a station. It opens the
// configuration dialog on the station's work directory, chosen by the same
// rule as the burning core, and ends when the dialog is saved or closed; the
// exit code tells which.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "DialogConfig.h"
#include "StationOpening.h"

namespace {
// The platform was chosen on the command line (-platform NAME, as the
// toolkit reads it).
bool platform_argument(int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  return false;
}
}  // namespace

int main(int argc, char *argv[]) {
  // The editor is a window: without a display and without a chosen platform
  // plugin, say so instead of letting the toolkit abort. The help text and
  // the answer to a wrong argument need no display: the toolkit runs
  // offscreen until the arguments are known.
  const bool no_display = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                          qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  // An X display that cannot be opened would end the process inside the
  // toolkit (abort) before any argument is read: the offscreen platform
  // stands in for it, and once the arguments are known the editor says that
  // the display cannot be opened.
  const bool x11_only = !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !platform_argument(argc, argv);
  if (no_display)
    qputenv("QT_QPA_PLATFORM", "offscreen");
  else if (x11_only)
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kilnar_config"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Edits the configuration of a burning station: the board file, the platform selection and the files "
      "the pages own. Runs in the station directory like the burning core.\n"
      "\n"
      "Exit codes, with or without --import:\n"
      "  0  the configuration was saved (by Save or Save As, or first by Do Image or a merge) and no change "
      "was dropped at the close\n"
      "  %1  the editor was closed without saving (an imported package stays in .tmp)\n"
      "  1  an error: no display, no station configuration, no package imported\n"
      "  %2  a wrong argument: unknown, missing its value, or unexpected").arg(kEditorClosedWithoutSaving).arg(kEditorWrongArgument));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption directory(QStringList{QStringLiteral("C")},
                                     QStringLiteral("Change into <DIR> first (default: the current directory)."),
                                     QStringLiteral("DIR"));
  parser.addOption(directory);
  const QCommandLineOption import_package(
      QStringList{QStringLiteral("import")},
      QStringLiteral("First import a package (chosen in a file dialog) into .tmp of the station; the editor then "
                     "opens the imported configuration."));
  parser.addOption(import_package);
  // The parser's own error handling would end with 1: every argument error
  // ends here with the code the help gives.
  if (!parser.parse(QApplication::arguments())) {
    std::fprintf(stderr, "kilnar_config: %s\nTry kilnar_config --help.\n", qPrintable(parser.errorText()));
    return kEditorWrongArgument;
  }
  // The parser's own handling prints the help (with --help-all the
  // toolkit's options too) and ends with 0.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) parser.process(app);
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "kilnar_config: unexpected argument %s\n", qPrintable(parser.positionalArguments().first()));
    return kEditorWrongArgument;
  }
  if (no_display) {
    std::fprintf(stderr,
                 "kilnar_config: no display (DISPLAY is not set); run it on the station's desktop or through "
                 "ssh -X\n");
    return 1;
  }
  if (x11_only && QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::fprintf(stderr,
                 "kilnar_config: cannot open the display %s; run it on the station's desktop or through ssh -X\n",
                 qgetenv("DISPLAY").constData());
    return 1;
  }

  // Several files are read and written relative to the current directory,
  // so the editor works from inside the station directory, as the core does.
  if (parser.isSet(directory) && !QDir::setCurrent(parser.value(directory))) {
    std::fprintf(stderr, "kilnar_config: cannot change into %s\n", qPrintable(parser.value(directory)));
    return 1;
  }
  // For tests: press the named button of the dialog; every question shown
  // meanwhile, from the opening of the station on, is answered Yes (other
  // messages with their default button), and each box answered is written
  // to standard error as "kilnar_config: answered <title>: <text>". A
  // dialog the press leaves open (a save that was refused) is then closed
  // as by its close button.
  const QString press = qEnvironmentVariable("KILNAR_CONFIG_PRESS");
  if (!press.isEmpty()) {
    auto *answer = new QTimer(&app);
    QObject::connect(answer, &QTimer::timeout, []() {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      QAbstractButton *button = box->button(QMessageBox::Yes);
      if (button == nullptr) button = box->defaultButton();
      if (button == nullptr) return;
      std::fprintf(stderr, "kilnar_config: answered %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
      std::fflush(stderr);
      button->click();
    });
    answer->start(20);
  }

  const OpenedStation station = open_station(parser.isSet(import_package));
  if (station.dialog == nullptr) return station.exit_code;
  DialogConfig *dialog = station.dialog;
  QObject::connect(dialog, &QDialog::finished, &app, &QApplication::quit);
  dialog->show();

  // For tests and documentation: save an image of the shown dialog and end.
  const QString shot = qEnvironmentVariable("KILNAR_CONFIG_SCREENSHOT");
  if (!shot.isEmpty()) {
    QTimer::singleShot(0, dialog, [dialog, shot]() {
      const bool saved = dialog->grab().save(shot);
      QApplication::exit(saved ? 0 : 1);
    });
    return app.exec();
  }
  if (!press.isEmpty()) {
    QTimer::singleShot(0, dialog, [dialog, press]() {
      auto *button = dialog->findChild<QPushButton *>(press);
      if (button == nullptr) {
        std::fprintf(stderr, "kilnar_config: no button %s\n", qPrintable(press));
        QApplication::exit(1);
        return;
      }
      button->click();
      if (dialog->isVisible()) dialog->close();
    });
  }
  const int code = app.exec();
  if (code != 0) return code;
  return closed_editor_exit_code(*dialog);
}
