/*
 * Builds the stage-2 block from the magic and one chip-id word, between BlockWriter's begin and
 * finish.
 */
#include "ddr_chipid_block.h"

#include "BlockWriter.h"

QByteArray ddr_chipid_block::build(quint32 chip_word) {
  QByteArray block;
  BlockWriter w(block);
  w.begin(kMagic);
  w.u32(chip_word);
  w.finish();
  return block;
}
