#include "ConsoleOutput.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_lock;
bool g_line_open = false;  // the last text printed did not end its line

std::string format_text(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(size_t(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(size_t(n));
  return text;
}

// Writes `text` starting on a fresh line; the caller holds g_lock.
void write_line_start(const std::string &text) {
  if (text.empty()) return;
  if (g_line_open) std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  g_line_open = text.back() != '\n';
}

}  // namespace

void console_vprintf(const char *format, va_list args) {
  const std::string text = format_text(format, args);
  std::lock_guard<std::mutex> locker(g_lock);
  write_line_start(text);
}

void console_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  console_vprintf(format, args);
  va_end(args);
}

void console_prompt(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A prompt is printed as any other text; only its answer differs.
  console_vprintf(format, args);
  va_end(args);
}

void console_prompt_answered(bool line_ended) {
  std::lock_guard<std::mutex> locker(g_lock);
  if (line_ended) g_line_open = false;
}

}  // namespace platform
