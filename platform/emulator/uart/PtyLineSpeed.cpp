// Kept apart: the kernel's termios2 header cannot share a file with the C
// library's termios.h.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace emulator {

int terminal_line_speed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  return int(t.c_ospeed);
}

}  // namespace emulator
