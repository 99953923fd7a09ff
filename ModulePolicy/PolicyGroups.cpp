#include "PolicyGroups.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>

#include "INIArgument.h"

QList<int> present_policy_groups(INIArgument *board) {
  QList<int> out;
  if (board == nullptr || board->fileName().isEmpty()) return out;
  const QSettings file(QFileInfo(board->fileName()).absoluteFilePath(), QSettings::IniFormat);
  const QLatin1String prefix("policy");
  for (const QString &group : file.childGroups()) {
    if (!group.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString digits = group.mid(prefix.size());
    bool ok = false;
    const int n = digits.toInt(&ok);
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
