#pragma once

#include <QByteArray>
#include <QObject>

#include "IProtocol.h"

struct usb_dev_handle;
namespace platform {
class UsbBackend;
}

// The board protocol of a board in the chip's USB boot mode: vendor control
// requests on endpoint 0 and the bulk endpoints 0x01 (out) and 0x81 (in), to
// the boot ROM, the first-stage loader and the second-stage firmware. The USB
// listener makes one object per arriving board from the device-interface
// path of its arrival; the object opens the device by that path through the
// process's USB backend.
class libusb_legacy_protocol : public QObject, public IProtocol {
  Q_OBJECT
 public:
  explicit libusb_legacy_protocol(const char *path, QObject *parent = nullptr);
  ~libusb_legacy_protocol() override;

  void set_device(IDevice *device) override;
  bool is_valid() override;
  int send_stage1_global_info(const unsigned char *data, int length, quint32 address,
                              bool send_length) override;
  int run_stage1_firmware(const unsigned char *data, int length, quint32 address, int d2i_length,
                          bool secure, bool send_length) override;
  int run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool secure,
                          bool send_length) override;
  int stage2_init(int wait, int second_wait, const StopFlag *stop) override;
  int stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written,
                   quint32 ops, const StopFlag *stop, int ack_wait, int erase_time, bool erase) override;
  int stage2_read(unsigned char *buffer, quint64 length, quint64 *status, quint64 first,
                  quint64 second, quint32 ops, const StopFlag *stop) override;
  int send_cmd_reboot() override;
  int send_cmd_poweroff() override;
  int send_cmd_sync_time() override;
  int stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk, const unsigned char *data,
                             quint32 length, const StopFlag *stop) override;
  int stage2_get_cpu_info(char *info, int length) override;
  int stage2_send_file_length(quint64 length) override;
  int get_flash_info(unsigned char *info) override;
  int send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) override;
  int send_security_start(const StopFlag *stop) override;
  int send_security_en(const unsigned char *burn_key, const StopFlag *stop) override;
  int send_security_rckey(const StopFlag *stop) override;
  int send_security_burn_en(const StopFlag *stop) override;
  int get_cpu_info(char *info, int length) override;
  bool is_adb_device() override;

  // Waits for the second stage's status word after a command; the budget
  // is the larger wait, in seconds. ACK_NOT_READY when the wait ran out or
  // was stopped.
  int get_ack(int wait, int second_wait, const StopFlag *stop);
  // One secure-boot step without data: the request, then the board's
  // acknowledgement; a refused request prints "security <what> error!".
  int security_step(int request, const char *op, const char *what, int line, const StopFlag *stop);
  // The status of the CRC request before a read, and the CRC in `crc`.
  int get_read_crc(quint32 *crc, int wait, const StopFlag *stop);

 private:
  int stage1_set_data_address(quint32 address);
  int stage1_set_data_length(quint32 length);
  int stage1_send_data(const unsigned char *data, int length);
  int stage1_flush_stage2_cache();
  int run_program(quint32 address, bool first_stage);
  // The boot ROM's download: the load address, the length when the board
  // takes it, then the bytes; 0 or the failing step's result. A failed send
  // is reported as `name`'s "send data error", with the transfer's result
  // and error text when `with_cause`.
  int send_at(const unsigned char *data, int length, quint32 address, bool send_length, const char *name,
              bool with_cause);
  // Downloads a stage image, reads it back while debugging, and (first
  // stage) announces the d2i length; 0 or the failure.
  int download_stage(const unsigned char *data, int length, quint32 address, quint32 download,
                     bool send_length, bool first_stage, int d2i_length, bool secure);

  int out_request(int request, quint32 value32, char *data, int size, int timeout_ms);
  int in_request(int request, char *data, int size, int timeout_ms);
  QByteArray error_text();

  IDevice *device = nullptr;
  usb_dev_handle *handle = nullptr;
  quint8 transfer_data_chk = 0;
  quint8 read_back_chk = 0;
  qint32 timeout_scale = 1;
  quint8 adb_board = 0;
  quint8 debug = 0;
  platform::UsbBackend *m_backend = nullptr;
};
