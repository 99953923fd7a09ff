#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class INIArgument;

// Rewrites the NAND chip database that `database` is open on with exactly
// `chips`, each chip being its 41 fields in file order (ID, EXTID, ...,
// NandName, Twh, Tch, Tdh, Treh): [key<i>] value := the fields joined by
// ",", [nand] count := the number of chips. Every chip the caller wants to
// keep must be in the list.
//
// Nothing is touched unless the whole list is sound: no chip without its 41
// fields or its ID, and no two chips with the same ID and EXTID (the first
// such pair gives "The id and extid of Row %1 is equal to Row %2", rows
// counted from 0). The new file replaces the old one in one step, so a
// failed save leaves the database as it was. On failure `error` (when
// given) receives the reason and the result is false.
bool rewrite_nand_chip_database(INIArgument &database, const QList<QStringList> &chips,
                                QString *error = nullptr);

// The entry numbers below `count` that the database holds a [key<i>]
// section for, ascending. The sections of the file are walked, not the
// count, so a count far beyond the entries costs nothing.
QVector<int> nand_chip_entries(INIArgument &database, qint64 count);
