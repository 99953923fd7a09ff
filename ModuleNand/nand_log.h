#pragma once

#include <QLoggingCategory>
#include <QMessageLogger>

// Diagnostics of the NAND module. Lines carry source file, line and function
// in every build type, like the framework's own debug sink.
Q_DECLARE_LOGGING_CATEGORY(lcNand)

#define NAND_LOG()                                                      \
  for (bool nand_log_on = lcNand().isDebugEnabled(); nand_log_on; nand_log_on = false) \
  QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, lcNand().categoryName()).debug().noquote()
