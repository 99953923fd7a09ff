/*
 * Rewrites a configuration text so it stays on one log line. Control characters and the line and
 * paragraph separators become C escapes, and backslashes are doubled.
 */
#include "LogText.h"

namespace platform {

QString log_text(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if (u == '\\') {
      out += QLatin1String("\\\\");
    } else if (u == '\n') {
      out += QLatin1String("\\n");
    } else if (u == '\r') {
      out += QLatin1String("\\r");
    } else if (u == '\t') {
      out += QLatin1String("\\t");
    } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
      // Other C0 and C1 controls become two lower-case hex digits; for example, 0x1B is written as
      // \x1b.
      out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    } else if (u == 0x2028 || u == 0x2029) {
      out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform
