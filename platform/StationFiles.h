#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace platform {

// The files this process reads to burn: a file opened for reading (through
// open_regular_file, the firmware images, the items' images), or one a
// burn of the loaded configuration will read, is noted by its path, and a
// file the process writes data it reads back into is compared with them,
// so that no such write lands in a file a later board is burned from. The record holds what the current load of the
// configuration reads: a new load forgets the files of the former ones (a
// board file that no longer sends an image, a former work directory), and
// notes the files it reads, or keeps bound, again.

// Notes that the process reads the file at `path` (relative to the current
// folder unless absolute).
void note_station_file(const QString &path);

// Begins a new load of the configuration: the files noted so far are
// forgotten.
void begin_station_load();

// The number of the current load (0 before the first): a file kept open
// across loads is noted again once the number changes.
quint64 station_load();

// The noted path, or one of `also`, that leads (links followed) to the
// file open at `fd`: the same device and inode; empty when none does.
// Files are compared by what they are, not by their names, since a file
// is reached through links and other spellings of its path.
QString station_file_of(int fd, const QStringList &also = QStringList());

}  // namespace platform
