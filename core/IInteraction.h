#pragma once

#include <QString>

class EventMessage;
class IEventManager;
class IProtocol;

// The link to whoever operates the core: the front-end over TCP or the
// console. Burn threads send events through it and ask it for values typed
// or scanned by the operator.
class IInteraction {
 public:
  virtual int start() = 0;                                                            // 0
  // Hands an event to the link; returns 0. Safe from any thread.
  virtual int send_message(const EventMessage &msg) = 0;                              // 1
  // Asks the operator for a typed value for the board and blocks until it
  // comes. `got_value` (may be null) tells whether a value came: false when
  // no front-end is connected, when the front-end went away while the
  // request waited, or when the console input ended; the result is then the
  // text "NULL", which is no value. A value that came is never a null
  // string.
  virtual QString input_policy(IProtocol *protocol, bool *got_value) = 0;             // 2
  // The same for a scanned value; `seq` is the requesting policy's number.
  virtual QString scanner_policy(IProtocol *protocol, int seq, bool *got_value) = 0;  // 3
  // Stores the event manager (the controller); returns 0.
  virtual int set_event_manager(IEventManager *manager) {                             // 4
    event_manager = manager;
    return 0;
  }
  virtual ~IInteraction() = default;

  // Releases, as "no value", the value request that the burn thread of
  // `protocol`'s board waits in, and every request it makes afterwards,
  // until resume_requests(protocol). A burn thread that is being stopped is
  // released this way, so a stop never waits for the operator. An answer
  // the front-end still sends for a released request is dropped. The
  // protocol is only a key here: it is never dereferenced.
  virtual void cancel_requests(IProtocol *protocol) = 0;
  // Lets value requests for `protocol` wait for their answers again.
  virtual void resume_requests(IProtocol *protocol) = 0;

 protected:
  IEventManager *event_manager = nullptr;
};

// The one link of the process; null until the interaction thread creates it
// (and again after the controller is destroyed).
extern IInteraction *interaction_instance;

// The creating getters, one per kind: whichever runs first creates its link
// in the calling thread, and after that both return that link.
IInteraction *get_socket_interaction();
IInteraction *get_std_interaction();
// Deletes the link and clears interaction_instance. Only the thread that
// created it calls this, after its event loop ended.
void release_interaction();
