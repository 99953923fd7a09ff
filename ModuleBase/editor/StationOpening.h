#pragma once

class DialogConfig;

// What opening a station gives the editor program: the configuration dialog
// (created, not shown; the caller owns it), or null and the exit code the
// program ends with.
struct OpenedStation {
  DialogConfig *dialog = nullptr;
  int exit_code = 0;
};

// Opens the station of the current directory for editing, as kilnar_config
// does before its window shows: chooses the work directory by the burning
// core's rule, first imports a package into .tmp when `import_package` is
// set (the module interface asks for the package), checks that the work
// directory has its platform selection, and creates the dialog. A failure is reported on standard error with the program's
// name and gives exit code 1; the import's summary line goes to standard
// output before the editor opens.
OpenedStation open_station(bool import_package);
