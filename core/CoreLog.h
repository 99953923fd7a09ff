#pragma once

#include <QLoggingCategory>

#include <cstdarg>

// Diagnostics of the burning core (controller, links, messages).
Q_DECLARE_LOGGING_CATEGORY(lcCore)

// Writes a printf-style text as one debug line of `category`. Line ends at
// the text's end are dropped: every diagnostics line ends itself.
void core_vtrace(const QLoggingCategory &(*category)(), const char *format, va_list args);

// The local date and time, read without the C library's process-wide
// time-zone lock: burn threads stamp a line per written chunk, and with
// many boards that lock would make them wait for each other.
struct CoreLocalTime {
  int year, month, day;  // month and day from 1
  int hour, minute, second, millisecond;
};
CoreLocalTime core_local_time();

// Sends the process's diagnostics to standard error, one line each:
// "yyyy-MM-dd hh:mm:ss.zzz category: message" (no category for the default
// one), written in one piece without a lock shared between threads.
void install_core_log_output();
