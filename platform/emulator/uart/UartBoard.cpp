/*
 * Emulates a board on the master side of a pseudo-terminal. plug() opens the pair, links it,
 * resets the protocol state and starts a thread running run(). run() polls the master and feeds
 * bytes to on_bytes, which buffers them and calls step() until a unit is incomplete. In boot-ROM
 * mode step() takes 24-byte frames with a CRC7 trailer. In second-stage mode it takes
 * newline-ended lines and CRC32-checked data blocks. Every answer goes through respond(), which
 * counts events and injects the spec's faults. Journal and received bytes are shared with other
 * threads under m_lock.
 */
#include "UartBoard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace emulator {

namespace {

Q_LOGGING_CATEGORY(lcUartBoard, "kilnar.emulator.uart")

constexpr int kBootBaud = 115200;
// A boot-ROM frame is 23 bytes of content followed by one CRC7 byte at index 23.
constexpr int kFrameSize = 24;
// A second-stage partial line longer than this is discarded.
constexpr int kMaxLine = 512;
// The board thread's poll timeout, which is also its pause after a hang-up, so m_stop is seen
// within about this time.
constexpr int kPollMs = 5;
// The longest the final status of a write waits for the host to reopen its
// port before it goes out anyway.
constexpr int kAckLatestMs = 100;
const QByteArray kDataHeader = QByteArrayLiteral("data56789abcdef6789ABCDE");
const QByteArray kBoot66 = QByteArrayLiteral("BOOT66XX");
const QByteArray kOk = QByteArrayLiteral("ok\n");
const QByteArray kErrLine = QByteArrayLiteral("err\n");

// Accepts only lowercase hex with a 0x prefix and exactly `digits` digits. For example, with
// digits 3 it takes "0x040" (64) but not "0x40" or "0X040".
bool parse_hex_field(const QByteArray &field, int digits, quint32 *value) {
  static const QRegularExpression hex(QStringLiteral("^0x[0-9a-f]+$"));
  if (field.size() != digits + 2 || !hex.match(QString::fromLatin1(field)).hasMatch()) return false;
  bool ok = false;
  *value = field.mid(2).toUInt(&ok, 16);
  return ok;
}

// Lowercase hex without padding; for example, 4096 gives "0x1000".
QString hex(quint64 v) { return QStringLiteral("0x%1").arg(v, 0, 16); }

}  // namespace

// Feeds each byte, most significant bit first, through a 7-bit register starting at zero. The
// register shifts left within 7 bits and is XORed with 0x09 when the incoming bit differs from the
// bit shifted out. The result is in 0..127.
quint8 board_crc7(const QByteArray &data) {
  quint8 crc = 0;
  for (char c : data) {
    const quint8 byte = quint8(c);
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (byte >> bit) & 1;
      const bool top = (crc >> 6) & 1;
      crc = quint8((crc << 1) & 0x7F);
      if (in != top) crc ^= 0x09;
    }
  }
  return crc;
}

// Processes bits least significant first, with the register starting at all ones and returned as
// it stands. For empty data the result is 0xFFFFFFFF, which is the value the zero-length write in
// handle_line compares with.
quint32 board_crc32(const QByteArray &data) {
  quint32 crc = 0xFFFFFFFFu;
  for (char c : data) {
    crc ^= quint8(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

UartBoard::UartBoard(const UartBoardSpec &spec, const QString &link, const QString &record_dir)
    : m_spec(spec), m_link(link) {
  // Without a record folder nothing goes to disk, because note() and record() check m_record_path.
  if (!record_dir.isEmpty()) {
    m_record_path = record_dir + QLatin1Char('/') + spec.name;
    QDir().mkpath(m_record_path);
  }
}

UartBoard::~UartBoard() { unplug(); }

QString UartBoard::port_path() const {
  QMutexLocker locker(&m_lock);
  // Without a link, the host reaches the board by the pty's own path.
  return m_link.isEmpty() ? m_pty_path : m_link;
}

QString UartBoard::pty_path() const {
  QMutexLocker locker(&m_lock);
  return m_pty_path;
}

QStringList UartBoard::journal() const {
  QMutexLocker locker(&m_lock);
  return m_journal;
}

QByteArray UartBoard::received() const {
  QMutexLocker locker(&m_lock);
  return m_received;
}

void UartBoard::clear_received() {
  QMutexLocker locker(&m_lock);
  m_received.clear();
}

bool UartBoard::plug(QString *error) {
  // Stops any running thread and removes the old link before a new pair is made, so calling plug
  // twice acts as a replug.
  unplug();
  if (!m_pty.open(error)) return false;
  {
    QMutexLocker locker(&m_lock);
    m_pty_path = m_pty.slave_path();
  }
  if (!m_link.isEmpty()) {
    // The old link is removed first because symlink fails when the name already exists.
    QFile::remove(m_link);
    if (::symlink(m_pty.slave_path().toLocal8Bit().constData(), m_link.toLocal8Bit().constData()) != 0) {
      if (error != nullptr) *error = QStringLiteral("cannot link %1 to %2").arg(m_link, m_pty.slave_path());
      m_pty.close();
      return false;
    }
  }
  // A board that is plugged in starts in its boot ROM.
  m_mode = Mode::BootRom;
  m_baud = kBootBaud;
  m_mode_change = false;
  m_pending_baud = 0;
  m_silent = false;
  m_buffer.clear();
  m_boot_state = BootState::Frame;
  m_stage2_state = Stage2State::Line;
  m_in_write = false;
  m_ack_pending = false;
  m_last_noise_rate = 0;
  note(QStringLiteral("plugged %1").arg(m_pty.slave_path()));
  // m_stop is cleared before the thread starts, or run() would exit at once; starting the thread
  // last means it sees the reset state.
  m_stop = false;
  m_plugged = true;
  m_thread = std::thread([this] { run(); });
  return true;
}

void UartBoard::unplug() {
  // The thread is joined before the pty closes, so run() never uses a closed descriptor.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  // "unplugged" is noted only when the board was still plugged, not after close_port_from_board
  // already cleared m_plugged.
  if (m_plugged.exchange(false)) note(QStringLiteral("unplugged"));
  if (!m_link.isEmpty()) QFile::remove(m_link);
  m_pty.close();
}

// Runs on the board thread. It closes the pty and sets m_stop so run() leaves its loop; the thread
// itself is joined only by a later unplug(). m_on_closed is called on this thread.
void UartBoard::close_port_from_board() {
  note(QStringLiteral("port closed"));
  if (!m_link.isEmpty()) QFile::remove(m_link);
  m_pty.close();
  m_plugged = false;
  m_stop = true;
  if (m_on_closed) m_on_closed(this);
}

void UartBoard::run() {
  char bytes[4096];
  while (!m_stop.load()) {
    // Waiting at most kPollMs means m_stop is checked regularly even without input.
    pollfd p{m_pty.master(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    bool hup = ready > 0 && (p.revents & POLLHUP) != 0;
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      // EIO on the master means the host side is closed, and it is treated like a hang-up.
      const ssize_t n = ::read(m_pty.master(), bytes, sizeof bytes);
      if (n > 0) {
        on_bytes(bytes, int(n));
        m_bytes_read += n;
      } else if (n < 0 && errno == EIO)
        hup = true;
    }
    // Leaves before service_pending once a Close fault or unplug() has asked the thread to stop.
    if (m_stop.load()) break;
    // Called on every pass, even without input, so a deferred write status can still go out when
    // its timer runs out.
    service_pending(hup);
    // With the host's side closed the master reports a hang-up at once;
    // pause instead of spinning.
    if (hup) ::usleep(kPollMs * 1000);
  }
}

// Each line goes to the in-memory journal under the lock and to the debug log. With a record
// folder it is also appended to journal.txt, which is reopened for every line.
void UartBoard::note(const QString &line) {
  {
    QMutexLocker locker(&m_lock);
    m_journal.append(line);
  }
  qCDebug(lcUartBoard).noquote() << m_spec.name << line;
  if (m_record_path.isEmpty()) return;
  QFile f(m_record_path + QStringLiteral("/journal.txt"));
  if (f.open(QIODevice::Append)) f.write(line.toUtf8() + '\n');
}

// A negative position replaces the whole file with `bytes`. Otherwise the bytes are written at
// `position`, and a shorter file is first grown with zeros. For example, position 512 in a
// 100-byte file leaves bytes 100..511 zero.
void UartBoard::record(const QString &file, const QByteArray &bytes, qint64 position) {
  if (m_record_path.isEmpty()) return;
  QFile f(m_record_path + QLatin1Char('/') + file);
  if (position < 0) {
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return;
  }
  if (!f.open(QIODevice::ReadWrite)) return;
  if (f.size() < position) f.resize(position);
  f.seek(position);
  f.write(bytes);
}

// When the host's line speed differs from the board's, the same number of zero bytes goes out
// instead. Writing is tried at most 200 times, waiting up to 10 ms for room after a write that
// made no progress, so a host that never reads cannot block the thread for long.
void UartBoard::send(const QByteArray &bytes) {
  QByteArray out = bytes;
  // A host that listens at another speed receives garbage.
  const int host = m_pty.host_baud_rate();
  if (host != m_baud) {
    out.fill('\0');
    note(QStringLiteral("answer garbled: host at %1 baud, board at %2").arg(host).arg(m_baud));
  }
  int done = 0;
  for (int spins = 0; done < out.size() && spins < 200; ++spins) {
    const ssize_t n = ::write(m_pty.master(), out.constData() + done, size_t(out.size() - done));
    if (n > 0) {
      done += int(n);
    } else {
      pollfd p{m_pty.master(), POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
}

// Counts each occurrence of an event, the first being 1, and returns the kind of the first spec
// fault that matches this count: exactly that occurrence, or, when marked onward, any later one
// too. For example, a fault at occurrence 2 onward fires on the 2nd, 3rd and every later one.
UartBoard::Decision UartBoard::decide(const QString &event) {
  const int count = ++m_counts[event];
  for (const UartFault &f : qAsConst(m_spec.faults)) {
    if (f.event != event) continue;
    if (count != f.occurrence && !(f.onward && count > f.occurrence)) continue;
    // Indexed by the fault kind, so its order has to follow the kinds.
    static const char *names[] = {"crc", "silence", "boot66", "lose", "close"};
    note(QStringLiteral("fault %1 at %2#%3").arg(QLatin1String(names[f.kind]), event).arg(count));
    switch (f.kind) {
      case UartFault::Crc: return Decision::Crc;
      case UartFault::Silence: return Decision::Silence;
      case UartFault::Boot66: return Decision::Boot66;
      case UartFault::Lose: return Decision::Lose;
      case UartFault::Close: return Decision::Close;
    }
  }
  return Decision::None;
}

// The single path for answering. Crc sends the refusal, Silence makes the board ignore all input
// until it is plugged again, Boot66 sends kBoot66, and Close drops the port; in these four cases
// the action does not run. Lose runs the action but sends nothing, and None runs it and sends the
// reply.
void UartBoard::respond(const QString &event, const QByteArray &reply, const QByteArray &refusal,
                        const std::function<void()> &act) {
  const Decision d = decide(event);
  switch (d) {
    case Decision::Crc:
      send(refusal);
      return;
    case Decision::Silence:
      m_silent = true;
      return;
    case Decision::Boot66:
      send(kBoot66);
      return;
    case Decision::Close:
      close_port_from_board();
      return;
    case Decision::None:
    case Decision::Lose:
      break;
  }
  // These are cleared so that only what the action itself requests takes effect below.
  m_mode_change = false;
  m_pending_baud = 0;
  if (act) act();
  if (d == Decision::None && !reply.isEmpty()) send(reply);
  // A speed change or a new mode takes effect after the answer.
  if (m_pending_baud > 0) {
    // For example, "cmd:baudrate,value:921600" gets its "ok" at the old speed, and the board
    // listens at 921600 afterwards.
    m_baud = m_pending_baud;
    m_pending_baud = 0;
  }
  if (m_mode_change) {
    m_mode = m_pending_mode;
    m_mode_change = false;
    m_buffer.clear();
    m_boot_state = BootState::Frame;
    m_stage2_state = Stage2State::Line;
    m_in_write = false;
    // Boot ROM and Off go back to the boot speed; entering the second stage keeps the current
    // speed.
    if (m_mode != Mode::Stage2) m_baud = kBootBaud;
  }
}

void UartBoard::on_bytes(const char *bytes, int n) {
  // Input is dropped without being recorded while the board is silenced or off.
  if (m_silent || m_mode == Mode::Off) return;
  const int host = m_pty.host_baud_rate();
  // Bytes sent at a speed the board is not listening at are dropped as noise. The note is written
  // only when the host's rate changes, so a burst at one wrong rate is logged once.
  if (host != m_baud) {
    if (host != m_last_noise_rate) note(QStringLiteral("noise: host at %1 baud, board at %2").arg(host).arg(m_baud));
    m_last_noise_rate = host;
    return;
  }
  m_last_noise_rate = 0;
  {
    // Other threads read m_received through received(), hence the lock. Once plugged, only the
    // board thread touches m_buffer.
    QMutexLocker locker(&m_lock);
    m_received.append(bytes, n);
  }
  m_buffer.append(bytes, n);
  // Consumes as many complete units as the buffer holds; step() returns false when it needs more
  // bytes.
  while (!m_stop.load() && !m_silent && m_mode != Mode::Off && step()) {
  }
}

bool UartBoard::step() { return m_mode == Mode::BootRom ? step_boot_rom() : step_stage2(); }

// ---- Boot ROM ----

bool UartBoard::step_boot_rom() {
  // Reached after an accepted announce and the data header frame. It expects exactly the announced
  // length plus one CRC7 byte.
  if (m_boot_state == BootState::Data) {
    const int need = m_announce_length + 1;
    if (m_buffer.size() < need) return false;
    const QByteArray chunk = m_buffer.left(m_announce_length);
    const quint8 crc = quint8(m_buffer.at(m_announce_length));
    m_buffer.remove(0, need);
    // A bad checksum is refused without consulting the faults, and the header is awaited again for
    // the same announce.
    if (board_crc7(chunk) != crc) {
      note(QStringLiteral("data crc error at %1").arg(hex(m_announce_address)));
      m_boot_state = BootState::Header;
      send(QByteArrayLiteral("ERR"));
      return true;
    }
    respond(QStringLiteral("data"), QByteArrayLiteral("YES"), QByteArrayLiteral("ERR"), [&] {
      // With no download yet, or an address that does not continue the last one, a new file index
      // starts. For example, 0x1000 with 256 bytes and then 0x1100 go to one file at offsets 0 and
      // 256, but 0x2000 opens the next index.
      if (m_download_index < 0 || m_announce_address != m_download_end) {
        ++m_download_index;
        m_download_start = m_announce_address;
        m_download_end = m_announce_address;
      }
      record(QStringLiteral("download%1_0x%2.bin").arg(m_download_index).arg(m_download_start, 8, 16, QLatin1Char('0')),
             chunk, qint64(m_announce_address - m_download_start));
      m_download_end = m_announce_address + quint32(chunk.size());
      note(QStringLiteral("data %1 %2").arg(hex(m_announce_address)).arg(chunk.size()));
      m_boot_state = BootState::Frame;
    });
    // When a fault kept the action from running, the state is still Data, and the host has to send
    // the header and the data again.
    if (m_boot_state == BootState::Data) m_boot_state = BootState::Header;  // refused: the step again
    return true;
  }
  // In Frame or Header state a full frame is needed. In Header state only the exact data header
  // switches to Data; anything else is handled as an ordinary frame.
  if (m_buffer.size() < kFrameSize) return false;
  const QByteArray frame = m_buffer.left(kFrameSize);
  m_buffer.remove(0, kFrameSize);
  if (m_boot_state == BootState::Header && frame == kDataHeader) {
    m_boot_state = BootState::Data;
    return true;
  }
  handle_frame(frame);
  return true;
}

void UartBoard::handle_frame(const QByteArray &frame) {
  // The last byte must be the CRC7 of the first 23 bytes.
  if (board_crc7(frame.left(23)) != quint8(frame.at(23))) {
    note(QStringLiteral("bad frame %1").arg(QString::fromLatin1(frame.left(23).toHex())));
    send(QByteArrayLiteral("ERR"));
    return;
  }
  const QByteArray command = frame.left(8);
  const QByteArray first = frame.mid(8, 10);
  const QByteArray second = frame.mid(18, 5);
  // Commands without arguments must carry exactly these filler fields, or they count as unknown
  // frames.
  const bool fillers = first == "123456789a" && second == "12345";
  quint32 address = 0, length = 0;
  if (command == "get_info" && fillers) {
    respond(QStringLiteral("identify"), QByteArrayLiteral("K37"), QByteArrayLiteral("ERR"),
            [&] { note(QStringLiteral("identify")); });
  } else if (command == "write678" && parse_hex_field(first, 8, &address) && parse_hex_field(second, 3, &length) &&
             length > 0) {
    // The arguments are an 8-digit address and a nonzero 3-digit length. Only an announce whose
    // action runs arms the Header state.
    respond(QStringLiteral("announce"), QByteArrayLiteral("ACK"), QByteArrayLiteral("ERR"), [&] {
      m_announce_address = address;
      m_announce_length = int(length);
      m_boot_state = BootState::Header;
      note(QStringLiteral("announce %1 %2").arg(hex(address)).arg(length));
    });
  } else if (command == "flush678" && fillers) {
    respond(QStringLiteral("flush"), QByteArrayLiteral("ACK"), QByteArrayLiteral("ERR"),
            [&] { note(QStringLiteral("flush")); });
  } else if (command == "run45678" && parse_hex_field(first, 8, &address) && second == "0x800") {
    // The first stage sets the board up and hands back to the boot ROM.
    respond(QStringLiteral("run1"), QByteArrayLiteral("ACK"), QByteArrayLiteral("ERR"), [&] {
      note(QStringLiteral("run1 %1").arg(hex(address)));
      m_download_end = 0xFFFFFFFFu;  // the next download starts a new file
    });
  } else if (command == "Run45678" && parse_hex_field(first, 8, &address) && second == "12345") {
    respond(QStringLiteral("run2"), QByteArrayLiteral("ACK"), QByteArrayLiteral("ERR"), [&] {
      note(QStringLiteral("run2 %1").arg(hex(address)));
      m_download_end = 0xFFFFFFFFu;
      // The second stage begins after the ACK has gone out, with the buffer and states reset in
      // respond().
      m_pending_mode = Mode::Stage2;
      m_mode_change = true;
    });
  } else {
    note(QStringLiteral("unknown frame %1").arg(QString::fromLatin1(frame.left(23))));
    send(QByteArrayLiteral("ERR"));
  }
}

// ---- Second stage ----

bool UartBoard::step_stage2() {
  if (m_stage2_state == Stage2State::Data) {
    if (m_buffer.size() < m_data_length) return false;
    const QByteArray data = m_buffer.left(m_data_length);
    m_buffer.remove(0, m_data_length);
    handle_stage2_data(data);
    return true;
  }
  // An identification frame of the boot protocol.
  static const QByteArray kGetInfo = QByteArrayLiteral("get_info");
  // A buffer whose start could still be "get_info" is held until a full frame arrives, so an
  // identify frame of the boot protocol is also answered in the second stage, with kBoot66 as the
  // reply.
  if (!m_buffer.isEmpty() && kGetInfo.startsWith(m_buffer.left(kGetInfo.size()))) {
    if (m_buffer.size() < kFrameSize) return false;
    const QByteArray frame = m_buffer.left(kFrameSize);
    m_buffer.remove(0, kFrameSize);
    // Only the exact filler frame with a valid CRC7 is accepted; anything else gets the error
    // line.
    if (board_crc7(frame.left(23)) == quint8(frame.at(23)) && frame.left(23) == "get_info123456789a12345")
      respond(QStringLiteral("identify"), kBoot66, kErrLine, [&] { note(QStringLiteral("identify")); });
    else
      send(kErrLine);
    return true;
  }
  const int end = m_buffer.indexOf('\n');
  if (end < 0) {
    // Without a newline the partial line waits for more input, unless it has grown past kMaxLine
    // bytes.
    if (m_buffer.size() > kMaxLine) {
      note(QStringLiteral("overlong line dropped"));
      m_buffer.clear();
      send(kErrLine);
    }
    return false;
  }
  QByteArray line = m_buffer.left(end);
  m_buffer.remove(0, end + 1);
  // Whatever came before the last command on the line is left-over noise
  // ("crc:" after a comma is a field, not a chunk line).
  int at = -1;
  // Scans from the end for the last "cmd:", or a "crc:" not preceded by a comma, and keeps the
  // line from there. For example, "xx!cmd:init" becomes "cmd:init". Index 0 is not examined, since
  // nothing precedes it there.
  for (int i = line.size() - 4; i > 0 && at < 0; --i) {
    const QByteArray word = line.mid(i, 4);
    if (word == "cmd:" || (word == "crc:" && line.at(i - 1) != ',')) at = i;
  }
  if (at > 0) line = line.mid(at);
  handle_line(line);
  return true;
}

void UartBoard::handle_line(const QByteArray &line) {
  const QString text = QString::fromLatin1(line);
  // Numbers must be decimal without leading zeros; any other form falls through to the
  // unknown-line branch.
  static const QRegularExpression baud(QStringLiteral("^cmd:baudrate,value:([1-9]\\d*)$"));
  static const QRegularExpression args(QStringLiteral("^cmd:args,med:0,addr:0,offs:0,len:(0|[1-9]\\d*),ops:0,crc:(0|[1-9]\\d*)$"));
  static const QRegularExpression write(QStringLiteral(
      "^cmd:write,med:,addr:(0|[1-9]\\d*),offs:(0|[1-9]\\d*),len:(0|[1-9]\\d*),ops:(0|[1-9]\\d*),"
      "crc:(0|[1-9]\\d*),transize:([1-9]\\d*)$"));
  static const QRegularExpression chunk(QStringLiteral("^crc:(0|[1-9]\\d*),index:(0|[1-9]\\d*),length:([1-9]\\d*)$"));
  static const QRegularExpression time(QStringLiteral("^cmd:time,med:0,addr:0,offs:0,len:36,ops:0,crc:(0|[1-9]\\d*)$"));
  QRegularExpressionMatch m;
  if ((m = baud.match(text)).hasMatch()) {
    const int rate = m.captured(1).toInt();
    respond(QStringLiteral("baudrate"), kOk, kErrLine, [&] {
      note(QStringLiteral("baudrate %1").arg(rate));
      m_pending_baud = rate;
    });
  } else if ((m = args.match(text)).hasMatch()) {
    const quint32 length = m.captured(1).toUInt();
    const quint32 crc = m.captured(2).toUInt();
    respond(QStringLiteral("args"), kOk, kErrLine, [&] {
      note(QStringLiteral("args %1 crc %2").arg(length).arg(crc));
      // A zero-length configuration is recorded as an empty file and has no data phase.
      if (length == 0) {
        note(QStringLiteral("config 0"));
        record(QStringLiteral("config%1.bin").arg(m_config_index++), QByteArray());
        return;
      }
      m_data_kind = DataKind::Config;
      m_data_length = int(length);
      m_data_crc = crc;
      m_stage2_state = Stage2State::Data;
    });
  } else if (text == QLatin1String("cmd:init")) {
    respond(QStringLiteral("init"), kOk, kErrLine, [&] { note(QStringLiteral("init")); });
  } else if ((m = write.match(text)).hasMatch()) {
    respond(QStringLiteral("write"), kOk, kErrLine, [&] {
      // A new write header discards any unfinished write and any status still waiting to go out.
      m_ack_pending = false;
      m_in_write = true;
      m_write_address = m.captured(1).toULongLong();
      m_write_offset = m.captured(2).toUInt();
      m_write_length = m.captured(3).toUInt();
      m_write_ops = m.captured(4).toUInt();
      m_write_crc = m.captured(5).toUInt();
      m_write_transfer_size = m.captured(6).toInt();
      m_write_next_index = 0;
      m_write_data.clear();
      note(QStringLiteral("write addr=%1 offs=%2 len=%3 ops=%4 transize=%5")
               .arg(m_write_address)
               .arg(m_write_offset)
               .arg(m_write_length)
               .arg(m_write_ops)
               .arg(m_write_transfer_size));
      // With zero length no chunks follow and the status is due at once. It is ok only when the
      // crc field is 0xFFFFFFFF, which is board_crc32 of empty data.
      if (m_write_length == 0) {
        m_in_write = false;
        m_ack_pending = true;
        m_ack_ok = m_write_crc == 0xFFFFFFFFu;
        m_ack_saw_hup = false;
        m_ack_timer.start();
      }
    });
  } else if ((m = chunk.match(text)).hasMatch()) {
    const quint32 crc = m.captured(1).toUInt();
    const int index = m.captured(2).toInt();
    const int length = m.captured(3).toInt();
    // Each chunk must carry the next index and a length of min(transize, bytes still missing). For
    // example, len 1000 with transize 256 expects indexes 0..3 with 256, 256, 256 and 232 bytes.
    const quint32 left = m_write_length - quint32(m_write_data.size());
    const int expected = int(qMin<quint32>(quint32(m_write_transfer_size), left));
    // Checked before respond(), so a mismatched chunk line is not counted as a chunk event and
    // cannot trigger a fault.
    if (!m_in_write || index != m_write_next_index || length != expected) {
      note(QStringLiteral("unexpected chunk line: %1").arg(text));
      send(kErrLine);
      return;
    }
    respond(QStringLiteral("chunk"), kOk, kErrLine, [&] {
      note(QStringLiteral("chunk %1 %2").arg(index).arg(length));
      m_data_kind = DataKind::Chunk;
      m_data_length = length;
      m_data_crc = crc;
      m_stage2_state = Stage2State::Data;
    });
  } else if ((m = time.match(text)).hasMatch()) {
    const quint32 crc = m.captured(1).toUInt();
    respond(QStringLiteral("time"), kOk, kErrLine, [&] {
      m_data_kind = DataKind::Time;
      m_data_length = 36;
      m_data_crc = crc;
      m_stage2_state = Stage2State::Data;
    });
  } else if (text == QLatin1String("cmd:reset")) {
    respond(QStringLiteral("reset"), kOk, kErrLine, [&] {
      note(QStringLiteral("reset"));
      m_pending_mode = Mode::BootRom;
      m_mode_change = true;
    });
  } else if (text == QLatin1String("cmd:poweroff")) {
    respond(QStringLiteral("poweroff"), kOk, kErrLine, [&] {
      note(QStringLiteral("poweroff"));
      m_pending_mode = Mode::Off;
      m_mode_change = true;
    });
  } else {
    // At most 80 bytes are kept, percent-encoded except for space, colon and comma, so binary
    // noise stays readable in the journal.
    note(QStringLiteral("unknown line: %1").arg(QString::fromLatin1(line.left(80).toPercentEncoding(" :,"))));
    send(kErrLine);
  }
}

void UartBoard::handle_stage2_data(const QByteArray &data) {
  static const char *events[] = {"config", "chunkdata", "timedata"};
  // Indexed by m_data_kind, so its order has to follow DataKind's values.
  const QString event = QLatin1String(events[int(m_data_kind)]);
  if (board_crc32(data) != m_data_crc) {
    // The same data is awaited again.
    note(QStringLiteral("%1 crc error").arg(event));
    send(kErrLine);
    return;
  }
  respond(event, kOk, kErrLine, [&] {
    // Only an accepted block returns to line mode. When a fault keeps the action from running, the
    // board keeps waiting for the same data.
    m_stage2_state = Stage2State::Line;
    switch (m_data_kind) {
      case DataKind::Config:
        note(QStringLiteral("config %1").arg(data.size()));
        record(QStringLiteral("config%1.bin").arg(m_config_index++), data);
        break;
      case DataKind::Time: {
        // Reads little-endian 32-bit words. The nine words are printed in the order of the C
        // struct tm fields: second, minute, hour, day, month from 0, year from 1900, weekday, day
        // of year and dst.
        auto word = [&](int i) {
          return qint32(quint32(quint8(data.at(i * 4))) | quint32(quint8(data.at(i * 4 + 1))) << 8 |
                        quint32(quint8(data.at(i * 4 + 2))) << 16 | quint32(quint8(data.at(i * 4 + 3))) << 24);
        };
        note(QStringLiteral("time %1-%2-%3 %4:%5:%6 wday %7 yday %8 dst %9")
                 .arg(word(5) + 1900)
                 .arg(word(4) + 1, 2, 10, QLatin1Char('0'))
                 .arg(word(3), 2, 10, QLatin1Char('0'))
                 .arg(word(2), 2, 10, QLatin1Char('0'))
                 .arg(word(1), 2, 10, QLatin1Char('0'))
                 .arg(word(0), 2, 10, QLatin1Char('0'))
                 .arg(word(6))
                 .arg(word(7))
                 .arg(word(8)));
        record(QStringLiteral("time.bin"), data);
        break;
      }
      case DataKind::Chunk:
        m_write_data += data;
        ++m_write_next_index;
        // When the last chunk completes the write, all the data is checked against the header's
        // crc. Only a matching write is recorded, at its offset, and its status is left to
        // service_pending.
        if (quint32(m_write_data.size()) == m_write_length) {
          m_in_write = false;
          m_ack_ok = board_crc32(m_write_data) == m_write_crc;
          if (m_ack_ok)
            record(QStringLiteral("write_%1_%2.bin").arg(hex(m_write_address), hex(m_write_ops)), m_write_data,
                   qint64(m_write_offset));
          m_ack_pending = true;
          m_ack_saw_hup = false;
          m_ack_timer.start();
        }
        break;
    }
  });
}

// A finished write's status waits until the host has closed and reopened its port (a hang-up seen,
// then gone) or kAckLatestMs has passed. For example, a host that never closes gets it about 100
// ms after the last chunk. Nothing is sent while the host side is closed, even after the time
// limit.
void UartBoard::service_pending(bool hup_now) {
  if (!m_ack_pending) return;
  if (hup_now) m_ack_saw_hup = true;
  // The status goes out once the host has reopened its port to wait for it.
  if (!((m_ack_saw_hup && !hup_now) || m_ack_timer.elapsed() >= kAckLatestMs)) return;
  if (hup_now) return;
  // Cleared before respond(), so a fault fired here is not repeated on the next pass.
  m_ack_pending = false;
  respond(QStringLiteral("ack"), m_ack_ok ? kOk : kErrLine, kErrLine, [&] {
    note(QStringLiteral("ack addr=%1 offs=%2 len=%3 %4")
             .arg(m_write_address)
             .arg(m_write_offset)
             .arg(m_write_length)
             .arg(m_ack_ok ? QStringLiteral("ok") : QStringLiteral("crc error")));
  });
}

}  // namespace emulator
