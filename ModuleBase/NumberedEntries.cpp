/*
 * Keeps the indexes below a count whose names are the prefix plus a plain decimal number, and
 * returns them sorted with each index once.
 */
#include "NumberedEntries.h"

#include <algorithm>

QVector<int> present_indexes(const QStringList &names, const QString &prefix, qint64 count) {
  QVector<int> out;
  for (const QString &name : names) {
    if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString digits = name.mid(prefix.size());
    bool ok = false;
    const int i = digits.toInt(&ok, 10);
    // "norkey05" or "norkey+5" is no lookup's spelling of index 5.
    if (!ok || i < 0 || i >= count || digits != QString::number(i)) continue;
    out.append(i);
  }
  // Sorting and then unique removes repeats, such as "NorKey3" and "norkey3", which both give
  // index 3.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}
