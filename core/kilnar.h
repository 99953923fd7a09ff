#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QSet>
#include <QTimer>

#include <memory>

#include "EventMessage.h"
#include "IEventManager.h"

class IDevice;
class IDeviceListener;
class IInteraction;
class KilnarFactory;
class Socket_thread;

// The one controller of the process. It owns both board listeners, the
// interaction thread and the burn threads; listeners and burn threads report
// to it, it turns an arrival into a running burn thread and a removal into a
// stopped and deleted one, forwards every event to the front-end link and
// executes the front-end's commands.
class kilnar : public QObject, public IEventManager {
  Q_OBJECT
 public:
  // Builds the listeners through `factory` (which must outlive the
  // controller) and starts the interaction thread; returns when the link is
  // ready. `argc` above 1 selects the TCP link, otherwise the console.
  kilnar(int argc, char **argv, KilnarFactory &factory, QObject *parent = nullptr);
  // Stops the active listener, stops and joins every burn thread and deletes
  // it, then ends the interaction thread.
  ~kilnar() override;

  // How long a stop or a board's removal waits for a burn that is inside
  // database work (a statement that may wait for another station's lock)
  // before it goes on without it.
  static constexpr int kDatabaseWaitMs = 2000;

  // Reloads the configuration and starts the listener of the burn way.
  int start();
  // Stops the listener and every burn thread, then reports EVENT_STOPPED.
  // A burn still inside database work after kDatabaseWaitMs is cut loose
  // (IDevice::detach) and not waited for.
  int stop();
  // The end of the core: stops the active listener and every burn thread
  // as stop() does, and deletes each thread once it ended; a thread that is
  // still inside database work after `wait_ms`, or one cut loose before
  // that is inside it now, is not waited for. False when such a thread was
  // left: the process must then end without deleting the controller, and
  // the thread's connection ends with it (an uncommitted claim is rolled
  // back).
  bool end_burns(int wait_ms);

  int notify(IProtocol *protocol, DeviceEvent event, int arg, const QString &value) override;
  int notify(IProtocol *protocol, DeviceEvent event, int arg, int value) override;

  // Set by the interaction thread before it releases the start semaphore.
  void set_interaction(IInteraction *interaction) { m_interaction = interaction; }
  IInteraction *interaction() const { return m_interaction; }
  // True when the front-end link could not listen on its port.
  bool link_failed() const;

 public slots:
  // Executes one front-end command; runs on the main thread.
  void handle_receive_msg(EventMessage msg);

 private:
  IDeviceListener *active_listener() const;
  bool burning();
  void stop_and_delete(IDevice *device);
  // Waits until each of `devices` (told to stop) has ended, except a burn
  // still inside database work once `wait_ms` passed: that one is cut
  // loose and kept in m_detached. Answers those cut loose.
  QSet<IDevice *> wait_for_burns(const QList<IDevice *> &devices, int wait_ms);
  // Stops a burn that left the slot map and deletes it, unless it was cut
  // loose.
  void end_burn(IDevice *device);
  // Deletes the burns cut loose whose threads have ended.
  void reap_detached();

  KilnarFactory &m_factory;
  std::unique_ptr<IDeviceListener> m_usb_listener;
  std::unique_ptr<IDeviceListener> m_serial_listener;
  Socket_thread *m_socket_thread = nullptr;
  IInteraction *m_interaction = nullptr;
  QMutex m_map_lock;
  QHash<int, IDevice *> m_devices;
  // Burns cut loose from their boards (out of the slot map) whose threads
  // still ran when last looked at; main thread only. Each is deleted once
  // its thread ended (m_reaper looks while there is one).
  QList<IDevice *> m_detached;
  QTimer m_reaper;
  QSemaphore m_start_semaphore{0};
  int m_burn_way = 0;
  bool m_started = false;  // the listener of m_burn_way runs (start without stop)
};
