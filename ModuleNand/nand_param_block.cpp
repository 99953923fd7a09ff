/*
 * Serializes the NAND record into the byte block sent to the board. build() reserves total_size()
 * bytes, has the writer start the block with kMagic, lets nand_param_info::write walk the fields
 * and calls finish() last. Each write method emits fixed-width fields in declaration order, so
 * every struct fills exactly its kSize and reordering two writes shifts every later offset.
 */
#include "nand_param_block.h"

#include "BlockWriter.h"

namespace {
// A name field; names are checked against the field before they get here.
void name_field(BlockWriter &w, const QByteArray &name) {
  // A name that text() refuses is written as 32 zero bytes instead, so every later field keeps its
  // offset.
  if (!w.text(name, kNandNameField)) w.zeros(kNandNameField);
}

// The pin fields that end both partition parts, with their 3 reserved bytes.
void write_pins(BlockWriter &w, const nand_pins &p) {
  w.u32(p.rbcount);
  for (quint32 g : p.rb_gpio) w.u32(g);
  w.u32(p.gpio_wp);
  for (quint8 s : p.rb_pulldown_strength) w.u8(s);
  w.u8(p.nand_driver_strength);
  // The three zeros pad the pin tail to 32 bytes: 4 + 16 + 4 + 4 + 1 + 3.
  w.zeros(3);
}
}  // namespace

void ex_partition::write(BlockWriter &w) const {
  name_field(w, name);
  w.u32(offset);
  w.u32(size);
}

void nand_partition::write(BlockWriter &w) const {
  name_field(w, name);
  w.u32(offset);
  w.u32(size);
  w.u32(managermode);
  w.u32(cache);
  w.u32(attribute);
  for (const ex_partition &e : ui_ex_partition) e.write(w);
}

void nand_part_info::write(BlockWriter &w) const {
  for (const nand_partition &p : ndppt) p.write(w);
  w.u32(ptcount);
  write_pins(w, pins);
}

void mtd_nand_partition::write(BlockWriter &w) const {
  name_field(w, name);
  w.u32(offset);
  w.u32(size);
  w.u32(managermode);
  for (const ex_partition &e : ui_ex_partition) e.write(w);
}

void mtd_part_info::write(BlockWriter &w) const {
  for (const mtd_nand_partition &p : ndppt) p.write(w);
  w.u32(ptcount);
  write_pins(w, pins);
}

void nand_param_info::write(BlockWriter &w) const {
  w.i32(image_count);
  w.i32(erase_mode);
  w.i32(chip_count);
  PartInfo.write(w);
  mtd_PartInfo.write(w);
  for (const nand_chip_info &c : chips) c.write(w);
}

QByteArray nand_param_block::build(const nand_param_info &info) {
  QByteArray block;
  block.reserve(total_size(info.chips.size()));
  BlockWriter w(block);
  w.begin(kMagic);
  info.write(w);
  w.finish();
  return block;
}
