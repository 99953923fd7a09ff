// editor_driver: the configuration editor driven from another process, for
// process tests that run it beside a burning core. It opens the real dialog
// on a station as kilnar_config does and reads commands from standard input,
// one a line, answering each with one line on standard output:
//
//   open                          opens the dialog on the station (the first
//                                 time it is built, later it is reloaded from
//                                 the files); answers "opened"
//   set <TAB> <object> <value>    sets the widget called <object> on the page
//                                 of tab <TAB>: a check box takes 0, 1 or
//                                 toggle, a line edit or a combo box the rest
//                                 of the line; answers "set <former value>"
//   label <row> <text>            types <text> as the label of the policy
//                                 table's row <row> (from 0); answers
//                                 "label <former text>"
//   fail-next-save                the next save runs with a file-size limit
//                                 below the board file's size, so its writes
//                                 fail (SIGXFSZ is ignored); answers "armed"
//   save                          presses Save and answers Yes to its
//                                 question; answers "accepted", "refused"
//                                 (a check or the save refused) or "failed"
//                                 (the save reported an error)
//   quit                          answers "bye" and ends
//
// Every answer is followed by the boxes shown meanwhile, each as a tab, then
// kind|title|text with line breaks written as "\n". A command that cannot be
// done answers "error <why>". Every question other than the save's is
// answered No, every chooser with nothing, every modal dialog rejected.
//
// Usage: editor_driver [-C <station>]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "DialogConfig.h"
#include "EditorPrompts.h"
#include "INIArgument.h"
#include "StationOpening.h"

namespace {

// Records every box; questions take their answers from a queue (No when it
// is empty).
class DriverPrompts : public EditorPrompts {
 public:
  QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &text,
                                       QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
    note(QStringLiteral("question"), title, text);
    return answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
  }
  void information(QWidget *, const QString &title, const QString &text) override {
    note(QStringLiteral("information"), title, text);
  }
  void warning(QWidget *, const QString &title, const QString &text) override {
    note(QStringLiteral("warning"), title, text);
  }
  void critical(QWidget *, const QString &title, const QString &text) override {
    note(QStringLiteral("critical"), title, text);
  }
  QString getSaveFileName(QWidget *, const QString &caption, const QString &, const QString &) override {
    note(QStringLiteral("save"), caption, QString());
    return QString();
  }
  QString getOpenFileName(QWidget *, const QString &caption, const QString &, const QString &) override {
    note(QStringLiteral("open"), caption, QString());
    return QString();
  }
  QString getExistingDirectory(QWidget *, const QString &caption, const QString &) override {
    note(QStringLiteral("directory"), caption, QString());
    return QString();
  }
  int exec(QDialog *dialog) override {
    note(QStringLiteral("exec"), dialog->windowTitle(), dialog->objectName());
    dialog->setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }

  void note(const QString &kind, const QString &title, const QString &text) {
    QString line = kind + QLatin1Char('|') + title + QLatin1Char('|') + text;
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    shown.append(line);
  }
  bool showed(const QString &kind) const {
    for (const QString &line : shown)
      if (line.startsWith(kind + QLatin1Char('|'))) return true;
    return false;
  }

  QList<QMessageBox::StandardButton> answers;
  QStringList shown;
};

class Driver {
 public:
  explicit Driver(DriverPrompts *prompts) : m_prompts(prompts) {}

  // One command; returns its answer (without the boxes) or an empty
  // string to end.
  QString run(const QString &line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    if (command == QLatin1String("open")) return open();
    if (command == QLatin1String("quit")) return QString();
    if (command == QLatin1String("fail-next-save")) {
      m_fail_next = true;
      return QStringLiteral("armed");
    }
    if (m_dialog == nullptr) return QStringLiteral("error the dialog is not open");
    if (command == QLatin1String("set"))
      return set(line.section(QLatin1Char(' '), 1, 1), line.section(QLatin1Char(' '), 2, 2),
                 line.section(QLatin1Char(' '), 3));
    if (command == QLatin1String("label"))
      return label(line.section(QLatin1Char(' '), 1, 1), line.section(QLatin1Char(' '), 2));
    if (command == QLatin1String("save")) return save();
    return QStringLiteral("error unknown command ") + command;
  }

 private:
  QString open() {
    const OpenedStation station = open_station(false);
    if (station.dialog == nullptr) return QStringLiteral("error the station did not open (%1)").arg(station.exit_code);
    m_dialog = station.dialog;
    m_dialog->show();
    QCoreApplication::processEvents();
    return QStringLiteral("opened");
  }

  QWidget *tab(const QString &label) const {
    auto *tabs = m_dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget_config"));
    for (int i = 0; tabs != nullptr && i < tabs->count(); ++i)
      if (tabs->tabText(i) == label) return tabs->widget(i);
    return nullptr;
  }

  QString set(const QString &tab_label, const QString &object, const QString &value) {
    QWidget *page = tab(tab_label);
    if (page == nullptr) return QStringLiteral("error no tab ") + tab_label;
    QWidget *widget = page->findChild<QWidget *>(object);
    if (widget == nullptr) return QStringLiteral("error no widget ") + object;
    if (auto *box = qobject_cast<QCheckBox *>(widget)) {
      const bool former = box->isChecked();
      const bool wanted = value == QLatin1String("toggle") ? !former : value == QLatin1String("1");
      // A click, as the user changes it: the page's slots run.
      if (wanted != former) box->click();
      return QStringLiteral("set %1").arg(former ? 1 : 0);
    }
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
      const QString former = edit->text();
      edit->setText(value);
      return QStringLiteral("set ") + former;
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
      const QString former = combo->currentText();
      if (combo->isEditable())
        combo->setEditText(value);
      else
        combo->setCurrentText(value);
      return QStringLiteral("set ") + former;
    }
    return QStringLiteral("error cannot set ") + object;
  }

  QString label(const QString &row_text, const QString &text) {
    QWidget *page = tab(QStringLiteral("POLICY"));
    auto *table = page != nullptr ? page->findChild<QTableWidget *>(QStringLiteral("tableWidget_policy")) : nullptr;
    if (table == nullptr) return QStringLiteral("error no policy table");
    bool ok = false;
    const int row = row_text.toInt(&ok);
    auto *combo = ok && row >= 0 && row < table->rowCount() ? qobject_cast<QComboBox *>(table->cellWidget(row, 1))
                                                            : nullptr;
    if (combo == nullptr) return QStringLiteral("error no policy row ") + row_text;
    const QString former = combo->currentText();
    combo->setEditText(text);
    return QStringLiteral("label ") + former;
  }

  QString save() {
    auto *button = m_dialog->findChild<QPushButton *>(QStringLiteral("pushButton_config_save"));
    if (button == nullptr) return QStringLiteral("error no Save button");
    m_dialog->setResult(QDialog::Rejected);
    m_prompts->answers = {QMessageBox::Yes};
    rlimit former{};
    const bool limited = m_fail_next;
    m_fail_next = false;
    if (limited) {
      getrlimit(RLIMIT_FSIZE, &former);
      rlimit lowered = former;
      const qint64 size = QFileInfo(board_config.fileName()).size();
      lowered.rlim_cur = rlim_t(qMax<qint64>(size / 2, 1));
      if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) return QStringLiteral("error setrlimit failed");
    }
    button->click();
    if (limited) setrlimit(RLIMIT_FSIZE, &former);
    // The save's own question took its answer.
    const bool asked = m_prompts->answers.isEmpty();
    m_prompts->answers.clear();
    if (m_dialog->result() == QDialog::Accepted) return QStringLiteral("accepted");
    if (!asked || !m_prompts->showed(QStringLiteral("critical"))) return QStringLiteral("refused");
    return QStringLiteral("failed");
  }

  DriverPrompts *m_prompts;
  DialogConfig *m_dialog = nullptr;
  bool m_fail_next = false;
};

}  // namespace

int main(int argc, char *argv[]) {
  // A save made to fail writes past the file-size limit: that must end the
  // write, not the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kilnar_config"));
  const QStringList args = QApplication::arguments();
  if (args.size() == 3 && args.at(1) == QLatin1String("-C")) {
    if (!QDir::setCurrent(args.at(2))) {
      std::fprintf(stderr, "editor_driver: cannot change into %s\n", qPrintable(args.at(2)));
      return 1;
    }
  } else if (args.size() != 1) {
    std::fprintf(stderr, "usage: editor_driver [-C <station>]\n");
    return 2;
  }

  DriverPrompts prompts;
  set_editor_prompts(&prompts);
  Driver driver(&prompts);
  std::string input;
  while (std::getline(std::cin, input)) {
    const QString line = QString::fromStdString(input).trimmed();
    if (line.isEmpty()) continue;
    prompts.shown.clear();
    QString answer = driver.run(line);
    const bool end = answer.isEmpty();
    if (end) answer = QStringLiteral("bye");
    for (const QString &box : qAsConst(prompts.shown)) answer += QLatin1Char('\t') + box;
    std::fprintf(stdout, "%s\n", answer.toUtf8().constData());
    std::fflush(stdout);
    if (end) break;
  }
  set_editor_prompts(nullptr);
  return 0;
}
