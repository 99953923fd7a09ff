#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class CompressThread;
class QLabel;
class QProgressBar;
class QPushButton;

// The modal window of a package creation: a progress bar and "Cancel". It
// starts the worker at once, closes when the package is complete, and on a
// failure shows the reason and stays open until it is closed.
class CompressProgress : public QDialog {
  Q_OBJECT
 public:
  CompressProgress(const QStringList &images, const QString &board_name, const QString &package_path,
                   QWidget *parent = nullptr);
  ~CompressProgress() override;

  // After the window ended: whether the package was written.
  bool succeeded() const;
  QString errorText() const;
  CompressThread *thread() const { return m_thread; }

 public slots:
  void update_progress(int value, QString filename);
  void on_pushButton_cancel_clicked();

 private slots:
  void onFailed(QString message);

 private:
  void stopThread();

  QProgressBar *m_bar;
  QLabel *m_message;
  QPushButton *m_cancel;
  CompressThread *m_thread;
};
