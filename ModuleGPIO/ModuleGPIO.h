#pragma once

#include <QByteArray>

#include "ModuleBase.h"

class INIArgument;

// The "gpio" configuration module: the pin settings the first-stage loader
// applies. It gives the stage-1 block gpio_param_block, whose payload follows
// info_param_block inside global_info.
//
// gpio_param_block, 168 bytes of little-endian u32:
//   0 magic 0x4750494F ("OIPG")   4 size 160
//   8 uart port, func, pins (fields 2-4 of the console UART entry)
//   20 gpio_count
//   24 + 12k, k = 0..11: port, func, pins of device pin setting k
class ModuleGPIO : public ModuleBase {
 public:
  static constexpr quint32 kMagic = 0x4750494F;
  static constexpr int kBlockSize = 168;
  static constexpr int kMaxSettings = 12;
  // Entries of one device configuration are read from 0 up to this many.
  static constexpr int kMaxEntries = 100;

  ModuleGPIO();
  // Creates the settings page when an editor is linked in; without it the
  // module answers from the configuration files alone.
  void init() override { initEditor(6); }
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  // INFO_STAGE1 builds the block; any other code is logged and answers -1.
  int getInfo(void *out, int type, void *arg) override;

 private:
  int buildStage1(void *out);

  INIArgument *m_board;
  INIArgument *m_firmware;
  QByteArray m_block;
};
