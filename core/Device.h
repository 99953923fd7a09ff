#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "IDevice.h"
#include "IProtocol.h"
#include "ModuleKeys.h"

class DeviceLog;
class IPolicy;

// The burn thread of one board. The controller creates it when the board
// arrives (the burn settings are copied then), starts it at once, stops it
// when the board leaves or the front-end sends stop, and deletes it with the
// board's removal. The thread runs the burn once: the ADB erase path for a
// board that runs a system, otherwise the boot and configuration steps and
// the policy loop.
//
// The protocol belongs to the board's listener. The thread uses it while it
// runs; stop() and the destructor never touch it (the board may be gone).
class Device : public QThread, public IDevice {
  Q_OBJECT
 public:
  explicit Device(IProtocol *protocol, QObject *parent = nullptr);
  // Deletes the policies; does not stop the thread (the controller did).
  ~Device() override;

  int get_slot() override { return m_slot; }
  IProtocol *get_protocol() override { return protocol; }
  int start_burn() override;
  bool stop() override;
  void request_stop() override;
  bool is_running() override { return isRunning(); }
  bool in_database_work() override;
  bool detach() override;
  const std::atomic<bool> *get_stop_flag() override { return &stop_flag; }

  // The waits of a burn. Tests shorten them.
  struct Timing {
    int stage1_start_ms = 1100;  // the first-stage loader starts
    int retry_pause_ms = 500;    // after a failed write
    int adb_pass_pause_ms = 500; // between two looks at the ADB device list
    int adb_wait_ms = 20000;     // for the ADB board to be listed
    int adb_command_ms = 60000;  // for one ADB command
  };
  void set_timing(const Timing &timing) { m_timing = timing; }

  // The value callbacks handed to the policies; `context` is the Device.
  static QString input_policy_callback(qint32 seq, void *context);
  static QString scanner_policy_callback(qint32 seq, void *context);
  // Told by a policy when the burn thread enters and leaves database work.
  static void database_work_callback(bool inside, void *context);

 protected:
  void run() override;

 private:
  // The settings copy made when the board arrives, and the policy list of
  // the run.
  void load_settings();
  void init_policy_data();

  // The burn, in three parts: the ADB erase path, the boot and configuration
  // steps, the policy loop with the end of the burn.
  bool adb_erase();
  bool boot_and_configure();
  void burn_policies();

  // The boot and configuration steps, stage by stage in the order of the
  // burn. Each stage tells how it ended: the burn goes on (Next), or the run
  // ended there after a failure's report (Failed), on a stop without a
  // report (Stopped), or with its result reported (Finished: secure boot
  // enabled, the board reboots).
  enum class StageEnd { Next, Failed, Stopped, Finished };
  void begin_boot();
  StageEnd boot_rom_stage();
  StageEnd first_stage();
  StageEnd second_stage();
  StageEnd configuration_blocks();
  StageEnd identify_flash();
  StageEnd send_config_block(int length, const QByteArray &block, const char *fail_text);
  StageEnd secure_boot();
  StageEnd prepare_write();
  // The CPU-info length asked for, within the buffer.
  int cpu_info_size() const;

  // Reports.
  void progress(int arg, int percent);
  void status(int arg, const QString &text);
  void finish(int arg, int value);
  // A boot step failed: clear busy, report the text and the failure.
  StageEnd fail_step(const char *text);
  bool stopped() const { return stop_flag.load(); }
  // Waits up to `ms`, leaving early when the burn is stopped.
  void pause(int ms) const;

  // Policy loop helpers; each returns false when the burn ended there.
  enum class PolicyEnd { Next, Failed, Stopped };
  PolicyEnd burn_policy(int index, IPolicy *policy);
  PolicyEnd read_back(int index, IPolicy *policy);
  PolicyEnd verify_scanned(int index, IPolicy *policy);
  PolicyEnd database(int index, IPolicy *policy);
  PolicyEnd write_data(int index, IPolicy *policy, quint64 size, bool preset_chunk, quint64 chunk);
  PolicyEnd close_ok(int index, IPolicy *policy);
  PolicyEnd fail_policy(IPolicy *policy, const QString &status_text, const QString &log_line = QString());
  void set_current_policy(int index);
  // The text a framed read left at byte 8 of the transfer buffer.
  QByteArray framed_text() const;
  // The end of a failed or stopped burn: the items that closed with success
  // are told (burnFailedAfterClose), then the run's state is cleaned up.
  void clean_up();
  void tell_closed_items_of_failure();

  // The board's protocol; once the burn is cut loose (detach), a stand-in
  // whose every operation fails at once. Written only by detach(), on the
  // controller's thread, while the burn thread is inside database work,
  // where it does not read it.
  IProtocol *protocol;
  const int m_slot;
  StopFlag stop_flag{false};
  QString log_text;
  DeviceLog *device_log = nullptr;
  int current_policy = -1;  // guarded by current_policy_mutex
  QByteArray flash_name;
  quint32 flash_info = 0;
  bool security_burnkey = false;
  bool security_enable = false;
  bool secure_on = false;
  quint32 efuse_status_address = 0;
  QByteArray nku_data;
  int nku_length = 0;
  QByteArray uk_data;
  int uk_length = 0;
  QByteArray global_info;
  quint32 global_info_address = 0;
  QByteArray stage1_image;
  quint32 stage1_address = 0;
  quint32 stage1_d2i_length = 0;
  QByteArray stage2_image;
  quint32 stage2_address = 0;
  QByteArray stage2_config;
  QList<IPolicy *> policy_list;  // changed under current_policy_mutex
  QList<IPolicy *> m_closed_items;  // the items of this run closed with success, in order
  QByteArray policy_block;
  QString chip_name;
  QString board_name;
  int stage2_init_timeout = 1;
  int chip_erase_time = 0;
  int cpu_info_length = module_keys::debug::kDefaultCpuInfoLength;
  int transfer_size = module_keys::debug::kDefaultTransferSize;
  bool force_reset = false;
  bool power_off = false;
  bool sync_time = false;
  bool log = false;
  bool transfer_data_chk = false;
  bool read_back_chk = false;
  bool erase_enabled = false;
  bool partition_erase = false;
  bool boot_stage_send_length = false;
  bool flash_supported = false;
  bool overflow = false;

  // The ADB tool (a setting: [adb] tool of the platform file, "adb" on the
  // PATH when absent).
  QString m_adb_tool;
  Timing m_timing;

  // Per run: the CPU-info and efuse buffer, the transfer buffer, the erase
  // time of the last partition erase, and whether the final EVENT_FINISH of
  // the run went out.
  char m_info[32] = {};
  std::unique_ptr<unsigned char[]> m_buffer;
  int m_erase_time = 0;
  bool m_finished = false;
  // Set by the value callbacks when a request brought no value.
  std::atomic<bool> m_value_missing{false};

  // Whether the burn thread is inside a policy's database work, and the cut
  // from the board: detach() decides and cuts under m_work_lock, and the
  // burn thread leaves database work only under it, so it never finds the
  // board it used gone.
  QMutex m_work_lock;
  bool m_database_work = false;  // guarded by m_work_lock
  std::atomic<bool> m_detached{false};
  std::unique_ptr<IProtocol> m_no_board;  // the stand-in once cut loose

  // Locks shared by all burn threads. The configuration calls need none of
  // their own: the module manager answers each under its lock and copies
  // the answer into this Device's members.
  //
  // The current policy and the policy list, which stop() reads from the
  // main thread while the burn thread runs: the burn thread changes either
  // only under this lock, so a stop reaches only the policy that is current
  // at that moment. Nothing else is taken while it is held.
  static QMutex current_policy_mutex;
  // One ADB erase at a time in the process: the check, the adb commands and
  // the wait for the board to come back (the tool's server and the stamp
  // files are shared by all boards).
  static QMutex adb_mutex;
};
