#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>

#include "EventMessage.h"
#include "IInteraction.h"

// The front-end link: a TCP server on 127.0.0.1 with one client. Events go
// out as wire lines; command lines are handed to the controller through
// signal_receive_msg; value replies (events 9 and 10) wake the burn thread
// that asked. Lives in the interaction thread: the server, the client and
// every slot run there.
class SocketInteraction : public QObject, public IInteraction {
  Q_OBJECT
 public:
  static constexpr quint16 kPort = 60100;

  explicit SocketInteraction(QObject *parent = nullptr);
  ~SocketInteraction() override;

  // Listens on 127.0.0.1; prints "socket listen ret=%d" with 1 or 0.
  int start() override;
  int send_message(const EventMessage &msg) override;
  QString input_policy(IProtocol *protocol, bool *got_value) override;
  QString scanner_policy(IProtocol *protocol, int seq, bool *got_value) override;
  void cancel_requests(IProtocol *protocol) override;
  void resume_requests(IProtocol *protocol) override;

  // The port links made from now on listen on (60100 unless changed; 0
  // takes any free port).
  static void set_listen_port(quint16 port);
  static quint16 listen_port();
  // The port start() listens on; tests pick a free one (0) before start().
  void set_port(quint16 port) { m_port = port; }
  // The port the link listens on; 0 before start() or when listening failed.
  // Safe from any thread.
  quint16 port() const { return m_bound_port.load(); }

 signals:
  void signal_receive_msg(EventMessage msg);
  // The front-end closed its connection (the process then ends).
  void frontend_closed();

 public slots:
  void msg_send(QByteArray msg);
  void acceptConnection();
  void tcpServerReadyRead();
  void tcpServerError(QAbstractSocket::SocketError socketError);

 private slots:
  void clientDisconnected();
  // Writes the lines queued by send_message() to the client.
  void flush_outgoing();

 private:
  // One waiting value request: the board it asks for (as its request line
  // named it) and, once answered, the value.
  struct Waiter {
    int id = 0;
    int slot = 0;
    bool answered = false;
    QString value;
  };
  // The requests of one kind. A reply goes to the waiting request of the
  // board it names (id and slot of the request line), else to the one that
  // waits longest. A released request leaves the line at once and never
  // takes a later reply; its board is remembered so that an answer the
  // front-end still gives to that prompt, naming the board, is dropped
  // instead of reaching another board.
  struct ReplyQueue {
    QWaitCondition ready;
    QList<Waiter *> waiting;        // oldest first
    QList<QPair<int, int>> released;  // id and slot of released, unanswered prompts, oldest first
  };

  QString request(ReplyQueue &queue, IProtocol *protocol, const EventMessage &msg, bool *got_value);
  void deliver(ReplyQueue &queue, const EventMessage &reply, const char *kind);
  void forget_client();
  void handle_line(const QByteArray &line);

  QTcpServer server;
  QTcpSocket *client = nullptr;
  QByteArray m_pending;  // bytes of a line whose ";" has not come yet
  bool m_overlong = false;  // the line being received is too long: dropped up to its ";"
  quint16 m_port;
  std::atomic<quint16> m_bound_port{0};

  // Lines for the client not yet written, newest first. Burn threads push
  // without a lock; the line pushed onto an empty list asks the link's
  // thread to write the list a moment later (m_flush_timer), so the
  // progress lines of many boards, or of one board's small chunks, cost one
  // hand-off and one write per moment, and no thread waits for another.
  struct OutgoingLine {
    QByteArray bytes;
    OutgoingLine *next = nullptr;
  };
  std::atomic<OutgoingLine *> m_outgoing{nullptr};
  QTimer m_flush_timer;

  QMutex reply_lock;
  bool m_connected = false;  // guarded by reply_lock; readable by burn threads
  ReplyQueue m_input;
  ReplyQueue m_scanner;
  QSet<IProtocol *> m_cancelled;  // boards whose requests are released (reply_lock)
};
