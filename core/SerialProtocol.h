#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "IProtocol.h"
#include "ModuleKeys.h"

class QSerialPort;

// IProtocol for a board on a serial line: the boot ROM speaks 24-byte
// command frames with a CRC-7, the second stage speaks text lines answered
// by "ok\n". Every operation opens a port object of its own with the stored
// port's name and closes it at its end; the stored port stays closed.
//
// Every repeat (a frame, a line, a data block, a port reopen, a port clear)
// has a bound and reads the burn thread's stop flag, so a silent or vanished
// board ends the operation with a failure instead of blocking.
class SerialProtocol : public QObject, public IProtocol {
  Q_OBJECT
 public:
  // Reply classes of receive_response.
  enum ReplyClass : int {
    RESP_MATCH = 0,
    RESP_STAGE2 = 1,
    RESP_MISMATCH = -1,
    RESP_ERR = -2,
    RESP_NO_REPLY = -3,
    RESP_OTHER = -4,
  };

  // The boot ROM's line speed (8 data bits, no parity, one stop bit, no
  // flow control).
  static constexpr qint32 kBootBaudRate = 115200;
  // The second stage's line speed and data block size when the board file
  // names none ([debug] uart_burn_baudrate, uart_transfer_size).
  static constexpr qint32 kDefaultStage2BaudRate = module_keys::debug::kDefaultUartBurnBaudrate;
  static constexpr qint32 kDefaultStage2TransferSize = module_keys::debug::kDefaultUartTransferSize;
  // Bytes per boot-ROM download chunk; the announce frame has room for
  // three hexadecimal digits of length.
  static constexpr qint32 kDefaultStage1ChunkSize = 0x800;
  static constexpr qint32 kMaxStage1ChunkSize = 0xFFF;

  // `port_name` names the port (as QSerialPort takes it). The constructor
  // opens the port, clears it, applies the boot settings and closes it; it
  // takes the stage-2 baud rate and transfer size from the board file
  // ([debug] uart_burn_baudrate and uart_transfer_size) when GMI is set.
  explicit SerialProtocol(const QString &port_name, QObject *parent = nullptr);
  ~SerialProtocol() override;

  QString port_name() const { return m_port_name; }

  // Link settings. Values out of range are refused with a log line and the
  // setting keeps its value.
  void set_stage1_chunk_size(qint32 size);
  void set_stage2_transfer_size(qint32 size);
  void set_stage2_baud_rate(qint32 baud_rate);
  qint32 stage1_chunk_size() const { return m_stage1_chunk_size; }
  qint32 stage2_transfer_size() const { return m_stage2_transfer_size; }
  qint32 stage2_baud_rate() const { return m_stage2_baud_rate; }
  // Reads both stage-2 settings from the board file (defaults when absent
  // or invalid).
  void load_link_settings();
  // The stop flag read by operations that take none (the boot-ROM steps);
  // `set_device` takes it from the device when it has one.
  void set_stop_flag(const StopFlag *stop) { m_stop = stop; }

  bool transfer_data_check() const { return m_transfer_data_chk; }
  bool read_back_check() const { return m_read_back_chk; }

  // ---- IProtocol ----
  void set_device(IDevice *device) override;
  bool is_valid() override;
  int send_stage1_global_info(const unsigned char *data, int length, quint32 address, bool send_length) override;
  int run_stage1_firmware(const unsigned char *data, int length, quint32 address, int d2i_length, bool secure,
                          bool send_length) override;
  int run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool secure,
                          bool send_length) override;
  int stage2_init(int wait, int second_wait, const StopFlag *stop) override;
  int stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written, quint32 ops,
                   const StopFlag *stop, int ack_wait, int erase_time, bool erase) override;
  int stage2_read(unsigned char *buffer, quint64 length, quint64 *status, quint64 first, quint64 second,
                  quint32 ops, const StopFlag *stop) override;
  int send_cmd_reboot() override;
  int send_cmd_poweroff() override;
  int send_cmd_sync_time() override;
  int stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk, const unsigned char *data,
                             quint32 length, const StopFlag *stop) override;
  int stage2_get_cpu_info(char *info, int length) override;
  int stage2_send_file_length(quint64 length) override;
  int get_flash_info(unsigned char *info) override;
  bool reports_flash_info() const override { return false; }
  int send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) override;
  int send_security_start(const StopFlag *stop) override;
  int send_security_en(const unsigned char *burn_key, const StopFlag *stop) override;
  int send_security_rckey(const StopFlag *stop) override;
  int send_security_burn_en(const StopFlag *stop) override;
  int get_cpu_info(char *info, int length) override;
  bool is_adb_device() override;

  // Collects a reply of at least `length` characters: reads what the port
  // has (16 bytes at most), then waits up to 80 ms for more; a read that
  // gives nothing uses one try, and after `tries` + 1 empty reads the reply
  // is RESP_NO_REPLY. A set stop flag ends the wait as RESP_NO_REPLY.
  int receive_response(QSerialPort *port, const char *expected, int length, int tries);
  // Clears the port, closes it, opens it again at `baud_rate` with the line
  // settings, and clears it again. False when the port does not come back.
  bool reopen_port(QSerialPort *port, qint32 baud_rate);
  // Waits for the second stage's "ok\n" that ends a write.
  int get_ack(int wait, int second_wait, const StopFlag *stop);

 private:
  enum class Outcome { Accepted, Refused, Silent, PortFailed, Stopped, Stage2 };

  std::unique_ptr<QSerialPort> open_port(qint32 baud_rate);
  bool apply_settings(QSerialPort *port, qint32 baud_rate);
  bool clear_port(QSerialPort *port);
  qint64 write_and_wait(QSerialPort *port, const QByteArray &bytes, int wait_ms);
  void close_port(std::unique_ptr<QSerialPort> &port);
  bool stopped() const;
  const StopFlag *effective_stop(const StopFlag *given);

  int send_buffer(const unsigned char *data, int length, quint32 address);
  int run_program(quint32 address, bool first_stage);
  int stage1_flush_stage2_cache();
  bool config_exchange(const unsigned char *data, quint32 length);
  bool switch_baud_rate(std::unique_ptr<QSerialPort> &port);
  Outcome send_until_accepted(QSerialPort *port, qint32 baud_rate, const QByteArray &bytes, int tries,
                              int repeats, bool *wrote = nullptr);
  int final_line(const QByteArray &line, const char *name);

  QString m_port_name;
  std::unique_ptr<QSerialPort> m_port;
  IDevice *m_device = nullptr;
  const StopFlag *m_stop = nullptr;
  bool m_transfer_data_chk = false;
  bool m_read_back_chk = false;
  qint32 m_stage1_chunk_size = kDefaultStage1ChunkSize;
  qint32 m_stage2_transfer_size = kDefaultStage2TransferSize;
  qint32 m_stage2_baud_rate = kDefaultStage2BaudRate;
  // The speed the board's line runs at as far as this object knows: the
  // boot speed until a speed change was acknowledged, the stage-2 speed
  // afterwards, and the boot speed again after a reset or power-off.
  qint32 m_board_baud_rate = kBootBaudRate;
};
