#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every message box, file chooser and modal dialog of the configuration
// editor goes through the installed prompts object, so that tests answer
// them from a script and see the exact texts shown.
class EditorPrompts {
 public:
  virtual ~EditorPrompts();
  virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                      QMessageBox::No,
                                               QMessageBox::StandardButton def = QMessageBox::NoButton);
  virtual void information(QWidget *parent, const QString &title, const QString &text);
  virtual void warning(QWidget *parent, const QString &title, const QString &text);
  virtual void critical(QWidget *parent, const QString &title, const QString &text);
  virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                  const QString &filter);
  virtual QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                  const QString &filter);
  virtual QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir);
  // Runs a modal dialog; pages call this instead of dialog->exec().
  virtual int exec(QDialog *dialog);
};

// The installed prompts (by default the toolkit's real boxes and choosers).
EditorPrompts &editor_prompts();
// Installs `prompts` (not owned); null restores the real boxes.
void set_editor_prompts(EditorPrompts *prompts);
