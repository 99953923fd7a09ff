/*
 * Turns the board-list text into UartBoardSpec values. parse_uart_boards splits the text at ";"
 * and reads each item as a record folder, a count of boards without faults, or one board whose
 * comma-separated options parse_option adds to a spec. Fault kinds are checked against a fixed
 * list whose order matches UartFault::Kind, and events against the names from uart_board_events.
 * The first problem stops parsing, and the outputs are written only when the whole text is
 * accepted.
 */
#include "UartBoardSpec.h"

#include <QRegularExpression>

namespace emulator {

QStringList uart_board_events() {
  return {QStringLiteral("identify"), QStringLiteral("announce"), QStringLiteral("data"),
          QStringLiteral("flush"),    QStringLiteral("run1"),     QStringLiteral("run2"),
          QStringLiteral("baudrate"), QStringLiteral("args"),     QStringLiteral("config"),
          QStringLiteral("init"),     QStringLiteral("write"),    QStringLiteral("chunk"),
          QStringLiteral("chunkdata"), QStringLiteral("ack"),     QStringLiteral("time"),
          QStringLiteral("timedata"), QStringLiteral("reset"),    QStringLiteral("poweroff")};
}

namespace {

// Caps the total of boards, whether they come from COUNT items or from board items.
constexpr int kMaxBoards = 64;

bool parse_option(const QString &option, UartBoardSpec *board, QString *error) {
  // "ok" adds nothing to the spec, so "ok" alone gives a board without faults.
  if (option == QLatin1String("ok")) return true;
  if (option.startsWith(QLatin1String("arrive="))) {
    bool ok = false;
    // mid(7) skips "arrive="; "arrive=500" gives 500, while "arrive=" or "arrive=x" fails toInt
    // and is refused.
    const int ms = option.mid(7).toInt(&ok);
    if (!ok || ms < 0) {
      *error = QStringLiteral("bad arrival time in \"%1\"").arg(option);
      return false;
    }
    board->arrive_ms = ms;
    return true;
  }
  // The "+" is accepted only after "#N": "crc@chunkdata#2+" captures crc, chunkdata, 2 and "+",
  // but "lose@ack+" does not match at all.
  static const QRegularExpression fault(QStringLiteral("^([a-z0-9]+)@([a-z0-9]+)(?:#(\\d+)(\\+)?)?$"));
  const QRegularExpressionMatch m = fault.match(option);
  if (!m.hasMatch()) {
    *error = QStringLiteral("unknown board option \"%1\"").arg(option);
    return false;
  }
  static const QStringList kinds = {QStringLiteral("crc"), QStringLiteral("silence"), QStringLiteral("boot66"),
                                    QStringLiteral("lose"), QStringLiteral("close")};
  // The index is cast to UartFault::Kind below, so this list must keep the enum's order: Crc,
  // Silence, Boot66, Lose, Close.
  const int kind = kinds.indexOf(m.captured(1));
  if (kind < 0) {
    *error = QStringLiteral("unknown fault \"%1\" (crc, silence, boot66, lose, close)").arg(m.captured(1));
    return false;
  }
  if (!uart_board_events().contains(m.captured(2))) {
    *error = QStringLiteral("unknown event \"%1\" (%2)").arg(m.captured(2), uart_board_events().join(QStringLiteral(", ")));
    return false;
  }
  UartFault f;
  f.kind = UartFault::Kind(kind);
  f.event = m.captured(2);
  // Without "#N" the occurrence stays at its default of 1; "#0" is refused, and so is a number too
  // large for an int, since toInt then gives 0.
  if (m.capturedLength(3) > 0) {
    f.occurrence = m.captured(3).toInt();
    if (f.occurrence < 1) {
      *error = QStringLiteral("occurrences count from 1 in \"%1\"").arg(option);
      return false;
    }
  }
  f.onward = m.capturedLength(4) > 0;
  board->faults.append(f);
  return true;
}

}  // namespace

bool parse_uart_boards(const QString &text, QList<UartBoardSpec> *boards, QString *record_dir, QString *error) {
  QString why;
  QList<UartBoardSpec> list;
  QString record;
  const QStringList items = text.split(QLatin1Char(';'));
  for (int i = 0; i < items.size(); ++i) {
    const QString item = items.at(i).trimmed();
    if (item.isEmpty()) {
      // Only an empty last item after at least one other item is tolerated: "ok;" passes, but "",
      // ";ok" and "ok;;ok" are refused.
      if (i == items.size() - 1 && i > 0) break;  // a trailing ";"
      why = QStringLiteral("empty board entry (write \"ok\" for a board without faults)");
      break;
    }
    if (item.startsWith(QLatin1String("record="))) {
      // Adds no board; when several record items are given, the last one wins.
      record = item.mid(7);
      if (record.isEmpty()) {
        why = QStringLiteral("empty record folder");
        break;
      }
      continue;
    }
    bool is_count = false;
    const int count = item.toInt(&is_count);
    if (is_count) {
      // Checked before the boards are added, so the list never exceeds kMaxBoards; "0" and
      // negative counts are refused.
      if (count < 1 || list.size() + count > kMaxBoards) {
        why = QStringLiteral("bad board count \"%1\"").arg(item);
        break;
      }
      for (int n = 0; n < count; ++n) list.append(UartBoardSpec());
      continue;
    }
    UartBoardSpec board;
    for (const QString &option : item.split(QLatin1Char(','))) {
      if (!parse_option(option.trimmed(), &board, &why)) break;
    }
    if (!why.isEmpty()) break;
    list.append(board);
    // Checked after the append, so the 65th board is the one that fails.
    if (list.size() > kMaxBoards) {
      why = QStringLiteral("more than %1 boards").arg(kMaxBoards);
      break;
    }
  }
  // A text holding only "record=" items ends here.
  if (why.isEmpty() && list.isEmpty()) why = QStringLiteral("no board");
  if (!why.isEmpty()) {
    if (error != nullptr) *error = why;
    return false;
  }
  // Names follow the final positions, counted boards included: "2;crc@data" gives uart0, uart1 and
  // uart2, with the fault on uart2.
  for (int i = 0; i < list.size(); ++i) list[i].name = QStringLiteral("uart%1").arg(i);
  if (boards != nullptr) *boards = list;
  if (record_dir != nullptr) *record_dir = record;
  return true;
}

}  // namespace emulator
