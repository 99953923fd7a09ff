#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Durable writes of the station's files: a copy beside the file, written
// and synced, then renamed over it; the copies writers left when they were
// killed are swept. The station lock lives in StationLock.h.
namespace platform {

// The file a write of `path` replaces: `path` itself (made absolute) when it
// is no symbolic link, otherwise the file its links lead to, every level
// followed, so that the links stay and every name of the file shows the new
// text. False with *error (naming the link and its target) when a link
// leads nowhere.
bool resolve_write_target(const QString &path, QString *target, QString *error);

// Writes `bytes` to `path` durably: a copy beside the file (beside the file a
// symbolic link leads to, see resolve_write_target), every write/flush/fsync
// checked, then rename and fsync of the folder. A replaced file keeps its
// mode, and its owner and group where the process may set them (a warning
// says when it may not); a new file gets 0666 minus the umask. Refused: a
// read-only target (a bare rename would replace it), a target with more than
// one hard link (the rename would split them), a link that leads nowhere. On
// any error before the rename the original is untouched, the copy is
// removed, false with *error ("Could not write <path>: <reason>"). A folder
// that fails to sync after the rename is reported the same way, although
// the file then holds the new bytes (they may not survive a power loss); a
// folder that cannot be opened to sync it (no read right) is not. `check`, when given, is
// called with the copy's path once the copy is synced and before it
// replaces the file; when it answers false (with *why) the copy is removed
// and the write fails with that text.
bool write_file_durably(const QString &path, const QByteArray &bytes, QString *error,
                        const std::function<bool(const QString &copy, QString *why)> &check = {});

// Removes the copies beside `path` that writers of it left when they were
// killed; write_file_durably does so the first time a process writes a
// file. A copy is named "<file name>.<pid>-<start>-<boot>_<n>_<6 letters or
// digits>": the writer's process id, its start time (clock ticks after
// boot; 0 when unknown) and the first 8 hex digits of the boot id
// ("00000000" when unknown), so a copy whose process id now belongs to
// another process is told apart from the copy of a writer that is still
// writing. Only names of exactly that form are looked at, so that no file
// of a user's is taken for a copy. Swept: a copy of this boot whose process
// is gone or started at another time; a copy of another or an unknown boot
// (or of another machine sharing the folder) last changed before this
// machine booted.
void sweep_left_copies(const QString &path);

// A fresh name for a copy beside `path` in the pattern above.
QString left_copy_name(const QString &path);

}  // namespace platform
