/*
 * Answers stage-2 requests with a debug block built from the board file's three debug switches.
 * The block is kept in the module, so the pointer it hands out stays valid after the call.
 */
#include "ModuleDebug.h"

#include "BlockWriter.h"
#include "DebugKeys.h"
#include "INIArgument.h"
#include "ModuleInterface.h"

namespace {
// This is the module's single instance, created when the program loads.
ModuleDebug g_module;
}  // namespace

ModuleDebug::ModuleDebug() : ModuleBase(debug_keys::kGroup), m_board(&board_config) { m_block.reserve(kBlockSize); }

int ModuleDebug::getInfo(void *out, int type, void *arg) {
  Q_UNUSED(arg)
  if (type == INFO_STAGE2) return buildStage2(out);
  return unknownRequest(type);
}

int ModuleDebug::buildStage2(void *out) {
  // An absent key gives -1, which the firmware reads as "on", the same way
  // the core's own switches read an absent key as true.
  const qint32 log = ini::to_int(m_board->value(debug_keys::kGroup, debug_keys::kLog));
  const qint32 transfer_data_chk = ini::to_int(m_board->value(debug_keys::kGroup, debug_keys::kTransferDataChk));
  const qint32 read_back_chk = ini::to_int(m_board->value(debug_keys::kGroup, debug_keys::kReadBackChk));

  QByteArray block;
  block.reserve(kBlockSize);
  BlockWriter w(block);
  w.begin(kMagic);
  w.i32(log);
  w.i32(transfer_data_chk);
  w.i32(read_back_chk);
  w.u32(0);
  w.u32(0);
  w.finish();
  // The block is stored in m_block because the caller gets a pointer into it, not a copy.
  m_block = block;

  gmi_debug(QStringLiteral("log_enabled: %1").arg(log));
  gmi_debug(QStringLiteral("transfer_data_chk: %1").arg(transfer_data_chk));
  gmi_debug(QStringLiteral("read_back_chk: %1").arg(read_back_chk));

  // A null out still builds and stores the block and returns its size.
  if (out != nullptr) *static_cast<const char **>(out) = m_block.constData();
  return m_block.size();
}
