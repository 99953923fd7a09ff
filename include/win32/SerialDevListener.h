#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

#include "IDeviceListener.h"
#include "SerialPortSource.h"

class IProtocol;
class SerialProtocol;

// Finds boards whose boot ROM answers on a serial port. At every start it
// probes the ports present, afterwards each port its source reports as
// arriving. A port that answers the identification frame with "K37" gets a
// slot, kept by port name for the life of the process, and a SerialProtocol;
// the controller is told with EVENT_DEVICE_ADD. A port's removal gives
// EVENT_DEVICE_DEL. Everything runs on the main thread; the probe blocks it
// for up to about eight seconds on a silent port.
//
// The object is a thread only for the wait of stop_thread; its thread never
// runs.
class SerialDevListener : public QThread, public IDeviceListener {
  Q_OBJECT
 public:
  static constexpr int kSlots = 32;

  // Takes the port source; without one it watches the system's ports
  // (platform::UdevSerialSource).
  explicit SerialDevListener(std::unique_ptr<platform::SerialPortSource> source = nullptr,
                             QObject *parent = nullptr);
  ~SerialDevListener() override;

  // -1 without an event manager; otherwise probes the present ports, starts
  // the source and returns 1.
  int start_thread() override;
  // Stops the source; slots, protocols and port names stay. Returns 1.
  int stop_thread() override;

  // A port arrived or was found present: probe it (a port with a slot is
  // not probed again) and report the board.
  void add_device(const QString &port_name);
  // A port left: report its board, if it has one, and delete its protocol.
  void del_device(const QString &port_name);
  // Opens every present port and adds it; the number of ports opened.
  int loop_current_serial();
  // The slot of a port: the one it has, or the next one when it answers the
  // probe with "K37"; -1 otherwise (and when all slots are taken).
  int getSoltNum(const QString &port_name);
  // Handles a notification of the source: an arrival or a removal.
  void UpdateDevice_Serial(const QString &port_name, bool arrival);

  // For tests and diagnostics.
  int slot_count();
  QString slot_port_name(int slot);
  IProtocol *slot_protocol(int slot);

 protected:
  void run() override {}

 private:
  struct Entry {
    QString port_name;
    int slot = -1;
    SerialProtocol *protocol = nullptr;
  };
  int find_slot(const QString &port_name) const;

  QMutex m_table_lock;
  Entry serial_port_table[kSlots];
  int serial_port_count = 0;
  int serial_next_id = 0;
  QStringList m_start_ports;
  std::unique_ptr<platform::SerialPortSource> m_source;
  bool m_started = false;
};

// The serial listener of the process (there is one), set by its constructor.
extern SerialDevListener *serial_ls_pointer;
