/*
 * Turns one 59-field record of the NOR chip database into the chip description and its compact
 * copy, then writes both as the 740-byte parameter block, together with the board's private data
 * and partition records. nor_chip_record::parse fills each structure once from the fields.
 * nor_param_block::write then calls each structure's own write method in block order, so each
 * write method must emit exactly its record's kSize bytes for the later offsets to hold. The full
 * description reads fields as 64-bit numbers and the compact copy reads them as signed 16-bit
 * ones, so the two copies can differ for the same field.
 */
#include "nor_param_block.h"

#include "BlockWriter.h"
#include "sfc_logging.h"

namespace {
// A field of the chip database in the given base; 0 for text that is no
// number. Narrow fields take the low bits.
qint64 number(const QString &field, int base) {
  bool ok = false;
  // Example: "1FF" in base 16, stored in a quint8 field, gives 0xFF; "-1" stored in a quint16
  // field gives 0xFFFF.
  const qlonglong v = field.toLongLong(&ok, base);
  return ok ? v : 0;
}

// The compact copy reads its one- and two-byte fields as signed 16-bit
// numbers: a value outside -32768..32767 gives 0.
qint64 short_number(const QString &field, int base) {
  bool ok = false;
  // Example: hex "8000" is 32768, which is outside the short range, so the compact copy gets 0
  // where the full copy, read by number, gets 0x8000.
  const short v = field.toShort(&ok, base);
  return ok ? v : 0;
}

using field_reader = qint64 (*)(const QString &field, int base);

// Fields of one command group: cmd (hex), dummy byte, address bytes,
// transfer mode (decimal).
nor_cmd command_at(const QStringList &f, int i, field_reader read = number) {
  nor_cmd c;
  // Only the command byte is hexadecimal; the next three fields are decimal. The groups sit four
  // fields apart in the record (13, 17, 21, ...).
  c.cmd = quint16(read(f.at(i), 16));
  c.dummy_byte = quint8(read(f.at(i + 1), 10));
  c.addr_nbyte = quint8(read(f.at(i + 2), 10));
  c.transfer_mode = quint8(read(f.at(i + 3), 10));
  return c;
}

// Fields of one status access: cmd (hex), bit shift, mask, value, length,
// dummy (decimal).
nor_status_access status_at(const QStringList &f, int i, field_reader read = number) {
  nor_status_access s;
  // Status groups sit six fields apart, at 41, 47 and 53, so the last one ends at field 58, the
  // 59th field.
  s.cmd = quint16(read(f.at(i), 16));
  s.bit_shift = quint8(read(f.at(i + 1), 10));
  s.mask = quint8(read(f.at(i + 2), 10));
  s.val = quint8(read(f.at(i + 3), 10));
  s.len = quint8(read(f.at(i + 4), 10));
  s.dummy = quint8(read(f.at(i + 5), 10));
  return s;
}

// Field positions of the record.
enum {
  kName = 0,
  kId = 1,
  kChipSize = 2,
  kPageSize = 3,
  kEraseSize = 4,
  kChipEraseCmd = 5,
  kQuadOpsMode = 6,
  kAddrOpsMode = 7,
  kBlockEraseTime = 8,
  kTCHSH = 9,
  kTSLCH = 10,
  kTSHSL_RD = 11,
  kTSHSL_WR = 12,
  kReadStandard = 13,
  kReadQuad = 17,
  kWriteStandard = 21,
  kWriteQuad = 25,
  kSectorErase = 29,
  kWrEn = 33,
  kEn4Byte = 37,
  kQuadSet = 41,
  kQuadGet = 47,
  kBusy = 53,
};
constexpr int kNameWidth = 32;
}  // namespace

void nor_cmd::write(BlockWriter &w) const {
  w.u16(cmd);
  w.u8(dummy_byte);
  w.u8(addr_nbyte);
  w.u8(transfer_mode);
  w.u8(0);
}

void nor_status_access::write(BlockWriter &w) const {
  w.u16(cmd);
  w.u8(bit_shift);
  w.u8(mask);
  w.u8(val);
  w.u8(len);
  w.u8(dummy);
  w.u8(0);
}

void spi_nor_info::write(BlockWriter &w) const {
  // Sums to 140 bytes: name 32, id 4, seven commands 42, three status accesses 24, two modes plus
  // a 2-byte pad 6, four timings 16, three sizes 12, and the erase command with 3 pad bytes 4.
  w.field(name, kNameWidth);
  w.u32(id);
  for (const nor_cmd *c : {&read_standard, &read_quad, &write_standard, &write_quad, &sector_erase, &wr_en, &en4byte})
    c->write(w);
  for (const nor_status_access *s : {&quad_set, &quad_get, &busy}) s->write(w);
  w.u16(quad_ops_mode);
  w.u16(addr_ops_mode);
  w.zeros(2);
  w.u32(tCHSH);
  w.u32(tSLCH);
  w.u32(tSHSL_RD);
  w.u32(tSHSL_WR);
  w.u32(chip_size);
  w.u32(page_size);
  w.u32(erase_size);
  w.u8(chip_erase_cmd);
  w.zeros(3);
}

void nor_compact_info::write(BlockWriter &w) const {
  // Sums to 100 bytes: 32 + 4 + four commands 24 + three status accesses 24 + modes 4 + sizes 12;
  // unlike the full description, no pad follows the modes.
  w.field(name, kNameWidth);
  w.u32(id);
  for (const nor_cmd *c : {&read_standard, &read_quad, &wr_en, &en4byte}) c->write(w);
  for (const nor_status_access *s : {&quad_set, &quad_get, &busy}) s->write(w);
  w.u16(quad_ops_mode);
  w.u16(addr_ops_mode);
  w.u32(chip_size);
  w.u32(page_size);
  w.u32(erase_size);
}

void nor_private_data::write(BlockWriter &w) const {
  w.u32(fs_erase_size);
  w.u8(uk_quad);
  w.zeros(3);
}

bool nor_chip_record::parse(const QStringList &f, nor_chip_record *out, QString *error) {
  QByteArray name = f.at(kName).toLocal8Bit();
  if (name.size() >= kNameWidth) {
    // Cut to the board's 32-byte field, which then has no terminating zero.
    qCWarning(lcSfc).noquote() << QStringLiteral("chip name \"%1\" is %2 bytes long: the board gets its first %3 bytes "
                                                 "without a terminating zero")
                                      .arg(f.at(kName), QString::number(name.size()), QString::number(kNameWidth));
    name.truncate(kNameWidth);
  }
  spi_nor_info &i = out->info;
  i = spi_nor_info();
  i.name = name;
  i.id = quint32(number(f.at(kId), 16));
  i.chip_size = quint32(number(f.at(kChipSize), 10));
  i.page_size = quint32(number(f.at(kPageSize), 10));
  i.erase_size = quint32(number(f.at(kEraseSize), 10));
  // Checked before the remaining fields are read; on refusal, out->info already holds the name, id
  // and sizes read so far.
  if (i.erase_size == 0) {
    *error = QStringLiteral("chip \"%1\" has an erase size of 0").arg(f.at(kName));
    return false;
  }
  i.chip_erase_cmd = quint8(number(f.at(kChipEraseCmd), 16));
  i.quad_ops_mode = quint16(number(f.at(kQuadOpsMode), 16));
  i.addr_ops_mode = quint16(number(f.at(kAddrOpsMode), 16));
  i.tCHSH = quint32(number(f.at(kTCHSH), 10));
  i.tSLCH = quint32(number(f.at(kTSLCH), 10));
  i.tSHSL_RD = quint32(number(f.at(kTSHSL_RD), 10));
  i.tSHSL_WR = quint32(number(f.at(kTSHSL_WR), 10));
  i.read_standard = command_at(f, kReadStandard);
  i.read_quad = command_at(f, kReadQuad);
  i.write_standard = command_at(f, kWriteStandard);
  i.write_quad = command_at(f, kWriteQuad);
  i.sector_erase = command_at(f, kSectorErase);
  i.wr_en = command_at(f, kWrEn);
  i.en4byte = command_at(f, kEn4Byte);
  i.quad_set = status_at(f, kQuadSet);
  i.quad_get = status_at(f, kQuadGet);
  i.busy = status_at(f, kBusy);
  // Kept only in the record; no write method sends it.
  out->block_erase_time = quint32(number(f.at(kBlockEraseTime), 10));

  nor_compact_info &c = out->compact;
  c = nor_compact_info();
  c.name = name;
  c.id = i.id;
  c.read_standard = command_at(f, kReadStandard, short_number);
  c.read_quad = command_at(f, kReadQuad, short_number);
  c.wr_en = command_at(f, kWrEn, short_number);
  c.en4byte = command_at(f, kEn4Byte, short_number);
  c.quad_set = status_at(f, kQuadSet, short_number);
  c.quad_get = status_at(f, kQuadGet, short_number);
  c.busy = status_at(f, kBusy, short_number);
  c.quad_ops_mode = quint16(short_number(f.at(kQuadOpsMode), 16));
  c.addr_ops_mode = quint16(short_number(f.at(kAddrOpsMode), 16));
  // The sizes are copied from the full description, so unlike the fields above they are not
  // limited to the 16-bit range.
  c.chip_size = i.chip_size;
  c.page_size = i.page_size;
  c.erase_size = i.erase_size;
  return true;
}

void nor_param_block::write(BlockWriter &w, quint32 version, const nor_chip_record *chip,
                            const nor_private_data &priv, const QVector<sfc_partition> &partitions) {
  w.u32(kMagic);
  w.u32(version);
  if (chip != nullptr)
    chip->info.write(w);
  else
    w.zeros(spi_nor_info::kSize);
  for (const sfc_partition &p : partitions) p.write(w);
  // Pads the table to ten entries: with 3 partitions, 7 × 48 = 336 zero bytes follow, then the
  // count 3. The total is 4 + 4 + 140 + 480 + 4 + 8 + 100 = 740.
  w.zeros(sfc_partition::kSize * (kMaxPartitions - partitions.size()));
  w.u32(quint32(partitions.size()));
  if (chip != nullptr) {
    priv.write(w);
    chip->compact.write(w);
  } else {
    // These 8 + 100 zero bytes keep the block at 740 bytes when no chip is given.
    w.zeros(nor_private_data::kSize + nor_compact_info::kSize);
  }
}
