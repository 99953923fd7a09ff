/*
 * Emulates the board side of the USB boot protocol behind one mutex per board. Control requests go
 * through handle_in or handle_out. Bulk writes and reads carry boot-ROM downloads and memory
 * reads, or, in the second stage, the configuration block or chunk that a header has announced.
 * Every request first enters a named step, where the setup's faults are counted and applied by
 * step name. Second-stage commands queue an acknowledgement with start_ack, and GetAck waits for
 * it in wait_ack on m_changed, a wait that unplug ends at once. The leave handler is called only
 * after the lock is released.
 */
#include "EmulatedUsbBoard.h"

#include <QDir>
#include <QMutexLocker>

#include <zlib.h>

#include <algorithm>
#include <cstring>

// Log lines (log.txt), one per event:
//   arrive <path>
//   cpu_info <step> <asked> <sent>
//   address <hex>                    boot ROM address of the next transfer
//   data_length <n>                  boot ROM length of the next transfer
//   download <step> <hex> <n>        bytes written to memory at an address
//   memory_read <step> <hex> <n>
//   flush
//   run_stage1 <hex> d2i=<n>         d2i is the last length announced, -1 for none
//   run_stage2 <hex>
//   config <k> <n>                   configuration block k of n bytes (config<k>.bin)
//   flash_info <hex>
//   security_en <flag> | security_start | security_rckey | security_burn_en
//   key <1|2> <n>                    key material (key1.bin, key2.bin)
//   init
//   file_length <n>
//   chunk <N> offset=<n> done=<n> length=<n> ops=<hex> crc=<hex> status=<n> at=<pos>
//                                    at: position in chunks.bin, -1 when refused
//   read first=<n> second=<n> length=<n> ops=<hex> sent=<n>
//   ack <step> <status>
//   time <sec> <min> <hour> <mday> <mon> <year> <wday> <yday> <isdst>
//   reboot | poweroff
//   fault <kind> <step>
//   refused <what>                   a request the board stalled
//   removed <why>

namespace {

// The requests of the boot ROM and the second stage, board side.
constexpr int kCpuInfo = 0;
constexpr int kSetAddress = 1;
constexpr int kSetLength = 2;
constexpr int kFlushCache = 3;
constexpr int kRunStage1 = 4;
constexpr int kRunStage2 = 5;
constexpr int kGetAck = 16;
constexpr int kInit = 17;
constexpr int kWrite = 18;
constexpr int kRead = 19;
constexpr int kConfig = 20;
constexpr int kSyncTime = 21;
constexpr int kReboot = 22;
constexpr int kPowerOff = 23;
constexpr int kGetCrc = 25;
constexpr int kSecurityStart = 32;
constexpr int kSecurityRckey = 33;
constexpr int kSecurityBurnEn = 36;
constexpr int kSecurityEn = 37;
constexpr int kFlashInfo = 38;

// Vendor request types for host-to-device (0x40) and device-to-host (0xC0), and the bulk endpoints
// 1 OUT and 0x81 IN; any other type or endpoint is stalled with kPipe.
constexpr int kTypeOut = 0x40;
constexpr int kTypeIn = 0xC0;
constexpr int kBulkOut = 0x01;
constexpr int kBulkIn = 0x81;
constexpr int kNotReady = -138;
// The status an acknowledgement carries when a verified chunk's CRC differs from the one in its
// header.
constexpr int kCrcMismatch = -22;

// How long after a reboot or power-off the board is gone.
constexpr int kLeaveDelayMs = 200;

// Framed reads of serial number, MAC and licence, and the writes they show.
constexpr quint32 kSnWrite = 0x60002, kMacWrite = 0x60003;
constexpr quint32 kSnRead = 0x60004, kMacRead = 0x60005, kLicenseRead = 0x60009;

// Little-endian read: it starts at p[3] and shifts each lower byte in, so bytes 01 02 03 04 give
// 0x04030201.
quint32 le32(const char *p) {
  quint32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(p[i]);
  return v;
}

quint64 le64(const char *p) {
  quint64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | quint8(p[i]);
  return v;
}

// Little-endian write, low byte first: 0x12345678 becomes 78 56 34 12.
void put32(char *p, quint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = char(quint8(v >> (8 * i)));
}

// CRC-32 with the reflected polynomial, register preset to all ones and no
// final inversion: the complement of zlib's CRC-32. The board computes it
// with zlib, apart from the host's implementation, so a test burn checks
// the host's CRC bit for bit.
quint32 board_crc(const QByteArray &data) {
  return ~quint32(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// Lowercase hex without a prefix or padding, e.g. 255 gives "ff".
QString hex(quint64 v) { return QStringLiteral("%1").arg(v, 0, 16); }

}  // namespace

EmulatedUsbBoard::EmulatedUsbBoard(const EmulatedUsbBoardSetup &setup, int number, const QString &path,
                                   const QString &folder)
    : m_setup(setup), m_number(number), m_path(path), m_folder(folder) {
  // A board set up in the second stage never sees the boot ROM, so its run_stage requests fall
  // into the second-stage switch and are stalled there.
  if (setup.in_stage2) m_phase = Stage2;
  if (!m_folder.isEmpty()) {
    // Without a folder neither file opens; log() then does nothing, no chunk data is recorded, and
    // m_medium stays empty.
    QDir().mkpath(m_folder);
    m_log.setFileName(m_folder + QStringLiteral("/log.txt"));
    m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    m_chunk_file.setFileName(m_folder + QStringLiteral("/chunks.bin"));
    // chunks.bin is truncated so the "at" positions, counted from m_chunk_file_size, start at 0,
    // while log.txt is appended to.
    m_chunk_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  }
  log(QStringLiteral("arrive %1").arg(path));
}

EmulatedUsbBoard::~EmulatedUsbBoard() = default;

bool EmulatedUsbBoard::attached() {
  QMutexLocker locker(&m_lock);
  return !m_removed;
}

void EmulatedUsbBoard::set_leave_handler(std::function<void(int)> handler) {
  QMutexLocker locker(&m_lock);
  m_leave = std::move(handler);
}

// Callers other than the constructor hold m_lock. Each line is flushed so the log is complete up
// to the last event.
void EmulatedUsbBoard::log(const QString &line) {
  if (!m_log.isOpen()) return;
  m_log.write(line.toUtf8());
  m_log.write("\n");
  m_log.flush();
}

void EmulatedUsbBoard::save(const QString &name, const QByteArray &data, bool append) {
  if (m_folder.isEmpty()) return;
  QFile f(m_folder + QLatin1Char('/') + name);
  if (f.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate))) f.write(data);
}

// The handler is copied under the lock and called outside it with delay 0, so it may call back
// into the board without deadlocking; a second unplug returns early and does not call it again.
void EmulatedUsbBoard::unplug(const QString &why) {
  std::function<void(int)> leave;
  {
    QMutexLocker locker(&m_lock);
    if (m_removed) return;
    unplug_locked(why);
    leave = m_leave;
  }
  if (leave) leave(0);
}

// The caller must hold m_lock. wakeAll ends a wait_ack in progress, which then returns kNoDevice.
void EmulatedUsbBoard::unplug_locked(const QString &why) {
  m_removed = true;
  log(QStringLiteral("removed %1").arg(why));
  m_changed.wakeAll();
}

bool EmulatedUsbBoard::has_fault(EmulatedUsbFault::Kind kind, const QString &step) const {
  for (int i = 0; i < m_setup.faults.size(); ++i) {
    const EmulatedUsbFault &f = m_setup.faults.at(i);
    // A negative times means the fault applies without limit; a fault never taken counts 0 uses
    // because value() defaults to 0.
    if (f.kind == kind && f.step == step && (f.times < 0 || m_fault_uses.value(i) < f.times)) return true;
  }
  return false;
}

// The first matching fault with uses left wins and is counted. Example: a fault with times 2
// applies to the first two entries of its step; the third entry falls through to a later matching
// fault or to null.
const EmulatedUsbFault *EmulatedUsbBoard::take_fault(EmulatedUsbFault::Kind kind, const QString &step) {
  for (int i = 0; i < m_setup.faults.size(); ++i) {
    const EmulatedUsbFault &f = m_setup.faults.at(i);
    if (f.kind != kind || f.step != step) continue;
    int &uses = m_fault_uses[i];
    if (f.times >= 0 && uses >= f.times) continue;
    ++uses;
    static const char *const names[] = {"remove", "short", "noack", "late", "status", "crc"};
    log(QStringLiteral("fault %1 %2").arg(QLatin1String(names[f.kind]), step));
    return &f;
  }
  return nullptr;
}

// A removal fault unplugs the board before the request has any effect. The caller returns
// kNoDevice, and control or the bulk transfers then see m_removed and pass the leave handler its
// delay.
bool EmulatedUsbBoard::enter(const QString &step) {
  if (m_removed) return false;
  if (take_fault(EmulatedUsbFault::Remove, step) != nullptr) {
    unplug_locked(step);
    return false;
  }
  return true;
}

// With a value the length is clamped to 0..size-1, so a size of 32 with a value of 40 gives 31;
// without a value it is halved, so 32 gives 16. A size of 0 gives 0 either way.
int EmulatedUsbBoard::short_length(const QString &step, int size) {
  const EmulatedUsbFault *f = take_fault(EmulatedUsbFault::Short, step);
  if (f == nullptr) return size;
  return f->has_value ? std::max(0, std::min(size - 1, f->value)) : size / 2;
}

// A status fault replaces the status, a late fault adds its value to the delay, and a noack fault
// means the acknowledgement never becomes ready, so GetAck times out. A new start_ack replaces any
// acknowledgement still pending.
void EmulatedUsbBoard::start_ack(const QString &step, qint32 status) {
  if (const EmulatedUsbFault *f = take_fault(EmulatedUsbFault::Status, step)) status = f->value;
  int delay = m_setup.ack_delay_ms;
  if (const EmulatedUsbFault *f = take_fault(EmulatedUsbFault::Late, step)) delay += f->value;
  m_ack_never = take_fault(EmulatedUsbFault::NoAck, step) != nullptr;
  m_ack_pending = true;
  m_ack_status = status;
  m_ack_step = step;
  m_ack_ready = Clock::now() + std::chrono::milliseconds(delay);
  m_changed.wakeAll();
}

// The caller holds m_lock through locker; m_changed.wait releases it while sleeping. The deadline
// is at least 1 ms away, so a timeout of 0 still checks once.
int EmulatedUsbBoard::wait_ack(int timeout_ms, QMutexLocker &locker) {
  Q_UNUSED(locker);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1));
  while (true) {
    if (m_removed) return kNoDevice;
    const Clock::time_point now = Clock::now();
    // With nothing pending, GetAck answers again with the last status.
    if (!m_ack_pending) return 0;
    if (!m_ack_never && now >= m_ack_ready) {
      m_ack_pending = false;
      m_last_status = m_ack_status;
      if (m_log.isOpen()) log(QStringLiteral("ack %1 %2").arg(m_ack_step).arg(m_ack_status));
      return 0;
    }
    if (now >= deadline) return kTimedOut;
    Clock::time_point until = deadline;
    if (!m_ack_never) until = std::min(until, m_ack_ready);
    // The wait lasts until the earlier of the deadline and the ready time. One ms is added because
    // the count truncates: 2.5 ms left gives 2 + 1 = 3.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    m_changed.wait(&m_lock, static_cast<unsigned long>(ms));
  }
}

// ---- Control requests ----

int EmulatedUsbBoard::control(int request_type, int request, int value, int index, char *bytes, int size,
                              int timeout_ms) {
  std::function<void(int)> leave;
  int result = 0;
  {
    QMutexLocker locker(&m_lock);
    if (m_removed) return kNoDevice;
    // Unknown request types are stalled.
    if (request_type == kTypeIn)
      result = handle_in(request, bytes, size, timeout_ms, locker);
    else if (request_type == kTypeOut)
      result = handle_out(request, value, index, bytes, size);
    else
      result = kPipe;
    // A removal fault during the request also makes the board leave after kLeaveDelayMs.
    if (m_removed) leave = m_leave;
    // A reboot or power-off makes the board leave a moment later.
    if (!m_removed && (request == kReboot || request == kPowerOff) && request_type == kTypeOut && result == 0 &&
        !m_setup.stay)
      leave = m_leave;
  }
  // The handler runs outside the lock, as unplug does it.
  if (leave) leave(kLeaveDelayMs);
  return result;
}

int EmulatedUsbBoard::handle_in(int request, char *bytes, int size, int timeout_ms, QMutexLocker &locker) {
  switch (request) {
    case kCpuInfo: {
      // The step is "detect" before any first stage ran, "stage1info" after it, and "stage2info"
      // in the second stage, so faults can target each CPU info query separately.
      const QString step = m_phase == Stage2 ? QStringLiteral("stage2info")
                                             : (m_stage1_ran ? QStringLiteral("stage1info") : QStringLiteral("detect"));
      if (!enter(step)) return kNoDevice;
      const QByteArray &text = m_phase == Stage2 ? m_setup.stage2_info : m_setup.bootrom_info;
      QByteArray answer = text.left(32);
      // The answer is padded to 32 bytes with zeros: a 5-byte text goes out with 27 zero bytes,
      // and at most 32 bytes are sent whatever size is asked.
      answer.append(QByteArray(32 - answer.size(), '\0'));
      const int n = short_length(step, std::min(size, 32));
      if (n > 0) std::memcpy(bytes, answer.constData(), size_t(n));
      log(QStringLiteral("cpu_info %1 %2 %3").arg(step).arg(size).arg(n));
      return n;
    }
    case kGetAck: {
      // GetAck is answered only in the second stage and only for exactly 4 bytes; otherwise it
      // falls through to the stall below.
      if (m_phase != Stage2 || size != 4) break;
      // The step of the queued acknowledgement is used, so a fault set for "init" also hits the
      // GetAck that follows it.
      if (!enter(m_ack_step.isEmpty() ? QStringLiteral("ack") : m_ack_step)) return kNoDevice;
      const int waited = wait_ack(timeout_ms, locker);
      if (waited != 0) return waited;
      put32(bytes, quint32(m_last_status));
      return 4;
    }
    case kGetCrc: {
      // The CRC is only available between a Read header and the bulk read that consumes its data.
      // It gives the length, then board_crc of the data.
      if (m_phase != Stage2 || size != 8 || !m_read_ready) break;
      if (!enter(QStringLiteral("read"))) return kNoDevice;
      put32(bytes, quint32(m_read_data.size()));
      put32(bytes + 4, board_crc(m_read_data));
      return 8;
    }
    case kFlashInfo: {
      if (m_phase != Stage2) break;
      // This is set before enter, so even a removal at "flash" makes later configuration blocks
      // count as "config".
      m_flash_asked = true;
      if (!enter(QStringLiteral("flash"))) return kNoDevice;
      // The flash id goes out low byte first, three bytes at most.
      char id[3] = {char(m_setup.flash_id & 0xFF), char((m_setup.flash_id >> 8) & 0xFF),
                    char((m_setup.flash_id >> 16) & 0xFF)};
      const int n = short_length(QStringLiteral("flash"), std::min(size, 3));
      if (n > 0) std::memcpy(bytes, id, size_t(n));
      log(QStringLiteral("flash_info %1").arg(hex(m_setup.flash_id)));
      return n;
    }
    default:
      break;
  }
  log(QStringLiteral("refused in %1 %2").arg(request).arg(size));
  return kPipe;
}

int EmulatedUsbBoard::handle_out(int request, int value, int index, const char *bytes, int size) {
  // value gives the high 16 bits and index the low 16: value 0x8000 with index 0x1000 gives
  // 0x80001000.
  const quint32 value32 = (quint32(value) << 16) | quint32(index & 0xFFFF);
  if (m_phase == BootRom) {
    switch (request) {
      case kSetAddress: {
        const QString step = download_step(value32);
        if (!enter(step)) return kNoDevice;
        // Setting cursor equal to address makes the next bulk write start a new block at that
        // address.
        m_address = m_cursor = value32;
        m_length_set = false;
        m_step = step;
        log(QStringLiteral("address %1").arg(hex(value32)));
        return 0;
      }
      case kSetLength:
        // The length belongs to the step of the last address set.
        if (!enter(m_step)) return kNoDevice;
        m_length = value32;
        m_length_set = true;
        log(QStringLiteral("data_length %1").arg(value32));
        return 0;
      case kFlushCache:
        if (!enter(QStringLiteral("stage2"))) return kNoDevice;
        m_flushed = true;
        log(QStringLiteral("flush"));
        return 0;
      case kRunStage1:
      case kRunStage2: {
        const bool first = request == kRunStage1;
        if (!enter(first ? QStringLiteral("stage1") : QStringLiteral("stage2"))) return kNoDevice;
        // The start address must lie in an image that was downloaded for
        // this stage; the second stage also needs the cache flushed and a
        // first stage that ran.
        bool loaded = false;
        // The start address must lie inside a block: an image at 0x1000 of 0x200 bytes accepts
        // 0x1000 to 0x11ff.
        for (const auto &m : m_memory) {
          if (m.first <= value32 && quint64(value32) < quint64(m.first) + quint64(m.second.size()) &&
              m_memory_step.at(m.first) == (first ? QStringLiteral("stage1") : QStringLiteral("stage2")))
            loaded = true;
        }
        // m_flushed is cleared by every stage2 download, so the cache must be flushed after the
        // last one.
        if (!loaded || (!first && (!m_stage1_ran || !m_flushed))) {
          log(QStringLiteral("refused run_stage%1 %2").arg(first ? 1 : 2).arg(hex(value32)));
          return kPipe;
        }
        if (first) {
          log(QStringLiteral("run_stage1 %1 d2i=%2").arg(hex(value32)).arg(m_length_set ? qint64(m_length) : -1));
          // The first stage sets up the memory and returns to the boot ROM.
          m_stage1_ran = true;
        } else {
          log(QStringLiteral("run_stage2 %1").arg(hex(value32)));
          m_phase = Stage2;
        }
        // A length announced before the run does not carry over to the next download.
        m_length_set = false;
        return 0;
      }
      default:
        break;
    }
    log(QStringLiteral("refused out %1 in the boot ROM").arg(request));
    return kPipe;
  }

  switch (request) {
    // In the second stage SetLength is only recorded as the file length.
    case kSetLength:
      if (!enter(QStringLiteral("length"))) return kNoDevice;
      log(QStringLiteral("file_length %1").arg(value32));
      return 0;
    case kConfig: {
      const QString step = config_step();
      // A 40-byte header whose first little-endian word is the block's length; the block follows
      // in bulk writes. A removed board answers kNoDevice, a wrong size is stalled.
      if (!enter(step) || size != 40) return m_removed ? kNoDevice : kPipe;
      m_expect = ConfigData;
      m_expect_length = le32(bytes);
      m_incoming.clear();
      return size;
    }
    case kWrite: {
      // Header layout, little-endian: offset at 0, done at 8, length at 16, ops at 24, CRC at 28.
      if (size != 40) break;
      m_w_offset = le64(bytes);
      m_w_done = le64(bytes + 8);
      m_w_length = le64(bytes + 16);
      m_w_ops = le32(bytes + 24);
      m_w_crc = le32(bytes + 28);
      // The step is named before enter, so a removal fault counts against the chunk this header
      // starts or repeats.
      m_w_step = stage2_write_step();
      if (!enter(m_w_step)) return kNoDevice;
      m_expect = ChunkData;
      m_incoming.clear();
      m_w_received = 0;
      m_w_running_crc = crc32(0L, Z_NULL, 0);
      // The data itself is kept only where something keeps it: the
      // recording, key material, and the serial number and MAC that a
      // framed read gives back. Otherwise the board only checks its CRC as
      // it arrives.
      m_w_keep = m_chunk_file.isOpen() || m_w_ops == kSnWrite || m_w_ops == kMacWrite ||
                 m_w_step.startsWith(QLatin1String("key"));
      // A CRC of 0 in the header turns verification off for this chunk.
      m_w_check = m_w_crc != 0 && m_setup.verify_crc;
      // has_fault only looks; the use is counted in finish_chunk, when the kept bytes are changed
      // as well.
      m_w_corrupt = has_fault(EmulatedUsbFault::Crc, m_w_step);
      return size;
    }
    case kRead: {
      if (size != 40) break;
      if (!enter(QStringLiteral("read"))) return kNoDevice;
      // The header carries first, second, length and ops, in the same layout as a write header.
      prepare_read(le64(bytes), le64(bytes + 8), le64(bytes + 16), le32(bytes + 24));
      return size;
    }
    case kInit:
      if (!enter(QStringLiteral("init"))) return kNoDevice;
      m_init_done = true;
      log(QStringLiteral("init"));
      start_ack(QStringLiteral("init"), 0);
      return 0;
    case kSyncTime: {
      // Accepted only as 40 bytes with value 1; nine signed 32-bit words follow.
      if (size != 40 || value != 1) break;
      if (!enter(QStringLiteral("time"))) return kNoDevice;
      QStringList words;
      for (int i = 0; i < 9; ++i) words << QString::number(qint32(le32(bytes + 4 * i)));
      log(QStringLiteral("time %1").arg(words.join(QLatin1Char(' '))));
      return size;
    }
    // Both return 0; control then has the board leave after kLeaveDelayMs unless the setup says
    // stay.
    case kReboot:
    case kPowerOff: {
      const bool reboot = request == kReboot;
      if (!enter(reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff"))) return kNoDevice;
      log(reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff"));
      return 0;
    }
    case kSecurityEn: {
      if (size != 40) break;
      if (!enter(QStringLiteral("secen"))) return kNoDevice;
      log(QStringLiteral("security_en %1").arg(qint32(le32(bytes))));
      start_ack(QStringLiteral("secen"), 0);
      return size;
    }
    case kSecurityStart:
      if (!enter(QStringLiteral("secinit"))) return kNoDevice;
      log(QStringLiteral("security_start"));
      start_ack(QStringLiteral("secinit"), 0);
      return 0;
    case kSecurityRckey:
      if (!enter(QStringLiteral("rckey"))) return kNoDevice;
      log(QStringLiteral("security_rckey"));
      m_rckey_done = true;
      start_ack(QStringLiteral("rckey"), 0);
      return 0;
    case kSecurityBurnEn:
      if (!enter(QStringLiteral("burnen"))) return kNoDevice;
      log(QStringLiteral("security_burn_en"));
      start_ack(QStringLiteral("burnen"), 0);
      return 0;
    default:
      break;
  }
  log(QStringLiteral("refused out %1 in the second stage").arg(request));
  return kPipe;
}

// The eFuse address always wins. An address already loaded keeps its image's step. Otherwise the
// very first download is "ginfo", later ones are "stage1", and once the first stage ran new
// addresses are "stage2".
QString EmulatedUsbBoard::download_step(quint32 address) const {
  if (address == m_setup.efuse_address) return QStringLiteral("efuse");
  // A read-back of an image goes to the address it was loaded at.
  auto it = m_memory_step.find(address);
  if (it != m_memory_step.end()) return it->second;
  if (m_stage1_ran) return QStringLiteral("stage2");
  return m_downloads == 0 ? QStringLiteral("ginfo") : QStringLiteral("stage1");
}

QString EmulatedUsbBoard::config_step() const {
  // The burn sends the policy block, asks for the flash id, then sends the
  // whole configuration; a repeated block keeps its name.
  return m_flash_asked ? QStringLiteral("config") : QStringLiteral("policy");
}

QString EmulatedUsbBoard::stage2_write_step() {
  // Key material comes after the rckey step and before the initialisation.
  if (m_rckey_done && !m_init_done && (m_w_ops == 1 || m_w_ops == 2)) return QStringLiteral("key%1").arg(m_w_ops);
  // A header equal to the previous one is a resend and keeps its chunk number: offsets 0, 0, 4096
  // give chunk1, chunk1, chunk2.
  const bool retry = m_have_last_block && m_last_offset == m_w_offset && m_last_done == m_w_done &&
                     m_last_length == m_w_length && m_last_ops == m_w_ops;
  if (!retry) ++m_chunk;
  m_have_last_block = true;
  m_last_offset = m_w_offset;
  m_last_done = m_w_done;
  m_last_length = m_w_length;
  m_last_ops = m_w_ops;
  return QStringLiteral("chunk%1").arg(m_chunk);
}

// ---- Bulk transfers ----

int EmulatedUsbBoard::bulk_write(int endpoint, const char *bytes, int size, int timeout_ms) {
  Q_UNUSED(timeout_ms);
  std::function<void(int)> leave;
  int result = 0;
  {
    QMutexLocker locker(&m_lock);
    if (m_removed) return kNoDevice;
    // A wrong endpoint or a negative size is stalled without entering a step.
    if (endpoint != kBulkOut || size < 0) return kPipe;
    if (m_phase == BootRom) {
      if (!enter(m_step)) {
        result = kNoDevice;
      } else {
        // Only the n bytes of a short transfer are stored, while the note compares the full size
        // with the announced length.
        const int n = short_length(m_step, size);
        const QByteArray data(bytes, n);
        if (m_length_set && quint32(size) != m_length)
          log(QStringLiteral("note length %1 announced, %2 sent").arg(m_length).arg(size));
        if (m_step == QLatin1String("efuse")) {
          log(QStringLiteral("refused write to the efuse word"));
          result = kPipe;
        } else {
          // The first write after SetAddress replaces the block. Later writes append: writes of
          // 512 and 256 bytes at 0x1000 give a 768-byte block and a cursor of 0x1300.
          const bool continued = m_cursor != m_address;
          QByteArray &block = m_memory[m_address];
          if (!continued) {
            block.clear();
            ++m_downloads;
          }
          block.append(data);
          m_memory_step[m_address] = m_step;
          // A new stage2 download needs a new flush before run_stage2 is accepted.
          if (m_step == QLatin1String("stage2")) m_flushed = false;
          m_cursor += quint32(n);
          static const QHash<QString, QString> files = {{QStringLiteral("ginfo"), QStringLiteral("global_info.bin")},
                                                        {QStringLiteral("stage1"), QStringLiteral("stage1.bin")},
                                                        {QStringLiteral("stage2"), QStringLiteral("stage2.bin")}};
          // Continued writes append to the image file; a new block rewrites it.
          save(files.value(m_step), data, continued);
          log(QStringLiteral("download %1 %2 %3").arg(m_step, hex(m_address)).arg(n));
          result = n;
        }
      }
    } else if (m_expect == ConfigData) {
      if (!enter(config_step())) {
        result = kNoDevice;
      } else {
        const int n = short_length(config_step(), size);
        m_incoming.append(bytes, n);
        // The block ends once enough bytes have come; surplus bytes are cut in finish_config.
        if (quint64(m_incoming.size()) >= m_expect_length) finish_config();
        result = n;
      }
    } else if (m_expect == ChunkData) {
      if (!enter(m_w_step)) {
        result = kNoDevice;
      } else {
        const int n = short_length(m_w_step, size);
        receive_chunk_data(bytes, quint64(n));
        // A chunk of announced length 0 finishes on its first bulk write, since no bytes are taken
        // and 0 >= 0.
        if (m_w_received >= m_w_length) finish_chunk();
        result = n;
      }
    } else {
      log(QStringLiteral("refused bulk write of %1 bytes").arg(size));
      // Data nobody announced times out instead of stalling.
      result = kTimedOut;
    }
    if (m_removed) leave = m_leave;
  }
  if (leave) leave(kLeaveDelayMs);
  return result;
}

void EmulatedUsbBoard::finish_config() {
  // The step is named before m_configs changes, so the acknowledgement uses the same step name as
  // the transfers of the block.
  const QString step = config_step();
  const QByteArray block = m_incoming.left(int(m_expect_length));
  save(QStringLiteral("config%1.bin").arg(m_configs), block, false);
  log(QStringLiteral("config %1 %2").arg(m_configs).arg(block.size()));
  m_config_blocks.append(block);
  ++m_configs;
  m_expect = Nothing;
  m_incoming.clear();
  start_ack(step, 0);
}

void EmulatedUsbBoard::receive_chunk_data(const char *bytes, quint64 n) {
  // Bytes beyond the announced length are not part of the chunk.
  n = std::min(n, m_w_length - std::min(m_w_received, m_w_length));
  if (n == 0) return;
  if (m_w_keep) m_incoming.append(bytes, int(n));
  if (m_w_check) {
    const auto *data = reinterpret_cast<const Bytef *>(bytes);
    // The corruption changes only the chunk's first byte, and only when the CRC is checked.
    if (m_w_received == 0 && m_w_corrupt) {
      // A corrupted transfer: the board sees the first byte changed.
      const Bytef first = Bytef(data[0] ^ 0x5A);
      m_w_running_crc = crc32(m_w_running_crc, &first, 1);
      ++data;
      --n;
      ++m_w_received;
    }
    while (n > 0) {
      // zlib takes a uInt length, so long runs are fed in pieces of at most 1 GiB.
      const uInt step = uInt(std::min<quint64>(n, 1u << 30));
      m_w_running_crc = crc32(m_w_running_crc, data, step);
      data += step;
      n -= step;
      m_w_received += step;
    }
  } else {
    m_w_received += n;
  }
}

void EmulatedUsbBoard::finish_chunk() {
  QByteArray chunk = m_incoming.left(int(m_w_length));
  m_expect = Nothing;
  m_incoming.clear();
  // Key material is saved and acknowledged with status 0, without its CRC being compared.
  if (m_w_step.startsWith(QLatin1String("key"))) {
    save(m_w_step + QStringLiteral(".bin"), chunk, false);
    log(QStringLiteral("key %1 %2").arg(m_w_ops).arg(chunk.size()));
    start_ack(m_w_step, 0);
    return;
  }
  // The corruption was applied to the CRC as the data came; the kept bytes
  // show it too.
  if (take_fault(EmulatedUsbFault::Crc, m_w_step) != nullptr && !chunk.isEmpty()) chunk[0] = char(chunk.at(0) ^ 0x5A);
  qint32 status = 0;
  // The complement turns zlib's value into board_crc's form, the one the header carries.
  if (m_w_check && ~quint32(m_w_running_crc) != m_w_crc) status = kCrcMismatch;
  // The status a fault gives is decided with the acknowledgement.
  qint64 at = -1;
  if (status == 0) {
    ++m_accepted;
    if (m_chunk_file.isOpen()) {
      at = m_chunk_file_size;
      m_chunk_file.write(chunk);
      m_chunk_file.flush();
      m_chunk_file_size += chunk.size();
      // Chunks are stored by medium, the high 16 bits of ops, at offset plus done: ops 0x60002
      // goes to medium 6.
      m_medium[m_w_ops >> 16][m_w_offset + m_w_done] = chunk;
    }
    // Serial number and MAC are kept even without recording, for the framed reads.
    if (m_w_ops == kSnWrite) m_last_sn = chunk;
    if (m_w_ops == kMacWrite) m_last_mac = chunk;
  }
  // Without a log the chunk is still acknowledged with its status.
  if (!m_log.isOpen()) {
    start_ack(m_w_step, status);
    return;
  }
  log(QStringLiteral("chunk %1 offset=%2 done=%3 length=%4 ops=%5 crc=%6 status=%7 at=%8")
          .arg(m_chunk)
          .arg(m_w_offset)
          .arg(m_w_done)
          .arg(m_w_length)
          .arg(hex(m_w_ops), hex(m_w_crc))
          .arg(status)
          .arg(at));
  start_ack(m_w_step, status);
}

// Unloaded bytes read as zero. Example: 0x200 bytes from 0x1100 with a 0x200-byte block at 0x1000
// give 0x100 bytes of the block, then zeros.
QByteArray EmulatedUsbBoard::memory_at(quint32 address, int length) const {
  QByteArray out(length, '\0');
  for (const auto &m : m_memory) {
    const quint64 begin = std::max<quint64>(m.first, address);
    const quint64 end = std::min<quint64>(quint64(m.first) + quint64(m.second.size()), quint64(address) + quint64(length));
    if (begin >= end) continue;
    std::memcpy(out.data() + (begin - address), m.second.constData() + (begin - m.first), size_t(end - begin));
  }
  return out;
}

void EmulatedUsbBoard::prepare_read(quint64 first, quint64 second, quint64 length, quint32 ops) {
  QByteArray data;
  // At most 16 MiB are prepared, however long the request.
  const int n = int(std::min<quint64>(length, 1u << 24));
  if (ops == kSnRead || ops == kMacRead || ops == kLicenseRead) {
    // Framed reads answer with an 8-byte header (length, then 0) and the value, cut to n: a
    // 12-byte serial number gives 20 bytes.
    const QByteArray value = ops == kSnRead ? m_last_sn : ops == kMacRead ? m_last_mac : QByteArray("LICENSE");
    data.resize(8);
    put32(data.data(), quint32(value.size()));
    put32(data.data() + 4, 0);
    data.append(value);
    data = data.left(n);
  } else {
    data = QByteArray(n, '\0');
    // Other reads copy the medium from position `second`; bytes never written read as zero, and
    // `first` is only logged.
    const auto &medium = m_medium[ops >> 16];
    for (const auto &stored : medium) {
      const quint64 begin = std::max<quint64>(stored.first, second);
      const quint64 end = std::min<quint64>(stored.first + quint64(stored.second.size()), second + quint64(n));
      if (begin >= end) continue;
      std::memcpy(data.data() + (begin - second), stored.second.constData() + (begin - stored.first),
                  size_t(end - begin));
    }
  }
  m_read_data = data;
  m_read_ready = true;
  log(QStringLiteral("read first=%1 second=%2 length=%3 ops=%4 sent=%5")
          .arg(first)
          .arg(second)
          .arg(length)
          .arg(hex(ops))
          .arg(data.size()));
}

int EmulatedUsbBoard::bulk_read(int endpoint, char *bytes, int size, int timeout_ms) {
  Q_UNUSED(timeout_ms);
  std::function<void(int)> leave;
  int result = 0;
  {
    QMutexLocker locker(&m_lock);
    if (m_removed) return kNoDevice;
    if (endpoint != kBulkIn || size < 0) return kPipe;
    if (m_phase == BootRom) {
      if (!enter(m_step)) {
        result = kNoDevice;
      } else {
        // An announced length caps the read.
        const int want = m_length_set ? int(std::min<quint32>(m_length, quint32(size))) : size;
        QByteArray data;
        if (m_step == QLatin1String("efuse")) {
          data = QByteArray(want, '\0');
          // The eFuse read is zeros, with bit 8 set when the setup is secure.
          if (want >= 2 && m_setup.secure) data[1] = char(0x01);  // bit 8 of the little-endian word
        } else {
          // The cursor does not move on reads, so repeated reads from one address return the same
          // bytes.
          data = memory_at(m_cursor, want);
        }
        const int n = short_length(m_step, data.size());
        std::memcpy(bytes, data.constData(), size_t(n));
        log(QStringLiteral("memory_read %1 %2 %3").arg(m_step, hex(m_cursor)).arg(n));
        result = n;
      }
    } else if (m_read_ready) {
      if (!enter(QStringLiteral("read"))) {
        result = kNoDevice;
      } else {
        const int n = short_length(QStringLiteral("read"), std::min(size, m_read_data.size()));
        std::memcpy(bytes, m_read_data.constData(), size_t(n));
        // The prepared data is consumed once, then an acknowledgement is queued for the read.
        m_read_ready = false;
        start_ack(QStringLiteral("read"), 0);
        result = n;
      }
    } else {
      log(QStringLiteral("refused bulk read of %1 bytes").arg(size));
      result = kTimedOut;
    }
    if (m_removed) leave = m_leave;
  }
  if (leave) leave(kLeaveDelayMs);
  return result;
}

// ---- For tests ----

QByteArray EmulatedUsbBoard::config_block(int k) {
  QMutexLocker locker(&m_lock);
  // An index without a block gives an empty array.
  return m_config_blocks.value(k);
}

int EmulatedUsbBoard::chunks_accepted() {
  QMutexLocker locker(&m_lock);
  return m_accepted;
}

QByteArray EmulatedUsbBoard::medium_bytes(quint32 ops, quint64 offset, int length) {
  QMutexLocker locker(&m_lock);
  QByteArray out(length, '\0');
  // value() leaves m_medium unchanged for unknown media; unwritten bytes read as zero.
  for (const auto &stored : m_medium.value(ops >> 16)) {
    const quint64 begin = std::max<quint64>(stored.first, offset);
    const quint64 end = std::min<quint64>(stored.first + quint64(stored.second.size()), offset + quint64(length));
    if (begin < end)
      std::memcpy(out.data() + (begin - offset), stored.second.constData() + (begin - stored.first), size_t(end - begin));
  }
  return out;
}
