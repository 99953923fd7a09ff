#pragma once

#include <QByteArray>

#include "ModuleBase.h"

class INIArgument;

// The "mmc" configuration module: boards whose storage is an eMMC or SD
// device. It owns the board file's group [mmc] and answers two requests,
// both read afresh from the board file:
//   INFO_STAGE2  *out = mmc_param_block (256 bytes); returns 256, or -1 for
//                a configuration error (more than 10 erase ranges or 4 GPP
//                areas, a list item with too few fields).
//   INFO_ERASE   [mmc] force_erase: 1 whole device, 2 the listed ranges,
//                anything else (absent: -1) no erase.
class ModuleMMC : public ModuleBase {
 public:
  ModuleMMC();

  void init() override;
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  bool isVisible() override;
  int getInfo(void *out, int type, void *arg) override;

  static constexpr quint32 kMagic = 0x4D4D4300;
  static constexpr int kBlockSize = 256;
  static constexpr int kMaxEraseRanges = 10;
  static constexpr int kMaxGppAreas = 4;

 private:
  int get_stage2_info(void *out);
  int get_erase_flag();
  void dump_param_block();

  INIArgument *m_board;
  QByteArray m_block;
};
