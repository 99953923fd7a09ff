#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

#include "PseudoTerminal.h"
#include "UartBoardSpec.h"

namespace emulator {

// A board on a serial line, emulated on a pseudo-terminal pair that the
// host opens as a serial port. It answers as a board does:
//
// - the boot ROM at 115200 baud: 24-byte frames with a CRC-7 ("get_info"
//   -> "K37", "write678" -> "ACK" then the data block -> "YES", "flush678"
//   and "run45678" -> "ACK"; "Run45678" -> "ACK" and the second stage runs);
// - the second stage: "get_info" -> "BOOT66XX" and the text lines
//   (speed change, configuration block, init, chunked write with CRC-32 per
//   chunk and a final status, time, reset, power-off), each -> "ok\n".
//
// Bytes the host sends at a speed other than the board's are noise to the
// board and are dropped; an answer the board sends while the host listens
// at another speed arrives garbled. CRCs and formats are checked strictly:
// what does not match is answered "ERR" or "err\n".
//
// The board keeps a journal of what it received and, with a record folder,
// writes it there: "journal.txt" (one line per event), every boot-ROM
// download as "download<k>_0x<address>.bin", every configuration block as
// "config<k>.bin", the data of every write into
// "write_0x<offset>_0x<ops>.bin" at its position, and the time record as
// "time.bin".
class UartBoard {
 public:
  // `link` (may be empty) is a stable path made a symbolic link to the
  // pseudo-terminal while the board is plugged; `record_dir` (may be empty)
  // the folder under which the board writes its record folder.
  UartBoard(const UartBoardSpec &spec, const QString &link, const QString &record_dir);
  UartBoard(const UartBoard &) = delete;
  UartBoard &operator=(const UartBoard &) = delete;
  ~UartBoard();

  const UartBoardSpec &spec() const { return m_spec; }
  QString name() const { return m_spec.name; }
  // The folder of the board's record files (empty without a record folder).
  QString record_path() const { return m_record_path; }

  // Makes a new pseudo-terminal (and the link to it) and starts answering,
  // in the boot ROM. False with a message on failure.
  bool plug(QString *error = nullptr);
  // Closes the board's end, as if its cable were pulled; the link goes.
  void unplug();
  bool plugged() const { return m_plugged.load(); }
  // The path the host opens: the link when there is one.
  QString port_path() const;
  QString pty_path() const;

  // What the board received, one line per event.
  QStringList journal() const;
  // Every byte the board took in (at its own speed), in order.
  QByteArray received() const;
  // How many bytes the board read off the line at any speed, noise
  // included; it counts bytes once they were handled, so whatever the board
  // answered to them was already sent.
  qint64 bytes_read() const { return m_bytes_read.load(); }
  void clear_received();
  // Called on the board's own thread when a fault closes its port.
  void set_on_closed(std::function<void(UartBoard *)> callback) { m_on_closed = std::move(callback); }

 private:
  enum class Mode { BootRom, Stage2, Off };
  enum class BootState { Frame, Header, Data };
  enum class Stage2State { Line, Data };
  enum class DataKind { Config, Chunk, Time };
  enum class Decision { None, Crc, Silence, Boot66, Lose, Close };

  void run();
  void close_port_from_board();
  void on_bytes(const char *bytes, int n);
  bool step();
  bool step_boot_rom();
  bool step_stage2();
  void handle_frame(const QByteArray &frame);
  void handle_line(const QByteArray &line);
  void handle_stage2_data(const QByteArray &data);
  void service_pending(bool hup_now);
  // Decides the fate of an event (faults), then acts and answers.
  void respond(const QString &event, const QByteArray &reply, const QByteArray &refusal,
               const std::function<void()> &act);
  Decision decide(const QString &event);
  void send(const QByteArray &bytes);
  void note(const QString &line);
  void record(const QString &file, const QByteArray &bytes, qint64 position = -1);

  UartBoardSpec m_spec;
  QString m_link;
  QString m_record_path;
  PseudoTerminal m_pty;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_plugged{false};
  std::atomic<qint64> m_bytes_read{0};
  std::function<void(UartBoard *)> m_on_closed;
  mutable QMutex m_lock;  // journal and paths
  QStringList m_journal;
  QByteArray m_received;
  QString m_pty_path;

  // Board state, owned by the board's thread.
  Mode m_mode = Mode::BootRom;
  int m_baud = 115200;
  int m_pending_baud = 0;
  Mode m_pending_mode = Mode::BootRom;
  bool m_mode_change = false;
  bool m_silent = false;
  QByteArray m_buffer;
  QHash<QString, int> m_counts;
  int m_last_noise_rate = 0;
  // Boot ROM.
  BootState m_boot_state = BootState::Frame;
  quint32 m_announce_address = 0;
  int m_announce_length = 0;
  int m_download_index = -1;
  quint32 m_download_start = 0;
  quint32 m_download_end = 0;
  // Second stage.
  Stage2State m_stage2_state = Stage2State::Line;
  DataKind m_data_kind = DataKind::Config;
  int m_data_length = 0;
  quint32 m_data_crc = 0;
  int m_config_index = 0;
  bool m_in_write = false;
  quint64 m_write_address = 0;
  quint32 m_write_offset = 0;
  quint32 m_write_length = 0;
  quint32 m_write_ops = 0;
  quint32 m_write_crc = 0;
  int m_write_transfer_size = 0;
  int m_write_next_index = 0;
  QByteArray m_write_data;
  // The status owed at the end of a write, sent once the host listens again.
  bool m_ack_pending = false;
  bool m_ack_ok = false;
  bool m_ack_saw_hup = false;
  QElapsedTimer m_ack_timer;
};

// CRCs as the board computes them (bit by bit).
quint8 board_crc7(const QByteArray &data);
quint32 board_crc32(const QByteArray &data);

}  // namespace emulator
