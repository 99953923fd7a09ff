#pragma once

#include <QIODevice>
#include <QString>

#include <sys/types.h>

class QFile;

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

// The same, with `file` opened in `mode` on the descriptor (it holds no
// name then); false, errno kept as above, with the reason in *why.
bool open_regular_file(QFile &file, const QString &path, QIODevice::OpenMode mode, int flags, QString *why);

}  // namespace platform
