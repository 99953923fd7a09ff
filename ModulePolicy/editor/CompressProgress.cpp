/*
 * A dialog that runs a CompressThread to build a package from the image list and shows its
 * progress. The thread's progress and failure signals arrive queued on the dialog's thread.
 * Progress 100 accepts the dialog, Cancel stops the thread and rejects it, and a failure leaves
 * the dialog open with the reason. succeeded and errorText read the thread's outcome; the
 * destructor stops the thread and then deletes it.
 */
#include "CompressProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "CompressThread.h"
#include "EditorPrompts.h"

// The board name is not shown.
CompressProgress::CompressProgress(const QStringList &images, const QString & /*board_name*/,
                                   const QString &package_path, QWidget *parent)
    : QDialog(parent),
      m_bar(new QProgressBar(this)),
      m_message(new QLabel(this)),
      m_cancel(new QPushButton(this)),
      m_thread(new CompressThread(images, package_path)) {
  setObjectName(QStringLiteral("CompressProgress"));
  setWindowTitle(tr("Compress Progress"));
  m_bar->setObjectName(QStringLiteral("progressBar_compress"));
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setAlignment(Qt::AlignCenter);
  m_bar->setTextVisible(true);
  m_message->setObjectName(QStringLiteral("label_compress_message"));
  m_message->setWordWrap(true);
  m_message->hide();
  m_cancel->setObjectName(QStringLiteral("pushButton_cancel"));
  m_cancel->setText(tr("Cancel"));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(m_bar);
  layout->addWidget(m_message);
  layout->addWidget(m_cancel);
  resize(420, 120);

  connect(m_cancel, &QPushButton::clicked, this, &CompressProgress::on_pushButton_cancel_clicked);
  // Queued connections deliver the worker's signals on the dialog's thread, where widgets may be
  // touched.
  connect(m_thread, &CompressThread::progress, this, &CompressProgress::update_progress, Qt::QueuedConnection);
  connect(m_thread, &CompressThread::failed, this, &CompressProgress::onFailed, Qt::QueuedConnection);
  m_thread->start();
}

CompressProgress::~CompressProgress() {
  stopThread();
  delete m_thread;
}

// isFinished keeps a still-running thread from counting as a success.
bool CompressProgress::succeeded() const { return m_thread->isFinished() && m_thread->succeeded(); }

QString CompressProgress::errorText() const { return m_thread->errorText(); }

void CompressProgress::stopThread() {
  if (m_thread->isRunning()) {
    // Stopping before waiting lets the thread end promptly, so the destructor never deletes a
    // running thread.
    m_thread->requestStop();
    m_thread->wait();
  }
}

void CompressProgress::update_progress(int value, QString filename) {
  m_bar->setValue(value);
  if (value == 100) {
    // Waiting here lets the thread finish, so succeeded sees isFinished true once the dialog is
    // accepted.
    m_thread->wait();
    accept();
    return;
  }
  // The file name is placed in the bar's format only when the value is 0.
  if (value == 0) m_bar->setFormat(QStringLiteral("%p% ") + filename);
}

void CompressProgress::on_pushButton_cancel_clicked() {
  stopThread();
  reject();
}

void CompressProgress::onFailed(QString message) {
  m_thread->wait();
  // A failure that follows a cancel request is not shown.
  if (m_thread->cancelled()) return;
  // The window stays open with the reason; its button now only closes it.
  m_message->setText(tr("The package was not created: %1").arg(message));
  m_message->show();
  m_cancel->setText(tr("Close"));
  editor_prompts().warning(this, tr("Compress"), tr("The package was not created: %1").arg(message));
}
