#pragma once

#include <QString>
#include <QStringList>

class INIArgument;

// Makes the INI file `database` is bound to hold the list: the key
// "<entry><r>/value" holds values[r] for every value that is not null (a null
// value leaves its entry out), no other "<entry><n>" group remains, and
// `count_key` ("group/key") holds the number of values. Only the lines of
// entries that change are written; every other line of the file stays as it
// is, and the file is replaced durably (a reader sees the old file or the
// new one, never a part). On failure the old file stays as it was, the
// reason is in *error and the answer is false.
bool rewrite_ini_list(INIArgument &database, const QString &entry, const QString &count_key,
                      const QStringList &values, QString *error);
