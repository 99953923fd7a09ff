/*
 * Drives one board over a serial port, first through its boot ROM and then through the second
 * stage that the boot ROM starts. Every exchange opens its own QSerialPort by name, clears it,
 * writes a frame, line or block, reads the reply and closes the port again; m_port only resets the
 * port at construction and tests that it can be opened. Boot-ROM downloads announce each chunk and
 * wait for "ACK", then send the header and block and wait for "YES". Second-stage pieces must each
 * be answered "ok\n". An unaccepted piece is sent again after a port reopen, up to fixed counts.
 * m_board_baud_rate records the speed the board is believed to run between exchanges, and a stop
 * flag borrowed from the burn thread ends every wait. Second-stage commands open at the stage-2
 * speed, and only config_exchange asks the board to switch to it, so the configuration block comes
 * before init and writes.
 */
#include "SerialProtocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IDevice.h"
#include "INIArgument.h"
#include "ModuleInterface.h"
#include "SerialFrames.h"
#include "ConsoleOutput.h"
#include "CoreLog.h"

using namespace serial_frames;

namespace {

Q_LOGGING_CATEGORY(lcUart, "kilnar.core.uart")

// Bounds of the repeats. A frame, line or data block that is not accepted
// is sent again after a port reopen at most this many times in all.
constexpr int kIdentifyRepeats = 5;
constexpr int kStage2IdentifyRepeats = 8;
constexpr int kAnnounceRepeats = 10;
constexpr int kDataRepeats = 10;
constexpr int kRunRepeats = 5;
constexpr int kFlushRepeats = 5;
constexpr int kLineRepeats = 5;
// Rounds of 21 reads while waiting for the speed change's "ok" (the first at
// the speed the board is known to run, the next at the other one).
constexpr int kBaudRounds = 2;
// Each read waits up to kReadWaitMs afterwards, so one round listens for about 21 × 80 = 1680 ms.
constexpr int kBaudReadsPerRound = 21;
constexpr int kConfigAttempts = 4;
// The fewest reply waits stage2_init makes before its time budget may end the wait.
constexpr int kInitReplies = 5;
constexpr int kOpenAttempts = 5;
// Five open attempts leave at most 4 × 50 = 200 ms of pauses.
constexpr int kOpenPauseMs = 50;
constexpr int kClearAttempts = 10;
// A port is cleared with up to 10 tries, 10 ms apart.
constexpr int kClearPauseMs = 10;
constexpr int kReadChunk = 16;
// Replies are read 16 bytes at a time, with a wait of up to 80 ms for more after each read.
constexpr int kReadWaitMs = 80;
// receive_response keeps at most this many bytes of one reply.
constexpr int kReplyRoom = 127;
// Size of the info buffers; copy_text keeps the last byte as the terminator.
constexpr int kCpuInfoSize = 32;

// Traces of the frame exchanges go to the diagnostics (standard error),
// one line each.
void trace(const char *format, ...) {
  va_list args;
  va_start(args, format);
  core_vtrace(lcUart, format, args);
  va_end(args);
}

// Failures of a board on the serial line go to standard output, each on a
// line of its own.
void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  platform::console_vprintf(format, args);
  va_end(args);
}

// The announce and flush traces print a CRC of 7 as the character 0xFF.
int crc_char(quint8 crc, bool seven_as_ff) { return (seven_as_ff && crc == 7) ? 0xFF : crc; }

// Frames and data blocks end in their CRC byte, read back here for the traces.
quint8 frame_crc(const QByteArray &frame) { return quint8(frame.at(frame.size() - 1)); }

// Callers treat these errors as a vanished or unusable port and give up instead of reopening and
// sending again.
bool port_gone(const QSerialPort *port) {
  const QSerialPort::SerialPortError e = port->error();
  return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError ||
         e == QSerialPort::PermissionError || e == QSerialPort::NotOpenError;
}

void copy_text(char *info, const char *text) {
  if (info == nullptr) return;
  // All 32 bytes are cleared before copying at most 31, so the text is terminated whatever its
  // length.
  std::memset(info, 0, kCpuInfoSize);
  std::strncpy(info, text, kCpuInfoSize - 1);
}

}  // namespace

// If the port cannot be opened, nothing is reset, but the link settings are still loaded.
SerialProtocol::SerialProtocol(const QString &port_name, QObject *parent)
    : QObject(parent), m_port_name(port_name), m_port(new QSerialPort(port_name)) {
  // Discard whatever the port still holds and leave it at the boot speed.
  if (m_port->open(QIODevice::ReadWrite)) {
    clear_port(m_port.get());
    apply_settings(m_port.get(), kBootBaudRate);
    m_port->close();
  }
  load_link_settings();
}

// The unique_ptr deletes the port afterwards.
SerialProtocol::~SerialProtocol() {
  if (m_port->isOpen()) m_port->close();
}

void SerialProtocol::set_stage1_chunk_size(qint32 size) {
  // A refused size leaves the previous chunk size in place.
  if (size < 1 || size > kMaxStage1ChunkSize) {
    qCWarning(lcUart, "stage-1 chunk size %d refused: it must be 1 to %d", size, kMaxStage1ChunkSize);
    return;
  }
  m_stage1_chunk_size = size;
}

void SerialProtocol::set_stage2_transfer_size(qint32 size) {
  // The transfer size divides each write into pieces in stage2_write, so zero must never reach it.
  if (size < 1) {
    qCWarning(lcUart, "stage-2 transfer size %d refused: it must be at least 1", size);
    return;
  }
  m_stage2_transfer_size = size;
}

void SerialProtocol::set_stage2_baud_rate(qint32 baud_rate) {
  if (baud_rate < 1) {
    qCWarning(lcUart, "stage-2 baud rate %d refused", baud_rate);
    return;
  }
  m_stage2_baud_rate = baud_rate;
}

void SerialProtocol::load_link_settings() {
  // The defaults are set before the board configuration is read, so a missing GMI or board
  // configuration leaves exactly the defaults.
  m_stage2_baud_rate = kDefaultStage2BaudRate;
  m_stage2_transfer_size = kDefaultStage2TransferSize;
  if (GMI == nullptr) return;
  INIArgument *board = GMI->get_board_config();
  if (board == nullptr) return;
  namespace debug = module_keys::debug;
  const int baud = ini::to_int(board->value(debug::kGroup, debug::kUartBurnBaudrate));
  const int size = ini::to_int(board->value(debug::kGroup, debug::kUartTransferSize));
  // -1 is an absent key: the default holds without a word.
  if (baud > 0)
    m_stage2_baud_rate = baud;
  else if (baud != -1)
    qCWarning(lcUart, "[debug] uart_burn_baudrate is not a baud rate; %d is used", kDefaultStage2BaudRate);
  // A value of zero or below other than -1 is reported, and the default stays.
  if (size > 0)
    m_stage2_transfer_size = size;
  else if (size != -1)
    qCWarning(lcUart, "[debug] uart_transfer_size is not a byte count; %d is used", kDefaultStage2TransferSize);
}

// ---- Port handling ----

bool SerialProtocol::stopped() const { return m_stop != nullptr && m_stop->load(); }

// A non-null flag replaces the remembered one; null keeps the flag set earlier by set_device or a
// previous call, and that flag is what stopped() polls.
const StopFlag *SerialProtocol::effective_stop(const StopFlag *given) {
  if (given != nullptr) m_stop = given;
  return m_stop;
}

bool SerialProtocol::apply_settings(QSerialPort *port, qint32 baud_rate) {
  // The settings are chained with &&, so the first refused setting skips the rest.
  const bool ok = port->setBaudRate(baud_rate) && port->setDataBits(QSerialPort::Data8) &&
                  port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop) &&
                  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!ok)
    qCWarning(lcUart).noquote() << QStringLiteral("(%1) %2: line settings at %3 baud refused: %4")
                                       .arg(slot)
                                       .arg(m_port_name)
                                       .arg(baud_rate)
                                       .arg(port->errorString());
  return ok;
}

bool SerialProtocol::clear_port(QSerialPort *port) {
  // The attempts end early once port_gone reports the port unusable.
  for (int i = 0; i < kClearAttempts; ++i) {
    if (port->clear(QSerialPort::AllDirections)) return true;
    if (port_gone(port)) return false;
    QThread::msleep(kClearPauseMs);
  }
  return false;
}

std::unique_ptr<QSerialPort> SerialProtocol::open_port(qint32 baud_rate) {
  auto port = std::make_unique<QSerialPort>(m_port_name);
  bool opened = false;
  // The stop flag is checked between attempts, so a stop returns null without further tries.
  for (int attempt = 0; attempt < kOpenAttempts && !stopped(); ++attempt) {
    if (attempt > 0) QThread::msleep(kOpenPauseMs);
    opened = port->open(QIODevice::ReadWrite);
    if (opened) {
      // Dropping the errors of failed attempts keeps port_gone from reading a stale error later.
      port->clearError();
      break;
    }
  }
  qCDebug(lcUart) << "open success:" << opened;
  qCDebug(lcUart).noquote() << "------------- >> name:" << m_port_name << "num:" << slot;
  if (!opened) {
    qCWarning(lcUart).noquote() << QStringLiteral("(%1) %2 cannot be opened: %3")
                                       .arg(slot)
                                       .arg(m_port_name)
                                       .arg(port->errorString());
    return nullptr;
  }
  // A port whose line settings are refused is closed and treated like one that failed to open.
  if (!apply_settings(port.get(), baud_rate)) {
    port->close();
    return nullptr;
  }
  return port;
}

void SerialProtocol::close_port(std::unique_ptr<QSerialPort> &port) {
  if (!port) return;
  if (port->isOpen()) {
    port->clear(QSerialPort::AllDirections);
    port->close();
  }
  // The pointer is left null, so a second close_port on it does nothing.
  port.reset();
}

// Closing and reopening the same object drops pending bytes and error state after an unanswered
// exchange. It succeeds only when opening, the line settings and clearing all work.
bool SerialProtocol::reopen_port(QSerialPort *port, qint32 baud_rate) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (stopped()) return false;
    if (attempt > 0) QThread::msleep(kOpenPauseMs);
    if (port->isOpen()) {
      port->clear(QSerialPort::AllDirections);
      port->close();
    }
    if (port->open(QIODevice::ReadWrite)) {
      port->clearError();
      if (apply_settings(port, baud_rate) && clear_port(port)) return true;
    }
  }
  qCWarning(lcUart).noquote() << QStringLiteral("(%1) %2 did not come back after a reopen").arg(slot).arg(m_port_name);
  return false;
}

qint64 SerialProtocol::write_and_wait(QSerialPort *port, const QByteArray &bytes, int wait_ms) {
  const qint64 n = port->write(bytes);
  if (n < 0) return n;
  // Wait until the bytes left the port object; the time allowed grows with
  // the bytes' time on the line.
  const qint64 line_ms = bytes.size() * 10LL * 1000 / qMax<qint64>(port->baudRate(), 1);
  const qint64 budget = qMax<qint64>(wait_ms, 2 * line_ms + 2000);
  QElapsedTimer timer;
  timer.start();
  while (port->bytesToWrite() > 0 && timer.elapsed() < budget) {
    if (!port->waitForBytesWritten(wait_ms) && port_gone(port)) return -1;
  }
  // Bytes still pending after the budget count as a failed write, returned as -1.
  if (port->bytesToWrite() > 0) return -1;
  return n;
}

// Collects replies until `length` bytes have arrived; each empty read uses up one of `tries`. With
// tries 3, a silent board is given up on the fourth empty read, after three waits of up to 80 ms.
// A stop, a vanished port or a short reply gives RESP_NO_REPLY.
int SerialProtocol::receive_response(QSerialPort *port, const char *expected, int length, int tries) {
  QByteArray reply;
  int left = tries;
  while (reply.size() < length) {
    if (stopped()) return RESP_NO_REPLY;
    const QByteArray got = port->read(kReadChunk);
    if (got.isEmpty()) {
      if (left <= 0 || port_gone(port)) {
        qCDebug(lcUart) << "readbuf_cmd:" << reply;
        return RESP_NO_REPLY;
      }
      --left;
    } else {
      reply += got.left(kReplyRoom - reply.size());
      if (reply.size() >= length) break;
    }
    port->waitForReadyRead(kReadWaitMs);
  }
  qCDebug(lcUart) << "readbuf_cmd:" << reply;
  const int result = classify_reply(reply, QByteArray(expected, length));
  if (result == RESP_MATCH) qCDebug(lcUart) << "buf_cmd:" << reply;
  return result;
}

// Each attempt clears the port, writes the bytes and expects "ok\n". Silence or any other answer
// reopens the port and sends the same bytes again. After the last attempt the result is Silent if
// that attempt got nothing and Refused if it got a different answer.
SerialProtocol::Outcome SerialProtocol::send_until_accepted(QSerialPort *port, qint32 baud_rate,
                                                            const QByteArray &bytes, int tries, int repeats,
                                                            bool *wrote) {
  int last = RESP_NO_REPLY;
  for (int attempt = 0; attempt < repeats; ++attempt) {
    if (stopped()) return Outcome::Stopped;
    if (!clear_port(port)) return Outcome::PortFailed;
    const qint64 n = write_and_wait(port, bytes, 10);
    qCDebug(lcUart) << "write res =" << n;
    if (n < 0) return Outcome::PortFailed;
    // `wrote` turns true once any attempt moves bytes; it is never reset here.
    if (n > 0 && wrote != nullptr) *wrote = true;
    last = receive_response(port, kOk, 3, tries);
    if (last == RESP_MATCH) return Outcome::Accepted;
    if (port_gone(port)) return Outcome::PortFailed;
    if (stopped()) return Outcome::Stopped;
    if (!reopen_port(port, baud_rate)) return Outcome::PortFailed;
  }
  return last == RESP_NO_REPLY ? Outcome::Silent : Outcome::Refused;
}

// ---- IProtocol: what the serial link does without an exchange ----

void SerialProtocol::set_device(IDevice *device) {
  m_device = device;
  // A device without a stop flag, or a null device, keeps the flag already remembered.
  if (device != nullptr && device->get_stop_flag() != nullptr) m_stop = device->get_stop_flag();
}

// Only opens and closes the port; no byte is exchanged with the board.
bool SerialProtocol::is_valid() {
  if (!m_port->open(QIODevice::ReadWrite)) return false;
  m_port->close();
  return true;
}

// The serial link's second stage has no read command. A read that answered
// success would hand the read-back policy whatever the transfer buffer still
// holds (the last chunk written) as the board's data, so it refuses.
int SerialProtocol::stage2_read(unsigned char *, quint64, quint64 *, quint64, quint64, quint32, const StopFlag *) {
  report("(%d) read-back is not available over the serial line\n", slot);
  qCWarning(lcUart, "(%d) read refused: the serial link cannot read data back", slot);
  return PROTOCOL_EPERM;
}

// The serial second stage takes the length from each write line, so this succeeds without an
// exchange.
int SerialProtocol::stage2_send_file_length(quint64) { return 0; }

// Succeeds without an exchange and writes nothing into `info`.
int SerialProtocol::get_flash_info(unsigned char *) { return 0; }

int SerialProtocol::send_cmd_bootrom(quint32, quint32, unsigned char *) { return 0; }

bool SerialProtocol::is_adb_device() { return false; }

// The serial link has no secure-boot steps. A board file that asks for key
// burning on a serial burn must fail rather than report keys that were never
// sent, so every step refuses.
int SerialProtocol::send_security_en(const unsigned char *, const StopFlag *) {
  report("(%d) secure boot is not available over the serial line\n", slot);
  qCWarning(lcUart, "(%d) secure-boot step refused: the serial link cannot burn keys", slot);
  return PROTOCOL_EPERM;
}

// The other secure-boot steps go through send_security_en, so each one reports and refuses in the
// same way.
int SerialProtocol::send_security_start(const StopFlag *stop) { return send_security_en(nullptr, stop); }

int SerialProtocol::send_security_rckey(const StopFlag *stop) { return send_security_en(nullptr, stop); }

int SerialProtocol::send_security_burn_en(const StopFlag *stop) { return send_security_en(nullptr, stop); }

// ---- Boot ROM ----

int SerialProtocol::send_buffer(const unsigned char *data, int length, quint32 address) {
  // A zero-length download succeeds without opening the port.
  if (length == 0) return 0;
  if (length < 0 || data == nullptr) {
    qCWarning(lcUart, "(%d) download of %d bytes refused", slot, length);
    return PROTOCOL_EPERM;
  }
  // The range may end exactly at 2^32; e.g. 0x200 bytes at 0xFFFFFF00 would end at 0x100000100 and
  // are refused.
  if (quint64(address) + quint64(length) > Q_UINT64_C(0x100000000)) {
    qCWarning(lcUart, "(%d) a download of %d bytes at 0x%08x passes the end of the address space", slot, length,
              address);
    return PROTOCOL_EPERM;
  }
  std::unique_ptr<QSerialPort> port = open_port(kBootBaudRate);
  if (!port) return PROTOCOL_EPERM;
  auto fail = [&](const char *why, quint32 at) {
    qCWarning(lcUart, "(%d) download at 0x%08x failed: %s", slot, at, why);
    close_port(port);
    return int(PROTOCOL_EPERM);
  };

  const int chunk_size = m_stage1_chunk_size;
  // Rounds up: 5000 bytes in chunks of 2048 give 3 chunks, the last 5000 − 2 × 2048 = 904 bytes
  // long.
  const int chunks = length / chunk_size + (length % chunk_size != 0 ? 1 : 0);
  // Counts of frames sent and answers got, used only in the debug line after each chunk.
  int sack = 0, ack = 0, syes = 0, yes = 0;
  for (int i = 0; i < chunks; ++i) {
    const quint32 at = address + quint32(i) * quint32(chunk_size);
    const int chunk_length = i == chunks - 1 ? length - i * chunk_size : chunk_size;
    const unsigned char *chunk = data + qint64(i) * chunk_size;

    // Announce the chunk.
    const QByteArray frame = announce_frame(at, chunk_length);
    qCDebug(lcUart) << "strcmd:" << frame.left(23);
    bool accepted = false;
    for (int attempt = 0; attempt < kAnnounceRepeats && !accepted; ++attempt) {
      if (stopped()) return fail("stopped", at);
      if (!clear_port(port.get())) return fail("the port cannot be cleared", at);
      const qint64 n = write_and_wait(port.get(), frame, 10);
      ++sack;
      trace("write cmd res = %d, crc =%c  portnum:%d  \n", int(n), crc_char(frame_crc(frame), true), slot);
      if (n < 0) return fail("the announce could not be written", at);
      if (receive_response(port.get(), kAck, 3, 3) == RESP_MATCH) {
        ++ack;
        accepted = true;
      } else if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) {
        return fail("the port is gone", at);
      }
    }
    if (!accepted) return fail("the announce was not acknowledged", at);
    // Reopening between the announce and the data drops anything that followed the ACK before the
    // header goes out.
    if (!reopen_port(port.get(), kBootBaudRate)) return fail("the port is gone", at);

    // Send the chunk after its header.
    const QByteArray block = data_block(chunk, chunk_length);
    const quint8 crc = frame_crc(block);
    accepted = false;
    // Each attempt sends the header and the block again, then waits for "YES" with six empty reads
    // allowed.
    for (int attempt = 0; attempt < kDataRepeats && !accepted; ++attempt) {
      if (stopped()) return fail("stopped", at);
      const qint64 header = write_and_wait(port.get(), data_header(), 10);
      ++syes;
      trace("write datacmd res = %d   portnum:%d\n", int(header), slot);
      if (header < 0) return fail("the data header could not be written", at);
      const qint64 n = write_and_wait(port.get(), block, 100);
      trace("write datacrc res = %d, crc = %d, crc =%c  i:%d  total:%d   portnum:%d\n", int(n),
            crc == 7 ? -1 : int(crc), crc_char(crc, true), i, chunks, slot);
      if (n < 0) return fail("the data could not be written", at);
      if (receive_response(port.get(), kYes, 3, 6) == RESP_MATCH) {
        ++yes;
        accepted = true;
      } else if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) {
        return fail("the port is gone", at);
      }
    }
    if (!accepted) return fail("the data was not accepted", at);
    if (!reopen_port(port.get(), kBootBaudRate)) return fail("the port is gone", at);
    qCDebug(lcUart) << "sack:" << sack << "ack:" << ack << "syes:" << syes << "yes:" << yes;
  }
  close_port(port);
  return 0;
}

// "ACK" is awaited with 15 empty reads allowed. A mismatch, "ERR" or silence reopens the port and
// sends the frame again, up to kRunRepeats times.
int SerialProtocol::run_program(quint32 address, bool first_stage) {
  std::unique_ptr<QSerialPort> port = open_port(kBootBaudRate);
  if (!port) return PROTOCOL_EPERM;
  const QByteArray frame = run_frame(address, first_stage);
  trace(first_stage ? "cmdrun_program:   %s\n" : "cmdRun_program:   %s\n", frame.left(23).constData());
  for (int attempt = 0; attempt < kRunRepeats; ++attempt) {
    if (stopped()) break;
    if (!clear_port(port.get())) break;
    const qint64 n = write_and_wait(port.get(), frame, 10);
    trace("write cmd res = %d, crc =%c  portnum:%d\n", int(n), crc_char(frame_crc(frame), false), slot);
    if (n < 0) break;
    const int reply = receive_response(port.get(), kAck, 3, 15);
    if (reply == RESP_MATCH) {
      close_port(port);
      return 0;
    }
    // A board already in its second stage, or any other answer, is not a
    // board this frame can start.
    if (reply == RESP_STAGE2 || reply == RESP_OTHER) {
      qCWarning(lcUart, "(%d) run at 0x%08x refused (reply class %d)", slot, address, reply);
      break;
    }
    if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) break;
  }
  qCWarning(lcUart, "(%d) run at 0x%08x failed", slot, address);
  close_port(port);
  return PROTOCOL_EPERM;
}

// Only a stage-2 reply ends the repeats early; other failures reopen and send the frame again.
int SerialProtocol::stage1_flush_stage2_cache() {
  std::unique_ptr<QSerialPort> port = open_port(kBootBaudRate);
  if (!port) return PROTOCOL_EPERM;
  const QByteArray frame = flush_frame();
  for (int attempt = 0; attempt < kFlushRepeats; ++attempt) {
    if (stopped()) break;
    if (!clear_port(port.get())) break;
    const qint64 n = write_and_wait(port.get(), frame, 10);
    trace("write crc res = %d, crc =%c  portnum:%d\n", int(n), crc_char(frame_crc(frame), true), slot);
    if (n < 0) break;
    const int reply = receive_response(port.get(), kAck, 3, 8);
    if (reply == RESP_MATCH) {
      close_port(port);
      return 0;
    }
    if (reply == RESP_STAGE2) break;
    if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) break;
  }
  close_port(port);
  return PROTOCOL_EPERM;
}

// The send_length flag has no meaning on this link and is ignored.
int SerialProtocol::send_stage1_global_info(const unsigned char *data, int length, quint32 address, bool) {
  return send_buffer(data, length, address);
}

// The d2i length and both flags are ignored; the image is downloaded and then run at the same
// address.
int SerialProtocol::run_stage1_firmware(const unsigned char *data, int length, quint32 address, int, bool, bool) {
  if (send_buffer(data, length, address) != 0) return PROTOCOL_EPERM;
  return run_program(address, true);
}

int SerialProtocol::run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool, bool) {
  if (send_buffer(data, length, address) != 0) return PROTOCOL_EPERM;
  // The flush must succeed before the second-stage run frame is sent; its failure is returned as
  // is.
  const int flushed = stage1_flush_stage2_cache();
  if (flushed != 0) {
    qCDebug(lcUart) << "run_stage2_firmware flush cache error, ret = " << flushed;
    return flushed;
  }
  return run_program(address, false);
}

int SerialProtocol::get_cpu_info(char *info, int) {
  std::unique_ptr<QSerialPort> port = open_port(kBootBaudRate);
  if (!port) return PROTOCOL_EPERM;
  const QByteArray frame = identify_frame();
  for (int attempt = 0; attempt < kIdentifyRepeats; ++attempt) {
    if (stopped()) break;
    if (!clear_port(port.get())) break;
    const qint64 n = write_and_wait(port.get(), frame, 50);
    trace("write cmd res = %d, crc =%c  portnum:%d\n", int(n), crc_char(frame_crc(frame), false), slot);
    if (n < 0) break;
    // Three characters are compared; a board already in its second stage also counts as
    // identified, and `info` then receives the stage-2 signature. The length argument is ignored.
    const int reply = receive_response(port.get(), kBootRomSignature, 3, 20);
    if (reply == RESP_MATCH || reply == RESP_STAGE2) {
      copy_text(info, reply == RESP_MATCH ? kBootRomSignature : kStage2Signature);
      qCDebug(lcUart) << "buf:" << (reply == RESP_MATCH ? kBootRomSignature : kStage2Signature) << "portnum:" << slot;
      close_port(port);
      return 0;
    }
    if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) break;
  }
  qCWarning(lcUart, "(%d) the boot ROM did not identify itself", slot);
  close_port(port);
  return PROTOCOL_EPERM;
}

// ---- Second stage ----

int SerialProtocol::stage2_get_cpu_info(char *, int) {
  std::unique_ptr<QSerialPort> port = open_port(kBootBaudRate);
  if (!port) return PROTOCOL_EPERM;
  const QByteArray frame = identify_frame();
  for (int attempt = 0; attempt < kStage2IdentifyRepeats; ++attempt) {
    if (stopped()) break;
    if (!clear_port(port.get())) break;
    const qint64 n = write_and_wait(port.get(), frame, 10);
    trace("write cmd res = %d, crc =%c\n", int(n), crc_char(frame_crc(frame), false));
    if (n < 0) break;
    if (receive_response(port.get(), kStage2Signature, 8, 20) == RESP_MATCH) {
      close_port(port);
      return 0;
    }
    if (port_gone(port.get()) || !reopen_port(port.get(), kBootBaudRate)) break;
    QThread::msleep(100);
  }
  qCWarning(lcUart, "(%d) the second stage did not identify itself", slot);
  close_port(port);
  return PROTOCOL_EPERM;
}

bool SerialProtocol::switch_baud_rate(std::unique_ptr<QSerialPort> &port) {
  const QByteArray line = baudrate_line(m_stage2_baud_rate);
  // The line goes first at the speed the board is known to run; unanswered,
  // it goes again at the other speed (a board may already run at the
  // stage-2 speed, or have fallen back to the boot speed).
  const qint32 first = m_board_baud_rate;
  // If the board is believed to run at the stage-2 speed already, the second round falls back to
  // the boot speed; otherwise it tries the stage-2 speed.
  const qint32 other = first == m_stage2_baud_rate ? kBootBaudRate : m_stage2_baud_rate;
  for (int round = 0; round < kBaudRounds; ++round) {
    const qint32 rate = round % 2 == 0 ? first : other;
    if (round > 0 && !reopen_port(port.get(), rate)) return false;
    if (stopped() || !clear_port(port.get())) return false;
    qCDebug(lcUart).noquote() << "cmd:" << ('"' + QString::fromLatin1(line.trimmed()) + '"') << "at" << rate;
    const qint64 n = write_and_wait(port.get(), line, 20);
    qCDebug(lcUart) << "write cmd success" << n;
    if (n < 0) return false;
    QByteArray answer;
    for (int read = 0; read < kBaudReadsPerRound; ++read) {
      if (stopped() || port_gone(port.get())) return false;
      answer += port->read(kReadChunk);
      if (answer.startsWith("ok")) {
        // The new speed is recorded before the reopen, so later exchanges and a later switch start
        // from it.
        m_board_baud_rate = m_stage2_baud_rate;
        return reopen_port(port.get(), m_stage2_baud_rate);
      }
      // The answer is kept while its first two bytes could still begin "ok" and cleared otherwise,
      // so leading noise does not block a later "ok".
      if (answer.size() >= 2 && !QByteArray("ok").startsWith(answer.left(2))) answer.clear();
      port->waitForReadyRead(kReadWaitMs);
    }
    qCDebug(lcUart) << "no answer to the speed change at" << rate;
  }
  return false;
}

// Opens at the board's believed speed and switches it to the stage-2 speed. It then sends the args
// line with the block's length and CRC-32, then the block, each needing "ok" with 10 empty reads
// allowed. The port is closed on every path.
bool SerialProtocol::config_exchange(const unsigned char *data, quint32 length) {
  const quint32 crc = crc32_of(data, length);
  std::unique_ptr<QSerialPort> port = open_port(m_board_baud_rate);
  if (!port) return false;
  bool done = switch_baud_rate(port);
  if (done)
    done = send_until_accepted(port.get(), m_stage2_baud_rate, args_line(length, crc), 10, kLineRepeats) ==
           Outcome::Accepted;
  // A block of no bytes has nothing to acknowledge.
  if (done && length > 0)
    done = send_until_accepted(port.get(), m_stage2_baud_rate,
                               QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(length)), 10,
                               kLineRepeats) == Outcome::Accepted;
  close_port(port);
  return done;
}

int SerialProtocol::stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk, const unsigned char *data,
                                           quint32 length, const StopFlag *stop) {
  // The flags are stored before any check, so they change even when the exchange fails.
  m_transfer_data_chk = transfer_data_chk;
  m_read_back_chk = read_back_chk;
  effective_stop(stop);
  if (length > 0 && data == nullptr) return PROTOCOL_EIO;
  // Each attempt is a full exchange, speed switch included, with 100 ms between attempts.
  for (int attempt = 0; attempt < kConfigAttempts; ++attempt) {
    if (stopped()) break;
    if (attempt > 0) QThread::msleep(100);
    if (config_exchange(data, length)) return 0;
  }
  qCWarning(lcUart, "(%d) the second stage did not take a configuration block of %u bytes", slot, length);
  return PROTOCOL_EIO;
}

// Waits for the answer to the init line. With wait 3 and second_wait 2 the budget is 5000 ms;
// negative values count as 0. "ok" gives 0, silence gives ACK_NOT_READY, any other answer gives
// PROTOCOL_EPERM.
int SerialProtocol::stage2_init(int wait, int second_wait, const StopFlag *stop) {
  effective_stop(stop);
  std::unique_ptr<QSerialPort> port = open_port(m_stage2_baud_rate);
  if (!port) return ACK_NOT_READY;
  const QByteArray line = init_line();
  qCDebug(lcUart).noquote() << "cmdinit" << ('"' + QString::fromLatin1(line.trimmed()) + '"');
  qint64 n = -1;
  if (clear_port(port.get())) n = write_and_wait(port.get(), line, 10);
  if (n < 0) {
    close_port(port);
    qCDebug(lcUart, "(%d) send_cmd_init error write (%d)", slot, int(n));
    return PROTOCOL_EPERM;
  }
  // The second stage may prepare the medium before it answers: the answer
  // is awaited for the init time-out, at least for five reply waits.
  const qint64 budget_ms = qint64(qMax(wait, 0) + qMax(second_wait, 0)) * 1000;
  QElapsedTimer timer;
  timer.start();
  int reply = RESP_NO_REPLY;
  for (int count = 0; !stopped(); ++count) {
    // The loop ends only after at least kInitReplies waits and once the budget has run out, so a
    // zero budget still gives five waits.
    if (count >= kInitReplies && timer.elapsed() >= budget_ms) break;
    reply = receive_response(port.get(), kOk, 3, 8);
    if (reply == RESP_MATCH || reply != RESP_NO_REPLY || port_gone(port.get())) break;
  }
  close_port(port);
  if (reply == RESP_MATCH) return 0;
  qCWarning(lcUart, "(%d) the second stage did not accept init (reply class %d)", slot, reply);
  return reply == RESP_NO_REPLY ? ACK_NOT_READY : PROTOCOL_EPERM;
}

int SerialProtocol::get_ack(int wait, int second_wait, const StopFlag *stop) {
  effective_stop(stop);
  std::unique_ptr<QSerialPort> port = open_port(m_stage2_baud_rate);
  if (!port) return ACK_NOT_READY;
  // The board answers once the chunk is on its medium; the wait allowed is
  // the acknowledgement wait plus the erase time, both in seconds.
  const qint64 budget_ms = qint64(qMax(wait, 1) + qMax(second_wait, 0)) * 1000;
  QElapsedTimer timer;
  timer.start();
  int reply = RESP_NO_REPLY;
  // do-while makes at least one reply wait even when the budget is already spent.
  do {
    if (stopped()) break;
    reply = receive_response(port.get(), kOk, 3, 8);
    if (reply != RESP_NO_REPLY || port_gone(port.get())) break;
  } while (timer.elapsed() < budget_ms);
  close_port(port);
  if (reply == RESP_MATCH) return 0;
  qCWarning(lcUart, "(%d) the write was not acknowledged (reply class %d)", slot, reply);
  // An answer other than "ok" is the board's verdict on the written data.
  return reply == RESP_NO_REPLY ? ACK_NOT_READY : PROTOCOL_EINVAL;
}

// Sends a write line with the item offset, the bytes already written, the length, ops, the CRC-32
// of the whole chunk and the transfer size. Each piece then gets a line with its own CRC-32 and
// index, followed by its raw bytes, and each must be answered "ok". The final "ok" is awaited on a
// fresh port by get_ack.
int SerialProtocol::stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written,
                                 quint32 ops, const StopFlag *stop, int ack_wait, int erase_time, bool) {
  // Cleared first, so a failure before any data byte leaves it false.
  data_sent = false;
  effective_stop(stop);
  // Only the low 32 bits of the length and of the bytes written are sent.
  const quint32 total = quint32(length);
  const quint32 done = quint32(written);
  if (total > 0 && data == nullptr) return PROTOCOL_EPERM;
  const quint32 size = quint32(m_stage2_transfer_size);
  // 10000 bytes with a transfer size of 4096 give 3 pieces of 4096, 4096 and 1808 bytes; a zero
  // length gives no pieces, only the write line and the final acknowledgement.
  const quint32 chunks = total / size + (total % size != 0 ? 1 : 0);

  std::unique_ptr<QSerialPort> port = open_port(m_stage2_baud_rate);
  if (!port) return ACK_NOT_READY;
  // A line the board does not take is refused (-1); data it does not take
  // failed its CRC check (-22); a board that stays silent or vanished has
  // not acknowledged (-138).
  auto failed = [&](Outcome outcome, bool is_data) {
    close_port(port);
    qCWarning(lcUart, "(%d) write of %u bytes at %llu+%u failed", slot, total, offset, done);
    if (outcome == Outcome::Refused) return int(is_data ? PROTOCOL_EINVAL : PROTOCOL_EPERM);
    return int(ACK_NOT_READY);
  };

  const quint32 crc = crc32_of(data, total);
  Outcome o = send_until_accepted(port.get(), m_stage2_baud_rate,
                                  write_line(offset, done, total, ops, crc, m_stage2_transfer_size), 8, kLineRepeats);
  if (o != Outcome::Accepted) return failed(o, false);
  for (quint32 k = 0; k < chunks; ++k) {
    const quint32 chunk_length = k == chunks - 1 ? total - k * size : size;
    // The offset is formed in 64 bits before it is added to the pointer.
    const unsigned char *chunk = data + quint64(k) * size;
    o = send_until_accepted(port.get(), m_stage2_baud_rate,
                            chunk_line(crc32_of(chunk, chunk_length), int(k), int(chunk_length)), 8, kLineRepeats);
    if (o != Outcome::Accepted) return failed(o, false);
    o = send_until_accepted(port.get(), m_stage2_baud_rate,
                            QByteArray::fromRawData(reinterpret_cast<const char *>(chunk), int(chunk_length)), 8,
                            kLineRepeats, &data_sent);
    if (o != Outcome::Accepted) return failed(o, true);
  }
  close_port(port);
  if (chunks > 0) qCDebug(lcUart) << "end";
  // The port is closed first because get_ack opens its own; its result is the write's result.
  return get_ack(ack_wait, erase_time, stop);
}

int SerialProtocol::send_cmd_sync_time() {
  // The CRC-32 covers the 36-byte record and goes in the time line before the record is sent.
  const QByteArray record = time_record(QDateTime::currentDateTimeUtc());
  const quint32 crc = crc32_of(reinterpret_cast<const unsigned char *>(record.constData()), quint64(record.size()));
  std::unique_ptr<QSerialPort> port = open_port(m_stage2_baud_rate);
  if (!port) return PROTOCOL_EPERM;
  qint64 n = -1;
  if (clear_port(port.get())) n = write_and_wait(port.get(), time_line(crc), 10);
  qCDebug(lcUart) << "write cmd success" << n;
  if (n < 0) {
    close_port(port);
    return PROTOCOL_EPERM;
  }
  // A missing "ok" to the time line only costs a reopen; the record is still sent, and only a
  // failed reopen ends the command.
  if (receive_response(port.get(), kOk, 3, 8) != RESP_MATCH && !reopen_port(port.get(), m_stage2_baud_rate)) {
    close_port(port);
    return PROTOCOL_EPERM;
  }
  const Outcome o = send_until_accepted(port.get(), m_stage2_baud_rate, record, 8, kLineRepeats);
  if (o == Outcome::Accepted) qCDebug(lcUart) << "write data success:" << record.size();
  close_port(port);
  return o == Outcome::Accepted ? 0 : PROTOCOL_EPERM;
}

// Sends a last line that restarts or powers off the board, needing "ok" with 8 empty reads allowed
// per attempt.
int SerialProtocol::final_line(const QByteArray &line, const char *name) {
  std::unique_ptr<QSerialPort> port = open_port(m_stage2_baud_rate);
  if (!port) return PROTOCOL_EPERM;
  const Outcome o = send_until_accepted(port.get(), m_stage2_baud_rate, line, 8, kLineRepeats);
  close_port(port);
  if (o == Outcome::Accepted) {
    // The board starts again in its boot ROM.
    m_board_baud_rate = kBootBaudRate;
    return 0;
  }
  if (o == Outcome::PortFailed) qCDebug(lcUart, "(%d) send_cmd_%s error write (%d)", slot, name, -1);
  qCWarning(lcUart, "(%d) %s not accepted", slot, name);
  return PROTOCOL_EPERM;
}

int SerialProtocol::send_cmd_reboot() { return final_line(reset_line(), "reboot"); }

int SerialProtocol::send_cmd_poweroff() { return final_line(poweroff_line(), "poweroff"); }
