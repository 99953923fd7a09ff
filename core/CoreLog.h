#pragma once

#include <QLoggingCategory>

// Diagnostics of the burning core (controller, links, messages).
Q_DECLARE_LOGGING_CATEGORY(lcCore)
