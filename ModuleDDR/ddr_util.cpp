/*
 * Defines the DDR logging category and print(), which passes its variadic arguments on to the
 * platform console printer.
 */
#include "ddr_util.h"
#include "ConsoleOutput.h"

#include <cstdarg>
#include <cstdio>

Q_LOGGING_CATEGORY(lcDdr, "kilnar.ddr")

namespace ddr {

void print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  platform::console_vprintf(format, args);
  va_end(args);
}

}  // namespace ddr
