#pragma once

#include <QLatin1Char>
#include <QLatin1String>
#include <QString>

// A platform, board or image name names one folder or file inside the work
// directory; it may not be empty, climb out of it or name a sub-folder.
inline bool is_plain_name(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
