/*
 * Finds which numbered item groups the board file holds, and how many rows a stored count gives
 * over them.
 */
#include "PolicyGroups.h"

#include <QStringList>

#include <algorithm>

#include "INIArgument.h"
#include "PolicyKeys.h"

QList<int> present_policy_groups(INIArgument *board) {
  QList<int> out;
  if (board == nullptr) return out;
  const QLatin1String prefix = policy_keys::kItemGroupPrefix;
  for (const QString &group : board->groups()) {
    if (!group.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString digits = group.mid(prefix.size());
    bool ok = false;
    const int n = digits.toInt(&ok);
    // The round trip through QString::number keeps plain decimal only. For groups "policy0",
    // "POLICY2", "policy02" and "policy2", the result after sort and unique is 0, 2.
    if (ok && n >= 0 && QString::number(n) == digits) out.append(n);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int policy_rows_present(const QList<int> &present, int count) {
  int rows = 0;
  for (int n : present)
    if (n < count) rows = n + 1;
  return rows;
}
