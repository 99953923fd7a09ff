#pragma once

#include <QString>

#include "DeviceEvent.h"

class IProtocol;

// Where board listeners and burn threads report events. The protocol names
// the board; it is null for events of the core as a whole. Both forms
// return 0.
class IEventManager {
 public:
  virtual int notify(IProtocol *protocol, DeviceEvent event, int arg, const QString &value) = 0;  // 0
  virtual int notify(IProtocol *protocol, DeviceEvent event, int arg, int value) = 0;             // 1

 protected:
  ~IEventManager() = default;
};
