#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace emulator {

// What an emulated UART board does wrong, and when. The event is what the
// board receives (or, for "ack", the status it owes at the end of a write);
// the fault strikes at its `occurrence`-th time (from 1), and with `onward`
// at every later time too.
struct UartFault {
  enum Kind {
    Crc,      // the board finds a CRC error: "ERR" (boot ROM) or "err\n" (second stage), nothing done
    Silence,  // the board stops answering for good
    Boot66,   // the board answers "BOOT66XX" instead, nothing done
    Lose,     // the board acts, but its answer is lost
    Close,    // the board closes its port (as if unplugged)
  };
  Kind kind = Crc;
  QString event;
  int occurrence = 1;
  bool onward = false;
};

// One emulated UART board.
struct UartBoardSpec {
  QString name;              // "uart<N>", N its place in the list
  QList<UartFault> faults;
  int arrive_ms = 0;         // the port appears this long after the start
};

// The events a fault can name, in the order a burn meets them.
QStringList uart_board_events();

// Parses the board list of KILNAR_EMULATED_UART_BOARDS and of the UART
// simulator:
//
//   list   = item { ";" item }
//   item   = "record=" DIR      folder of the records, one folder per board
//          | COUNT              that many boards without faults
//          | board
//   board  = option { "," option }
//   option = "ok"               (no fault)
//          | "arrive=" MS       the port appears MS ms after the start
//          | KIND "@" EVENT [ "#" N [ "+" ] ]
//   KIND   = crc | silence | boot66 | lose | close
//
// Example: "record=/tmp/rec;ok;crc@chunkdata#2+;lose@ack,arrive=500".
// False with a message for anything else.
bool parse_uart_boards(const QString &text, QList<UartBoardSpec> *boards, QString *record_dir, QString *error);

}  // namespace emulator
