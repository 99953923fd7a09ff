/*
 * Opens the master side of a fresh pseudo-terminal pair and records the slave's path for the host
 * to open. It sets the line to raw at 115200 baud before anyone opens it. close releases the
 * master, and host_baud_rate reads back whatever speed the host has set since.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace emulator {

PseudoTerminal::~PseudoTerminal() { close(); }

bool PseudoTerminal::open(QString *error) {
  // Reopening drops any previous pair first, so its slave path is no longer served.
  close();
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    if (error != nullptr) *error = QStringLiteral("no pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0) ::close(fd);
    return false;
  }
  char name[128] = {};
  if (ptsname_r(fd, name, sizeof name) != 0) {
    if (error != nullptr) *error = QStringLiteral("no pseudo-terminal name");
    ::close(fd);
    return false;
  }
  // A raw line from the start: no echo and no line editing before the host
  // sets its own settings.
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    // If reading or applying the settings fails, the error is ignored and the pair still opens.
    tcsetattr(fd, TCSANOW, &t);
  }
  m_master = fd;
  m_slave_path = QString::fromLocal8Bit(name);
  return true;
}

void PseudoTerminal::close() {
  if (m_master >= 0) ::close(m_master);
  m_master = -1;
}

int PseudoTerminal::host_baud_rate() const { return m_master < 0 ? -1 : terminal_line_speed(m_master); }

}  // namespace emulator
