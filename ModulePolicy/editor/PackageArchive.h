#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The package: one zip archive (extension ".talvori") that carries a work
// directory's configs, ddrs, firmwares and security trees and the image files
// the enabled policy rows burn, and the operations that write and unpack it.
// Nothing here shows a window: the editor's buttons call these functions.
namespace package {

// One entry of a package to be written: its name in the archive and the file
// it is copied from. A folder found where only files are taken gives an empty
// entry (`folder` set).
struct Entry {
  QString name;
  QString source;
  bool folder = false;
};

// The entries of a package made from `work_dir` and the attribute texts of
// the enabled policy rows, in the package's order: the configs tree, ddrs,
// firmwares, the images in row order, then security. Only two levels are
// taken below each folder; hidden entries are left out; an image text that
// names nothing is skipped. Two images of the same file name are refused
// (the second would hide the first in the package), and so is an image text
// that names a FIFO, a device or a socket: false with `error`.
bool list_entries(const QString &work_dir, const QStringList &images, QList<Entry> *out, QString *error);

// Progress of a write: `value` 0 to 99 while `file` (a name without folders)
// is copied; 100 with the file "finish" once the whole package is written.
using Progress = std::function<void(int value, const QString &file)>;

enum class WriteResult { Written, Cancelled, Failed };

// Writes the package at `path` (replacing a file of that name only once the
// new one is complete). Every entry is stored with deflate at level 0, its
// name in UTF-8 with the archive's UTF-8 flag, dated from its source file;
// sizes are 64-bit and large entries use zip64. The data is streamed in
// chunks, so a file of any size is copied whole. A source that cannot be
// read, or an archive that cannot be written, fails the package; a set
// `stop` cancels it. In both cases no file is left at `path`.
WriteResult write_package(const QString &path, const QList<Entry> &entries, const std::atomic<bool> &stop,
                          const Progress &progress, QString *error);

// The package path as the file chooser's answer gives it: ".talvori" is
// appended unless the text after the last "." is exactly "talvori".
QString with_package_suffix(const QString &chosen);

// True when `name` is an entry name that stays inside the folder it is
// unpacked to: relative, "/"-separated, no empty, "." or ".." steps, no
// backslash, no drive letter, no control characters.
bool is_confined_name(const QString &name);

// Result of an import.
struct ImportResult {
  QString work_dir;    // the unpacked tree: "<current_dir>/.tmp/"
  QStringList labels;  // labels of the package board's enabled rows
  int repointed = 0;   // file rows now burning from the package
};

// The bytes free to this user in the file system of `folder`; negative when
// that cannot be told.
using FreeSpace = std::function<qint64(const QString &folder)>;

// Unpacks `package` (the path with its suffix) into "<current_dir>/.tmp":
// every entry under a top-level folder other than "images/", two levels deep,
// streamed into a staging folder beside it. Only when the whole tree is there,
// its platforms.cfg and board file found and its platform and board plain
// names, are the enabled file rows of that board file re-pointed at the
// package ("<package>|<image name>", zip 1, each row once, matched by its
// file name exactly) and the staging folder moved over ".tmp". Before
// anything is written, the unpacked size of the entries that are unpacked,
// as the central directory gives it, must fit the free space of
// `current_dir` (`free_space`, or the file system's own figure when empty);
// each entry must then hold exactly that many bytes. Any failure leaves the
// former ".tmp" as it was and removes the staging folder.
bool import_package(const QString &package, const QString &current_dir, ImportResult *result, QString *error,
                    const FreeSpace &free_space = FreeSpace());

}  // namespace package
