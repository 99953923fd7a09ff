#pragma once

#include <QThread>

class QSemaphore;
class kilnar;

// The interaction thread: creates the link (TCP in front-end mode, the
// console otherwise) in this thread, hands it to the controller, releases
// the controller's start semaphore and runs this thread's event loop. When
// the loop ends (the controller is being destroyed) it deletes the link.
class Socket_thread : public QThread {
  Q_OBJECT
 public:
  Socket_thread(kilnar *controller, QSemaphore *start_semaphore, int argc, QObject *parent = nullptr);

 protected:
  void run() override;

 private:
  kilnar *m_controller;
  QSemaphore *m_semaphore;
  int m_argc;
};
