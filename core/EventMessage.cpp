#include "EventMessage.h"

#include <QStringList>
#include <QTime>

#include "CoreLog.h"
#include "IProtocol.h"

namespace {
void log_message(const char *kind, const QString &line) {
  qCDebug(lcCore).noquote() << QTime::currentTime().toString(QStringLiteral("mm:ss"))
                            << QLatin1String(kind) << QStringLiteral("\"%1\"").arg(line);
}
}  // namespace

EventMessage::EventMessage() = default;

EventMessage::EventMessage(IProtocol *protocol, int a, DeviceEvent e, int v)
    : value(QString::number(v)),
      id(protocol != nullptr ? protocol->id : 0),
      slot(protocol != nullptr ? protocol->slot : 0),
      arg(a),
      event(e) {
  text = QStringLiteral("%1:%2:%3:%4:%5;")
             .arg(id)
             .arg(slot)
             .arg(arg)
             .arg(static_cast<int>(event))
             .arg(v);
  log_message("core (int)message:", text);
}

EventMessage::EventMessage(IProtocol *protocol, int a, DeviceEvent e, const QString &v)
    : value(v),
      id(protocol != nullptr ? protocol->id : 0),
      slot(protocol != nullptr ? protocol->slot : 0),
      arg(a),
      event(e) {
  text = QStringLiteral("%1:%2:%3:%4:")
             .arg(id)
             .arg(slot)
             .arg(arg)
             .arg(static_cast<int>(event)) +
         v + QLatin1Char(';');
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
  QString joined;
  for (int i = 4; i < parts.size(); ++i) {
    if (!joined.isEmpty()) joined += QLatin1Char(':');
    joined += parts.at(i);
  }
  const int end = joined.indexOf(QLatin1Char(';'));
  value = end < 0 ? joined : joined.left(end);
  if (value.isNull()) value = QStringLiteral("");  // an empty value is still a value
}

void EventMessage::register_type() { qRegisterMetaType<EventMessage>("EventMessage"); }
