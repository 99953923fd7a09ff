#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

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

// The environment variables that select the emulated source.
extern const char kEmulatedUartBoardsVariable[];  // KILNAR_EMULATED_UART_BOARDS
extern const char kSerialPortsVariable[];         // KILNAR_SERIAL_PORTS

// The source of the process: the emulated one (emulated boards and the
// named ports) when either variable is set, otherwise the system's (udev
// and QSerialPortInfo). A malformed board list ends the process with code 2
// and a message.
std::unique_ptr<SerialPortSource> create_serial_port_source();

}  // namespace platform
