#pragma once

class DialogConfig;

// The exit codes of kilnar_config: a save, a close without saving, a wrong
// argument; an error ends with 1.
constexpr int kEditorSaved = 0;
constexpr int kEditorClosedWithoutSaving = 3;
constexpr int kEditorWrongArgument = 2;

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

// The exit code of an editor whose dialog has closed: that of a save when a
// save (Save, Save As, the save Do Image or a merge makes first) wrote what
// the pages showed and the close dropped no edit; that of a close without
// saving otherwise.
int closed_editor_exit_code(const DialogConfig &dialog);
