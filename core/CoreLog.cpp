#include "CoreLog.h"

Q_LOGGING_CATEGORY(lcCore, "kilnar.core")
