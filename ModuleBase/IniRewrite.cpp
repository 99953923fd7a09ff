/*
 * Rewrites a numbered list of INI groups in place. Values that already read as their text are left
 * alone and only differing ones are queued. Numbered groups no longer wanted are dropped, the
 * count is stored, and one sync writes it all.
 */
#include "IniRewrite.h"

#include <QRegularExpression>
#include <QSet>

#include "INIArgument.h"

bool rewrite_ini_list(INIArgument &database, const QString &entry, const QString &count_key,
                      const QStringList &values, QString *error) {
  const QString path = database.fileName();
  // Read first, then queue the changes, so that they are written in one
  // go. A value that already reads as its text keeps its line.
  const QStringList groups = database.groups();
  QSet<QString> kept;
  QList<int> changed;
  for (int r = 0; r < values.size(); ++r) {
    if (values[r].isNull()) continue;
    const QString group = entry + QString::number(r);
    // Folded, so a group spelled in another case, such as "Row3" for entry "row", still counts as
    // kept.
    kept.insert(group.toCaseFolded());
    if (!database.contains(group, QStringLiteral("value")) ||
        ini::to_text(database.value(group, QStringLiteral("value"))) != values[r])
      changed << r;
  }
  for (int r : qAsConst(changed))
    database.setValue(entry + QString::number(r), QStringLiteral("value"), values[r]);
  // Matches the entry name followed only by digits, ignoring case: "row12" matches for entry
  // "row", "row1x" does not.
  const QRegularExpression entry_name(QLatin1Char('^') + QRegularExpression::escape(entry) + QStringLiteral("\\d+$"),
                                      QRegularExpression::CaseInsensitiveOption);
  for (const QString &group : groups)
    if (entry_name.match(group).hasMatch() && !kept.contains(group.toCaseFolded())) database.remove(group);
  const int slash = count_key.indexOf(QLatin1Char('/'));
  // Null values count too: for {"a", null, "c"} this stores 3, though only two groups remain.
  database.setValue(count_key.left(slash), count_key.mid(slash + 1), QString::number(values.size()));
  if (!database.sync()) {
    if (error != nullptr) *error = QStringLiteral("could not replace %1: %2").arg(path, database.errorString());
    return false;
  }
  return true;
}
