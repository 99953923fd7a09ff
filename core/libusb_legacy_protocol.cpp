/*
 * Drives one board over USB with vendor control requests and bulk transfers, all through the
 * platform's USB backend. The boot-ROM calls load a first and a second stage: send_at sets the
 * load address, optionally the length, then bulk-writes the image, and download_stage runs it at
 * its address. The second-stage calls send 40-byte command blocks, move data on the bulk endpoints
 * and poll the board for an answer with get_ack or get_read_crc. stage2_send_cmd_config stores the
 * two check flags that stage2_write and stage2_read consult for CRCs, so the checks follow the
 * last configuration sent. A board matched as an ADB pair is never opened: its handle stays null
 * and each transfer then answers -19.
 */
#include "libusb_legacy_protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "BlockWriter.h"
#include "ModuleInterface.h"
#include "UsbBackend.h"
#include "UsbDevicePath.h"
#include "ConsoleOutput.h"
#include "CoreLog.h"

Q_LOGGING_CATEGORY(lcUsbProtocol, "kilnar.usb.protocol")

namespace {

// Vendor requests, to the device: type vendor, recipient device.
constexpr int kRequestOut = 0x40;
// The same as kRequestOut with the direction bit 0x80 set, so the data flows from device to host.
constexpr int kRequestIn = 0xC0;

enum UsbRequest : int {
  REQ_GET_CPU_INFO = 0,
  REQ_SET_DATA_ADDRESS = 1,
  REQ_SET_DATA_LENGTH = 2,
  REQ_FLUSH_CACHE = 3,
  REQ_RUN_STAGE1 = 4,
  REQ_RUN_STAGE2 = 5,
  REQ_GET_ACK = 16,
  REQ_STAGE2_INIT = 17,
  REQ_STAGE2_WRITE = 18,
  REQ_STAGE2_READ = 19,
  REQ_STAGE2_CONFIG = 20,
  REQ_SYNC_TIME = 21,
  REQ_REBOOT = 22,
  REQ_POWEROFF = 23,
  REQ_GET_CRC = 25,
  REQ_SECURITY_START = 32,
  REQ_SECURITY_RCKEY = 33,
  REQ_SECURITY_BURN_EN = 36,
  REQ_SECURITY_EN = 37,
  REQ_GET_FLASH_INFO = 38,
};

// Bulk endpoint 1 in both directions; the IN address carries the direction bit, as in 0x81.
constexpr int kEndpointOut = 0x01;
constexpr int kEndpointIn = 0x81;
// Every command block is exactly this long: sync time packs 9 words and 4 zero bytes, a write
// packs 3×8+4+4+8, a read packs 3×8+4+12.
constexpr int kBlockSize = 40;

// Timeouts in milliseconds.
constexpr int kRequestTimeout = 2000;
constexpr int kLongRequestTimeout = 5000;
constexpr int kWriteRequestTimeout = 200000;
// The bulk time-outs below are multiplied by timeout_scale where they are used; the control
// request time-outs above are passed as they are.
constexpr int kStageBulkTimeout = 200000;
constexpr int kChunkBulkTimeout = 20000;
constexpr int kConfigBulkTimeout = 5000;
constexpr int kMemoryReadTimeout = 5000;
constexpr int kReadBulkTimeout = 2000;

// A secure stage carries a signature head before its load address.
constexpr quint32 kSecureStage1Head = 1536;
constexpr quint32 kSecureStage2Head = 2048;
// Added to the d2i length told to a secure stage 1 before it runs, so 4096 becomes 4608.
constexpr int kSecureD2iExtra = 512;

// Adjacent string literals join, so OP("x") is one literal that names the method in the error
// lines.
#define OP(name) "libusb_legacy_protocol::" name

// Error reports go to standard output, each on a line of its own.
void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  platform::console_vprintf(format, args);
  va_end(args);
}

// Transfer traces go to the diagnostics (standard error), one line each.
void trace(const char *format, ...) {
  va_list args;
  va_start(args, format);
  core_vtrace(lcUsbProtocol, format, args);
  va_end(args);
}

// A null flag means the caller cannot stop the operation, so it is never seen as stopped.
bool stopped(const StopFlag *stop) { return stop != nullptr && stop->load(); }

// A transfer that moved fewer bytes than were due. Nothing moved is a
// failure too, never a success.
int short_result(int result) { return result == 0 ? PROTOCOL_EIO : result; }

// Sleeps up to `ms`, ending early once the stop flag is set.
void sleep_watching(qint64 ms, const StopFlag *stop) {
  QElapsedTimer timer;
  timer.start();
  // Sleeps in slices of at most 50 ms, so a stop ends the wait within about one slice; the last
  // slice is only what is left of `ms`.
  while (timer.elapsed() < ms && !stopped(stop))
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, ms - timer.elapsed())));
}

// Little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
void put_i32(char *p, qint32 value) {
  for (int i = 0; i < 4; ++i) p[i] = char(quint8(quint32(value) >> (8 * i)));
}

qint32 read_i32(const char *p) {
  quint32 v = 0;
  // Starts from p[3], so p[0] ends up as the low byte, the inverse of put_i32.
  for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(p[i]);
  return qint32(v);
}

}  // namespace

libusb_legacy_protocol::libusb_legacy_protocol(const char *path, QObject *parent)
    : QObject(parent), m_backend(platform::usb_backend()) {
  // A non-zero debug turns on the read-back check in download_stage and the traces in get_ack and
  // get_read_crc.
  debug = (GMI != nullptr && GMI->core_get_debug() != 0) ? 1 : 0;
  // A board that runs a system and shows an ADB pair is erased through the
  // ADB tool, never opened. Its ids are compared as numbers, so a short id
  // does not match every path that happens to contain its digits.
  if (GMI != nullptr && path != nullptr && GMI->core_get_erase_uboot()) {
    quint32 vendor = 0, product = 0;
    if (platform::usb_path_ids(QString::fromLatin1(path), &vendor, &product)) {
      const UsbIdList adb_ids = GMI->core_get_adb_ids();
      for (const auto &pair : adb_ids) {
        if (pair.first == vendor && pair.second == product) {
          // The constructor ends here: handle stays null, is_valid holds through adb_board, and
          // any transfer answers -19.
          adb_board = 1;
          return;
        }
      }
    }
  }
  handle = usb_open_by_dbcc_name(path);
  // Claiming fails on a device that is not configured; its transfers then
  // fail and are reported where they happen.
  if (handle != nullptr) m_backend->claim_interface(handle, 0);
}

libusb_legacy_protocol::~libusb_legacy_protocol() {
  // Only a handle that was opened is closed; an ADB board has none.
  if (handle != nullptr) m_backend->close(handle);
}

void libusb_legacy_protocol::set_device(IDevice *d) { device = d; }

bool libusb_legacy_protocol::is_valid() { return handle != nullptr || adb_board != 0; }

bool libusb_legacy_protocol::is_adb_device() { return adb_board != 0; }

QByteArray libusb_legacy_protocol::error_text() { return m_backend->strerror(); }

int libusb_legacy_protocol::out_request(int request, quint32 value32, char *data, int size, int timeout_ms) {
  if (handle == nullptr) return -19;  // -ENODEV: nothing was opened
  // Splits the 32-bit argument into the request's two 16-bit fields, high half first: 0x80001000
  // gives 0x8000 and 0x1000. The result is the bytes moved, so a request without data succeeds
  // with 0 and one with a block succeeds with kBlockSize.
  return m_backend->control_msg(handle, kRequestOut, request, int(value32 >> 16), int(value32 & 0xFFFF), data,
                                size, timeout_ms);
}

int libusb_legacy_protocol::in_request(int request, char *data, int size, int timeout_ms) {
  if (handle == nullptr) return -19;
  // An IN request carries no argument; both fields are 0.
  return m_backend->control_msg(handle, kRequestIn, request, 0, 0, data, size, timeout_ms);
}

// ---- Boot-ROM side ----

int libusb_legacy_protocol::stage1_set_data_address(quint32 address) {
  const int ret = out_request(REQ_SET_DATA_ADDRESS, address, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d send address error! (%d)%s\n", slot, OP("stage1_set_data_address"), __LINE__, ret,
        error_text().constData());
  return ret;
}

int libusb_legacy_protocol::stage1_set_data_length(quint32 length) {
  const int ret = out_request(REQ_SET_DATA_LENGTH, length, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d send address error! (%d)%s\n", slot, OP("stage1_set_data_length"), __LINE__, ret,
        error_text().constData());
  return ret;
}

int libusb_legacy_protocol::stage1_send_data(const unsigned char *data, int length) {
  const int ret = handle == nullptr ? -19
                                    : m_backend->bulk_write(handle, kEndpointOut, reinterpret_cast<const char *>(data),
                                                            length, timeout_scale * kStageBulkTimeout);
  // Success is 0, never the byte count; otherwise the result is how much is missing: 1000
  // requested and 600 written gives 400.
  if (ret == length) return 0;
  say("(%d)%s:%d bulk write error! (%d)%s\n", slot, OP("stage1_send_data"), __LINE__, ret, error_text().constData());
  // The bytes not written; a failed transfer makes it larger than the length.
  const qint64 missing = qint64(length) - qint64(ret);
  // Clamped because a negative result added to a length near INT32_MAX would not fit an int.
  return int(std::min<qint64>(missing, INT32_MAX));
}

int libusb_legacy_protocol::stage1_flush_stage2_cache() {
  const int ret = out_request(REQ_FLUSH_CACHE, 0, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d flush cache error! (%d)%s\n", slot, OP("stage1_flush_stage2_cache"), __LINE__, ret,
        error_text().constData());
  return ret;
}

int libusb_legacy_protocol::run_program(quint32 address, bool first_stage) {
  const int ret = out_request(first_stage ? REQ_RUN_STAGE1 : REQ_RUN_STAGE2, address, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d send address error! (%d)%s\n", slot, OP("run_program"), __LINE__, ret, error_text().constData());
  return ret;
}

int libusb_legacy_protocol::get_cpu_info(char *info, int length) {
  // The caller's buffer holds 32 chars.
  length = std::max(0, std::min(length, 32));
  const int ret = in_request(REQ_GET_CPU_INFO, info, length, kRequestTimeout);
  if (ret == length) return 0;
  say("(%d)%s:%d get cpu info error! (%d)%s\n", slot, OP("get_cpu_info"), __LINE__, ret, error_text().constData());
  return short_result(ret);
}

int libusb_legacy_protocol::send_stage1_global_info(const unsigned char *data, int length, quint32 address,
                                                    bool send_length) {
  // The image must end at or below 4 GiB: 0x200 bytes at 0xFFFFFF00 would reach 0x100000100 and
  // are refused before anything is sent.
  if (data == nullptr || length <= 0 || quint64(address) + quint64(length) > 0x100000000ULL) {
    qCWarning(lcUsbProtocol, "(%d) global info of %d bytes cannot be loaded at 0x%08x", slot, length, address);
    say("(%d)%s:%d send data error\n", slot, OP("send_stage1_global_info"), __LINE__);
    return PROTOCOL_EPERM;
  }
  return send_at(data, length, address, send_length, OP("send_stage1_global_info"), false);
}

// The address goes first, then the length when asked for, then the bytes; the first step that
// fails ends the call with its result, which for the data step is the count of missing bytes.
int libusb_legacy_protocol::send_at(const unsigned char *data, int length, quint32 address, bool send_length,
                                    const char *name, bool with_cause) {
  int ret = stage1_set_data_address(address);
  if (ret != 0) return ret;
  if (send_length) {
    ret = stage1_set_data_length(quint32(length));
    if (ret != 0) return ret;
  }
  ret = stage1_send_data(data, length);
  if (ret == 0) return 0;
  if (with_cause)
    say("(%d)%s:%d send data error!(%d)%s\n", slot, name, __LINE__, ret, error_text().constData());
  else
    say("(%d)%s:%d send data error\n", slot, name, __LINE__);
  return ret;
}

int libusb_legacy_protocol::download_stage(const unsigned char *data, int length, quint32 address,
                                           quint32 download, bool send_length, bool first_stage, int d2i_length,
                                           bool secure) {
  // `download` is where the bytes go, and `address` is where run_program starts them; they differ
  // only by a secure head.
  const char *name = first_stage ? OP("run_stage1_firmware") : OP("run_stage2_firmware");
  // The second stage's failure carries the transfer's result and error.
  int ret = send_at(data, length, download, send_length, name, !first_stage);
  if (ret != 0) return ret;
  if (!first_stage) {
    // Only stage 2 asks the running stage 1 to flush its cache before the jump.
    ret = stage1_flush_stage2_cache();
    if (ret != 0) {
      say("(%d)%s:%d flush cache error!\n", slot, name, __LINE__);
      return ret;
    }
  }
  if (debug) {
    // Read the image back, compare it and keep a copy.
    ret = stage1_set_data_address(download);
    if (ret != 0) return ret;
    if (send_length) stage1_set_data_length(quint32(length));
    QByteArray back(length, '\0');
    const int got = handle == nullptr ? -19
                                      : m_backend->bulk_read(handle, kEndpointIn, back.data(), length,
                                                             timeout_scale * kStageBulkTimeout);
    // Nothing read becomes PROTOCOL_EIO through short_result; a transfer error is passed on as it
    // is.
    if (got < 1) {
      if (first_stage)
        say("(%d)%s:%d bulk read error!(%d)%s\n", slot, name, __LINE__, got, error_text().constData());
      else
        say("(%d)%s:%d bulk read error! (%d)%s\n", slot, name, __LINE__, got, error_text().constData());
      return short_result(got);
    }
    // A partial read counts as a mismatch, even when the bytes it did get agree.
    if (got != length || std::memcmp(back.constData(), data, size_t(length)) != 0) {
      say("(%d)%s:%d compare error!\n", slot, name, __LINE__);
      return PROTOCOL_EPERM;
    }
    QFile copy(QString::fromLatin1(first_stage ? "./spl_test_file" : "./uboot_test_file"));
    // The old copy is removed first because opening for ReadWrite does not truncate, and a shorter
    // image would leave a stale tail.
    if (copy.exists()) copy.remove();
    if (copy.open(QIODevice::ReadWrite)) {
      copy.write(back);
      copy.flush();
      copy.close();
    } else {
      qCWarning(lcUsbProtocol).noquote() << "cannot write" << copy.fileName() << copy.errorString();
    }
  }
  if (first_stage && d2i_length > 0) {
    // Sent after the image and before the run, and only for stage 1 with a d2i length.
    ret = stage1_set_data_length(quint32(secure ? d2i_length + kSecureD2iExtra : d2i_length));
    if (ret != 0) {
      say("(%d)%s:%d send data length error", slot, name, __LINE__);
      return ret;
    }
  }
  return run_program(address, first_stage);
}

int libusb_legacy_protocol::run_stage1_firmware(const unsigned char *data, int length, quint32 address,
                                                int d2i_length, bool secure, bool send_length) {
  trace("(%d)%s:%d data=%08x len=%08x offset=%08x sec_en=%d\n", slot, OP("run_stage1_firmware"), __LINE__,
      unsigned(reinterpret_cast<std::uintptr_t>(data)), unsigned(length), address, secure ? 1 : 0);
  const quint32 head = secure ? kSecureStage1Head : 0;
  // An address below the head is refused because address - head is unsigned and would wrap; a
  // secure stage 1 at 0x400 is under 1536. The d2i bound keeps d2i_length + 512 within an int.
  if (data == nullptr || length <= 0 || address < head ||
      quint64(address - head) + quint64(length) > 0x100000000ULL || d2i_length > INT32_MAX - kSecureD2iExtra) {
    qCWarning(lcUsbProtocol, "(%d) stage 1 of %d bytes cannot be loaded for 0x%08x (secure %d)", slot, length,
              address, secure ? 1 : 0);
    say("(%d)%s:%d send data error\n", slot, OP("run_stage1_firmware"), __LINE__);
    return PROTOCOL_EPERM;
  }
  return download_stage(data, length, address, address - head, send_length, true, d2i_length, secure);
}

int libusb_legacy_protocol::run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool secure,
                                                bool send_length) {
  trace("(%d)%s:%d data=%08x len=%08x offset=%08x sec_en=%d\n", slot, OP("run_stage2_firmware"), __LINE__,
      unsigned(reinterpret_cast<std::uintptr_t>(data)), unsigned(length), address, secure ? 1 : 0);
  const quint32 head = secure ? kSecureStage2Head : 0;
  // The same checks as stage 1 with a 2048-byte head; stage 2 has no d2i length.
  if (data == nullptr || length <= 0 || address < head || quint64(address - head) + quint64(length) > 0x100000000ULL) {
    qCWarning(lcUsbProtocol, "(%d) stage 2 of %d bytes cannot be loaded for 0x%08x (secure %d)", slot, length,
              address, secure ? 1 : 0);
    say("(%d)%s:%d send data error!(%d)%s\n", slot, OP("run_stage2_firmware"), __LINE__, PROTOCOL_EPERM,
        "bad load address or empty image");
    return PROTOCOL_EPERM;
  }
  return download_stage(data, length, address, address - head, send_length, false, 0, secure);
}

// Reads `length` bytes of board memory at `address` into `buffer`, which must hold them; a failure
// after the address step is always PROTOCOL_EPERM.
int libusb_legacy_protocol::send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) {
  int ret = out_request(REQ_SET_DATA_ADDRESS, address, nullptr, 0, kRequestTimeout);
  if (ret != 0) {
    say("(%d)%s:%d send address error! (%d)%s\n", slot, OP("send_cmd_bootrom"), __LINE__, ret,
        error_text().constData());
    return ret;
  }
  ret = out_request(REQ_SET_DATA_LENGTH, length, nullptr, 0, kRequestTimeout);
  if (ret != 0) {
    say("(%d)%s:%d send length error! (%d)%s\n", slot, OP("send_cmd_bootrom"), __LINE__, ret,
        error_text().constData());
    return PROTOCOL_EPERM;
  }
  // bulk_read takes an int size, so a larger length cannot be read in one transfer.
  if (length > quint32(INT32_MAX)) return PROTOCOL_EPERM;
  ret = handle == nullptr ? -19
                          : m_backend->bulk_read(handle, kEndpointIn, reinterpret_cast<char *>(buffer), int(length),
                                                 timeout_scale * kMemoryReadTimeout);
  // A zero length is a failure even though the 0 bytes read would match it.
  if (ret != int(length) || length == 0) {
    say("(%d)%s:%d bulk read error! (%d)%s\n", slot, OP("send_cmd_bootrom"), __LINE__, ret,
        error_text().constData());
    return PROTOCOL_EPERM;
  }
  return 0;
}

int libusb_legacy_protocol::send_cmd_sync_time() {
  const std::time_t now = std::time(nullptr);
  // std::tm fields in their own order and meaning: the month counts from 0 and the year from 1900.
  std::tm utc{};
  gmtime_r(&now, &utc);
  QByteArray block;
  BlockWriter w(block);
  w.i32(utc.tm_sec);
  w.i32(utc.tm_min);
  w.i32(utc.tm_hour);
  w.i32(utc.tm_mday);
  w.i32(utc.tm_mon);
  w.i32(utc.tm_year);
  w.i32(utc.tm_wday);
  w.i32(utc.tm_yday);
  w.i32(-1);  // daylight saving: not known
  w.zeros(4);
  // 0x00010000 goes out as the fields 1 and 0; success means the board took all 40 bytes.
  const int ret = out_request(REQ_SYNC_TIME, 0x00010000u, block.data(), kBlockSize, kLongRequestTimeout);
  if (ret == kBlockSize) return 0;
  say("(%d)%s:%d sync time error! (%d)%s\n", slot, OP("send_cmd_sync_time"), __LINE__, ret, error_text().constData());
  return short_result(ret);
}

int libusb_legacy_protocol::send_cmd_reboot() {
  const int ret = out_request(REQ_REBOOT, 0, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d reboot error! (%d)%s\n", slot, OP("send_cmd_reboot"), __LINE__, ret, error_text().constData());
  return ret;
}

int libusb_legacy_protocol::send_cmd_poweroff() {
  const int ret = out_request(REQ_POWEROFF, 0, nullptr, 0, kRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d power off error! (%d)%s\n", slot, OP("send_cmd_poweroff"), __LINE__, ret,
        error_text().constData());
  return ret;
}

// ---- Second stage ----

int libusb_legacy_protocol::get_ack(int wait, int second_wait, const StopFlag *stop) {
  // The wait is in whole seconds; the budget is the larger of the two waits. A budget of 0 or less
  // returns second_wait itself, so (0, 0) gives 0 without asking the board.
  int budget = std::max(wait, second_wait);
  if (budget <= 0) return second_wait;
  bool asked = false;
  int last = 0;
  // Elapsed time comes from the monotonic clock in whole seconds: a wall
  // clock set back while waiting cannot make the wait endless.
  while (!stopped(stop)) {
    char word[4];
    // Pre-filled with ACK_NOT_READY so that a short transfer reads as not ready, never as leftover
    // bytes.
    put_i32(word, ACK_NOT_READY);
    QElapsedTimer clock;
    clock.start();
    const int ret = in_request(REQ_GET_ACK, word, 4, budget * 1000);
    const int elapsed = int(clock.elapsed() / 1000);
    asked = true;
    last = ret;
    // Only a whole status word is an answer.
    const qint32 status = ret == 4 ? read_i32(word) : qint32(ACK_NOT_READY);
    if (debug) trace("timeout=%d, wait=%d, ack=%d, ret=%d\n", budget, elapsed, status, ret);
    if (status != ACK_NOT_READY) return status;
    // This also covers a transfer that failed within the first second: the result is
    // ACK_NOT_READY, not the error.
    if (elapsed == 0) return ACK_NOT_READY;  // not ready at once
    if (elapsed > budget) {
      say("(%d)%s:%d get ack timeout!\n", slot, OP("get_ack"), __LINE__);
      return ACK_NOT_READY;
    }
    // Each round spends at least a sixth of what is left: with a budget of 50 the step is 8, so a
    // 2 s request sleeps 6 s and leaves 42, and the next step is 7.
    const int step = budget / 6;
    if (elapsed >= step) {
      budget -= elapsed;
    } else {
      qCDebug(lcUsbProtocol, "(%d)waitting for %ds after call the get_ack", slot, step - elapsed);
      sleep_watching(qint64(step - elapsed) * 1000, stop);
      budget -= step;
    }
    if (debug) trace("(%d)%s:%d try get ack\n", slot, OP("get_ack"), __LINE__);
    if (budget <= 0) break;
  }
  // A stopped wait is no answer; neither is a wait that ran out on a
  // transfer that itself did not fail.
  if (stopped(stop) || !asked) return ACK_NOT_READY;
  // After the budget runs out, a failed last transfer reports its error; otherwise the result is
  // ACK_NOT_READY.
  return last < 0 ? last : int(ACK_NOT_READY);
}

int libusb_legacy_protocol::get_read_crc(quint32 *crc, int wait, const StopFlag *stop) {
  // Unlike get_ack, this counts in milliseconds and never sleeps between requests.
  qint64 remaining = qint64(wait) * 1000;
  bool asked = false;
  int last = 0;
  while (remaining > 0 && !stopped(stop)) {
    char answer[8];
    put_i32(answer, ACK_NOT_READY);
    put_i32(answer + 4, 0);
    QElapsedTimer clock;
    clock.start();
    // Each request's time-out is the remainder rounded up to whole seconds, at least 1 s: 1500 ms
    // left gives 2000 ms.
    const int timeout = int(std::max<qint64>(1, (remaining + 999) / 1000)) * 1000;
    const int ret = in_request(REQ_GET_CRC, answer, 8, timeout);
    const qint64 elapsed = clock.elapsed();
    asked = true;
    last = ret;
    const qint32 status = ret == 8 ? read_i32(answer) : qint32(ACK_NOT_READY);
    if (status != ACK_NOT_READY) {
      // The answer is a status word followed by the CRC word; the CRC is stored only with a real
      // status.
      if (crc != nullptr) *crc = quint32(read_i32(answer + 4));
      return status;
    }
    if (debug)
      trace("timeout=%d, wait=%d, ack=%d, ret=%d\n", int(remaining / 1000), int(elapsed / 1000), status, ret);
    // The real time spent counts, so a request that fails at once still
    // uses up the wait.
    remaining -= std::max<qint64>(elapsed, 1);
  }
  // A wait that ran out always ends as ACK_NOT_READY, even when the last transfer failed.
  if (stopped(stop) || !asked || remaining <= 0) return ACK_NOT_READY;
  return last < 0 ? last : int(ACK_NOT_READY);
}

int libusb_legacy_protocol::stage2_init(int wait, int second_wait, const StopFlag *stop) {
  if (stopped(stop)) return ACK_NOT_READY;
  int ret = 0;
  // Up to five init requests back to back; the first that succeeds hands over to get_ack. After
  // five failures the last request's result is returned.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0 && stopped(stop)) break;
    ret = out_request(REQ_STAGE2_INIT, 0, nullptr, 0, kRequestTimeout);
    if (ret == 0) return get_ack(wait, second_wait, stop);
  }
  say("(%d)%s:%d init error! (%d)%s\n", slot, OP("stage2_init"), __LINE__, ret, error_text().constData());
  return ret;
}

int libusb_legacy_protocol::stage2_send_cmd_config(bool transfer_data_check, bool read_back_check,
                                                   const unsigned char *data, quint32 length,
                                                   const StopFlag *stop) {
  // Stored before the data is checked, so a refused configuration still sets the checks for later
  // writes and reads.
  transfer_data_chk = transfer_data_check ? 1 : 0;
  read_back_chk = read_back_check ? 1 : 0;
  if ((data == nullptr && length > 0) || length > quint32(INT32_MAX)) {
    say("(%d)%s:%d update cfg error! (%d)%s\n", slot, OP("stage2_send_cmd_config"), __LINE__, 0,
        "no configuration data");
    return PROTOCOL_EIO;
  }
  // A board file whose modules give no block has an empty configuration:
  // the board is told its length 0, gets an empty bulk transfer and
  // acknowledges it like any other.
  static const char kNoData = 0;
  // A zero-length write still gets a valid address to point at.
  const char *payload = length > 0 ? reinterpret_cast<const char *>(data) : &kNoData;
  QByteArray block;
  BlockWriter w(block);
  w.u32(length);
  w.zeros(kBlockSize - 4);
  // Up to four attempts of block, pause, data and acknowledgement, 100 ms apart; a stop is only
  // looked at between attempts.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0 && stopped(stop)) break;
    int result = 0;
    const int ret = out_request(REQ_STAGE2_CONFIG, 0, block.data(), kBlockSize, kLongRequestTimeout);
    if (ret != kBlockSize) {
      say("(%d)%s:%d update cfg error! (%d)%s\n", slot, OP("stage2_send_cmd_config"), __LINE__, ret,
          error_text().constData());
      result = short_result(ret);
    } else {
      QThread::msleep(100);
      const int sent = handle == nullptr ? -19
                                         : m_backend->bulk_write(handle, kEndpointOut, payload, int(length),
                                                                 timeout_scale * kConfigBulkTimeout);
      if (sent != int(length)) {
        say("(%d)%s:%d bulk write error! (%d)%s\n", slot, OP("stage2_send_cmd_config"), __LINE__, sent,
            error_text().constData());
        result = int(std::min<qint64>(qint64(length) - sent, INT32_MAX));
      } else {
        result = get_ack(50, 10, stop);
      }
    }
    if (result == 0) return 0;
    QThread::msleep(100);
  }
  // Every exhausted retry ends as PROTOCOL_EIO, whatever the last cause was.
  return PROTOCOL_EIO;
}

int libusb_legacy_protocol::stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written,
                                         quint32 ops, const StopFlag *stop, int ack_wait, int erase_time,
                                         bool erase) {
  // Cleared first, so the caller can tell whether any byte of this chunk reached the board, even
  // on failure.
  data_sent = false;
  if (length == 0 || data == nullptr || length > quint64(INT32_MAX)) {
    // The write loop asks only for bytes that are due; nothing to send is a
    // failure of the data source, never a written chunk.
    say("(%d)%s:%d write error! (%d)%s\n", slot, OP("stage2_write"), __LINE__, int(qMin<quint64>(length, INT32_MAX)),
        "no chunk to write");
    return PROTOCOL_EIO;
  }
  if (stopped(stop)) return ACK_NOT_READY;
  QByteArray block;
  BlockWriter w(block);
  w.u64(offset);
  w.u64(written);
  w.u64(length);
  w.u32(ops);
  // The chunk's CRC travels in the block when either check is on; otherwise the field is 0.
  w.u32((transfer_data_chk || read_back_chk) ? crc32_calc(0xFFFFFFFFu, length, data) : 0u);
  w.zeros(8);
  const int ret = out_request(REQ_STAGE2_WRITE, 0, block.data(), kBlockSize, kWriteRequestTimeout);
  if (ret != kBlockSize) {
    say("(%d)%s:%d write error! (%d)%s\n", slot, OP("stage2_write"), __LINE__, ret, error_text().constData());
    return short_result(ret);
  }
  const int sent = handle == nullptr ? -19
                                     : m_backend->bulk_write(handle, kEndpointOut, reinterpret_cast<const char *>(data),
                                                             int(length), timeout_scale * kChunkBulkTimeout);
  // True for a partial write too; the result is then the count of missing bytes, a positive
  // number.
  data_sent = sent > 0;
  if (sent != int(length)) {
    say("(%d)%s:%d bulk write error! (%d)%s\n", slot, OP("stage2_write"), __LINE__, sent, error_text().constData());
    return int(std::min<qint64>(qint64(length) - sent, INT32_MAX));
  }
  // Waits are in seconds: only the first chunk of a write without erase waits ack_wait, so
  // (written 0, no erase, ack_wait 120) asks get_ack(120, erase_time), while any later chunk asks
  // get_ack(50, erase_time).
  const int first_wait = (erase || written != 0) ? 50 : ack_wait;
  return get_ack(first_wait, erase_time, stop);
}

int libusb_legacy_protocol::stage2_read(unsigned char *buffer, quint64 length, quint64 *status, quint64 first,
                                        quint64 second, quint32 ops, const StopFlag *stop) {
  // Nothing to read means success, with no request sent and status left unchanged.
  if (length == 0) return 0;
  const int size = int(std::min<quint64>(length, INT32_MAX));
  QByteArray block;
  BlockWriter w(block);
  w.u64(first);
  w.u64(second);
  w.u64(length);
  w.u32(ops);
  w.zeros(12);
  int ret = out_request(REQ_STAGE2_READ, 0, block.data(), kBlockSize, kRequestTimeout);
  if (ret != kBlockSize) {
    say("(%d)%s:%d read error! (%d)%s\n", slot, OP("stage2_read"), __LINE__, ret, error_text().constData());
    return short_result(ret);
  }
  quint32 board_crc = 0;
  // With the transfer check on, the board gives the CRC of the data within 10 s before it sends
  // the data; a negative result ends the read.
  if (transfer_data_chk) {
    ret = get_read_crc(&board_crc, 10, stop);
    if (ret < 0) {
      say("(%d)%s:%d get crc error!\n", slot, OP("stage2_read"), __LINE__);
      return ret;
    }
  }
  const int got = handle == nullptr ? -19
                                    : m_backend->bulk_read(handle, kEndpointIn, reinterpret_cast<char *>(buffer), size,
                                                           timeout_scale * kReadBulkTimeout);
  if (got <= 0) {
    say("(%d)%s:%d bulk read error! (%d)%s\n", slot, OP("stage2_read"), __LINE__, got, error_text().constData());
    return short_result(got);
  }
  // The CRC covers only the bytes actually received, and status is set only after they pass.
  if (transfer_data_chk && crc32_calc(0xFFFFFFFFu, quint64(got), buffer) != board_crc) {
    say("(%d)%s:%d crc verify error!\n", slot, OP("stage2_read"), __LINE__);
    return PROTOCOL_EIO;
  }
  // The caller takes the bytes the board actually sent, never more than
  // the buffer holds.
  if (status != nullptr) *status = quint64(got);
  // The acknowledgement that follows the data is the result, so a read whose bytes arrived can
  // still fail here.
  const int ack = get_ack(10, 10, stop);
  if (ack < 0) qCCritical(lcUsbProtocol, "(%d)%s:%d get ack error!\n", slot, OP("stage2_read"), __LINE__);
  return ack;
}

int libusb_legacy_protocol::stage2_send_file_length(quint64 length) {
  // Only the low 32 bits go out: 0x100000010 is announced as 0x10.
  if (length > 0xFFFFFFFFULL)
    qCWarning(lcUsbProtocol, "(%d) item length %llu announced as its low 32 bits", slot,
              static_cast<unsigned long long>(length));
  const int ret = out_request(REQ_SET_DATA_LENGTH, quint32(length & 0xFFFFFFFFULL), nullptr, 0, kLongRequestTimeout);
  if (ret != 0)
    say("(%d)%s:%d send address error! (%d)%s\n", slot, OP("stage2_send_file_length"), __LINE__, ret,
        error_text().constData());
  return ret;
}

int libusb_legacy_protocol::stage2_get_cpu_info(char *info, int length) {
  // Up to four tries 100 ms apart; each failure is printed by get_cpu_info itself.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (get_cpu_info(info, length) == 0) return 0;
    QThread::msleep(100);
  }
  return PROTOCOL_EIO;
}

int libusb_legacy_protocol::get_flash_info(unsigned char *info) {
  // The caller's buffer must hold 3 bytes.
  const int ret = in_request(REQ_GET_FLASH_INFO, reinterpret_cast<char *>(info), 3, kRequestTimeout);
  if (ret == 3) return 0;
  say("(%d)%s:%d get flash info error! (%d)%s\n", slot, OP("get_flash_info"), __LINE__, ret,
      error_text().constData());
  return short_result(ret);
}

int libusb_legacy_protocol::send_security_en(const unsigned char *burn_key, const StopFlag *stop) {
  QByteArray block;
  BlockWriter w(block);
  // Only the key's first byte is sent, sign-extended as a signed char: 0xFF becomes -1, i.e. four
  // 0xFF bytes. A null key sends 0.
  w.i32(qint32(static_cast<signed char>(burn_key != nullptr ? *burn_key : 0)));
  w.zeros(kBlockSize - 4);
  const int ret = out_request(REQ_SECURITY_EN, 0, block.data(), kBlockSize, kRequestTimeout);
  if (ret != kBlockSize) {
    qCDebug(lcUsbProtocol, "(%d)%s:%d security enable error! (%d)%s\n", slot, OP("send_security_en"), __LINE__, ret,
            error_text().constData());
    return PROTOCOL_EPERM;
  }
  return get_ack(50, 10, stop);
}

int libusb_legacy_protocol::security_step(int request, const char *op, const char *what, int line,
                                          const StopFlag *stop) {
  // The three security steps share this: a request without data, then an answer within get_ack(50,
  // 10); a failed request is PROTOCOL_EPERM.
  const int ret = out_request(request, 0, nullptr, 0, kRequestTimeout);
  if (ret != 0) {
    // `line` comes from the caller, so the message points at the step that was asked for.
    say("(%d)%s:%d security %s error! (%d)%s\n", slot, op, line, what, ret, error_text().constData());
    return PROTOCOL_EPERM;
  }
  return get_ack(50, 10, stop);
}

int libusb_legacy_protocol::send_security_start(const StopFlag *stop) {
  return security_step(REQ_SECURITY_START, OP("send_security_start"), "init", __LINE__, stop);
}

int libusb_legacy_protocol::send_security_rckey(const StopFlag *stop) {
  return security_step(REQ_SECURITY_RCKEY, OP("send_security_rckey"), "rckey", __LINE__, stop);
}

int libusb_legacy_protocol::send_security_burn_en(const StopFlag *stop) {
  return security_step(REQ_SECURITY_BURN_EN, OP("send_security_burn_en"), "enable", __LINE__, stop);
}
