#pragma once

#include <QLoggingCategory>

// Diagnostics of the burn threads: the burn sequence, the ADB erase path and
// the burn log.
Q_DECLARE_LOGGING_CATEGORY(lcBurn)
