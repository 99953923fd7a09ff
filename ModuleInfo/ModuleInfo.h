#pragma once

#include <QByteArray>

#include "ModuleBase.h"

class INIArgument;

// The "info" configuration module: the board's clocks, console UART and baud
// rate. It gives the stage-1 block info_param_block, the head of global_info.
//
// info_param_block, 32 bytes of little-endian u32:
//   0 magic 0x42444946 ("FIDB")   4 size 24
//   8 extclk   12 cpufreq   16 ddrfreq   20 reserved (0)
//   24 uart_base (UART number of the chosen [uart_gpio] entry)   28 baud_rate
class ModuleInfo : public ModuleBase {
 public:
  static constexpr quint32 kMagic = 0x42444946;
  static constexpr int kBlockSize = 32;

  ModuleInfo();
  // Creates the board-info form when an editor is linked in; without it the
  // module answers from the configuration files alone. The form is also
  // made while no board file is open: it is where another board is chosen.
  void init() override { initEditor(0, true); }
  // INFO_STAGE1 builds the block; any other code is logged and answers 0.
  int getInfo(void *out, int type, void *arg) override;

 private:
  int buildStage1(void *out);

  INIArgument *m_board;
  INIArgument *m_firmware;
  QByteArray m_block;
};
