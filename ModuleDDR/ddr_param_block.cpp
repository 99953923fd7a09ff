/*
 * Wraps a family payload between BlockWriter's begin, with the stage-1 magic, and finish.
 */
#include "ddr_param_block.h"

#include "BlockWriter.h"

QByteArray ddr_param_block::build(const QByteArray &payload) {
  QByteArray block;
  BlockWriter w(block);
  w.begin(kMagic);
  w.bytes(payload);
  w.finish();
  return block;
}
