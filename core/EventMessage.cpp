#include "EventMessage.h"

#include <QStringList>

#include "CoreLog.h"
#include "IProtocol.h"

namespace {
// The local time's minutes and seconds as "mm:ss" (with its end zero).
struct MinuteSecond {
  char text[6];
};
MinuteSecond minute_second() {
  const CoreLocalTime t = core_local_time();
  return MinuteSecond{{char('0' + t.minute / 10), char('0' + t.minute % 10), ':', char('0' + t.second / 10),
                       char('0' + t.second % 10), '\0'}};
}

// "id:slot:arg:event:", the line before its value.
QString head(int id, int slot, int arg, DeviceEvent event) {
  QString out;
  out.reserve(48);
  for (int n : {id, slot, arg, static_cast<int>(event)}) {
    out += QString::number(n);
    out += QLatin1Char(':');
  }
  return out;
}

// The message's debug line; nothing is formatted while the category's debug
// output is off.
void log_message(const char *kind, const QString &line) {
  qCDebug(lcCore, "%s %s \"%s\"", minute_second().text, kind, qUtf8Printable(line));
}
}  // namespace

EventMessage::EventMessage() = default;

EventMessage::EventMessage(IProtocol *protocol, int a, DeviceEvent e, int v)
    : value(QString::number(v)),
      id(protocol != nullptr ? protocol->id : 0),
      slot(protocol != nullptr ? protocol->slot : 0),
      arg(a),
      event(e) {
  text = head(id, slot, arg, event) + value + QLatin1Char(';');
  log_message("core (int)message:", text);
}

EventMessage::EventMessage(IProtocol *protocol, int a, DeviceEvent e, const QString &v)
    : value(v),
      id(protocol != nullptr ? protocol->id : 0),
      slot(protocol != nullptr ? protocol->slot : 0),
      arg(a),
      event(e) {
  text = head(id, slot, arg, event) + v + QLatin1Char(';');
  log_message("core (string)message:", text);
}

EventMessage::EventMessage(const QString &line) : text(line) {
  log_message("core (init)message:", line);
  const QStringList parts = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
  if (parts.size() < 5) {
    invalid = true;
    return;
  }
  // A field that is no number makes the line invalid: reading it as 0 would
  // turn garbage into the start command.
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    numbers[i] = parts.at(i).toInt(&ok, 10);
    if (!ok) {
      invalid = true;
      return;
    }
  }
  id = numbers[0];
  slot = numbers[1];
  arg = numbers[2];
  event = static_cast<DeviceEvent>(numbers[3]);
  // The value is everything after the fourth ":", so a value that begins
  // with ":" or holds "::" arrives as it was sent.
  int start = 0;
  for (int i = 0; i < 4; ++i) start = line.indexOf(QLatin1Char(':'), start) + 1;
  const QString rest = line.mid(start);
  const int end = rest.indexOf(QLatin1Char(';'));
  value = end < 0 ? rest : rest.left(end);
  if (value.isNull()) value = QStringLiteral("");  // an empty value is still a value
}

void EventMessage::register_type() { qRegisterMetaType<EventMessage>("EventMessage"); }
