/*
 * Implements the burn-test doubles declared in BurnTestKit.h, each answering from public fields a
 * test sets and recording what it was asked, under a lock, because burn threads call them while
 * the test reads. FakeGmi serves configuration and image blocks and counts burns. TestProtocol
 * stores every board operation as a Call and returns results queued per operation. TestPolicy
 * serves its data and logs to a PolicyJournal that outlives it. EventRecorder, TestInteraction,
 * Watchdog and StdoutCapture report events as texts, supply operator values, end hung runs and
 * divert standard output to a temporary file.
 */
#include "BurnTestKit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QUuid>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceEvent.h"

// ---- FakeGmi ----

FakeGmi::FakeGmi() = default;

QStringList FakeGmi::debug_lines() {
  QMutexLocker locker(&m_lock);
  return m_debug;
}

void FakeGmi::DebugMsg(const QString &message) {
  QMutexLocker locker(&m_lock);
  m_debug.append(message);
}

// A negative ginfo_result is returned with out and addr left untouched; otherwise the block is
// copied out and its length returned, 17 for the default "GLOBAL-INFO-BLOCK".
int FakeGmi::core_get_ginfo(QByteArray &out, unsigned int *addr) {
  if (ginfo_result < 0) return ginfo_result;
  out = ginfo;
  *addr = ginfo_address;
  return out.size();
}

int FakeGmi::core_get_spl(QByteArray &out, unsigned int *addr, unsigned int *d2i_len, bool secure) {
  if (spl_result < 0) return spl_result;
  out = secure ? spl_secure : spl;
  *addr = spl_address;
  *d2i_len = d2i_length;
  return out.size();
}

int FakeGmi::core_get_uboot(QByteArray &out, unsigned int *addr, bool secure) {
  if (uboot_result < 0) return uboot_result;
  out = secure ? uboot_secure : uboot;
  *addr = uboot_address;
  return out.size();
}

// Unlike the other block getters, success returns 0 and not the block's length.
int FakeGmi::core_get_policy_param(QByteArray &out) {
  if (policy_param_result < 0) return policy_param_result;
  out = policy_param;
  return 0;
}

// The flash id is read before the result is checked, so even a failing call records what it was
// asked; flash_info must point at four readable bytes.
int FakeGmi::core_get_stage2_config(QByteArray &out, void *flash_info) {
  QMutexLocker locker(&m_lock);
  stage2_flash_id_asked = *static_cast<quint32 *>(flash_info);
  if (stage2_result < 0) return stage2_result;
  out = stage2;
  return out.size();
}

// The list is cleared before the scan callback fills it, so with no callback the scan reports 0
// and an empty list.
int FakeGmi::core_scan_policys(void *policy_list) {
  QMutexLocker locker(&m_lock);
  auto *list = static_cast<PolicyList *>(policy_list);
  list->clear();
  if (scan) scan(list);
  return 0;
}

// on_count runs before the counter moves, so a callback reading count or complete sees the value
// from before this call.
void FakeGmi::core_add_count(bool complete_burn, const std::atomic<bool> *) {
  if (on_count) on_count(complete_burn);
  if (complete_burn)
    ++complete;
  else
    ++count;
}

// An offset of -1 is answered with chip_erase_time (30 by default), any other with erase_time (7);
// every offset asked is kept in order.
int FakeGmi::core_get_erase_time(qint64 offset) {
  QMutexLocker locker(&m_lock);
  erase_time_asked.append(offset);
  return offset == -1 ? chip_erase_time : erase_time;
}

int FakeGmi::core_get_flash_name(unsigned int flash_id, QByteArray *name) {
  QMutexLocker locker(&m_lock);
  flash_id_asked = flash_id;
  *name = flash_name;
  return flash_name_result;
}

// An nku_result of 0 returns the key's length, 16 for the default "NKU-KEY-MATERIAL"; any other
// value is returned as is, though out is filled either way.
int FakeGmi::core_get_nku(QByteArray &out) {
  out = nku;
  return nku_result != 0 ? nku_result : nku.size();
}

int FakeGmi::core_get_uk(QByteArray &out) {
  out = uk;
  return uk_result != 0 ? uk_result : uk.size();
}

// ---- TestProtocol ----

TestProtocol::~TestProtocol() = default;

// Replaces any values still queued for op.
void TestProtocol::results(const QString &op, const QList<int> &values) {
  QMutexLocker locker(&m_lock);
  m_results[op] = values;
}

QList<TestProtocol::Call> TestProtocol::calls() {
  QMutexLocker locker(&m_lock);
  return m_calls;
}

QStringList TestProtocol::ops() {
  QStringList names;
  for (const Call &call : calls()) names.append(call.op);
  return names;
}

QList<TestProtocol::Call> TestProtocol::calls_of(const QString &op) {
  QList<Call> found;
  for (const Call &call : calls())
    if (call.op == op) found.append(call);
  return found;
}

// The call is stored and the lock released before on_call runs, so the callback may itself call
// calls() or results() without blocking on the lock. Then the next queued value is taken: after
// results("stage2_init", {-1}) the first stage2_init returns -1 and later ones return 0.
int TestProtocol::record(const Call &call, const StopFlag *stop) {
  {
    QMutexLocker locker(&m_lock);
    m_calls.append(call);
  }
  if (on_call) on_call(call.op, stop);
  QMutexLocker locker(&m_lock);
  QList<int> &queued = m_results[call.op];
  return queued.isEmpty() ? 0 : queued.takeFirst();
}

int TestProtocol::simple(const char *op, const StopFlag *stop) {
  Call call;
  call.op = QString::fromLatin1(op);
  return record(call, stop);
}

int TestProtocol::send_stage1_global_info(const unsigned char *data, int length, quint32 address, bool send_length) {
  Call call;
  call.op = QStringLiteral("send_stage1_global_info");
  // The bytes are copied into the Call, so a test can inspect them after the caller's buffer is
  // gone.
  call.data = QByteArray(reinterpret_cast<const char *>(data), length);
  call.a = address;
  call.flag1 = send_length;
  return record(call);
}

int TestProtocol::run_stage1_firmware(const unsigned char *data, int length, quint32 address, int d2i_length,
                                      bool secure, bool send_length) {
  Call call;
  call.op = QStringLiteral("run_stage1_firmware");
  call.data = QByteArray(reinterpret_cast<const char *>(data), length);
  call.a = address;
  call.b = quint64(d2i_length);
  call.flag1 = secure;
  call.flag2 = send_length;
  return record(call);
}

int TestProtocol::run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool secure,
                                      bool send_length) {
  Call call;
  call.op = QStringLiteral("run_stage2_firmware");
  call.data = QByteArray(reinterpret_cast<const char *>(data), length);
  call.a = address;
  call.flag1 = secure;
  call.flag2 = send_length;
  return record(call);
}

int TestProtocol::stage2_init(int wait, int second_wait, const StopFlag *stop) {
  Call call;
  call.op = QStringLiteral("stage2_init");
  call.wait = wait;
  // second_wait is kept in b, as Call has only one wait field.
  call.b = quint64(second_wait);
  return record(call, stop);
}

int TestProtocol::stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written,
                               quint32 ops_, const StopFlag *stop, int ack_wait, int erase_time, bool erase) {
  Call call;
  call.op = QStringLiteral("stage2_write");
  // a holds the offset and b the bytes already written.
  call.data = QByteArray(reinterpret_cast<const char *>(data), int(length));
  call.a = offset;
  call.b = written;
  call.ops = ops_;
  call.wait = ack_wait;
  call.erase_time = erase_time;
  call.flag1 = erase;
  return record(call, stop);
}

// The arguments map onto Call fields: length in a, second in b, first narrowed into wait. Only
// after record, and so after on_call and any queued result, is read_data copied into the buffer,
// cut to length, and read_status stored; the copy happens even when the result is a failure.
int TestProtocol::stage2_read(unsigned char *buffer, quint64 length, quint64 *status, quint64 first, quint64 second,
                              quint32 ops_, const StopFlag *stop) {
  Call call;
  call.op = QStringLiteral("stage2_read");
  call.a = length;
  call.b = second;
  call.ops = ops_;
  call.wait = int(first);
  const int result = record(call, stop);
  std::memcpy(buffer, read_data.constData(), size_t(qMin<quint64>(quint64(read_data.size()), length)));
  *status = read_status;
  return result;
}

int TestProtocol::stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk, const unsigned char *data,
                                         quint32 length, const StopFlag *stop) {
  Call call;
  call.op = QStringLiteral("stage2_send_cmd_config");
  call.data = QByteArray(reinterpret_cast<const char *>(data), int(length));
  call.flag1 = transfer_data_chk;
  call.flag2 = read_back_chk;
  return record(call, stop);
}

int TestProtocol::stage2_get_cpu_info(char *info, int length) {
  Call call;
  call.op = QStringLiteral("stage2_get_cpu_info");
  call.a = quint64(length);
  const int result = record(call);
  // At most length bytes are copied and no terminator is added, so a shorter reply leaves the rest
  // of info as it was.
  std::memcpy(info, stage2_cpu_info.constData(), size_t(qMin(length, stage2_cpu_info.size())));
  return result;
}

int TestProtocol::stage2_send_file_length(quint64 length) {
  Call call;
  call.op = QStringLiteral("stage2_send_file_length");
  call.a = length;
  return record(call);
}

int TestProtocol::get_flash_info(unsigned char *info) {
  Call call;
  call.op = QStringLiteral("get_flash_info");
  const int result = record(call);
  // Three id bytes are written whatever record returned, so the caller's buffer needs room for
  // three.
  std::memcpy(info, flash_id, 3);
  return result;
}

int TestProtocol::send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) {
  Call call;
  call.op = QStringLiteral("send_cmd_bootrom");
  call.a = address;
  call.b = length;
  const int result = record(call);
  // efuse_word goes into the first four bytes lowest byte first: 0x11223344 becomes 44 33 22 11,
  // whatever the length argument says.
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(efuse_word >> (8 * i));
  return result;
}

int TestProtocol::send_security_en(const unsigned char *burn_key, const StopFlag *stop) {
  Call call;
  call.op = QStringLiteral("send_security_en");
  // Only the first byte of burn_key is recorded.
  call.data = QByteArray(reinterpret_cast<const char *>(burn_key), 1);
  return record(call, stop);
}

int TestProtocol::get_cpu_info(char *info, int length) {
  Call call;
  call.op = QStringLiteral("get_cpu_info");
  call.a = quint64(length);
  const int result = record(call);
  // A board may answer more than it was asked for; the buffer holds 32.
  std::memcpy(info, cpu_info.constData(), size_t(qMin(32, cpu_info.size())));
  return result;
}

// ---- TestPolicy ----

TestPolicy::TestPolicy(PolicyJournal *journal, int type_, quint32 ops_, const QByteArray &data_)
    : data(data_), m_journal(journal) {
  type = type_;
  ops = ops_;
  enabled = true;
  label = QStringLiteral("item");
}

// The journal entry lets a test see that the Device deleted the policy, so the journal must
// outlive it.
TestPolicy::~TestPolicy() { m_journal->add(QStringLiteral("deleted")); }

// Every init restarts reading at the first byte; with both ask flags set, the scanned answer
// overwrites the typed one in value.
int TestPolicy::init(policy_value_callback input, policy_value_callback scanner, void *context) {
  m_journal->add(QStringLiteral("init"));
  m_pos = 0;
  if (ask_input) value = input(seq, context);
  if (ask_scanner) value = scanner(seq, context);
  return init_result;
}

quint64 TestPolicy::size() { return size_override >= 0 ? quint64(size_override) : quint64(data.size()); }

// Kinds are tried in a fixed order: SQL and READ return their set results, then forced
// read_results are used, then a scanned value, and last the data itself.
int TestPolicy::read(char *buf, quint64 len) {
  m_journal->add(QStringLiteral("read(%1)").arg(len));
  if (type == PolicyType::SQL) {
    if (!sql_no_handle) {
      const QList<QByteArray> *handle = &sql_values;
      // The SQL kind writes the address of sql_values into the first pointer-sized bytes of buf;
      // that pointer stays valid only while the policy lives.
      std::memcpy(buf, &handle, sizeof handle);
    }
    return sql_result;
  }
  if (type == PolicyType::READ) {
    {
      QMutexLocker l(&m_journal->lock);
      // For the READ kind buf is input: the len bytes the burn supplies are copied into the
      // journal.
      m_journal->handed.append(QByteArray(buf, int(len)));
    }
    return handed_result;
  }
  if (!read_results.isEmpty()) return read_results.takeFirst();
  if (type == PolicyType::SCANNER_GUN && ask_scanner) {
    const QByteArray bytes = value.toUtf8();
    // The value and its terminating NUL must fit: a 5-byte value needs len of at least 6, else -1.
    if (quint64(bytes.size()) >= len) return -1;
    std::memcpy(buf, bytes.constData(), size_t(bytes.size()));
    buf[bytes.size()] = '\0';
    return bytes.size();
  }
  // With 10 bytes of data, len 8 and max_chunk 3, reads return 3, 3, 3, 1 and then 0.
  quint64 n = qMin<quint64>(len, quint64(data.size()) - m_pos);
  if (max_chunk > 0) n = qMin<quint64>(n, quint64(max_chunk));
  std::memcpy(buf, data.constData() + m_pos, size_t(n));
  m_pos += n;
  return int(n);
}

int TestPolicy::close(bool ok) {
  m_journal->add(QStringLiteral("close(%1)").arg(ok ? 1 : 0));
  // close_result applies only to a successful close; close(false) returns 0.
  return ok ? close_result : 0;
}

int TestPolicy::forceStop() {
  m_journal->add(QStringLiteral("forceStop"));
  return 0;
}

// ---- EventRecorder ----

void EventRecorder::add(const QString &text) {
  QMutexLocker locker(&m_lock);
  m_events.append(text);
  // Waking all waiters makes each wait_for recheck its own prefix.
  m_added.wakeAll();
}

int EventRecorder::notify(IProtocol *, DeviceEvent event, int arg, const QString &value) {
  // An arg of -1 adds no "@n" suffix; arg 2 adds "@2".
  const QString at = arg == -1 ? QString() : QStringLiteral("@%1").arg(arg);
  if (event == EVENT_STATUS)
    add(QStringLiteral("S%1:%2").arg(at, value));
  else if (event == EVENT_FLASH_NAME)
    add(QStringLiteral("N:%1").arg(value));
  else
    add(QStringLiteral("E%1%2:%3").arg(int(event)).arg(at, value));
  return 0;
}

int EventRecorder::notify(IProtocol *, DeviceEvent event, int arg, int value) {
  const QString at = arg == -1 ? QString() : QStringLiteral("@%1").arg(arg);
  // Progress puts the value before the suffix (value 50, arg 2 gives "P50@2"); a finish keeps arg
  // bare, so arg -1 and value 0 give "F(-1,0)".
  if (event == EVENT_PROGRESS)
    add(QStringLiteral("P%1%2").arg(value).arg(at));
  else if (event == EVENT_FINISH)
    add(QStringLiteral("F(%1,%2)").arg(arg).arg(value));
  else
    add(QStringLiteral("E%1%2:%3").arg(int(event)).arg(at).arg(value));
  return 0;
}

QStringList EventRecorder::events() {
  QMutexLocker locker(&m_lock);
  return m_events;
}

QStringList EventRecorder::statuses() {
  QStringList found;
  for (const QString &e : events())
    if (e.startsWith(QLatin1Char('S'))) found.append(e);
  return found;
}

QStringList EventRecorder::finishes() {
  QStringList found;
  for (const QString &e : events())
    if (e.startsWith(QLatin1Char('F'))) found.append(e);
  return found;
}

// Events recorded before the call also match, so an earlier event returns true at once. The
// deadline is fixed once, so wake-ups for unrelated events never stretch the total wait past ms.
bool EventRecorder::wait_for(const QString &prefix, int ms) {
  QDeadlineTimer deadline(ms);
  QMutexLocker locker(&m_lock);
  for (;;) {
    for (const QString &e : qAsConst(m_events))
      if (e.startsWith(prefix)) return true;
    if (!m_added.wait(&m_lock, deadline)) return false;
  }
}

// ---- TestInteraction ----

QString TestInteraction::answer(QStringList &values, IProtocol *protocol, bool *got_value) {
  // A cancelled board, or an empty list, gets "NULL" with got_value false. With wait_forever, the
  // request counts itself in waiting and blocks until cancel_requests names its board.
  QMutexLocker locker(&m_lock);
  *got_value = false;
  if (m_cancelled.contains(protocol)) return QStringLiteral("NULL");
  if (wait_forever) {
    ++waiting;
    while (!m_cancelled.contains(protocol)) m_changed.wait(&m_lock);
    --waiting;
    return QStringLiteral("NULL");
  }
  if (values.isEmpty()) return QStringLiteral("NULL");
  *got_value = true;
  return values.takeFirst();
}

QString TestInteraction::input_policy(IProtocol *protocol, bool *got_value) {
  return answer(inputs, protocol, got_value);
}

QString TestInteraction::scanner_policy(IProtocol *protocol, int, bool *got_value) {
  const QString value = answer(scans, protocol, got_value);
  // on_scan runs only when a value was really taken, after answer has released its lock.
  if (*got_value && on_scan) on_scan();
  return value;
}

void TestInteraction::cancel_requests(IProtocol *protocol) {
  QMutexLocker locker(&m_lock);
  m_cancelled.append(protocol);
  m_changed.wakeAll();
}

void TestInteraction::resume_requests(IProtocol *protocol) {
  QMutexLocker locker(&m_lock);
  // removeAll also drops duplicates left by repeated cancels, so one resume re-enables the board.
  m_cancelled.removeAll(protocol);
}

// ---- Watchdog ----

Watchdog::Watchdog(int ms, const char *what) {
  // The loop survives spurious wake-ups by rechecking m_finished against one fixed deadline. On
  // expiry the message is flushed and _Exit(3) ends the process without running destructors, so
  // even a deadlocked test ends. The pointer what must stay valid while the watchdog lives.
  m_thread = std::thread([this, ms, what] {
    QMutexLocker locker(&m_lock);
    QDeadlineTimer deadline(ms);
    while (!m_finished)
      if (!m_done.wait(&m_lock, deadline)) {
        std::fprintf(stderr, "HANG: %s\n", what);
        std::fflush(stderr);
        std::_Exit(3);
      }
  });
}

// Setting m_finished under the lock keeps the watcher from missing the wake-up between its check
// and its wait; join keeps the thread from outliving the members it uses.
Watchdog::~Watchdog() {
  {
    QMutexLocker locker(&m_lock);
    m_finished = true;
    m_done.wakeAll();
  }
  m_thread.join();
}

// ---- StdoutCapture ----

StdoutCapture::StdoutCapture() {
  // Flushing first keeps output buffered before the capture out of the file. After dup2 points
  // descriptor 1 at the file, the FILE can be closed because that descriptor keeps the file open.
  std::fflush(stdout);
  m_path = QDir::temp().filePath(QStringLiteral("kilnar-stdout-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
  std::FILE *file = std::fopen(m_path.toLocal8Bit().constData(), "w");
  m_saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  std::fclose(file);
}

StdoutCapture::~StdoutCapture() {
  restore();
  QFile::remove(m_path);
}

void StdoutCapture::restore() {
  // m_saved of -1 marks standard output as already restored, so text() and the destructor can both
  // call this.
  if (m_saved < 0) return;
  std::fflush(stdout);
  ::dup2(m_saved, STDOUT_FILENO);
  ::close(m_saved);
  m_saved = -1;
}

// Restoring first flushes everything written into the file and sends later output back to the real
// standard output; an unreadable file gives an empty result.
QByteArray StdoutCapture::text() {
  restore();
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}
