/*
 * Defines the burn threads' logging category, named kilnar.burn.
 */
#include "BurnLog.h"

Q_LOGGING_CATEGORY(lcBurn, "kilnar.burn")
