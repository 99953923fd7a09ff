#pragma once

#include <cstdarg>

// Standard output is shared by the console's value prompts and the reports
// that burn threads, listeners and modules print there. A prompt leaves its
// line open for the operator's answer; everything printed through these
// functions starts on a line of its own, so a report never lands inside a
// prompt and a prompt never follows a report on the same line.
namespace platform {

// Prints the formatted text on standard output, on a line of its own, and
// flushes it.
void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void console_vprintf(const char *format, va_list args);

// Prints a prompt (a text without a line end) that waits for an answer on
// standard input.
void console_prompt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The prompt's answer was read. `line_ended` tells that the answer's line
// end already shows on the screen (a terminal echoes what the operator
// types); otherwise the next text starts a new line first.
void console_prompt_answered(bool line_ended);

}  // namespace platform
