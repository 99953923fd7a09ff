#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace platform {

// Where serial ports come from: the ports present now, and the arrivals and
// removals of ports afterwards, reported on the thread the source lives in
// (the main thread). The serial board listener probes what it is told.
class SerialPortSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~SerialPortSource() override = default;

  // The ports present now, in the system's order, as names QSerialPort
  // opens.
  virtual QStringList present_ports() = 0;
  // Begins reporting arrivals and removals; false when the source cannot.
  virtual bool start() = 0;
  // Stops reporting; nothing is reported until the next start.
  virtual void stop() = 0;

 signals:
  void port_arrived(const QString &name);
  void port_removed(const QString &name);
};

}  // namespace platform
