#pragma once

#include <QByteArray>

#include "ModuleBase.h"

class INIArgument;

// The "debug" configuration module: the second stage's logging and transfer
// checks. It gives the stage-2 block debug_param_block.
//
// debug_param_block, 28 bytes of little-endian u32:
//   0 magic 0x44424700   4 size 20
//   8 log   12 transfer_data_chk   16 read_back_chk   20, 24 reserved (0)
class ModuleDebug : public ModuleBase {
 public:
  static constexpr quint32 kMagic = 0x44424700;
  static constexpr int kBlockSize = 28;

  ModuleDebug();
  // Creates the settings page when an editor is linked in; without it the
  // module answers from the board file alone.
  void init() override { initEditor(8); }
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  // INFO_STAGE2 builds the block; any other code is logged and answers -1.
  int getInfo(void *out, int type, void *arg) override;

 private:
  int buildStage2(void *out);

  INIArgument *m_board;
  QByteArray m_block;
};
