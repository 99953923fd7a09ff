#pragma once

#include <QLoggingCategory>

// Diagnostics of the serial-flash module: configuration errors (warnings)
// and the lines the module writes to the toolkit's debug log.
Q_DECLARE_LOGGING_CATEGORY(lcSfc)
