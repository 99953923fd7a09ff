#include "ddr_util.h"

#include <cstdarg>
#include <cstdio>

Q_LOGGING_CATEGORY(lcDdr, "kilnar.ddr")

namespace ddr {

void print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace ddr
