/*
 * Declares the abstract interface through which the core reaches the configuration, the
 * process-wide pointer GMI to it, and a debug helper that writes through that pointer. Each
 * virtual carries its slot number in a trailing comment; because the order is part of the
 * interface, reordering or inserting operations changes it for every caller. The destructor is
 * protected, so no caller can delete the object through this interface.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <atomic>

class INIArgument;
class DialogConfig;

using UsbIdList = QList<QPair<unsigned int, unsigned int>>;

// The one door through which the core reaches the configuration. The order of
// the operations is part of the interface. Any thread may call an operation
// without a lock of its own: the implementation answers each one under its
// lock and hands the answer over in the caller's arguments.
class ModuleInterface {
 public:
  // The implementation drops the message whenever core_get_debug() answers 0.
  virtual void DebugMsg(const QString &message) = 0;                            // 0
  // The first value of 0 or more read from the selection's [debug] value is cached for the rest of
  // the process; a negative read is read again on the next call.
  virtual int core_get_debug() = 0;                                             // 1
  // Both getters hand out the shared settings objects without taking the manager's lock.
  virtual INIArgument *get_current_config() = 0;                                // 2
  virtual INIArgument *get_board_config() = 0;                                  // 3
  // The first '_'-separated part of the board name that contains the platform name, ignoring case,
  // else the platform name; board "halley_X1000e_v1" with platform "x1000" gives "X1000e".
  virtual QString core_get_chip_name() = 0;                                     // 4
  virtual QString core_get_board_name() = 0;                                    // 5
  // Reloads the policy module first, then every registered module whose group the board file has,
  // then takes the media-use record; open errors are reported, without duplicates, once the locks
  // are released.
  virtual void core_reload_modules() = 0;                                       // 6
  virtual int core_get_str_to_hex() = 0;                                        // 7
  virtual DialogConfig *create_config_dialog() = 0;                             // 8
  // The editor's load: on a failure it keeps the files and names already bound and leaves the
  // reason for last_load_error().
  virtual void load_config() = 0;                                               // 9
  // Without an editor host, this and the editor operations through get_version answer -1 or empty
  // text, or change nothing.
  virtual int get_policy_labels(void *out) = 0;                                 // 10
  virtual int import_policy_package(void *out) = 0;                             // 11
  virtual int get_language() = 0;                                               // 12
  // Written straight to the selection file under the station lock, waiting at most 10 s; the open
  // dialog is retranslated.
  virtual void set_language(int language) = 0;                                  // 13
  virtual void reload_config_dialog() = 0;                                      // 14
  virtual int get_lock() = 0;                                                   // 15
  virtual void set_lock(int lock) = 0;                                          // 16
  virtual QString get_version() = 0;                                            // 17
  // Media names follow a fixed order, MMC0 through SPI NOR, and the first medium whose flag is set
  // wins.
  virtual QString get_medium_name() = 0;                                        // 18
  virtual QString get_erase_name() = 0;                                         // 19
  // Runs the core's fatal load, creates the factory, then reloads the modules, in that order.
  virtual void core_init() = 0;                                                 // 20
  virtual void core_load_config() = 0;                                          // 21
  virtual int core_get_ginfo(QByteArray &out, unsigned int *addr) = 0;          // 22
  virtual int core_get_spl(QByteArray &out, unsigned int *addr, unsigned int *d2i_len,
                           bool secure) = 0;                                    // 23
  virtual int core_get_uboot(QByteArray &out, unsigned int *addr, bool secure) = 0;  // 24
  virtual int core_get_policy_param(QByteArray &out) = 0;                       // 25
  virtual int core_get_stage2_config(QByteArray &out, void *flash_info) = 0;    // 26
  virtual int core_scan_policys(void *policy_list) = 0;                         // 27
  virtual int core_get_stage2_init_timeout() = 0;                               // 28
  virtual int core_get_cpu_info_length() = 0;                                   // 29
  virtual bool core_get_boot_stage_send_length() = 0;                           // 30
  virtual int core_get_transfer_size() = 0;                                     // 31
  virtual int core_get_burnway() = 0;                                           // 32
  virtual bool core_get_force_reset() = 0;                                      // 33
  virtual bool core_get_power_off() = 0;                                        // 34
  virtual bool core_get_sync_time() = 0;                                        // 35
  virtual bool core_get_erase_enabled() = 0;                                    // 36
  virtual bool core_get_part_erase(int ops) = 0;                                // 37
  virtual bool core_get_log() = 0;                                              // 38
  virtual bool core_get_read_back_chk() = 0;                                    // 39
  virtual bool core_get_transfer_data_chk() = 0;                                // 40
  // `stop`: the burn's stop flag, which ends the count's waits (or null).
  virtual void core_add_count(bool complete, const std::atomic<bool> *stop) = 0;  // 41
  virtual int core_get_erase_time(qint64 offset) = 0;                           // 42
  virtual int core_get_flash_name(unsigned int flash_id, QByteArray *name) = 0; // 43
  virtual bool core_get_security_burnkey() = 0;                                 // 44
  virtual bool core_get_security_enable() = 0;                                  // 45
  virtual unsigned int core_get_efuse_status_address() = 0;                     // 46
  virtual int core_get_nku(QByteArray &out) = 0;                                // 47
  virtual int core_get_uk(QByteArray &out) = 0;                                 // 48
  virtual int core_check_overflow(qint64 offset, qint64 size) = 0;              // 49
  virtual bool core_get_erase_uboot() = 0;                                      // 50
  virtual UsbIdList core_get_usb_ids() = 0;                                     // 51
  virtual UsbIdList core_get_adb_ids() = 0;                                     // 52

 protected:
  // Protected so the static implementation is never destroyed through GMI.
  ~ModuleInterface() = default;
};

// The process-wide module interface; set by the core's start-up.
extern ModuleInterface *GMI;

// Writes a line through GMI's debug sink; does nothing before GMI is set.
void gmi_debug(const QString &message);
