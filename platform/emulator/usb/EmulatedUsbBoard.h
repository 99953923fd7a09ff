#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <chrono>
#include <functional>
#include <map>

#include "EmulatedUsbBoardSetup.h"

// The board side of the USB boot protocol, as a board in the chip's USB boot
// mode answers it: the boot ROM (CPU info, downloads to memory, memory
// reads, starting the first stage, which returns to the boot ROM, and the
// second stage), then the second-stage firmware (configuration blocks, flash
// id, secure-boot steps, initialisation, written and read chunks with their
// CRC, acknowledgements, time, reboot and power-off).
//
// It records what it receives in its folder when it has one: log.txt (one
// line per request, see the .cpp), global_info.bin, stage1.bin, stage2.bin,
// config<k>.bin (k from 0 in the order received), key1.bin and key2.bin,
// and chunks.bin with the data of every chunk the board accepted, at the
// position its "chunk" line names.
//
// Transfers come from one burn thread; unplug() may come from any thread and
// ends every wait at once.
class EmulatedUsbBoard {
 public:
  // Linux errno values the USB library returns.
  static constexpr int kNoDevice = -19;   // ENODEV
  static constexpr int kPipe = -32;       // EPIPE: the device stalled the request
  static constexpr int kTimedOut = -110;  // ETIMEDOUT

  EmulatedUsbBoard(const EmulatedUsbBoardSetup &setup, int number, const QString &path, const QString &folder);
  ~EmulatedUsbBoard();

  int number() const { return m_number; }
  const QString &path() const { return m_path; }
  const EmulatedUsbBoardSetup &setup() const { return m_setup; }
  bool attached();

  // The USB requests, with the library's results.
  int control(int request_type, int request, int value, int index, char *bytes, int size, int timeout_ms);
  int bulk_write(int endpoint, const char *bytes, int size, int timeout_ms);
  int bulk_read(int endpoint, char *bytes, int size, int timeout_ms);

  // The board leaves: every transfer fails with kNoDevice from now on.
  void unplug(const QString &why);
  // Called (on the burn thread, without the board's lock) when the board
  // leaves by itself or by a fault; the argument is the delay in ms after
  // which the system would report the removal.
  void set_leave_handler(std::function<void(int)> handler);

  // What the board holds, for tests that look without files.
  QByteArray config_block(int k);
  int chunks_accepted();
  QByteArray medium_bytes(quint32 ops, quint64 offset, int length);

 private:
  using Clock = std::chrono::steady_clock;
  enum Phase { BootRom, Stage2 };
  enum Expect { Nothing, ConfigData, ChunkData };

  int handle_in(int request, char *bytes, int size, int timeout_ms, QMutexLocker &locker);
  int handle_out(int request, int value, int index, const char *bytes, int size);

  // Enters a step: applies a removal fault; false when the board left.
  bool enter(const QString &step);
  // The fault of `kind` at `step` that applies now (its use counted), or null.
  const EmulatedUsbFault *take_fault(EmulatedUsbFault::Kind kind, const QString &step);
  // Whether take_fault(kind, step) would give a fault now (nothing counted).
  bool has_fault(EmulatedUsbFault::Kind kind, const QString &step) const;
  int short_length(const QString &step, int size);
  void start_ack(const QString &step, qint32 status);
  int wait_ack(int timeout_ms, QMutexLocker &locker);
  void unplug_locked(const QString &why);

  QString download_step(quint32 address) const;
  QString stage2_write_step();
  QString config_step() const;
  void finish_config();
  void receive_chunk_data(const char *bytes, quint64 n);
  void finish_chunk();
  void prepare_read(quint64 first, quint64 second, quint64 length, quint32 ops);
  QByteArray memory_at(quint32 address, int length) const;

  void log(const QString &line);
  void save(const QString &name, const QByteArray &data, bool append);

  const EmulatedUsbBoardSetup m_setup;
  const int m_number;
  const QString m_path;
  const QString m_folder;
  QFile m_log;
  QFile m_chunk_file;
  qint64 m_chunk_file_size = 0;

  QMutex m_lock;
  QWaitCondition m_changed;
  bool m_removed = false;
  std::function<void(int)> m_leave;
  QHash<int, int> m_fault_uses;  // index in setup.faults -> uses

  Phase m_phase = BootRom;
  // Boot ROM
  quint32 m_address = 0;
  quint32 m_cursor = 0;
  quint32 m_length = 0;
  bool m_length_set = false;
  QString m_step;  // the download or read in progress
  std::map<quint32, QByteArray> m_memory;  // downloads by address
  std::map<quint32, QString> m_memory_step;
  int m_downloads = 0;
  bool m_stage1_ran = false;
  bool m_flushed = false;

  // Second stage
  Expect m_expect = Nothing;
  QByteArray m_incoming;
  quint32 m_expect_length = 0;
  int m_configs = 0;
  bool m_flash_asked = false;
  QList<QByteArray> m_config_blocks;
  bool m_rckey_done = false;
  bool m_init_done = false;
  // The write in progress and the chunk count.
  quint64 m_w_offset = 0, m_w_done = 0, m_w_length = 0;
  quint32 m_w_ops = 0, m_w_crc = 0;
  quint64 m_w_received = 0;     // bytes of the chunk that came so far
  unsigned long m_w_running_crc = 0;  // zlib's CRC over them
  bool m_w_keep = false;        // the bytes are kept (m_incoming)
  bool m_w_check = false;       // the board verifies the chunk's CRC
  bool m_w_corrupt = false;     // a CRC fault changes the first byte
  bool m_have_last_block = false;
  quint64 m_last_offset = 0, m_last_done = 0, m_last_length = 0;
  quint32 m_last_ops = 0;
  int m_chunk = 0;
  int m_accepted = 0;
  QString m_w_step;
  // Written data by (medium, position), kept only while recording.
  QHash<quint32, std::map<quint64, QByteArray>> m_medium;
  QByteArray m_last_sn, m_last_mac;
  // The read in progress.
  QByteArray m_read_data;
  bool m_read_ready = false;

  // Acknowledgement of the last command.
  bool m_ack_pending = false;
  bool m_ack_never = false;
  qint32 m_ack_status = 0;
  qint32 m_last_status = 0;
  QString m_ack_step;
  Clock::time_point m_ack_ready;
};
