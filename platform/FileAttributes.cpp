/*
 * Only tells whether the path exists; nothing about the file is changed.
 */
#include "FileAttributes.h"

#include <QFileInfo>

namespace platform {

bool set_hidden_attribute(const QString &path) { return QFileInfo::exists(path); }

}  // namespace platform
