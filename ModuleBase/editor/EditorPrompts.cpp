/*
 * Each prompt forwards straight to the toolkit's QMessageBox or QFileDialog static call, or to the
 * dialog's own exec, so this base class is the real behaviour and a subclass overrides it to
 * answer prompts itself. editor_prompts() hands out whichever object set_editor_prompts installed,
 * falling back to a file-local default instance.
 */
#include "EditorPrompts.h"

#include <QDialog>
#include <QFileDialog>

EditorPrompts::~EditorPrompts() = default;

QMessageBox::StandardButton EditorPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton def) {
  return QMessageBox::question(parent, title, text, buttons, def);
}

void EditorPrompts::information(QWidget *parent, const QString &title, const QString &text) {
  QMessageBox::information(parent, title, text);
}

void EditorPrompts::warning(QWidget *parent, const QString &title, const QString &text) {
  QMessageBox::warning(parent, title, text);
}

void EditorPrompts::critical(QWidget *parent, const QString &title, const QString &text) {
  QMessageBox::critical(parent, title, text);
}

QString EditorPrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter) {
  return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString EditorPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter) {
  return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString EditorPrompts::getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) {
  return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int EditorPrompts::exec(QDialog *dialog) { return dialog->exec(); }

namespace {
// A static default, so the reference editor_prompts returns stays valid even when nothing is
// installed.
EditorPrompts g_real_prompts;
// Null means nothing is installed.
EditorPrompts *g_prompts = nullptr;
}  // namespace

// The installed object is not owned: its caller must keep it alive until
// set_editor_prompts(nullptr) restores the default.
EditorPrompts &editor_prompts() { return g_prompts != nullptr ? *g_prompts : g_real_prompts; }

void set_editor_prompts(EditorPrompts *prompts) { g_prompts = prompts; }
