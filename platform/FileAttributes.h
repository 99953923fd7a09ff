#pragma once

#include <QString>

namespace platform {

// Marks a file or folder hidden. On Linux a leading dot already hides it, so
// this only checks that the path exists.
bool set_hidden_attribute(const QString &path);

}  // namespace platform
