/*
 * Turns a comma list such as "3:ixs,12" into boards; the first becomes slot 3 with steps "is" and
 * leave set.
 */
#include "ScriptedBoard.h"

#include <QRegularExpression>
#include <QStringList>

bool ScriptedBoard::parse_list(const QString &text, QList<ScriptedBoard> *boards, QString *error) {
  static const QRegularExpression entry(QStringLiteral("^(\\d{1,2})(?::([isfwx]*))?$"));
  boards->clear();
  const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const QString &item : items) {
    const QRegularExpressionMatch m = entry.match(item.trimmed());
    const int slot = m.hasMatch() ? m.captured(1).toInt() : -1;
    // Items that don't match get -1, so bad syntax fails here. So does a two-digit slot above 31,
    // such as 45. On failure the list keeps the boards parsed before it.
    if (slot < 0 || slot > 31) {
      *error = QStringLiteral("bad board \"%1\" (expected slot 0..31, then ':' and steps of isfwx)")
                   .arg(item);
      return false;
    }
    ScriptedBoard board;
    board.slot = slot;
    board.leave = m.captured(2).contains(QLatin1Char('x'));
    board.steps = m.captured(2).remove(QLatin1Char('x'));
    boards->append(board);
  }
  return true;
}
