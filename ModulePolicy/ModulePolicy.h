#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "INIArgument.h"
#include "IPolicy.h"
#include "ModuleBase.h"
#include "policy_param_info.h"

// The "policy" configuration module. It owns the board file's groups
// "policy" (the count) and "policy%1" (one burn item each), and:
//  - on reload computes the media-use record policy_param_info from the
//    ops of the enabled policies;
//  - hands the record to the board as policy_param_block (INFO_STAGE2) and
//    to the framework and media modules by address (INFO_POLICY_PARAM);
//  - tells the core whether a policy's partition is erased first
//    (INFO_ERASE, asking the "sfc" module), and how many NAND images there
//    are (INFO_NAND_IMAGE_COUNT);
//  - turns the policy groups into IPolicy objects for one burn
//    (INFO_SCAN_POLICYS, arg = PolicyList*).
class ModulePolicy : public ModuleBase {
 public:
  ModulePolicy();
  ~ModulePolicy() = default;

  void init() override;
  bool isVisible() override { return true; }
  void reload() override;
  int getInfo(void *out, int type, void *arg) override;

  // The package import behind INFO_POLICY_IMPORT lives in the editor
  // library, which installs it here; without it the request answers -1.
  using ImportHook = int (*)(void *out);
  static void setImportHook(ImportHook hook);

  // rules.cfg for the policy page's serial-number dialogs, opened when the
  // page needs it (a missing file leaves it unbound: no typing patterns).
  INIArgument *formRules();

  static constexpr quint32 kBlockMagic = 0x504F4C49;
  static constexpr int kBlockSize = 172;
  static constexpr int kMaxNandImages = 32;

 private:
  void compute_param_info();
  void refresh_labels();
  void open_aux_files(bool reopen_changed);
  void check_device_lists(int count);
  int build_policy_block(void *out);
  int get_param_info(void *out);
  void dump_param_info(const policy_param_info &info);
  int need_part_erase(const void *arg);
  int scan_policys(void *arg);
  IPolicy *build_policy(int n, int type);

  QStringList m_labels;
  INIArgument *m_board;
  QByteArray m_block;
  policy_param_info m_param_info{};
  int m_nand_image_count = 0;
  // Set by a reload that met a configuration the record cannot hold (more
  // NAND images than it has room for, a NAND image offset that is no 32-bit
  // number); the block request then fails.
  QString m_record_error;

  INIArgument m_sn_device_config;
  INIArgument m_mac_device_config;
  INIArgument m_rules_config;
  // Whether each auxiliary file is open, and on which path.
  QString m_sn_device_path;
  QString m_mac_device_path;
  QString m_rules_path;
};
