#include "Socket_thread.h"

#include <QCoreApplication>
#include <QSemaphore>

#include "CoreLog.h"
#include "SocketInteraction.h"
#include "StdInteraction.h"
#include "kilnar.h"

Socket_thread::Socket_thread(kilnar *controller, QSemaphore *start_semaphore, int argc, QObject *parent)
    : QThread(parent), m_controller(controller), m_semaphore(start_semaphore), m_argc(argc) {}

void Socket_thread::run() {
  qCDebug(lcCore) << "cong thread=" << QThread::currentThreadId();
  IInteraction *interaction = nullptr;
  if (m_argc > 1) {
    interaction = get_socket_interaction();
    auto *socket = dynamic_cast<SocketInteraction *>(interaction);
    if (socket != nullptr) {
      // Different threads: the command is queued and runs on the main thread.
      QObject::connect(socket, &SocketInteraction::signal_receive_msg, m_controller,
                       &kilnar::handle_receive_msg);
      // The front-end closed its connection: the process ends.
      QObject::connect(socket, &SocketInteraction::frontend_closed, QCoreApplication::instance(),
                       &QCoreApplication::quit, Qt::QueuedConnection);
    }
  } else {
    interaction = get_std_interaction();
  }
  m_controller->set_interaction(interaction);
  interaction->set_event_manager(m_controller);
  const int started = interaction->start();
  // The TCP link reports 1 when it listens; without it the front-end can
  // never reach this core.
  if (m_argc > 1 && started != 1) m_link_failed = true;
  m_semaphore->release();
  exec();
  release_interaction();
}
