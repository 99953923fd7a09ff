#pragma once

// Test parts for the burn thread: a configuration that answers from fields,
// a scripted board protocol that records what it is sent, policies whose
// data and answers a test sets, an event recorder, an operator link and a
// capture of standard output.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include "IEventManager.h"
#include "IInteraction.h"
#include "INIArgument.h"
#include "IPolicy.h"
#include "IProtocol.h"
#include "ModuleInterface.h"

// Readable texts in test failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *os) { *os << '"' << bytes.toStdString() << '"'; }

// ---- configuration ----

// Like the module manager, it answers the calls that record what they were
// asked under a lock of its own: burn threads call it without one.
class FakeGmi : public ModuleInterface {
 public:
  FakeGmi();

  // Blocks and their load addresses. A result below 0 makes the call fail
  // with that result.
  QByteArray ginfo = "GLOBAL-INFO-BLOCK";
  quint32 ginfo_address = 0x80001000;
  int ginfo_result = 0;
  QByteArray spl = "STAGE-1-IMAGE";
  QByteArray spl_secure = "STAGE-1-SECURE";
  quint32 spl_address = 0x80002000;
  quint32 d2i_length = 0x40;
  int spl_result = 0;
  QByteArray uboot = "STAGE-2-IMAGE";
  QByteArray uboot_secure = "STAGE-2-SECURE";
  quint32 uboot_address = 0x80100000;
  int uboot_result = 0;
  QByteArray policy_param = "POLICY-PARAM-BLOCK";
  int policy_param_result = 0;
  QByteArray stage2 = "STAGE2-CONFIG";
  int stage2_result = 0;
  QByteArray nku = "NKU-KEY-MATERIAL";
  int nku_result = 0;  // 0: the length of nku; otherwise returned as is
  QByteArray uk = "UK-KEY";
  int uk_result = 0;
  QByteArray flash_name = "NORCHIP";
  int flash_name_result = 0;
  quint32 flash_id_asked = 0;
  quint32 stage2_flash_id_asked = 0;

  // Settings.
  QString board_name = QStringLiteral("r3400_test_board.cfg");
  int cpu_info_length = 8;
  int transfer_size = 4;
  int stage2_init_timeout = 5;
  bool boot_stage_send_length = true;
  bool force_reset = false;
  bool power_off = false;
  bool sync_time = false;
  bool erase_enabled = false;
  bool log = false;
  bool read_back_chk = false;
  bool transfer_data_chk = true;
  bool security_burnkey = false;
  bool security_enable = false;
  unsigned int efuse_status_address = 0xB3540008;
  int str_to_hex = 0;
  int chip_erase_time = 30;
  int erase_time = 7;
  QList<qint64> erase_time_asked;
  bool part_erase = false;
  int overflow = 0;
  INIArgument platforms;  // [adb] tool

  // The policy list a scan hands out; the Device owns and deletes them.
  std::function<void(PolicyList *)> scan;

  std::atomic<int> count{0};
  std::atomic<int> complete{0};
  // Runs on the burn thread at every count, before it is counted.
  std::function<void(bool complete_burn)> on_count;
  QStringList debug_lines();

  void DebugMsg(const QString &message) override;
  int core_get_debug() override { return 1; }
  INIArgument *get_current_config() override { return &platforms; }
  INIArgument *get_board_config() override { return nullptr; }
  QString core_get_chip_name() override { return QStringLiteral("r3400"); }
  QString core_get_board_name() override { return board_name; }
  void core_reload_modules() override {}
  int core_get_str_to_hex() override { return str_to_hex; }
  DialogConfig *create_config_dialog() override { return nullptr; }
  void load_config() override {}
  int get_policy_labels(void *) override { return -1; }
  int import_policy_package(void *) override { return -1; }
  int get_language() override { return 0; }
  void set_language(int) override {}
  void reload_config_dialog() override {}
  int get_lock() override { return 0; }
  void set_lock(int) override {}
  QString get_version() override { return QString(); }
  QString get_medium_name() override { return QString(); }
  QString get_erase_name() override { return QString(); }
  void core_init() override {}
  void core_load_config() override {}
  int core_get_ginfo(QByteArray &out, unsigned int *addr) override;
  int core_get_spl(QByteArray &out, unsigned int *addr, unsigned int *d2i_len, bool secure) override;
  int core_get_uboot(QByteArray &out, unsigned int *addr, bool secure) override;
  int core_get_policy_param(QByteArray &out) override;
  int core_get_stage2_config(QByteArray &out, void *flash_info) override;
  int core_scan_policys(void *policy_list) override;
  int core_get_stage2_init_timeout() override { return stage2_init_timeout; }
  int core_get_cpu_info_length() override { return cpu_info_length; }
  bool core_get_boot_stage_send_length() override { return boot_stage_send_length; }
  int core_get_transfer_size() override { return transfer_size; }
  int core_get_burnway() override { return 0; }
  bool core_get_force_reset() override { return force_reset; }
  bool core_get_power_off() override { return power_off; }
  bool core_get_sync_time() override { return sync_time; }
  bool core_get_erase_enabled() override { return erase_enabled; }
  bool core_get_part_erase(int) override { return part_erase; }
  bool core_get_log() override { return log; }
  bool core_get_read_back_chk() override { return read_back_chk; }
  bool core_get_transfer_data_chk() override { return transfer_data_chk; }
  void core_add_count(bool complete_burn, const std::atomic<bool> *stop) override;
  int core_get_erase_time(qint64 offset) override;
  int core_get_flash_name(unsigned int flash_id, QByteArray *name) override;
  bool core_get_security_burnkey() override { return security_burnkey; }
  bool core_get_security_enable() override { return security_enable; }
  unsigned int core_get_efuse_status_address() override { return efuse_status_address; }
  int core_get_nku(QByteArray &out) override;
  int core_get_uk(QByteArray &out) override;
  int core_check_overflow(qint64, qint64) override { return overflow; }
  bool core_get_erase_uboot() override { return true; }
  UsbIdList core_get_usb_ids() override { return {}; }
  UsbIdList core_get_adb_ids() override { return {}; }

 private:
  QRecursiveMutex m_lock;
  QStringList m_debug;
};

// ---- board ----

class TestProtocol : public IProtocol {
 public:
  struct Call {
    QString op;
    QByteArray data;       // bytes handed to the board
    quint64 a = 0, b = 0;  // address/length, offset/done, as the operation has them
    quint32 ops = 0;
    int wait = 0, erase_time = 0;
    bool flag1 = false, flag2 = false;
  };

  TestProtocol() { slot = 3; id = 7; }
  ~TestProtocol() override;

  // Results an operation gives, one per call in order; 0 once they are used.
  void results(const QString &op, const QList<int> &values);
  // Runs at the start of every operation (for stops and removals).
  std::function<void(const QString &op, const StopFlag *stop)> on_call;

  QList<Call> calls();
  QStringList ops();
  QList<Call> calls_of(const QString &op);

  QByteArray cpu_info = "R3400V1";
  QByteArray stage2_cpu_info = "R3400S2";
  quint32 efuse_word = 0;
  unsigned char flash_id[3] = {0xEF, 0x40, 0x18};
  QByteArray read_data;  // what stage2_read leaves in the buffer
  quint64 read_status = 0;
  bool adb = false;
  bool flash_reported = true;  // false: a link without flash identification

  void set_device(IDevice *) override {}
  bool is_valid() override { return true; }
  int send_stage1_global_info(const unsigned char *data, int length, quint32 address, bool send_length) override;
  int run_stage1_firmware(const unsigned char *data, int length, quint32 address, int d2i_length, bool secure,
                          bool send_length) override;
  int run_stage2_firmware(const unsigned char *data, int length, quint32 address, bool secure,
                          bool send_length) override;
  int stage2_init(int wait, int second_wait, const StopFlag *stop) override;
  int stage2_write(const unsigned char *data, quint64 length, quint64 offset, quint64 written, quint32 ops,
                   const StopFlag *stop, int ack_wait, int erase_time, bool erase) override;
  int stage2_read(unsigned char *buffer, quint64 length, quint64 *status, quint64 first, quint64 second, quint32 ops,
                  const StopFlag *stop) override;
  int send_cmd_reboot() override { return simple("send_cmd_reboot"); }
  int send_cmd_poweroff() override { return simple("send_cmd_poweroff"); }
  int send_cmd_sync_time() override { return simple("send_cmd_sync_time"); }
  int stage2_send_cmd_config(bool transfer_data_chk, bool read_back_chk, const unsigned char *data, quint32 length,
                             const StopFlag *stop) override;
  int stage2_get_cpu_info(char *info, int length) override;
  int stage2_send_file_length(quint64 length) override;
  int get_flash_info(unsigned char *info) override;
  int send_cmd_bootrom(quint32 address, quint32 length, unsigned char *buffer) override;
  int send_security_start(const StopFlag *stop) override { return simple("send_security_start", stop); }
  int send_security_en(const unsigned char *burn_key, const StopFlag *stop) override;
  int send_security_rckey(const StopFlag *stop) override { return simple("send_security_rckey", stop); }
  int send_security_burn_en(const StopFlag *stop) override { return simple("send_security_burn_en", stop); }
  int get_cpu_info(char *info, int length) override;
  bool is_adb_device() override { return adb; }
  bool reports_flash_info() const override { return flash_reported; }

 private:
  int record(const Call &call, const StopFlag *stop = nullptr);
  int simple(const char *op, const StopFlag *stop = nullptr);

  QMutex m_lock;
  QList<Call> m_calls;
  QHash<QString, QList<int>> m_results;
};

// ---- policies ----

// A policy whose data and answers the test sets. Its journal (shared with
// the test, which outlives the Device that deletes the policy) records what
// the burn did with it.
struct PolicyJournal {
  QMutex lock;
  QStringList entries;  // "init", "read(len)", "close(1)", "forceStop", "deleted"
  QList<QByteArray> handed;  // bytes a READ kind was given
  void add(const QString &e) {
    QMutexLocker l(&lock);
    entries.append(e);
  }
  QStringList list() {
    QMutexLocker l(&lock);
    return entries;
  }
};

class TestPolicy : public IPolicy {
 public:
  TestPolicy(PolicyJournal *journal, int type_, quint32 ops_, const QByteArray &data = QByteArray());
  ~TestPolicy() override;

  int init(policy_value_callback input, policy_value_callback scanner, void *context) override;
  quint64 size() override;
  int read(char *buf, quint64 len) override;
  int close(bool ok) override;
  int forceStop() override;
  QString source_path() const override { return source; }

  QByteArray data;          // what a writing kind produces
  QString source;           // the file it stands for (empty: none)
  qint64 size_override = -1;  // a size other than the data's
  int max_chunk = 0;        // at most this many bytes per read (0: as asked)
  QList<int> read_results;  // forced read results, one per call
  int init_result = 0;
  int close_result = 0;
  int handed_result = 0;    // READ kind: result of a read
  bool ask_input = false;   // init asks the operator for a typed value
  bool ask_scanner = false; // init asks for a scanned value; read hands it
  QString value;            // the value the last request brought
  QList<QByteArray> sql_values;  // SQL kind: the selected row
  int sql_result = 0;
  bool sql_no_handle = false;

 private:
  PolicyJournal *m_journal;
  quint64 m_pos = 0;
};

// ---- reports ----

// Records every event as a short text:
//   progress "P10" (arg -1) or "P50@2" (arg = seq 2), status "S:TEXT" or
//   "S@2:TEXT", finish "F(arg,value)", flash name "N:NAME", others "E<n>".
class EventRecorder : public IEventManager {
 public:
  int notify(IProtocol *protocol, DeviceEvent event, int arg, const QString &value) override;
  int notify(IProtocol *protocol, DeviceEvent event, int arg, int value) override;
  QStringList events();
  QStringList statuses();
  QStringList finishes();
  // Waits until an event starting with `prefix` came.
  bool wait_for(const QString &prefix, int ms = 5000);

 private:
  void add(const QString &text);
  QMutex m_lock;
  QWaitCondition m_added;
  QStringList m_events;
};

// ---- the operator ----

class TestInteraction : public IInteraction {
 public:
  int start() override { return 0; }
  int send_message(const EventMessage &) override { return 0; }
  QString input_policy(IProtocol *protocol, bool *got_value) override;
  QString scanner_policy(IProtocol *protocol, int seq, bool *got_value) override;
  void cancel_requests(IProtocol *protocol) override;
  void resume_requests(IProtocol *protocol) override;

  // Values the operator gives; an empty list: no front-end ("NULL").
  QStringList inputs;
  QStringList scans;
  // When set, called on the burn thread once a scanned value was given.
  std::function<void()> on_scan;
  // When set, a request waits until its board is released.
  bool wait_forever = false;
  std::atomic<int> waiting{0};

 private:
  QString answer(QStringList &values, IProtocol *protocol, bool *got_value);
  QMutex m_lock;
  QWaitCondition m_changed;
  QList<IProtocol *> m_cancelled;
};

// ---- hangs ----

// Ends the test program with a message when it is still alive after `ms`:
// a stop that never returns fails the test instead of hanging the run.
class Watchdog {
 public:
  Watchdog(int ms, const char *what);
  ~Watchdog();

 private:
  QMutex m_lock;
  QWaitCondition m_done;
  bool m_finished = false;
  std::thread m_thread;
};

// ---- standard output ----

// Captures what the process writes to its standard output between
// construction and text().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  QByteArray text();

 private:
  void restore();
  int m_saved = -1;
  QString m_path;
};
