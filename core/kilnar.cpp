#include "kilnar.h"

#include <QElapsedTimer>
#include <QThread>

#include "CoreLog.h"
#include "IDevice.h"
#include "IDeviceListener.h"
#include "IInteraction.h"
#include "INIArgument.h"
#include "IProtocol.h"
#include "KilnarFactory.h"
#include "ModuleInterface.h"
#include "Socket_thread.h"
#include "WorkDirectory.h"

kilnar::kilnar(int argc, char **, KilnarFactory &factory, QObject *parent)
    : QObject(parent),
      m_factory(factory),
      m_usb_listener(factory.create_usb_listener()),
      m_serial_listener(factory.create_serial_listener()) {
  EventMessage::register_type();
  m_reaper.setInterval(100);
  connect(&m_reaper, &QTimer::timeout, this, &kilnar::reap_detached);
  m_socket_thread = new Socket_thread(this, &m_start_semaphore, argc);
  m_socket_thread->start(QThread::InheritPriority);
  m_start_semaphore.acquire();
}

kilnar::~kilnar() {
  if (IDeviceListener *listener = active_listener()) listener->stop_thread();
  // No burn thread may outlive the objects it uses: stop and join each one
  // before the link and the listeners go away.
  {
    QMutexLocker locker(&m_map_lock);
    for (IDevice *device : qAsConst(m_devices)) device->request_stop();
    for (IDevice *device : qAsConst(m_devices)) stop_and_delete(device);
    m_devices.clear();
  }
  m_reaper.stop();
  for (IDevice *device : qAsConst(m_detached)) stop_and_delete(device);
  m_detached.clear();
  m_socket_thread->quit();
  m_socket_thread->wait();
  delete m_socket_thread;
  m_interaction = nullptr;
}

bool kilnar::end_burns(int wait_ms) {
  if (IDeviceListener *listener = active_listener()) listener->stop_thread();
  m_started = false;
  QMutexLocker locker(&m_map_lock);
  for (IDevice *device : qAsConst(m_devices)) device->request_stop();
  // A burn ends at its next look at the stop flag (a board's transfer ends
  // within its time-out). Only database work may wait for as long as the
  // database lets it: a burn still inside it once the wait is over is cut
  // loose.
  const QSet<IDevice *> cut = wait_for_burns(m_devices.values(), wait_ms);
  for (IDevice *device : qAsConst(m_devices))
    if (!cut.contains(device)) stop_and_delete(device);
  m_devices.clear();
  // Burns cut loose before (by a stop or a removal) had their wait: one
  // inside database work is left, one outside it ends at once.
  QList<IDevice *> left;
  for (;;) {
    reap_detached();
    left.clear();
    bool waiting = false;
    for (IDevice *device : qAsConst(m_detached)) {
      if (device->in_database_work())
        left.append(device);
      else
        waiting = true;
    }
    if (!waiting) break;
    QThread::msleep(10);
  }
  for (IDevice *device : qAsConst(left))
    qCWarning(lcCore,
              "the burn in slot %d waits in a database statement (another station holds a lock): the core ends "
              "without it, and its uncommitted claim ends with its connection",
              device->get_slot());
  return left.isEmpty();
}

QSet<IDevice *> kilnar::wait_for_burns(const QList<IDevice *> &devices, int wait_ms) {
  QSet<IDevice *> cut;
  QList<IDevice *> waiting = devices;
  QElapsedTimer waited;
  waited.start();
  while (!waiting.isEmpty()) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      IDevice *device = *it;
      if (!device->is_running()) {
        it = waiting.erase(it);
      } else if (waited.elapsed() >= wait_ms && device->detach()) {
        qCWarning(lcCore,
                  "the burn in slot %d did not stop within %d ms: it waits in a database statement (another "
                  "station holds a lock); it is not waited for, and it ends as stopped when the statement returns "
                  "(a claim it had not committed is rolled back)",
                  device->get_slot(), wait_ms);
        cut.insert(device);
        m_detached.append(device);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    if (!waiting.isEmpty()) QThread::msleep(10);
  }
  if (!m_detached.isEmpty() && !m_reaper.isActive()) m_reaper.start();
  return cut;
}

void kilnar::end_burn(IDevice *device) {
  device->request_stop();
  if (!wait_for_burns({device}, kDatabaseWaitMs).isEmpty()) return;
  device->stop();
  qCDebug(lcCore, "delete %d sucess", device->get_slot());
  delete device;
}

void kilnar::reap_detached() {
  for (auto it = m_detached.begin(); it != m_detached.end();) {
    IDevice *device = *it;
    if (device->is_running()) {
      ++it;
      continue;
    }
    stop_and_delete(device);
    it = m_detached.erase(it);
  }
  if (m_detached.isEmpty()) m_reaper.stop();
}

bool kilnar::link_failed() const { return m_socket_thread->link_failed(); }

IDeviceListener *kilnar::active_listener() const {
  return m_burn_way == 1 ? m_serial_listener.get() : m_usb_listener.get();
}

int kilnar::start() {
  qCDebug(lcCore) << "start kilnar";
  GMI->core_load_config();
  GMI->core_reload_modules();
  // A start with another burn way than the running one stops the former
  // listener: both listeners count their slots from 0 in one slot map.
  IDeviceListener *former = m_started ? active_listener() : nullptr;
  m_burn_way = GMI->core_get_burnway();
  if (former != nullptr && former != active_listener()) former->stop_thread();
  m_started = true;
  if (IDeviceListener *listener = active_listener()) {
    listener->set_event_manager(this);
    listener->start_thread();
  } else {
    qCWarning(lcCore, "no board listener for burn way %d in this build", m_burn_way);
  }
  return 0;
}

int kilnar::stop() {
  qCDebug(lcCore) << "stop kilnar";
  if (IDeviceListener *listener = active_listener()) listener->stop_thread();
  m_started = false;
  qCDebug(lcCore) << "usb thread stop";
  {
    QMutexLocker locker(&m_map_lock);
    // Every burn thread is told before any is waited for: one may wait for
    // another board's burn, which must not be left running meanwhile.
    for (IDevice *device : qAsConst(m_devices)) device->request_stop();
    // A burn that waits in a database statement for another station is cut
    // loose and leaves the map: the stop is answered, and its board's slot
    // is free for the board's next arrival.
    const QSet<IDevice *> cut = wait_for_burns(m_devices.values(), kDatabaseWaitMs);
    for (auto it = m_devices.begin(); it != m_devices.end();) {
      IDevice *device = *it;
      if (cut.contains(device)) {
        it = m_devices.erase(it);
        continue;
      }
      device->stop();
      qCDebug(lcCore).noquote() << QStringLiteral("device[%1] thread stop").arg(device->get_slot());
      ++it;
    }
  }
  m_interaction->send_message(EventMessage(nullptr, 0, EVENT_STOPPED, 2));
  return 0;
}

bool kilnar::burning() {
  QMutexLocker locker(&m_map_lock);
  for (IDevice *device : qAsConst(m_devices))
    if (device->is_running()) return true;
  return false;
}

void kilnar::handle_receive_msg(EventMessage msg) {
  switch (msg.get_event()) {
    case CMD_START:
      // A reload changes modules that running burn threads read.
      if (burning()) {
        qCWarning(lcCore, "start refused: boards are being burned");
        return;
      }
      start();
      break;
    case CMD_STOP:
      stop();
      break;
    case CMD_SET_PATH:
      if (burning()) {
        qCWarning(lcCore, "set path refused: boards are being burned");
        return;
      }
      // A folder without a usable configuration would end the process while
      // loading (and with it the reports of boards still burning): it is
      // refused and the former work directory stays.
      if (const QString problem = work_directory_problem(msg.get_value()); !problem.isEmpty()) {
        qCWarning(lcCore).noquote() << QStringLiteral("set path \"%1\" refused: %2").arg(msg.get_value(), problem);
        return;
      }
      set_config_path(msg.get_value());
      GMI->core_load_config();
      GMI->core_reload_modules();
      break;
    default:
      qCWarning(lcCore, "handle unkown cmd\n");
      break;
  }
}

void kilnar::stop_and_delete(IDevice *device) {
  device->stop();
  delete device;
}

int kilnar::notify(IProtocol *protocol, DeviceEvent event, int arg, int value) {
  const EventMessage msg(protocol, arg, event, value);
  if (event == EVENT_DEVICE_ADD && protocol != nullptr) {
    QMutexLocker locker(&m_map_lock);
    // An entry the slot still holds belongs to a board whose removal was
    // missed; its thread is stopped (it normally ended already) and it is
    // deleted, so nothing of it is left running or leaked.
    if (IDevice *old = m_devices.take(protocol->slot)) end_burn(old);
    IDevice *device = m_factory.create_device(protocol);
    if (device == nullptr) {
      qCWarning(lcCore, "no burn thread for the board in slot %d", protocol->slot);
      m_interaction->send_message(msg);
      return 0;
    }
    m_devices.insert(protocol->slot, device);
    device->set_event_manager(this);
    protocol->set_device(device);
    // The front-end learns of the board before any event of its burn.
    m_interaction->send_message(msg);
    device->start_burn();
    return 0;
  }
  if (event == EVENT_DEVICE_DEL && protocol != nullptr) {
    QMutexLocker locker(&m_map_lock);
    // The listener deletes the protocol after this: a burn cut loose no
    // longer uses it.
    if (IDevice *device = m_devices.take(protocol->slot)) end_burn(device);
  }
  m_interaction->send_message(msg);
  return 0;
}

int kilnar::notify(IProtocol *protocol, DeviceEvent event, int arg, const QString &value) {
  m_interaction->send_message(EventMessage(protocol, arg, event, value));
  return 0;
}
