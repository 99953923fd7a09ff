#pragma once

#include <QtGlobal>

#include <atomic>

class IDevice;

// Results of the protocol operations: 0 is success, anything else failure.
// Other negative values are errors of the USB transfer as the USB library
// returns them; positive values are the bytes a bulk write failed to move
// (or a board status word passed on unchanged).
enum ProtocolResult : int {
  PROTOCOL_OK = 0,
  PROTOCOL_EPERM = -1,    // the board refused; also the plain failure result
  PROTOCOL_EIO = -5,      // board I/O error, retries exhausted, read-back CRC mismatch
  PROTOCOL_EINVAL = -22,  // the board found a CRC mismatch in the written data
  ACK_NOT_READY = -138,   // not finished, or the acknowledgement wait ran out
};

// The stop flag of a burn thread; waiting operations poll it.
using StopFlag = std::atomic<bool>;

// How one board's burn thread talks to that board, whatever the link.
// A board listener creates one object per occupied port slot, owns it and
// deletes it when the board leaves; the controller and the burn thread only
// borrow it. The order of the operations is part of the interface.
class IProtocol {
 public:
  // Running number given by the listener that accepted the board; the first
  // number of every event message about the board.
  qint32 id = 0;
  // Port slot 0..31; the key of the controller's slot map and the second
  // number of every event message.
  qint32 slot = 0;
  // 1 while the burn thread runs the burn sequence on the board.
  quint8 busy = 0;
  // Whether the last stage2_write moved a byte of its data to the board; a
  // write refused before its data (a board pulled as the chunk began) moved
  // none. Set by stage2_write, read by the burn thread after it.
  bool data_sent = false;

  // Remembers the burn thread that drives the board.
  virtual void set_device(IDevice *device) = 0;                                          // 0
  // The object can talk to its board.
  virtual bool is_valid() = 0;                                                            // 1
  virtual int send_stage1_global_info(const unsigned char *data, int length, quint32 address,
                                      bool send_length) = 0;                               // 2
  virtual int run_stage1_firmware(const unsigned char *data, int length, quint32 address,
                                  int d2i_length, bool secure, bool send_length) = 0;      // 3
  virtual int run_stage2_firmware(const unsigned char *data, int length, quint32 address,
                                  bool secure, bool send_length) = 0;                      // 4
  // Prepares the second stage for writing; waits in seconds.
  virtual int stage2_init(int wait, int second_wait, const StopFlag *stop) = 0;            // 5
  // Writes one chunk of a burn item and waits for the board's status.
  virtual int stage2_write(const unsigned char *data, quint64 length, quint64 offset,
                           quint64 written, quint32 ops, const StopFlag *stop, int ack_wait,
                           int erase_time, bool erase) = 0;                                // 6
  // Reads one chunk back from the board.
  virtual int stage2_read(unsigned char *buffer, quint64 length, quint64 *status,
                          quint64 first, quint64 second, quint32 ops,
                          const StopFlag *stop) = 0;                                       // 7
  virtual int send_cmd_reboot() = 0;                                                       // 8
  virtual int send_cmd_poweroff() = 0;                                                     // 9
  // Sets the board's clock to the PC's current UTC time.
  virtual int send_cmd_sync_time() = 0;                                                    // 10
  // Remembers both check flags and sends a configuration block to the
  // second stage.
  virtual int stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk,
                                     const unsigned char *data, quint32 length,
                                     const StopFlag *stop) = 0;                            // 11
  // CPU-info text of the running second stage; `info` holds 32 chars.
  virtual int stage2_get_cpu_info(char *info, int length) = 0;                             // 12
  // Announces the total length of the next burn item.
  virtual int stage2_send_file_length(quint64 length) = 0;                                 // 13
  // The 3-byte flash identification the second stage found.
  virtual int get_flash_info(unsigned char *info) = 0;                                     // 14
  // Reads board memory through the boot ROM.
  virtual int send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) = 0;  // 15
  virtual int send_security_start(const StopFlag *stop) = 0;                               // 16
  virtual int send_security_en(const unsigned char *burn_key, const StopFlag *stop) = 0;   // 17
  virtual int send_security_rckey(const StopFlag *stop) = 0;                               // 18
  virtual int send_security_burn_en(const StopFlag *stop) = 0;                             // 19
  // CPU-info text of the boot ROM; `info` holds 32 chars.
  virtual int get_cpu_info(char *info, int length) = 0;                                    // 20
  // Deleting an implementation releases its device or port.
  virtual ~IProtocol() = default;                                                          // 21
  // The board was accepted as an ADB board (erased through the ADB tool).
  virtual bool is_adb_device() = 0;                                                        // 22

  // False for a link whose second stage reports no flash identification
  // (get_flash_info succeeds without an exchange): the burn then has no
  // flash id to look up in the chip database.
  virtual bool reports_flash_info() const { return true; }
};

// CRC-32 of `length` bytes with the reflected polynomial 0xEDB88320, starting
// from `initial`, without final inversion. Callers pass 0xFFFFFFFF.
quint32 crc32_calc(quint32 initial, quint64 length, const unsigned char *data);
