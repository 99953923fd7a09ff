#pragma once

#include <QString>

#include <sys/types.h>

namespace platform {

// What a path names when it is no regular file, from its st_mode: "a folder",
// "a FIFO", "a device", "a socket", "a symbolic link", else "no regular file".
QString file_kind(mode_t mode);

// Opens `path` (following symbolic links) with `flags` (O_RDONLY, or O_RDWR,
// with O_CREAT when a missing file is made) only when it is, or becomes, a
// regular file: a folder, a FIFO, a device or a socket is refused before
// anything could wait on it (opening a FIFO waits for its other end, reading
// it waits for data). The descriptor (close-on-exec, blocking reads), or -1
// with errno (ENOENT when nothing is there) and the reason in *why: the
// system's error text, or "is a FIFO, not a file".
int open_regular_file(const QString &path, QString *why, int flags);

}  // namespace platform
