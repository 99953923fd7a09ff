#pragma once

class IEventManager;

// A source of board arrivals and removals (USB or serial). The controller
// starts and stops it; it reports each accepted board with EVENT_DEVICE_ADD
// and its removal with EVENT_DEVICE_DEL through the event manager, on the
// main thread.
class IDeviceListener {
 public:
  // Begins reporting boards.
  virtual int start_thread() = 0;                               // 0
  // Stops reporting boards.
  virtual int stop_thread() = 0;                                // 1
  // Remembers where to report; returns 0.
  virtual int set_event_manager(IEventManager *manager) {       // 2
    event_manager = manager;
    return 0;
  }
  virtual ~IDeviceListener() = default;                         // 3

 protected:
  IEventManager *event_manager = nullptr;
};
