#pragma once

#include <QString>

// The work directory for a process started in `current_dir`:
//  - "<current_dir>/.tmp" when that folder exists (an unpacked package);
//  - otherwise, when "configs", "ddrs" or "firmwares" is missing, the value
//    "path/value" of "<current_dir>/.select_path.ini" when it is not empty;
//  - otherwise an empty text: the work directory stays unset and the
//    current directory is used.
QString choose_work_directory(const QString &current_dir);

// Why `dir` cannot serve as the work directory, or an empty text when it
// can: every file that loading its configuration opens must be there
// ("configs/platforms.cfg" with a usable [current] platform and board, the
// board file, "firmwares/<platform>/config.cfg", and the rules and device
// lists when the board file has policies). A directory that fails this
// would end the process while loading.
QString work_directory_problem(const QString &dir);
