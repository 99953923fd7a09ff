#pragma once

#include <QMetaType>
#include <QString>

#include "DeviceEvent.h"

class IProtocol;

// One event of the core or one command of the front-end, with its wire line
// "id:slot:arg:event:value;" (UTF-8, no line end). A value type that travels
// between threads in queued signals.
class EventMessage {
 public:
  EventMessage();
  // Integer form: the value is written in decimal.
  EventMessage(IProtocol *protocol, int arg, DeviceEvent event, int value);
  // Text form: the value is written as it is (it may hold ":", not ";").
  EventMessage(IProtocol *protocol, int arg, DeviceEvent event, const QString &value);
  // Parses one received line (without its ";"). The four numbers must be
  // decimal integers and the line must have five fields; otherwise the
  // message is invalid and the receiver drops it.
  explicit EventMessage(const QString &line);

  DeviceEvent get_event() const { return event; }
  bool is_invalid() const { return invalid; }
  QString get_value() const { return value; }
  QString get_text() const { return text; }
  int get_id() const { return id; }
  int get_slot() const { return slot; }
  int get_arg() const { return arg; }

  // Registers the type for queued signals under the name "EventMessage".
  static void register_type();

 private:
  QString value;
  int id = 0;
  int slot = 0;
  int arg = 0;
  DeviceEvent event = CMD_START;
  QString text;
  bool invalid = false;
};

Q_DECLARE_METATYPE(EventMessage)
