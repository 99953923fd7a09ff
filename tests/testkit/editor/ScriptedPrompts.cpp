/*
 * Stands in for the editor's prompts while a test runs: construction installs it and destruction
 * clears it, each call records a ShownPrompt, and questions, the three file choosers and modal
 * dialogs consume scripted answers in order, failing the test without ending it when their queue
 * runs dry.
 */
#include "ScriptedPrompts.h"

#include <QDialog>

#include <gtest/gtest.h>

ScriptedPrompts::ScriptedPrompts() { set_editor_prompts(this); }

ScriptedPrompts::~ScriptedPrompts() { set_editor_prompts(nullptr); }

QMessageBox::StandardButton ScriptedPrompts::question(QWidget *, const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons,
                                                      QMessageBox::StandardButton) {
  shown.append({QStringLiteral("question"), title, text});
  // whileAsking is a queue of its own, consumed one entry per question even when no answer is
  // queued, and runs before the answer is taken.
  if (!whileAsking.isEmpty()) whileAsking.takeFirst()();
  if (answers.isEmpty()) {
    ADD_FAILURE() << "unexpected question: " << qPrintable(title) << " / " << qPrintable(text);
    // No lets the code under test go on after the recorded failure.
    return QMessageBox::No;
  }
  return answers.takeFirst();
}

void ScriptedPrompts::information(QWidget *, const QString &title, const QString &text) {
  shown.append({QStringLiteral("information"), title, text});
}

void ScriptedPrompts::warning(QWidget *, const QString &title, const QString &text) {
  shown.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompts::critical(QWidget *, const QString &title, const QString &text) {
  shown.append({QStringLiteral("critical"), title, text});
}

namespace {
// Save, open and directory choosers share the one files queue, so a test lists their names in the
// order the choosers appear.
QString next_file(QStringList &files, const QString &caption) {
  if (files.isEmpty()) {
    ADD_FAILURE() << "unexpected file chooser: " << qPrintable(caption);
    return QString();
  }
  return files.takeFirst();
}
}  // namespace

QString ScriptedPrompts::getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                                         const QString &filter) {
  // The directory and filter are recorded as dir|filter in the text field.
  shown.append({QStringLiteral("save"), caption, dir + QLatin1Char('|') + filter});
  return next_file(files, caption);
}

QString ScriptedPrompts::getOpenFileName(QWidget *, const QString &caption, const QString &dir,
                                         const QString &filter) {
  shown.append({QStringLiteral("open"), caption, dir + QLatin1Char('|') + filter});
  return next_file(files, caption);
}

QString ScriptedPrompts::getExistingDirectory(QWidget *, const QString &caption, const QString &dir) {
  shown.append({QStringLiteral("directory"), caption, dir});
  return next_file(files, caption);
}

int ScriptedPrompts::exec(QDialog *dialog) {
  shown.append({QStringLiteral("exec"), dialog->windowTitle(), dialog->objectName()});
  if (dialogs.isEmpty()) {
    ADD_FAILURE() << "unexpected dialog: " << qPrintable(dialog->objectName());
    return QDialog::Rejected;
  }
  const int result = dialogs.takeFirst()(dialog);
  // Setting the result keeps dialog->result() in step with what exec returned.
  dialog->setResult(result);
  return result;
}

QList<ShownPrompt> ScriptedPrompts::take() {
  QList<ShownPrompt> out = shown;
  // take() clears the record, unlike lines(), so later checks see only what followed.
  shown.clear();
  return out;
}

QStringList ScriptedPrompts::lines() const {
  QStringList out;
  for (const ShownPrompt &p : shown) out.append(p.kind + QLatin1Char('|') + p.title + QLatin1Char('|') + p.text);
  return out;
}
