#pragma once

// Helpers shared by the source files of ModuleManager.

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include "PlainName.h"

Q_DECLARE_LOGGING_CATEGORY(lcModuleManager)

namespace module_manager {

using ::is_plain_name;

// True for the value INIArgument::value gives for a key that is not there.
inline bool is_absent(const QVariant &v) { return v.type() == QVariant::Int && v.toInt() == -1; }

}  // namespace module_manager
