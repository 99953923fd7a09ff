#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class BlockWriter;

// One chip of the NAND chip database as the board's second stage receives
// it: 168 bytes, little-endian. The field names are those of the database;
// a database entry holds the 41 fields, joined by ",", in the order of
// nand_chip_info::kFieldNames.
struct nand_chip_info {
  static constexpr int kSize = 168;
  static constexpr int kFieldCount = 41;
  static constexpr int kNameField = 32;  // bytes, terminating zero included
  static const char *const kFieldNames[kFieldCount];

  QByteArray NandName;  // Latin-1, at most 31 bytes
  quint32 ID = 0;
  quint32 EXTID = 0;
  quint32 PageSize = 0;
  quint32 BlockSize = 0;
  quint32 OOBSize = 0;
  quint32 MaxValidBlock = 0;
  quint32 MinValidBlock = 0;
  quint32 PageNumber = 0;
  quint32 BadBlockPage = 0;
  quint32 BPC = 0;
  quint8 BCHBIT = 0;
  quint8 PlanepDie = 0;
  quint8 DiepChip = 0;
  quint8 ChipNum = 0;
  quint8 BusWidth = 0;
  quint8 PlaneNum = 0;
  quint16 BadBlockPos = 0;
  quint8 Timingmode = 0;
  quint8 RowCycle = 0;
  quint8 PageAddressCycle = 0;
  quint8 PlaneOffset = 0;
  quint32 NandOption = 0;
  quint8 NandType = 0;  // 0 common, 1 toggle, 2 owifi NAND
  // Tals, Talh, Trp, Twp, Trhw, Twhr, Twhr2, Trr, Twb, Tadl, Tcwaw, Tcs, Tclh
  quint32 timing[13] = {};
  // Twh, Tch, Tdh, Treh
  quint32 nfi_timing[4] = {};

  // Fills the record from one database entry (the text of [key<i>] value).
  // ID and EXTID are hexadecimal ("0x" optional), the others decimal; text
  // that is not a number, or does not fit a signed 32-bit number, reads 0.
  // An entry with other than 41 fields or a name of 32 bytes or more is
  // refused: false, with the reason in `error`, and the record untouched.
  static bool from_record(const QString &record, nand_chip_info *out, QString *error);

  // Appends the 168 bytes of the record.
  void write(BlockWriter &w) const;
};
