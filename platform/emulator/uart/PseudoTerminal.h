#pragma once

#include <QString>

namespace emulator {

// The board's end of a pseudo-terminal pair: the master side, which an
// emulated board reads and writes; the host opens the slave side by its
// path as it opens a serial port.
class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;
  ~PseudoTerminal();

  // Makes a new pair with a raw line; false with a message on failure.
  bool open(QString *error);
  void close();
  bool is_open() const { return m_master >= 0; }
  int master() const { return m_master; }
  QString slave_path() const { return m_slave_path; }
  // The baud rate the host set on its side of the line, or -1.
  int host_baud_rate() const;

 private:
  int m_master = -1;
  QString m_slave_path;
};

// The output speed of a terminal's line settings (works on a pty master for
// the slave's settings), standard and custom rates alike; -1 on failure.
int terminal_line_speed(int fd);

}  // namespace emulator
