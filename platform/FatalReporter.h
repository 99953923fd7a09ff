#pragma once

#include <QString>

namespace platform {

// Reports a configuration error that ends the process.
//
// On the main thread the process ends with `exit_code` after the report:
// with a message box when a widget application with a real display runs,
// otherwise with "title: text" on standard error. The report never returns
// there.
//
// Any other thread (a burn thread) never ends the process: the text goes to
// standard error and the call returns false, so the caller fails its step.
bool fatal(const QString &title, const QString &text, int exit_code);

// True on the thread that ran static initialisation and main().
bool on_main_thread();

// True when message boxes can be shown and answered: a widget application
// exists on a platform with a display (not offscreen/minimal).
bool gui_available();

}  // namespace platform
