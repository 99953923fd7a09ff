#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Lists such as the chip databases number their entries (a section
// "norkey<i>", "key<i>", a key "Partition<i>") below a stored count. A count
// may run far beyond the entries a file holds: these indexes let a reader
// walk the entries that are present instead of every index below the count.
//
// The indexes i, 0 <= i < count, for which `names` holds prefix + i (i in
// decimal without leading zeros, the name matched ignoring case as a lookup
// matches it), in ascending order and each once.
QVector<int> present_indexes(const QStringList &names, const QString &prefix, qint64 count);
