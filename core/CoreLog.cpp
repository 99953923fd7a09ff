/*
 * Stamps and writes the process's diagnostics: the local time is built from the real-time clock
 * plus a UTC offset cached until the next whole minute, and the calendar date is computed by hand,
 * so localtime_r runs only when that cache has run out. Each line is assembled in full and handed
 * to write() on standard error, which is retried after interrupted and partial writes.
 */
#include "CoreLog.h"

#include <QByteArray>
#include <QString>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

Q_LOGGING_CATEGORY(lcCore, "kilnar.core")

void core_vtrace(const QLoggingCategory &(*category)(), const char *format, va_list args) {
  // Disabled categories cost no formatting.
  if (!category().isDebugEnabled()) return;
  QString text = QString::vasprintf(format, args);
  while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  qCDebug(category).noquote() << text;
}

namespace {

// The local time's offset from UTC in seconds, and until when it holds. The
// offset is looked up through the C library once a minute (offsets change
// on a whole minute at the earliest); the clock itself is read without it.
std::atomic<qint64> g_utc_offset{0};
std::atomic<qint64> g_offset_until{0};

qint64 utc_offset(qint64 seconds) {
  if (seconds >= g_offset_until.load(std::memory_order_relaxed)) {
    tm local{};
    const time_t t = time_t(seconds);
    localtime_r(&t, &local);
    g_utc_offset.store(qint64(local.tm_gmtoff), std::memory_order_relaxed);
    // Valid until the next whole minute: at seconds = 1000 the offset holds until 1020.
    g_offset_until.store(seconds - seconds % 60 + 60, std::memory_order_relaxed);
  }
  return g_utc_offset.load(std::memory_order_relaxed);
}

// Rounds toward minus infinity: floor_div(-1, 86400) is -1, not 0, so an instant before 1970 falls
// on the previous day.
qint64 floor_div(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Year, month and day of a count of days since 1970-01-01 (proleptic
// Gregorian calendar).
void civil_from_days(qint64 z, int *year, int *month, int *day) {
  // Traced for z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1 and year
  // 1970.
  z += 719468;
  const qint64 era = floor_div(z, 146097);
  const qint64 doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  *day = int(doy - (153 * mp + 2) / 5 + 1);
  *month = int(mp < 10 ? mp + 3 : mp - 9);
  *year = int(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

void write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // An error or a zero-length write drops the rest of the line.
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

void log_output(QtMsgType, const QMessageLogContext &context, const QString &message) {
  const CoreLocalTime t = core_local_time();
  char stamp[40];
  const int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day,
                              t.hour, t.minute, t.second, t.millisecond);
  QByteArray line;
  const QByteArray text = message.toLocal8Bit();
  line.reserve(n + text.size() + 64);
  line.append(stamp, n);
  // Lines of the default category carry no category name.
  if (context.category != nullptr && std::strcmp(context.category, "default") != 0) {
    line.append(context.category);
    line.append(": ");
  }
  line.append(text);
  line.append('\n');
  write_all(STDERR_FILENO, line.constData(), size_t(line.size()));
}

}  // namespace

CoreLocalTime core_local_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const qint64 seconds = qint64(now.tv_sec);
  const qint64 local = seconds + utc_offset(seconds);
  // Floor division keeps in_day within 0 to 86399 even for negative times.
  const qint64 days = floor_div(local, 86400);
  const qint64 in_day = local - days * 86400;
  CoreLocalTime t{};
  civil_from_days(days, &t.year, &t.month, &t.day);
  t.hour = int(in_day / 3600);
  t.minute = int(in_day / 60 % 60);
  t.second = int(in_day % 60);
  t.millisecond = int(now.tv_nsec / 1000000);
  return t;
}

void install_core_log_output() { qInstallMessageHandler(&log_output); }
