#pragma once

#include <QString>
#include <QStringList>

class INIArgument;

// Replaces the whole INI file `database` is bound to by a list file: the key
// "<entry><r>/value" holds values[r] for every value that is not null (a null
// value leaves its entry out), and `count_key` ("group/key") holds the number
// of values. The text is written by the settings library itself, so that it
// reads back exactly as written, and the file is swapped in whole (written
// aside, synced and renamed), so a reader sees the old file or the new one,
// never a part. The file's time moves even when the new file lands within
// the same millisecond, and `database` then reads it again. On failure the
// old file stays as it was, the reason is in *error and the answer is false.
bool rewrite_ini_list(INIArgument &database, const QString &entry, const QString &count_key,
                      const QStringList &values, QString *error);
