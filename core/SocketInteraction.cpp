#include "SocketInteraction.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cstdio>

#include "CoreLog.h"
#include "ConsoleOutput.h"

namespace {
const QString kNoValue = QStringLiteral("NULL");
// The longest line taken from the front-end. Commands and values are short;
// a longer line is dropped whole, and the bytes kept while its ";" has not
// come stay bounded.
constexpr int kMaxLine = 64 * 1024;
// How long lines from burn threads wait to be written with the ones that
// follow them.
constexpr int kFlushDelayMs = 2;
// Released prompts remembered per kind; the oldest are forgotten first.
constexpr int kMaxReleased = 64;

std::atomic<quint16> g_listen_port{SocketInteraction::kPort};
}  // namespace

void SocketInteraction::set_listen_port(quint16 port) { g_listen_port.store(port); }
quint16 SocketInteraction::listen_port() { return g_listen_port.load(); }

SocketInteraction::SocketInteraction(QObject *parent) : QObject(parent), m_port(g_listen_port.load()) {
  connect(&server, &QTcpServer::newConnection, this, &SocketInteraction::acceptConnection);
  m_flush_timer.setSingleShot(true);
  m_flush_timer.setInterval(kFlushDelayMs);
  connect(&m_flush_timer, &QTimer::timeout, this, &SocketInteraction::flush_outgoing);
}

SocketInteraction::~SocketInteraction() {
  for (OutgoingLine *line = m_outgoing.exchange(nullptr); line != nullptr;) {
    OutgoingLine *next = line->next;
    delete line;
    line = next;
  }
  // The client socket is the server's child and goes with it; its last
  // signals must not reach this half-destroyed object.
  if (client != nullptr) disconnect(client, nullptr, this, nullptr);
  // Nothing may wait on conditions that are about to go away.
  QMutexLocker locker(&reply_lock);
  m_connected = false;
  for (ReplyQueue *queue : {&m_input, &m_scanner}) queue->ready.wakeAll();
}

int SocketInteraction::start() {
  static std::atomic<int> calls{0};
  qCDebug(lcCore) << "socket interaction test" << ++calls;
  const int ret = server.listen(QHostAddress(QHostAddress::LocalHost), m_port) ? 1 : 0;
  m_bound_port.store(ret == 1 ? server.serverPort() : 0);
  platform::console_printf("socket listen ret=%d\n", ret);
  if (ret == 0)
    qCCritical(lcCore, "cannot listen on 127.0.0.1 port %u: %s", unsigned(m_port), qUtf8Printable(server.errorString()));
  return ret;
}

int SocketInteraction::send_message(const EventMessage &msg) {
  auto *line = new OutgoingLine;
  line->bytes = msg.get_text().toUtf8();
  // Once pushed, the line belongs to the link's thread, which may write and
  // free it at once: only the head it replaced is looked at afterwards.
  OutgoingLine *head = m_outgoing.load(std::memory_order_relaxed);
  do {
    line->next = head;
  } while (!m_outgoing.compare_exchange_weak(head, line, std::memory_order_release, std::memory_order_relaxed));
  if (QThread::currentThread() == thread())
    flush_outgoing();
  else if (head == nullptr)
    QMetaObject::invokeMethod(&m_flush_timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
  return 0;
}

void SocketInteraction::flush_outgoing() {
  OutgoingLine *newest = m_outgoing.exchange(nullptr, std::memory_order_acquire);
  // The list is newest first: turn it round, so the lines go out in the
  // order they were sent.
  OutgoingLine *oldest = nullptr;
  int size = 0;
  while (newest != nullptr) {
    OutgoingLine *next = newest->next;
    newest->next = oldest;
    oldest = newest;
    size += oldest->bytes.size();
    newest = next;
  }
  QByteArray lines;
  lines.reserve(size);
  while (oldest != nullptr) {
    lines += oldest->bytes;
    OutgoingLine *done = oldest;
    oldest = oldest->next;
    delete done;
  }
  if (!lines.isEmpty()) msg_send(lines);
}

void SocketInteraction::msg_send(QByteArray msg) {
  if (client == nullptr) return;
  client->write(msg);
  client->flush();
}

void SocketInteraction::acceptConnection() {
  qCDebug(lcCore) << "core connected!!!";
  // One front-end only: a further connection stays in the server's queue,
  // unserved.
  if (client != nullptr) return;
  client = server.nextPendingConnection();
  if (client == nullptr) return;
  connect(client, &QTcpSocket::readyRead, this, &SocketInteraction::tcpServerReadyRead);
  connect(client, &QTcpSocket::errorOccurred, this, &SocketInteraction::tcpServerError);
  connect(client, &QTcpSocket::disconnected, this, &SocketInteraction::clientDisconnected);
  {
    QMutexLocker locker(&reply_lock);
    m_connected = true;
  }
  if (client->bytesAvailable() > 0) tcpServerReadyRead();
}

void SocketInteraction::tcpServerReadyRead() {
  if (client == nullptr) return;
  QByteArray data = client->readAll();
  // Zero bytes carry nothing (a front-end may end each line with one as a
  // C string does): they are dropped, and the lines around them are kept.
  data.replace('\0', QByteArray());
  // A line may come in pieces: keep what follows the last ";" for the next
  // read.
  m_pending += data;
  int begin = 0;
  for (int end = m_pending.indexOf(';', begin); end >= 0; end = m_pending.indexOf(';', begin)) {
    if (m_overlong || end - begin > kMaxLine)
      qCWarning(lcCore, "a front-end line of more than %d bytes was dropped", kMaxLine);
    else
      handle_line(m_pending.mid(begin, end - begin));
    m_overlong = false;
    begin = end + 1;
  }
  m_pending.remove(0, begin);
  if (m_pending.size() > kMaxLine) {
    // The rest of this line, up to its ";", is dropped as it comes.
    m_pending.clear();
    m_overlong = true;
  }
}

void SocketInteraction::handle_line(const QByteArray &line) {
  const EventMessage msg(QString::fromUtf8(line));
  if (msg.is_invalid()) return;
  switch (msg.get_event()) {
    case CMD_INPUT_REPLY:
      deliver(m_input, msg, "input");
      break;
    case CMD_SCANNER_REPLY:
      deliver(m_scanner, msg, "scanner");
      break;
    default:
      emit signal_receive_msg(msg);
      break;
  }
}

void SocketInteraction::deliver(ReplyQueue &queue, const EventMessage &reply, const char *kind) {
  QMutexLocker locker(&reply_lock);
  const QPair<int, int> board(reply.get_id(), reply.get_slot());
  Waiter *to = nullptr;
  // The reply names a board that waits for this kind: that board's.
  for (Waiter *w : qAsConst(queue.waiting))
    if (w->id == board.first && w->slot == board.second) {
      to = w;
      break;
    }
  if (to == nullptr) {
    // It names a board whose request was released: the late answer to that
    // prompt belongs to no one.
    const int stale = queue.released.indexOf(board);
    if (stale >= 0) {
      queue.released.removeAt(stale);
      qCDebug(lcCore, "%s reply for the released request of board %d in slot %d dropped", kind, board.first,
              board.second);
      return;
    }
    if (queue.waiting.isEmpty()) {
      qCDebug(lcCore, "%s reply without a waiting request dropped", kind);
      return;
    }
    to = queue.waiting.first();
  }
  queue.waiting.removeOne(to);
  to->value = reply.get_value();
  to->answered = true;
  queue.ready.wakeAll();
}

void SocketInteraction::tcpServerError(QAbstractSocket::SocketError socketError) {
  if (socketError == QAbstractSocket::RemoteHostClosedError) {
    // The front-end's normal end, not a fault.
    qCDebug(lcCore, "front-end closed the connection");
    forget_client();
    emit frontend_closed();
    return;
  }
  qCWarning(lcCore, "front-end connection error %d: %s", int(socketError),
            client != nullptr ? qUtf8Printable(client->errorString()) : "");
}

void SocketInteraction::clientDisconnected() { forget_client(); }

void SocketInteraction::forget_client() {
  if (client == nullptr) return;
  QTcpSocket *gone = client;
  client = nullptr;
  disconnect(gone, nullptr, this, nullptr);
  gone->close();
  gone->deleteLater();
  m_pending.clear();
  m_overlong = false;
  // Requests still waiting will get no answer: release them as "no value".
  QMutexLocker locker(&reply_lock);
  m_connected = false;
  for (ReplyQueue *queue : {&m_input, &m_scanner}) {
    queue->released.clear();
    queue->ready.wakeAll();
  }
}

QString SocketInteraction::request(ReplyQueue &queue, IProtocol *protocol, const EventMessage &msg,
                                   bool *got_value) {
  if (got_value != nullptr) *got_value = false;
  QMutexLocker locker(&reply_lock);
  if (!m_connected || m_cancelled.contains(protocol)) return kNoValue;
  // The request joins the line and goes out under the lock, so the line's
  // order is the order of the request lines on the wire.
  Waiter self;
  self.id = msg.get_id();
  self.slot = msg.get_slot();
  queue.waiting.append(&self);
  send_message(msg);
  while (!self.answered) {
    if (!m_connected || m_cancelled.contains(protocol)) {
      queue.waiting.removeOne(&self);
      if (m_connected) {
        // Stopped before the answer came.
        queue.released.append(qMakePair(self.id, self.slot));
        while (queue.released.size() > kMaxReleased) queue.released.removeFirst();
      }
      return kNoValue;
    }
    queue.ready.wait(&reply_lock);
  }
  if (got_value != nullptr) *got_value = true;
  return self.value;
}

QString SocketInteraction::input_policy(IProtocol *protocol, bool *got_value) {
  return request(m_input, protocol, EventMessage(protocol, 0, EVENT_INPUT, 0), got_value);
}

QString SocketInteraction::scanner_policy(IProtocol *protocol, int seq, bool *got_value) {
  return request(m_scanner, protocol, EventMessage(protocol, seq, EVENT_SCANNER, 0), got_value);
}

void SocketInteraction::cancel_requests(IProtocol *protocol) {
  QMutexLocker locker(&reply_lock);
  m_cancelled.insert(protocol);
  m_input.ready.wakeAll();
  m_scanner.ready.wakeAll();
}

void SocketInteraction::resume_requests(IProtocol *protocol) {
  QMutexLocker locker(&reply_lock);
  m_cancelled.remove(protocol);
}
