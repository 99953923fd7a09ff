#pragma once

#include <QMap>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <thread>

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
  // Ends the writer of owed burn counts and says which counts were never
  // written (without writing them: the end of the core does that, see
  // writeOwedCountsAtEnd()).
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
  // of the board file, and how long the end of the core waits for the
  // counts still owed (tests shorten it).
  void setCounterWaitMs(int ms);
  // How long the end of the core waits for the counts still owed; until it
  // is set, the counter wait (tests give the end longer than a board).
  void setEndCounterWaitMs(int ms);
  // The end of the core, once no board burns any more: the writer of owed
  // counts ends, what is still owed is written, waiting at most the counter
  // wait in all, and what could not be written is named, one line per file.
  // Called on the main thread.
  void writeOwedCountsAtEnd();

 private:
  void load(const char *log_prefix, bool fatal);
  // The burn counts added to [info] count and complete of one board file
  // that are not in the file yet. `added` numbers every count added to the
  // file; `written` is the number of the last one that reached it, so a
  // board can tell whether another writer wrote its count.
  struct OwedCounts {
    qint64 count = 0;
    qint64 complete = 0;
    quint64 added = 0;
    quint64 written = 0;
    QString station;   // the work directory the file was counted in: its station lock guards the writes
    QString error;     // why the last write failed
    // What the last line about a failed write named as owed; 0 and 0 once
    // what it named is written. A failure logs a line only when more is
    // owed than that, so retries, other reasons and boards that stop
    // together add none; the write that takes what a line named says so.
    qint64 reported_count = 0;
    qint64 reported_complete = 0;
  };
  // Whether a failed write logs what it leaves owed (a board's count, the
  // background writer) or not (the end, which names what is left in one
  // line per file).
  enum class Report { Owed, None };
  enum class CountsWrite { Written, NoTurn, Failed };
  // Adds what is owed to `file` to its [info] keys (through the board file's
  // object while it is bound to that file, else through one of its own)
  // under the station lock and the file's own lock, waiting at most wait_ms
  // for them; `stop` ends the waits. What is owed is read once the turn is
  // held, so a write takes every count added until then. Written when the
  // counts reached the disk, NoTurn when the turn was not had, Failed when
  // the write failed (*error says why). Called with m_counts_write_lock
  // held, never with m_lock or m_counts_lock.
  CountsWrite writeCounts(const QString &file, const std::atomic<bool> *stop, int wait_ms, QString *error);
  // Writes what is owed to `only`, or to every file when `only` is empty,
  // waiting at most wait_ms in all; counts owed to a former board file that
  // is gone are given up with a warning. Called with m_counts_write_lock
  // held; true when nothing of that is owed any more. *write_failed tells
  // whether a write itself failed (not only the wait for the turn).
  bool writeOwedCounts(const QString &only, const std::atomic<bool> *stop, int wait_ms, Report report,
                       bool *write_failed = nullptr);
  // Logs that the counts owed to `file` could not be written, as `report`
  // says, when more is owed than a line named. Takes m_counts_lock.
  void reportUnwritten(const QString &file, const QString &error, Report report);
  // Whether count number `ticket` of `file` reached the file.
  bool countWritten(const QString &file, quint64 ticket);
  // Starts the background writer unless it runs or the core ended. Called
  // with m_counts_lock held.
  void startCountsWriter();
  // Ends the background writer and waits for it; no writer starts again.
  void stopCountsWriter();
  // The background writer: while counts are owed, writes them as soon as the
  // station lock and the file are free, again after a pause when a write
  // fails.
  void runCountsWriter();
  // Names what is still owed, one line per file, and forgets it.
  void reportOwedAtEnd(const char *category);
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
  // The name, in the platform's firmware folder, of the first stage a board
  // that boots securely (or not) is sent: for the others the one the
  // firmware configuration names for the board's DDR type, if any; false
  // with the reason when that entry names no file of the folder.
  bool stage1_file(bool secure, QString *file, QString *error);
  // The second stage's name in the platform's firmware folder.
  static QString stage2_file(bool secure);
  // The key file that [efuse] security_version selects.
  QString key_file_path();
  // The key file that [efuse] security_version selects, read and checked.
  bool read_key_file(KeyFile *key);
  // Notes, as files the station reads, every firmware file a board of the
  // loaded board file can be sent. Called by load() with m_lock held.
  void note_firmware_files();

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
  // The burn counts, apart from m_lock (boards that count wait for the board
  // file they write, the others do not wait). One writer of the counts at a
  // time (a board's count, the background writer, the end): it holds
  // m_counts_write_lock while it waits for the station lock and writes.
  QMutex m_counts_write_lock;
  // The ledger of owed counts, one entry per board file, and the background
  // writer's state: taken briefly, never while anything waits or is written.
  QMutex m_counts_lock;
  QMap<QString, OwedCounts> m_owed;
  std::thread m_counts_writer;
  bool m_counts_writer_running = false;
  bool m_counts_ended = false;
  std::atomic<bool> m_counts_writer_stop{false};
  std::atomic<int> m_counter_wait_ms{15000};
  std::atomic<int> m_end_counter_wait_ms{-1};
};

// The address of the static module manager; never null.
ModuleManager *get_module_manager();
