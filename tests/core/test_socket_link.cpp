// The front-end link on its own: a SocketInteraction on a free port, a TCP
// client in the test, and burn-thread requests from plain threads. The test
// thread plays the interaction thread (it runs the link's event loop).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "EventMessage.h"
#include "EventPump.h"
#include "LogCapture.h"
#include "ScriptedProtocol.h"
#include "SocketInteraction.h"

namespace {

struct Reply {
  QString value;
  bool got = false;
};

class SocketLink : public ::testing::Test {
 protected:
  void SetUp() override {
    EventMessage::register_type();
    link.set_port(0);
    ASSERT_EQ(link.start(), 1);
    QObject::connect(&link, &SocketInteraction::signal_receive_msg,
                     [this](const EventMessage &msg) { commands.push_back(msg); });
    QObject::connect(&link, &SocketInteraction::frontend_closed, [this] { ++closed; });
    board3.id = 4;
    board3.slot = 3;
    board7.id = 9;
    board7.slot = 7;
  }

  // Connects a client and waits until the link has seen it come (the link
  // takes the first one only).
  void connect_client(QTcpSocket &socket) {
    const int seen = log_lines_with(QStringLiteral("core connected!!!"));
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), link.port());
    ASSERT_TRUE(pump_until([&] {
      return socket.state() == QAbstractSocket::ConnectedState && log_lines_with(QStringLiteral("core connected!!!")) > seen;
    }));
  }

  int log_lines_with(const QString &text) const {
    int n = 0;
    for (const QString &line : log.lines())
      if (line.contains(text)) ++n;
    return n;
  }

  // Reads lines from the client's socket until `count` complete lines came.
  bool read_lines(QTcpSocket &socket, int count) {
    return pump_until([&] {
      received += socket.readAll();
      return received.count(';') >= count;
    });
  }

  void send(QTcpSocket &socket, const QByteArray &bytes) {
    socket.write(bytes);
    socket.flush();
    pump_for(30);
  }

  std::future<Reply> ask_input(ScriptedProtocol *board) {
    return std::async(std::launch::async, [this, board] {
      Reply r;
      r.value = link.input_policy(board, &r.got);
      return r;
    });
  }
  std::future<Reply> ask_scanner(ScriptedProtocol *board, int seq) {
    return std::async(std::launch::async, [this, board, seq] {
      Reply r;
      r.value = link.scanner_policy(board, seq, &r.got);
      return r;
    });
  }
  static bool ready(std::future<Reply> &f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool settle(std::future<Reply> &f) { return pump_until([&] { return ready(f); }); }

  LogCapture log;
  SocketInteraction link;
  std::vector<EventMessage> commands;
  int closed = 0;
  QByteArray received;
  ScriptedProtocol board3{ScriptedBoard{}, nullptr};
  ScriptedProtocol board7{ScriptedBoard{}, nullptr};
};

TEST_F(SocketLink, CommandsArriveInOrderWhateverTheReadsCut) {
  QTcpSocket client;
  connect_client(client);
  // Two lines in one read, a line in two reads, zero bytes after and inside
  // lines (each line ended C-style), and lines that are dropped as invalid.
  send(client, "0:0:0:0:;0:0:0:1:;0:0:0:11:/work/a");
  send(client, "b:c;x:0:0:0:;1:2;;0:0:0:7:");
  send(client, QByteArray("sev\0en;\0" "0:0:0:0:;\0" "0:0:0:11::x;\0", 31));
  send(client, "0:0:0:1:;");
  ASSERT_TRUE(pump_until([&] { return commands.size() >= 7; }));
  pump_for(50);
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[0].get_event(), CMD_START);
  EXPECT_EQ(commands[1].get_event(), CMD_STOP);
  EXPECT_EQ(commands[2].get_event(), CMD_SET_PATH);
  EXPECT_EQ(commands[2].get_value(), QStringLiteral("/work/ab:c"));
  EXPECT_EQ(commands[3].get_event(), 7);
  EXPECT_EQ(commands[3].get_value(), QStringLiteral("seven"));
  // The command after a zero byte is not lost.
  EXPECT_EQ(commands[4].get_event(), CMD_START);
  EXPECT_EQ(commands[5].get_event(), CMD_SET_PATH);
  EXPECT_EQ(commands[5].get_value(), QStringLiteral(":x"));
  EXPECT_EQ(commands[6].get_event(), CMD_STOP);
}

// A line far longer than any command is dropped whole, whether it comes in
// one read or in many; the lines after it still arrive.
TEST_F(SocketLink, AnOverlongLineIsDroppedWhole) {
  QTcpSocket client;
  connect_client(client);
  const QByteArray path(200 * 1024, 'a');
  send(client, "0:0:0:11:" + path + ";0:0:0:1:;");
  send(client, "0:0:0:11:" + path.left(100 * 1024));
  send(client, path.left(100 * 1024));
  send(client, path + "0:0:0:0:;0:0:0:1:;");
  ASSERT_TRUE(pump_until([&] { return commands.size() >= 2; }));
  pump_for(50);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].get_event(), CMD_STOP);
  EXPECT_EQ(commands[1].get_event(), CMD_STOP);
}

TEST_F(SocketLink, RepliesReachTheirRequestsInOrderAndOnlyOfTheirKind) {
  QTcpSocket client;
  connect_client(client);
  auto first = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 1));
  auto second = ask_input(&board7);
  ASSERT_TRUE(read_lines(client, 2));
  auto scanned = ask_scanner(&board7, 5);
  ASSERT_TRUE(read_lines(client, 3));
  EXPECT_EQ(received, QByteArray("4:3:0:9:0;9:7:0:9:0;9:7:5:10:0;"));

  // Both input replies in one read: each request gets its own, in order;
  // the scanner request is not woken by them.
  send(client, "0:0:0:9:first;0:0:0:9:second;");
  ASSERT_TRUE(settle(first));
  ASSERT_TRUE(settle(second));
  pump_for(100);
  EXPECT_FALSE(ready(scanned));
  const Reply a = first.get(), b = second.get();
  EXPECT_TRUE(a.got);
  EXPECT_EQ(a.value, QStringLiteral("first"));
  EXPECT_TRUE(b.got);
  EXPECT_EQ(b.value, QStringLiteral("second"));

  // An empty scanned value is a value.
  send(client, "0:0:0:10:;");
  ASSERT_TRUE(settle(scanned));
  const Reply c = scanned.get();
  EXPECT_TRUE(c.got);
  EXPECT_TRUE(c.value.isEmpty());
  EXPECT_FALSE(c.value.isNull());
  EXPECT_TRUE(commands.empty());
}

TEST_F(SocketLink, AReplyNobodyAskedForIsNotKeptForTheNextRequest) {
  QTcpSocket client;
  connect_client(client);
  send(client, "0:0:0:9:stale;");
  ASSERT_TRUE(pump_until([&] { return log.contains(QStringLiteral("input reply without a waiting request dropped")); }));
  auto reply = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 1));
  pump_for(100);
  EXPECT_FALSE(ready(reply));
  send(client, "0:0:0:9:fresh;");
  ASSERT_TRUE(settle(reply));
  EXPECT_EQ(reply.get().value, QStringLiteral("fresh"));
}

TEST_F(SocketLink, WithoutAFrontEndARequestGetsNoValueAtOnce) {
  bool got = true;
  EXPECT_EQ(link.input_policy(&board3, &got), QStringLiteral("NULL"));
  EXPECT_FALSE(got);
  got = true;
  EXPECT_EQ(link.scanner_policy(&board3, 1, &got), QStringLiteral("NULL"));
  EXPECT_FALSE(got);
}

TEST_F(SocketLink, AClosingFrontEndReleasesWaitingRequestsAndIsForgotten) {
  {
    QTcpSocket client;
    connect_client(client);
    auto input = ask_input(&board3);
    auto scanned = ask_scanner(&board7, 2);
    ASSERT_TRUE(read_lines(client, 2));
    client.disconnectFromHost();
    ASSERT_TRUE(settle(input));
    ASSERT_TRUE(settle(scanned));
    const Reply a = input.get(), b = scanned.get();
    EXPECT_FALSE(a.got);
    EXPECT_EQ(a.value, QStringLiteral("NULL"));
    EXPECT_FALSE(b.got);
    EXPECT_EQ(closed, 1);
    // A normal close is logged as such, not as an error.
    EXPECT_EQ(log_lines_with(QStringLiteral("front-end closed the connection")), 1);
    EXPECT_EQ(log_lines_with(QStringLiteral("Error")), 0) << log.lines().join('\n').toStdString();
  }
  // Requests after the close get no value at once; a new front-end is served.
  bool got = true;
  link.input_policy(&board3, &got);
  EXPECT_FALSE(got);
  QTcpSocket again;
  connect_client(again);
  received.clear();
  link.send_message(EventMessage(&board3, 0, EVENT_DEVICE_ADD, 0));
  ASSERT_TRUE(read_lines(again, 1));
  EXPECT_EQ(received, QByteArray("4:3:0:4:0;"));
}

TEST_F(SocketLink, ASecondFrontEndIsNeitherServedNorRead) {
  QTcpSocket first, second;
  connect_client(first);
  connect_client(second);
  send(second, "0:0:0:1:;");
  link.send_message(EventMessage(nullptr, 0, EVENT_STOPPED, 2));
  ASSERT_TRUE(read_lines(first, 1));
  EXPECT_EQ(received, QByteArray("0:0:0:2:2;"));
  pump_for(100);
  EXPECT_TRUE(second.readAll().isEmpty());
  EXPECT_TRUE(commands.empty());
}

// A stopped board's waiting request is released at once, and until resumed
// its board's requests get no value and send nothing.
TEST_F(SocketLink, AReleasedRequestEndsAtOnce) {
  QTcpSocket client;
  connect_client(client);
  auto stopped = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 1));
  auto waiting = ask_input(&board7);
  ASSERT_TRUE(read_lines(client, 2));

  link.cancel_requests(&board3);
  ASSERT_TRUE(settle(stopped));
  const Reply released = stopped.get();
  EXPECT_FALSE(released.got);
  EXPECT_EQ(released.value, QStringLiteral("NULL"));
  EXPECT_FALSE(ready(waiting));
  bool got = true;
  EXPECT_EQ(link.scanner_policy(&board3, 1, &got), QStringLiteral("NULL"));
  EXPECT_FALSE(got);
  EXPECT_EQ(received.count(';'), 2);
  link.cancel_requests(&board7);
  ASSERT_TRUE(settle(waiting));
}

// Board 3 asks and is stopped, board 7 asks. A front-end that closes the
// stale prompt answers board 7 only, without naming it: board 7 gets that
// answer, and board 3, resumed, gets the next one.
TEST_F(SocketLink, AnswersAfterAStalePromptWasDroppedReachTheirBoards) {
  QTcpSocket client;
  connect_client(client);
  auto stopped = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 1));
  link.cancel_requests(&board3);
  ASSERT_TRUE(settle(stopped));
  auto waiting = ask_input(&board7);
  ASSERT_TRUE(read_lines(client, 2));
  EXPECT_EQ(received, QByteArray("4:3:0:9:0;9:7:0:9:0;"));

  send(client, "0:0:0:9:for-board7;");
  ASSERT_TRUE(settle(waiting));
  const Reply seven = waiting.get();
  EXPECT_TRUE(seven.got);
  EXPECT_EQ(seven.value, QStringLiteral("for-board7"));

  link.resume_requests(&board3);
  auto again = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 3));
  send(client, "0:0:0:9:for-board3;");
  ASSERT_TRUE(settle(again));
  EXPECT_EQ(again.get().value, QStringLiteral("for-board3"));
}

// A front-end that names the board in its answers (the request line's id
// and slot) and still answers a stale prompt: that answer is dropped, every
// other answer reaches the board it names, whatever the order.
TEST_F(SocketLink, AnswersNamingTheirBoardReachItAndAStaleOneIsDropped) {
  QTcpSocket client;
  connect_client(client);
  auto stopped = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 1));
  auto seven = ask_input(&board7);
  ASSERT_TRUE(read_lines(client, 2));
  link.cancel_requests(&board3);
  ASSERT_TRUE(settle(stopped));

  send(client, "4:3:0:9:for-board3;");
  pump_for(100);
  EXPECT_FALSE(ready(seven));
  send(client, "9:7:0:9:for-board7;");
  ASSERT_TRUE(settle(seven));
  EXPECT_EQ(seven.get().value, QStringLiteral("for-board7"));

  // Board 3 resumed asks first, board 7 second; the answer naming board 7
  // comes first and still reaches board 7.
  link.resume_requests(&board3);
  auto three = ask_input(&board3);
  ASSERT_TRUE(read_lines(client, 3));
  auto seven_again = ask_input(&board7);
  ASSERT_TRUE(read_lines(client, 4));
  send(client, "9:7:0:9:seven;4:3:0:9:three;");
  ASSERT_TRUE(settle(three));
  ASSERT_TRUE(settle(seven_again));
  EXPECT_EQ(three.get().value, QStringLiteral("three"));
  EXPECT_EQ(seven_again.get().value, QStringLiteral("seven"));
}

TEST_F(SocketLink, LinesFromManyBurnThreadsAllArriveEachBoardsInItsOrder) {
  QTcpSocket client;
  connect_client(client);
  // Eight boards report 500 progress lines each at once, from their own
  // threads; the link's own thread sends a line in between.
  constexpr int kBoards = 8, kLines = 500;
  std::vector<ScriptedProtocol> boards;
  for (int b = 0; b < kBoards; ++b) {
    boards.emplace_back(ScriptedBoard{}, nullptr);
    boards.back().id = 100 + b;
    boards.back().slot = b;
  }
  std::vector<std::future<void>> senders;
  for (int b = 0; b < kBoards; ++b)
    senders.push_back(std::async(std::launch::async, [this, &boards, b] {
      for (int i = 0; i < kLines; ++i) link.send_message(EventMessage(&boards[size_t(b)], 0, EVENT_PROGRESS, i));
    }));
  link.send_message(EventMessage(nullptr, 0, EVENT_STOPPED, 2));
  for (auto &s : senders) s.wait();
  ASSERT_TRUE(read_lines(client, kBoards * kLines + 1));
  std::vector<int> next(kBoards, 0);
  int stopped = 0;
  for (const QByteArray &line : received.split(';')) {
    if (line.isEmpty()) continue;
    const QList<QByteArray> f = line.split(':');
    ASSERT_EQ(f.size(), 5) << line.constData();
    if (f[3].toInt() == EVENT_STOPPED) {
      ++stopped;
      continue;
    }
    const int b = f[0].toInt() - 100;
    ASSERT_TRUE(b >= 0 && b < kBoards) << line.constData();
    EXPECT_EQ(f[1].toInt(), b);
    EXPECT_EQ(f[4].toInt(), next[size_t(b)]++) << line.constData();
  }
  EXPECT_EQ(stopped, 1);
  for (int b = 0; b < kBoards; ++b) EXPECT_EQ(next[size_t(b)], kLines);
}

}  // namespace
