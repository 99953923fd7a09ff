#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Writes a package in a worker thread: the work directory's configuration
// trees and the images of the enabled policy rows.
class CompressThread : public QThread {
  Q_OBJECT
 public:
  CompressThread(const QStringList &images, const QString &package_path, QObject *parent = nullptr);

  // Asks the running package to stop; the partial file is removed.
  void requestStop() { m_stop = true; }
  // After the thread ended: whether the package was written, and why not.
  bool succeeded() const { return m_ok; }
  bool cancelled() const { return m_cancelled; }
  QString errorText() const { return m_error; }

 signals:
  // 0 to 99 while `filename` is added; 100 with "finish" when the whole
  // package is written.
  void progress(int value, QString filename);
  // Emitted once when the run ended without a package (failure or cancel).
  void failed(QString message);

 protected:
  void run() override;

 private:
  QString m_package_path;
  QStringList m_images;
  QString m_work_dir;
  std::atomic<bool> m_stop{false};
  bool m_ok = false;
  bool m_cancelled = false;
  QString m_error;
};
