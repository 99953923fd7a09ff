#pragma once

// Helpers shared by the source files of ModuleManager.

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcModuleManager)

namespace module_manager {

// A platform, board or image name names one folder or file inside the work
// directory; it may not climb out of it or name a sub-folder.
inline bool is_plain_name(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// True for the value INIArgument::value gives for a key that is not there.
inline bool is_absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }

}  // namespace module_manager
