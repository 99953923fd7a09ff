#pragma once

#include <QString>
#include <QVector>

class INIArgument;

// The entry numbers below `count` that the database holds a [key<i>]
// section for, ascending. The sections of the file are walked, not the
// count, so a count far beyond the entries costs nothing.
QVector<int> nand_chip_entries(INIArgument &database, qint64 count);
