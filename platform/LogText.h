#pragma once

#include <QString>

namespace platform {

// A text taken from a configuration file as it goes into a log line: a
// control character (a line end among them, which a value may hold as an
// escape of the settings library) would start a line of its own or hide
// what follows, so each one is written as a C escape ("\n", "\r", "\t",
// "\x1b"; "\u2028" for the line and paragraph separators) and a backslash
// as "\\". Every other character stays as it is.
QString log_text(const QString &text);

}  // namespace platform
