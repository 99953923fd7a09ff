#pragma once

#include <QMap>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include "ModuleInterface.h"

class KeyFile;
class ModuleBase;
struct policy_param_info;

// The one implementation of ModuleInterface. Every operation that touches
// the module buffers or what a load chose runs under one recursive lock, so
// two boards never touch one module buffer at the same time; the settings
// files guard themselves (INIArgument), and a plain setting is read, and the
// burn counts are written, without that lock.
class ModuleManager : public ModuleInterface {
 public:
  ModuleManager();
  // Says which burn counts were never written.
  ~ModuleManager();

  void DebugMsg(const QString &message) override;
  int core_get_debug() override;
  INIArgument *get_current_config() override;
  INIArgument *get_board_config() override;
  QString core_get_chip_name() override;
  QString core_get_board_name() override;
  void core_reload_modules() override;
  int core_get_str_to_hex() override;
  DialogConfig *create_config_dialog() override;
  void load_config() override;
  int get_policy_labels(void *out) override;
  int import_policy_package(void *out) override;
  int get_language() override;
  void set_language(int language) override;
  void reload_config_dialog() override;
  int get_lock() override;
  void set_lock(int lock) override;
  QString get_version() override;
  QString get_medium_name() override;
  QString get_erase_name() override;
  void core_init() override;
  void core_load_config() override;
  int core_get_ginfo(QByteArray &out, unsigned int *addr) override;
  int core_get_spl(QByteArray &out, unsigned int *addr, unsigned int *d2i_len,
                   bool secure) override;
  int core_get_uboot(QByteArray &out, unsigned int *addr, bool secure) override;
  int core_get_policy_param(QByteArray &out) override;
  int core_get_stage2_config(QByteArray &out, void *flash_info) override;
  int core_scan_policys(void *policy_list) override;
  int core_get_stage2_init_timeout() override;
  int core_get_cpu_info_length() override;
  bool core_get_boot_stage_send_length() override;
  int core_get_transfer_size() override;
  int core_get_burnway() override;
  bool core_get_force_reset() override;
  bool core_get_power_off() override;
  bool core_get_sync_time() override;
  bool core_get_erase_enabled() override;
  bool core_get_part_erase(int ops) override;
  bool core_get_log() override;
  bool core_get_read_back_chk() override;
  bool core_get_transfer_data_chk() override;
  void core_add_count(bool complete, const std::atomic<bool> *stop) override;
  int core_get_erase_time(qint64 offset) override;
  int core_get_flash_name(unsigned int flash_id, QByteArray *name) override;
  bool core_get_security_burnkey() override;
  bool core_get_security_enable() override;
  unsigned int core_get_efuse_status_address() override;
  int core_get_nku(QByteArray &out) override;
  int core_get_uk(QByteArray &out) override;
  int core_check_overflow(qint64 offset, qint64 size) override;
  bool core_get_erase_uboot() override;
  UsbIdList core_get_usb_ids() override;
  UsbIdList core_get_adb_ids() override;

  // The registered module of that name. An unknown name is a fatal
  // configuration error: "Can't find the module named %1", non-zero exit.
  // Returns null only off the main thread, where the process goes on.
  ModuleBase *get_module(const QString &name);

  // The media-use record taken by the last module reload; null before it.
  const policy_param_info *media_flags() const { return m_media_flags; }
  QString work_directory() const { return m_work_dir; }
  QString platform() const { return m_platform; }
  // What the editor's last load (load_config) could not open; empty when
  // every file was found.
  QString last_load_error() const { return m_load_error; }
  DialogConfig *dialog() const { return m_dialog; }
  // How long a burn count waits for the station lock and for another writer
  // of the board file (tests shorten it).
  void setCounterWaitMs(int ms);

 private:
  void load(const char *log_prefix, bool fatal);
  // The burn counts added to [info] count and complete that could not be
  // written yet, and the board file they belong to.
  struct UnwrittenCounts {
    QString file;
    qint64 count = 0;
    qint64 complete = 0;
  };
  // Adds the unwritten counts to the [info] keys of the board file they
  // belong to (through the board file's object while it is bound to that
  // file, else through one of its own) under the station lock and the
  // file's own lock: Written when they reached the disk (the counts are
  // then zero), else a warning and they stay; `stop` ends the waits for the
  // station lock and the file's turn (Stopped). `kept` says whether the
  // caller keeps them for the next write (the warning says so; counts whose
  // write was stopped are always kept). Called with m_counts_lock held,
  // never with m_lock.
  enum class CountsWrite { Written, Stopped, Failed };
  CountsWrite writeCounts(UnwrittenCounts *counts, bool kept, const std::atomic<bool> *stop);
  // Writes one key of the selection file at once (editor operations).
  void writeSelection(const QString &group, const QString &key, int value);
  // Takes the policy module's media-use record afresh; false when it cannot
  // (*missing names the policy module when it is not registered). Called
  // with m_lock held.
  bool refresh_media_flags(QString *missing);
  // The registered module of that name; null, with its name in *missing,
  // when it is not registered.
  ModuleBase *registered(const QString &name, QString *missing);
  // The fatal report of a module that is not registered (nothing for an
  // empty name). Called with no lock held: the report may end the process.
  static void report_missing_module(const QString &name);
  // get_medium_name() and get_erase_name() under m_lock.
  QString medium_name(QString *missing);
  QString erase_name(QString *missing);
  // Asks one of them under m_lock (in the editor only), then reports a
  // module it found missing with the lock let go.
  QString askModules(QString (ModuleManager::*question)(QString *));
  // The module of that name from the registry; null, with a log line, when
  // it is not registered (the question is then answered as "not
  // configured").
  ModuleBase *find_module(const QString &name);
  // "mmc", "nand" or "sfc" by the media flags of the last reload; empty
  // when no medium is used.
  QString medium_module_name() const;
  // The platform folder name from [current] platform, read afresh.
  bool read_platform(QString *platform);
  // The key file that [efuse] security_version selects, read and checked.
  bool read_key_file(KeyFile *key);

  QRecursiveMutex m_lock;
  QMap<QString, ModuleBase *> *m_registry;
  INIArgument *m_board;
  INIArgument *m_current;
  INIArgument *m_firmware;
  DialogConfig *m_dialog = nullptr;
  QString m_work_dir;
  QString m_platform;
  QString m_board_name;
  QString m_load_error;
  const policy_param_info *m_media_flags = nullptr;
  // The burn counts: one writer at a time, apart from m_lock (boards that
  // count wait for the board file they write, the others do not wait).
  // One entry per board file that counts are owed to.
  QMutex m_counts_lock;
  QList<UnwrittenCounts> m_unwritten;
  // Counts of boards stopped while another board's count held
  // m_counts_lock: folded into m_unwritten by the next count. Taken alone,
  // or briefly inside m_counts_lock.
  QMutex m_parked_lock;
  QList<UnwrittenCounts> m_parked;
  int m_counter_wait_ms = 15000;
};

// The address of the static module manager; never null.
ModuleManager *get_module_manager();
