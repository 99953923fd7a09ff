// The emulated UART board: its option list, and how it treats what a host
// sends on its pseudo-terminal.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QTemporaryDir>

#include "UartBoard.h"
#include "UartBoardSpec.h"

using namespace emulator;

TEST(UartBoardSpec, ParsesTheBoardList) {
  QList<UartBoardSpec> boards;
  QString record, error;
  ASSERT_TRUE(parse_uart_boards(QStringLiteral("record=/tmp/r;2;crc@chunkdata#2+,arrive=300;lose@ack;"), &boards,
                                &record, &error))
      << qPrintable(error);
  EXPECT_EQ(record, QStringLiteral("/tmp/r"));
  ASSERT_EQ(boards.size(), 4);
  EXPECT_EQ(boards[0].name, QStringLiteral("uart0"));
  EXPECT_EQ(boards[3].name, QStringLiteral("uart3"));
  EXPECT_TRUE(boards[0].faults.isEmpty());
  ASSERT_EQ(boards[2].faults.size(), 1);
  EXPECT_EQ(boards[2].faults[0].kind, UartFault::Crc);
  EXPECT_EQ(boards[2].faults[0].event, QStringLiteral("chunkdata"));
  EXPECT_EQ(boards[2].faults[0].occurrence, 2);
  EXPECT_TRUE(boards[2].faults[0].onward);
  EXPECT_EQ(boards[2].arrive_ms, 300);
  EXPECT_EQ(boards[3].faults[0].kind, UartFault::Lose);
  EXPECT_EQ(boards[3].faults[0].occurrence, 1);
  EXPECT_FALSE(boards[3].faults[0].onward);

  for (const char *bad : {"", "record=/tmp/r", "ok;;ok", "crc@nowhere", "melt@init", "crc@init#0", "arrive=-1",
                          "0", "65", "ok,shiny"}) {
    EXPECT_FALSE(parse_uart_boards(QString::fromLatin1(bad), &boards, &record, &error)) << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

namespace {

// Sends `bytes` and returns the answer once the board read them all and
// `answer_size` bytes came back (or half a minute went by). The board
// handles every byte before the host changes its speed, so a byte is
// always judged at the speed it was sent at.
QByteArray ask(UartBoard &board, QSerialPort &port, const QByteArray &bytes, int answer_size) {
  port.clear();
  const qint64 sent = board.bytes_read() + bytes.size();
  port.write(bytes);
  QByteArray answer;
  QElapsedTimer timer;
  timer.start();
  while ((board.bytes_read() < sent || answer.size() < answer_size) && timer.elapsed() < 30000) {
    if (port.bytesToWrite() > 0) port.waitForBytesWritten(100);
    if (port.waitForReadyRead(10)) answer += port.readAll();
  }
  return answer + port.readAll();
}

QByteArray frame(const char *text) { return QByteArray(text) + char(board_crc7(QByteArray(text))); }

}  // namespace

TEST(UartBoard, AnswersOnlyWhatItUnderstandsAtItsSpeed) {
  QTemporaryDir dir;
  QList<UartBoardSpec> boards;
  ASSERT_TRUE(parse_uart_boards(QStringLiteral("ok"), &boards, nullptr, nullptr));
  UartBoard board(boards[0], dir.filePath(QStringLiteral("port0")), dir.path());
  ASSERT_TRUE(board.plug());
  EXPECT_EQ(QFileInfo(board.port_path()).symLinkTarget(), board.pty_path());

  QSerialPort port(board.port_path());
  ASSERT_TRUE(port.open(QIODevice::ReadWrite));
  ASSERT_TRUE(port.setBaudRate(115200));
  EXPECT_EQ(ask(board, port, frame("get_info123456789a12345"), 3), QByteArray("K37"));
  QByteArray broken = frame("get_info123456789a12345");
  broken[23] = char(broken.at(23) ^ 1);
  EXPECT_EQ(ask(board, port, broken, 3), QByteArray("ERR"));
  // At another speed the frame is noise to the board.
  ASSERT_TRUE(port.setBaudRate(57600));
  EXPECT_EQ(ask(board, port, frame("get_info123456789a12345"), 0), QByteArray());
  EXPECT_TRUE(board.journal().contains(QStringLiteral("noise: host at 57600 baud, board at 115200")));

  // Into the second stage; a line switches the speed after its answer.
  ASSERT_TRUE(port.setBaudRate(115200));
  EXPECT_EQ(ask(board, port, frame("Run456780x8010000012345"), 3), QByteArray("ACK"));
  EXPECT_EQ(ask(board, port, frame("get_info123456789a12345"), 8), QByteArray("BOOT66XX"));
  EXPECT_EQ(ask(board, port, "cmd:baudrate,value:921600\n", 3), QByteArray("ok\n"));
  EXPECT_EQ(ask(board, port, "cmd:init\n", 0), QByteArray());
  ASSERT_TRUE(port.setBaudRate(921600));
  EXPECT_EQ(ask(board, port, "cmd:init\n", 3), QByteArray("ok\n"));
  // Lines out of form are refused.
  EXPECT_EQ(ask(board, port, "cmd:write,med:0,addr:1,offs:0,len:1,ops:0,crc:0,transize:4\n", 4), QByteArray("err\n"));
  EXPECT_EQ(ask(board, port, "crc:1,index:0,length:4\n", 4), QByteArray("err\n"));
  port.close();

  board.unplug();
  EXPECT_FALSE(QFileInfo::exists(board.port_path()));
  EXPECT_FALSE(board.plugged());
}
