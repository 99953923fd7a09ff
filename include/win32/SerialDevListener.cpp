/*
 * Turns serial ports whose boot ROM answers a probe into board protocols and controller events.
 * The source's arrival and removal signals reach UpdateDevice_Serial, which calls add_device or
 * del_device under m_table_lock. add_device gets a slot from getSoltNum, which probes unknown
 * ports and appends them to serial_port_table, then replaces any protocol left in that slot and
 * reports EVENT_DEVICE_ADD. Slots are never freed, so serial_port_count only grows and slot i is
 * always entry i.
 */
#include "SerialDevListener.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSerialPort>

#include <cstdio>

#include "IEventManager.h"
#include "SerialFrames.h"
#include "SerialPortSource.h"
#include "SerialProtocol.h"
#include "UdevSerialSource.h"
#include "ConsoleOutput.h"

// Cleared by the destructor only while it still points at that object.
SerialDevListener *serial_ls_pointer = nullptr;

namespace {

Q_LOGGING_CATEGORY(lcSerialListener, "kilnar.win32.serial")

constexpr int kProbeWriteWaitMs = 5000;
constexpr int kProbeReadWaitMs = 1000;
// With the write wait, these make up the worst case on a silent port: 5000 ms plus three 1000 ms
// read waits.
constexpr int kProbeReads = 3;

// Stops at the first setting the port refuses; callers ignore the result.
bool apply_boot_settings(QSerialPort &port) {
  return port.setBaudRate(SerialProtocol::kBootBaudRate) && port.setDataBits(QSerialPort::Data8) &&
         port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
         port.setFlowControl(QSerialPort::NoFlowControl);
}

// Only the low 32 bits of the address are kept, to fit the %08x in the console lines.
unsigned address_of(const void *p) { return unsigned(quintptr(p) & 0xFFFFFFFFu); }

}  // namespace

SerialDevListener::SerialDevListener(std::unique_ptr<platform::SerialPortSource> source, QObject *parent)
    : QThread(parent), m_source(std::move(source)) {
  // With a source that was handed in, the listener owns it from here on.
  if (!m_source) m_source = std::make_unique<platform::UdevSerialSource>();
  serial_ls_pointer = this;
  connect(m_source.get(), &platform::SerialPortSource::port_arrived, this,
          [this](const QString &name) { UpdateDevice_Serial(name, true); });
  connect(m_source.get(), &platform::SerialPortSource::port_removed, this,
          [this](const QString &name) { UpdateDevice_Serial(name, false); });
}

SerialDevListener::~SerialDevListener() {
  m_source->stop();
  for (Entry &e : serial_port_table) {
    delete e.protocol;
    e.protocol = nullptr;
  }
  if (serial_ls_pointer == this) serial_ls_pointer = nullptr;
}

int SerialDevListener::start_thread() {
  if (event_manager == nullptr) return -1;
  // The source first, so that what it plugs at its start is present.
  m_source->start();
  m_started = true;
  loop_current_serial();
  return 1;
}

int SerialDevListener::stop_thread() {
  qCDebug(lcSerialListener) << "str:" << metaObject()->className();
  m_started = false;
  m_source->stop();
  // Returns 1 when wait succeeds; the thread never runs, so nothing is waited for.
  return wait() ? 1 : 0;
}

int SerialDevListener::loop_current_serial() {
  // Rebuilt at each start from the ports that open, whether or not they answer the probe.
  m_start_ports.clear();
  int opened = 0;
  for (const QString &name : m_source->present_ports()) {
    QSerialPort port(name);
    if (!port.open(QIODevice::ReadWrite)) continue;
    qCDebug(lcSerialListener) << "serialport open successfully";
    apply_boot_settings(port);
    port.close();
    qCDebug(lcSerialListener).noquote() << ('"' + name + '"');
    m_start_ports.append(name);
    // add_device opens the port again for the probe; the count returned includes ports that get no
    // slot.
    add_device(name);
    ++opened;
  }
  return opened;
}

int SerialDevListener::find_slot(const QString &port_name) const {
  // Entries fill in index order, so only the first serial_port_count entries are searched.
  for (int i = 0; i < serial_port_count && serial_port_table[i].slot != -1; ++i)
    if (serial_port_table[i].port_name == port_name) return serial_port_table[i].slot;
  return -1;
}

int SerialDevListener::getSoltNum(const QString &port_name) {
  QSerialPort port(port_name);
  if (!port.open(QIODevice::ReadWrite)) qCDebug(lcSerialListener) << "open:" << port.open(QIODevice::ReadWrite);
  // A port seen before is not probed again.
  const int known = find_slot(port_name);
  if (known >= 0) {
    port.close();
    return known;
  }
  port.close();
  // The probe always runs on a fresh open, whatever the first open did.
  const bool opened = port.open(QIODevice::ReadWrite);
  qCDebug(lcSerialListener) << "open success:" << opened;
  if (!opened) return -1;
  apply_boot_settings(port);
  qCDebug(lcSerialListener).noquote() << "get" << ('"' + port_name + '"');

  const QByteArray frame = serial_frames::identify_frame();
  qCDebug(lcSerialListener, "crc:%x", unsigned(quint8(frame.at(23))));
  qCDebug(lcSerialListener) << "strcmd:" << frame.left(23);
  // Discarding buffered bytes keeps stale input out of the answer checked against the signature.
  port.clear(QSerialPort::AllDirections);
  const qint64 written = port.write(frame);
  qCDebug(lcSerialListener) << "write cmd success" << written;
  port.waitForBytesWritten(kProbeWriteWaitMs);

  QByteArray answer;
  // Each pass first takes what has already arrived and stops at 3 bytes; otherwise it waits up to
  // 1000 ms and reads again, 16 bytes at most per read.
  for (int i = 0; i < kProbeReads && answer.size() < 3; ++i) {
    answer += port.read(16);
    if (answer.size() >= 3) break;
    port.waitForReadyRead(kProbeReadWaitMs);
    answer += port.read(16);
    qCDebug(lcSerialListener) << "loop_state_cmd:" << answer;
  }
  port.close();

  // A prefix test, so extra bytes after the signature are accepted.
  if (!answer.startsWith(serial_frames::kBootRomSignature)) return -1;
  // A refused port gets no entry, so it is probed again at each arrival.
  if (serial_port_count >= kSlots) {
    qCWarning(lcSerialListener).noquote()
        << QStringLiteral("%1 answers as a board, but all %2 slots are taken: refused").arg(port_name, QString::number(kSlots));
    return -1;
  }
  Entry &entry = serial_port_table[serial_port_count];
  entry.port_name = port_name;
  // The slot equals the entry's index and is kept by port name for the life of the listener.
  entry.slot = serial_port_count;
  ++serial_port_count;
  return entry.slot;
}

void SerialDevListener::add_device(const QString &port_name) {
  QMutexLocker locker(&m_table_lock);
  const int slot = getSoltNum(port_name);
  qCDebug(lcSerialListener) << "i" << slot;
  // A port that does not answer is neither reported nor given a protocol.
  if (slot < 0) return;
  Entry &entry = serial_port_table[slot];
  if (entry.protocol != nullptr) {
    // The slot's board never left as far as we know: its burn thread may
    // still use the protocol, so the controller hears of the removal first.
    platform::console_printf("%s del(%d-%08x)\n", qPrintable(port_name), slot, address_of(entry.protocol));
    event_manager->notify(entry.protocol, EVENT_DEVICE_DEL, 0, slot);
    delete entry.protocol;
    entry.protocol = nullptr;
  }
  // An invalid protocol is deleted and no event is sent, but the slot and its port name stay
  // reserved.
  auto *protocol = new SerialProtocol(port_name);
  if (protocol->is_valid()) {
    entry.protocol = protocol;
    // Ids go only to valid protocols and keep counting across starts.
    protocol->id = serial_next_id++;
    protocol->slot = slot;
    event_manager->notify(protocol, EVENT_DEVICE_ADD, 0, 0);
    platform::console_printf("%s add(%d-%08x)\n", qPrintable(port_name), slot, address_of(protocol));
  } else {
    platform::console_printf("%s add(%d-%08x) add failed.\n", qPrintable(port_name), slot, address_of(protocol));
    delete protocol;
  }
}

void SerialDevListener::del_device(const QString &port_name) {
  QMutexLocker locker(&m_table_lock);
  // Only a port with a slot is looked at; a removal is never probed.
  const int slot = find_slot(port_name);
  if (slot < 0) return;
  Entry &entry = serial_port_table[slot];
  if (entry.protocol == nullptr) return;
  platform::console_printf("%s del(%d-%08x)\n", qPrintable(port_name), entry.protocol->slot,
                           address_of(entry.protocol));
  // The controller stops and deletes the slot's burn thread before the
  // protocol goes.
  event_manager->notify(entry.protocol, EVENT_DEVICE_DEL, 0, slot);
  delete entry.protocol;
  entry.protocol = nullptr;
}

void SerialDevListener::UpdateDevice_Serial(const QString &port_name, bool arrival) {
  if (serial_ls_pointer == nullptr) {
    platform::console_printf("serial_ls_pointer is NULL!\n");
    return;
  }
  // Nothing is reported between a stop and the next start.
  if (!m_started || event_manager == nullptr) return;
  qCDebug(lcSerialListener).noquote() << "str:" << port_name;
  if (arrival) {
    qCDebug(lcSerialListener) << "add";
    add_device(port_name);
  } else {
    qCDebug(lcSerialListener) << "del";
    del_device(port_name);
  }
}

int SerialDevListener::slot_count() {
  QMutexLocker locker(&m_table_lock);
  return serial_port_count;
}

QString SerialDevListener::slot_port_name(int slot) {
  QMutexLocker locker(&m_table_lock);
  // Slots beyond serial_port_count give an empty name; the same bound applies to slot_protocol.
  return slot >= 0 && slot < serial_port_count ? serial_port_table[slot].port_name : QString();
}

IProtocol *SerialDevListener::slot_protocol(int slot) {
  QMutexLocker locker(&m_table_lock);
  return slot >= 0 && slot < serial_port_count ? serial_port_table[slot].protocol : nullptr;
}
