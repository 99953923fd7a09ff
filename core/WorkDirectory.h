#pragma once

#include <QString>

// The work directory for a process started in `current_dir`:
//  - "<current_dir>/.tmp" when that folder exists (an unpacked package);
//  - otherwise, when "configs", "ddrs" or "firmwares" is missing, the value
//    "path/value" of "<current_dir>/.select_path.ini" when it is not empty;
//  - otherwise an empty text: the work directory stays unset and the
//    current directory is used.
QString choose_work_directory(const QString &current_dir);
