#pragma once

#include <atomic>

class IEventManager;
class IProtocol;

// A board's burn thread as the controller drives it. The controller creates
// one per arrived board (through its KilnarFactory), starts it at once, stops
// it when the board leaves or the front-end sends stop, and deletes it with
// the board's removal.
class IDevice {
 public:
  // The protocol's slot.
  virtual int get_slot() = 0;                                                    // 0
  // The board's protocol (owned by its listener).
  virtual IProtocol *get_protocol() = 0;                                         // 1
  // Stores the event manager; returns 0.
  virtual int set_event_manager(IEventManager *manager) {                        // 2
    event_manager = manager;
    return 0;
  }

  // Clears the stop flag and starts the thread; returns 0.
  virtual int start_burn() = 0;
  // Sets the stop flag and waits for the thread to end; returns the wait's
  // result (true at once when the thread already ended).
  virtual bool stop() = 0;
  // Sets the stop flag and releases what the thread waits for, without
  // waiting for it. A thread may wait for another board's burn (a lock of a
  // policy kind that board holds), so the controller tells every burn
  // thread before it waits for any of them.
  virtual void request_stop() {}
  // True while the burn thread runs.
  virtual bool is_running() = 0;
  // True while the burn thread is inside database work (a statement there
  // may wait for another station's lock for as long as the database lets
  // it). False when the device has none.
  virtual bool in_database_work() { return false; }
  // Asked on the controller's thread after request_stop(), when the burn
  // has not ended: true when the burn thread is inside database work (or
  // was cut loose before). It is then cut loose from its board and from the
  // front-end: the burn's end (EVENT_FINISH with -1, as for a stopped burn)
  // is reported now, and the thread touches neither again; it ends as a
  // stopped burn once its statement returns (a claim it had not committed
  // is rolled back). The caller no longer waits for it, but keeps the
  // device until its thread has ended. False (nothing changed) outside
  // database work: the caller waits for it as before.
  virtual bool detach() { return false; }
  // The burn thread's stop flag, for protocol operations that take no stop
  // argument (the UART boot-ROM steps read it between repeats); null when
  // the device shares none.
  virtual const std::atomic<bool> *get_stop_flag() { return nullptr; }
  // Deleting a device never stops it: the controller stops it first.
  virtual ~IDevice() = default;

 protected:
  IEventManager *event_manager = nullptr;
};
