#pragma once

#include <QThread>

#include <atomic>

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

  // True when the TCP link could not listen on its port. Valid once the
  // start semaphore was released.
  bool link_failed() const { return m_link_failed; }

 protected:
  void run() override;

 private:
  kilnar *m_controller;
  QSemaphore *m_semaphore;
  int m_argc;
  std::atomic<bool> m_link_failed{false};
};
