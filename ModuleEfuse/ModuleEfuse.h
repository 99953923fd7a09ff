#pragma once

#include <QByteArray>
#include <QVariant>

#include "ModuleBase.h"

class INIArgument;

// The "efuse" configuration module: the GPIO that switches the efuse
// programming voltage. It gives the stage-2 block efuse_param_block and the
// list of efuse segment names (which only the efuse form holds).
//
// efuse_param_block, 16 bytes of little-endian u32:
//   0 magic 0x45465553 ("SUFE")   4 size 8
//   8 efuse_gpio   12 efuse_en_active
class ModuleEfuse : public ModuleBase {
 public:
  static constexpr quint32 kMagic = 0x45465553;
  static constexpr int kBlockSize = 16;

  ModuleEfuse();
  // Creates the settings page when an editor is linked in; without it the
  // module answers from the board file alone.
  void init() override { initEditor(7); }
  // Locking disables the module's tab.
  void setLocked(bool locked) override { lockOwnTab(locked); }
  // Shown only for boards with an [efuse] group.
  bool isVisible() override;
  // INFO_STAGE2 builds the block (-1 when [efuse] efuse_gpio is not a
  // pin, see parse_gpio); INFO_EFUSE_SEGMENTS points *out at the page's list
  // of segment names and answers their number (0 without the editor); any
  // other code is logged and answers -1.
  int getInfo(void *out, int type, void *arg) override;

  // The block's GPIO word for an efuse_gpio value as stored, read as the
  // settings library's decimal conversion reads it (spaces around it and a
  // sign allowed: "+5" is 5, "-0" is 0): an absent key and -1 give -1 (no
  // pin), a number from 0 to 2147483647 that pin, and an empty text 0 (the
  // burn has always taken it as GPIO 0). False for any other text: "0x",
  // a pin name or a negative number would read as some other pin, and an
  // efuse burn cannot be undone.
  static bool parse_gpio(const QVariant &value, qint32 *word);

 private:
  int buildStage2(void *out);

  INIArgument *m_board;
  QByteArray m_block;
};
