/*
 * Reads one entry of the NAND chip database into nand_chip_info and writes it out as the 168-byte
 * little-endian record the board's second stage receives. from_record splits the comma-joined
 * entry, checks the field count and the name length, and reads each field by its position in the
 * Field enum, which follows kFieldNames. write then emits the fields in the record's own order,
 * which differs from the database order. It also inserts a reserved zero word, three padding bytes
 * and a trailing zero word.
 */
#include "nand_chip_info.h"

#include "BlockWriter.h"

// The order must match the Field enum; the static_assert checks only the count.
const char *const nand_chip_info::kFieldNames[nand_chip_info::kFieldCount] = {
    "ID",         "EXTID",     "PlaneNum",    "BCHBIT",       "PlanepDie",        "BusWidth",
    "RowCycle",   "PageNumber", "BadBlockPos", "BadBlockPage", "BPC",              "ChipNum",
    "DiepChip",   "PlaneOffset", "NandOption", "Tals",         "Talh",             "Trp",
    "Twp",        "Trhw",      "Twhr",        "Twhr2",        "Trr",              "Twb",
    "Tadl",       "Tcwaw",     "Tcs",         "Tclh",         "Timingmode",       "PageSize",
    "BlockSize",  "OOBSize",   "PageAddressCycle", "MinValidBlock", "MaxValidBlock", "NandType",
    "NandName",   "Twh",       "Tch",         "Tdh",          "Treh"};

namespace {
// Positions of the fields in a database entry.
enum Field {
  F_ID = 0, F_EXTID, F_PlaneNum, F_BCHBIT, F_PlanepDie, F_BusWidth, F_RowCycle, F_PageNumber,
  F_BadBlockPos, F_BadBlockPage, F_BPC, F_ChipNum, F_DiepChip, F_PlaneOffset, F_NandOption,
  // F_Tclh is placed 12 after F_Tals, so the 13 timing fields from Tals to Tclh are consecutive;
  // the loop filling timing[] depends on this.
  F_Tals, /* ... the 13 timings up to */ F_Tclh = F_Tals + 12, F_Timingmode, F_PageSize,
  F_BlockSize, F_OOBSize, F_PageAddressCycle, F_MinValidBlock, F_MaxValidBlock, F_NandType,
  F_NandName, F_Twh, F_Tch, F_Tdh, F_Treh
};
static_assert(F_Treh == nand_chip_info::kFieldCount - 1, "41 fields");

// A signed 32-bit number; 0 for anything else.
qint32 number(const QString &text, int base) {
  bool ok = false;
  const qint32 v = text.toInt(&ok, base);
  return ok ? v : 0;
}
}  // namespace

// The record is built in a local copy and assigned to *out only at the end, so a refused entry
// leaves *out as it was. KeepEmptyParts counts empty fields, which then read 0.
bool nand_chip_info::from_record(const QString &record, nand_chip_info *out, QString *error) {
  const QStringList f = record.split(QLatin1Char(','), Qt::KeepEmptyParts);
  if (f.size() != kFieldCount) {
    if (error) *error = QStringLiteral("%1 fields, %2 expected").arg(f.size()).arg(kFieldCount);
    return false;
  }
  const QByteArray name = f[F_NandName].toLatin1();
  // A name of 31 bytes fits; a name of 32 bytes leaves no room for the terminating zero and is
  // refused.
  if (name.size() >= kNameField) {
    if (error)
      *error = QStringLiteral("NandName \"%1\" has %2 bytes, at most %3 fit")
                   .arg(f[F_NandName], QString::number(name.size()), QString::number(kNameField - 1));
    return false;
  }
  auto dec = [&f](int i) { return number(f[i], 10); };

  nand_chip_info c;
  c.NandName = name;
  c.ID = quint32(number(f[F_ID], 16));
  c.EXTID = quint32(number(f[F_EXTID], 16));
  c.PageSize = quint32(dec(F_PageSize));
  c.BlockSize = quint32(dec(F_BlockSize));
  c.OOBSize = quint32(dec(F_OOBSize));
  c.MaxValidBlock = quint32(dec(F_MaxValidBlock));
  c.MinValidBlock = quint32(dec(F_MinValidBlock));
  c.PageNumber = quint32(dec(F_PageNumber));
  c.BadBlockPage = quint32(dec(F_BadBlockPage));
  c.BPC = quint32(dec(F_BPC));
  // The narrowing casts keep only the low bits: a BCHBIT of 300 is stored as 44.
  c.BCHBIT = quint8(dec(F_BCHBIT));
  c.PlanepDie = quint8(dec(F_PlanepDie));
  c.DiepChip = quint8(dec(F_DiepChip));
  c.ChipNum = quint8(dec(F_ChipNum));
  c.BusWidth = quint8(dec(F_BusWidth));
  c.PlaneNum = quint8(dec(F_PlaneNum));
  c.BadBlockPos = quint16(dec(F_BadBlockPos));
  c.Timingmode = quint8(dec(F_Timingmode));
  c.RowCycle = quint8(dec(F_RowCycle));
  c.PageAddressCycle = quint8(dec(F_PageAddressCycle));
  c.PlaneOffset = quint8(dec(F_PlaneOffset));
  c.NandOption = quint32(dec(F_NandOption));
  c.NandType = quint8(dec(F_NandType));
  for (int i = 0; i < 13; ++i) c.timing[i] = quint32(dec(F_Tals + i));
  for (int i = 0; i < 4; ++i) c.nfi_timing[i] = quint32(dec(F_Twh + i));
  *out = c;
  return true;
}

// Byte offsets: the name takes 0 to 31 and the eleven 32-bit words end at 76. The six 8-bit
// fields, BadBlockPos and four more 8-bit fields end at 88. NandOption ends at 92, NandType at 93,
// the padding at 96 and the timings at 164. The trailing zero word brings the total to kSize, 168.
void nand_chip_info::write(BlockWriter &w) const {
  // When text() returns false, kNameField zero bytes are written in place of the name.
  if (!w.text(NandName, kNameField)) w.zeros(kNameField);
  w.u32(ID);
  w.u32(EXTID);
  w.u32(PageSize);
  w.u32(BlockSize);
  w.u32(OOBSize);
  w.u32(MaxValidBlock);
  // The reserved word at byte offset 56, between MaxValidBlock and MinValidBlock, is always zero.
  w.u32(0);
  w.u32(MinValidBlock);
  w.u32(PageNumber);
  w.u32(BadBlockPage);
  w.u32(BPC);
  w.u8(BCHBIT);
  w.u8(PlanepDie);
  w.u8(DiepChip);
  w.u8(ChipNum);
  w.u8(BusWidth);
  w.u8(PlaneNum);
  w.u16(BadBlockPos);
  w.u8(Timingmode);
  w.u8(RowCycle);
  w.u8(PageAddressCycle);
  w.u8(PlaneOffset);
  w.u32(NandOption);
  w.u8(NandType);
  // The padding brings offset 93 to 96, so the timing words start on a 4-byte boundary.
  w.zeros(3);
  for (quint32 t : timing) w.u32(t);
  for (quint32 t : nfi_timing) w.u32(t);
  w.u32(0);
}
