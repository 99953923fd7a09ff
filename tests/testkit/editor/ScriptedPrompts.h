#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

#include "EditorPrompts.h"

// One box the editor showed.
struct ShownPrompt {
  QString kind;  // "question", "information", "warning", "critical", "save", "open", "directory", "exec"
  QString title;
  QString text;
};

// Prompts answered from a script. Installed on construction, removed on
// destruction. Every box shown is recorded; questions, file choosers and
// modal dialogs take their answers from queues, and one that finds its queue
// empty fails the test (and answers No / an empty name / Rejected).
class ScriptedPrompts : public EditorPrompts {
 public:
  using DialogScript = std::function<int(QDialog *)>;

  ScriptedPrompts();
  ~ScriptedPrompts() override;

  QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton def) override;
  void information(QWidget *parent, const QString &title, const QString &text) override;
  void warning(QWidget *parent, const QString &title, const QString &text) override;
  void critical(QWidget *parent, const QString &title, const QString &text) override;
  QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                          const QString &filter) override;
  QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                          const QString &filter) override;
  QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
  int exec(QDialog *dialog) override;

  // Answers, used in order.
  QList<QMessageBox::StandardButton> answers;
  // Run while a question is shown, one for each question in order, before
  // its answer is given: what changes while the user reads the box.
  QList<std::function<void()>> whileAsking;
  QStringList files;
  QList<DialogScript> dialogs;

  // Everything shown, in order; cleared by take().
  QList<ShownPrompt> shown;
  QList<ShownPrompt> take();
  // "kind|title|text" lines of what was shown (for readable assertions).
  QStringList lines() const;
};
