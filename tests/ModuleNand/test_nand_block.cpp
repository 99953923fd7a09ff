// The NAND block as the board's second stage receives it. Expected bytes are
// placed at the offsets of the block layout, independently of the code.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "nand_fixture.h"

namespace {
// The 4-byte tag and the 4-byte size word come first. Inside the info area, the image count is at
// +0, the erase mode at +4, the chip count at +8 and PartInfo at +12.
constexpr int kInfo = 8;              // nand_param_info after the head
constexpr int kPart = kInfo + 12;     // PartInfo
// PartInfo is 16 x 212 partition bytes plus 36 bytes of counts, GPIOs and strengths, which is 3428
// bytes. So mtd_PartInfo starts at 12 + 3428 = 3440.
constexpr int kMtd = kInfo + 3440;    // mtd_PartInfo
// mtd_PartInfo is 16 x 204 + 36 = 3300 bytes, so the chips start at 3440 + 3300 = 6740 inside the
// info area.
constexpr int kChips = kInfo + 6740;  // chip records
// The 8 head bytes plus the 6740-byte info area give the whole block when there are no chips.
constexpr int kEmptyBlock = 6748;

// A partition record is 212 bytes: name 32, offset at 32, size at 36, mode at 40, cache at 44,
// erase flag at 48, then four 40-byte sub-partitions from 52 (52 + 160 = 212).
int part(int j) { return kPart + 212 * j; }
int part_sub(int j, int k) { return part(j) + 52 + 40 * k; }
// An MTD record is 204 bytes: name, offset at 32, size at 36, type at 40, then four 40-byte
// sub-partitions from 44.
int mtd(int j) { return kMtd + 204 * j; }
int mtd_sub(int j, int k) { return mtd(j) + 44 + 40 * k; }
// Chip i starts at 6748 + 168 * i; for example, chip 1 starts at 6916.
int chip(int i) { return kChips + 168 * i; }

// An all-zero block of that many chips with its head and first words.
QByteArray expected_block(int chips, quint32 images, quint32 erase) {
  // With two chips this is 6748 + 336 = 7084 bytes.
  QByteArray b(kEmptyBlock + 168 * chips, '\0');
  // Stored little-endian, so the block opens with the bytes 44 4e 41 4e, as the first test checks.
  put_u32(b, 0, 0x4E414E44);
  // The size word leaves out the 8 head bytes: 6740 with no chips.
  put_u32(b, 4, quint32(b.size() - 8));
  put_u32(b, kInfo, images);
  put_u32(b, kInfo + 4, erase);
  put_u32(b, kInfo + 8, quint32(chips));
  return b;
}

// One zone-manager partition, write-protect GPIO 20, RB1 on GPIO 21 with HH drive, FunPN with H
// drive, and force_erase 2. The MTD keys are there to show that the manager path ignores them.
const Keys kZoneExample = {
    {"force_erase", "2"},
    {"partNum", "1"},
    {"pinNum", "1"},
    {"partition", "boot,0,8,ZONE_MANAGER,Cached,;"},
    {"erase_partition", "1;"},
    {"pin", "FunPN,,H;WPPIN,20,;RB1,21,HH;"},
    // MTD rows that the NAND-manager path must leave alone
    {"mtd_erase_mod", "1"},
    {"mtd_PartNum", "1"},
    {"mtd_partition", "x,0,4,MTD_RAW,;"},
};

class NandBlock : public NandFixture {};

TEST_F(NandBlock, ZoneManagerExampleIsByteExact) {
  writeBoard(kZoneExample);
  // With both flags set, the MTD area stays zero and the erase word is force_erase 2 rather than
  // mtd_erase_mod 1.
  useFlags(true, true);  // the NAND-manager path wins over MTD
  test_policy().image_count = 3;
  reload_nand();

  QByteArray block;
  ASSERT_EQ(stage2(&block), kEmptyBlock);
  // 0x1a54 is 6740, the block size less the head.
  EXPECT_EQ(block.left(8).toHex(' '), QByteArray("44 4e 41 4e 54 1a 00 00"));

  QByteArray want = expected_block(0, 3, 2);
  put_text(want, part(0), "boot");
  put_u32(want, part(0) + 32, 0);
  put_u32(want, part(0) + 36, 8);
  // Mode codes as these tests expect them: SPL_MANAGER 0, DIRECT_MANAGER 1, ZONE_MANAGER 2.
  put_u32(want, part(0) + 40, 2);  // ZONE_MANAGER
  put_u32(want, part(0) + 44, 1);  // Cached
  // The erase flag is stored inverted: a written 1 becomes 0, and a written 0 becomes 1.
  put_u32(want, part(0) + 48, 0);  // erase flag 1
  put_u32(want, kPart + 3392, 1);  // ptcount
  put_u32(want, kPart + 3396, 1);  // rbcount
  // rb_gpio[0] sits at 3400 and gpio_wp at 3416.
  put_u32(want, kPart + 3400, 21);
  put_u32(want, kPart + 3416, 20);
  // Drive strengths take one byte each: HH 0, H 1, L 2, LL 3. The RB pins start at 3420 and FunPN
  // sits at 3424. Writing 0 here only records the expectation.
  put_u8(want, kPart + 3420, 0);  // HH
  put_u8(want, kPart + 3424, 1);  // H
  EXPECT_EQ(block.toHex(), want.toHex());
}

TEST_F(NandBlock, MtdPathIsByteExact) {
  // The manager keys, including wppin 99, must be ignored; the write-protect GPIO comes from the
  // WPPIN row, 52.
  writeBoard({
      {"mtd_erase_mod", "1"},
      {"mtd_PartNum", "2"},
      {"pinNum", "2"},
      {"mtd_partition", "boot,0,4,MTD_RAW,;root,4,60,MTD_UBI,rootfs/0/40|data/40/20|;"},
      {"pin", "FunPN,,L;WPPIN,52,;RB1,50,H;RB2,51,LL;"},
      // keys of the NAND-manager path, not read on the MTD path
      {"force_erase", "3"},
      {"wppin", "99"},
      {"partNum", "1"},
      {"partition", "zz,0,1,ZONE_MANAGER,Cached,;"},
      {"erase_partition", "0;"},
  });
  useFlags(false, true);
  reload_nand();

  QByteArray block;
  ASSERT_EQ(stage2(&block), kEmptyBlock);
  // The erase word 1 comes from mtd_erase_mod; the image count is 0 as SetUp left it.
  QByteArray want = expected_block(0, 0, 1);
  put_text(want, mtd(0), "boot");
  put_u32(want, mtd(0) + 32, 0);
  put_u32(want, mtd(0) + 36, 4);
  put_u32(want, mtd(0) + 40, 0);  // MTD_RAW
  put_text(want, mtd(1), "root");
  put_u32(want, mtd(1) + 32, 4);
  put_u32(want, mtd(1) + 36, 60);
  put_u32(want, mtd(1) + 40, 1);  // MTD_UBI
  put_text(want, mtd_sub(1, 0), "rootfs");
  put_u32(want, mtd_sub(1, 0) + 32, 0);
  put_u32(want, mtd_sub(1, 0) + 36, 40);
  put_text(want, mtd_sub(1, 1), "data");
  put_u32(want, mtd_sub(1, 1) + 32, 40);
  put_u32(want, mtd_sub(1, 1) + 36, 20);
  // ptcount comes from mtd_PartNum 2 and rbcount from pinNum 2.
  put_u32(want, kMtd + 3264, 2);  // ptcount
  put_u32(want, kMtd + 3268, 2);  // rbcount
  put_u32(want, kMtd + 3272, 50);
  put_u32(want, kMtd + 3276, 51);
  put_u32(want, kMtd + 3288, 52);  // gpio_wp from the WPPIN row only
  // RB strengths are stored per pin from 3292, and FunPN at 3296.
  put_u8(want, kMtd + 3292, 1);    // H
  put_u8(want, kMtd + 3293, 3);    // LL
  put_u8(want, kMtd + 3296, 2);    // L
  EXPECT_EQ(block.toHex(), want.toHex());
}

TEST_F(NandBlock, SubPartitionsManagerModesAndEraseFlags) {
  writeBoard({
      {"force_erase", "1"},
      {"partNum", "2"},
      {"pinNum", "0"},
      {"partition", "sys,0,12,SPL_MANAGER,UnCached,sys/0/4|data/4/8|;misc,12,4,DIRECT_MANAGER,Cached,;"},
      {"erase_partition", "0;1;"},
      {"pin", "FunPN,,LL;WPPIN,7,;"},
  });
  useFlags(true, false);
  reload_nand();

  QByteArray block;
  ASSERT_EQ(stage2(&block), kEmptyBlock);
  // Fields that come out zero are not put: offset 0, SPL_MANAGER, UnCached, and the erase flag of
  // misc, which was written as 1.
  QByteArray want = expected_block(0, 0, 1);
  put_text(want, part(0), "sys");
  put_u32(want, part(0) + 36, 12);
  put_u32(want, part(0) + 48, 1);  // erase flag 0: kept
  put_text(want, part_sub(0, 0), "sys");
  put_u32(want, part_sub(0, 0) + 36, 4);
  put_text(want, part_sub(0, 1), "data");
  put_u32(want, part_sub(0, 1) + 32, 4);
  put_u32(want, part_sub(0, 1) + 36, 8);
  put_text(want, part(1), "misc");
  put_u32(want, part(1) + 32, 12);
  put_u32(want, part(1) + 36, 4);
  put_u32(want, part(1) + 40, 1);  // DIRECT_MANAGER
  put_u32(want, part(1) + 44, 1);  // Cached
  put_u32(want, kPart + 3392, 2);
  put_u32(want, kPart + 3416, 7);
  put_u8(want, kPart + 3424, 3);
  EXPECT_EQ(block.toHex(), want.toHex());
}

// Chip 1 gives every field of the record a value of its own, wide enough to
// show the field's width; chip 0 checks the name and EXTID limits.
TEST_F(NandBlock, ChipRecordsPlaceEveryField) {
  // Maps a chip's database position to its place and width in the 168-byte record; the name, index
  // 36, is handled apart from this table.
  struct Field {
    int index;   // position in the database entry
    int offset;  // in the 168-byte record
    int width;   // bytes
  };
  const Field fields[] = {
      {0, 32, 4},  {1, 36, 4},  {29, 40, 4}, {30, 44, 4}, {31, 48, 4}, {34, 52, 4}, {33, 60, 4},
      {7, 64, 4},  {9, 68, 4},  {10, 72, 4}, {3, 76, 1},  {4, 77, 1},  {12, 78, 1}, {11, 79, 1},
      {5, 80, 1},  {2, 81, 1},  {8, 82, 2},  {28, 84, 1}, {6, 85, 1},  {32, 86, 1}, {13, 87, 1},
      {14, 88, 4}, {35, 92, 1}, {15, 96, 4}, {16, 100, 4}, {17, 104, 4}, {18, 108, 4},
      {19, 112, 4}, {20, 116, 4}, {21, 120, 4}, {22, 124, 4}, {23, 128, 4}, {24, 132, 4},
      {25, 136, 4}, {26, 140, 4}, {27, 144, 4}, {37, 148, 4}, {38, 152, 4}, {39, 156, 4},
      {40, 160, 4},
  };
  QStringList distinct;
  for (int i = 0; i < 41; ++i) distinct << QString();
  QByteArray want_chip(168, '\0');
  put_text(want_chip, 0, "Distinct-Chip");
  distinct[36] = "Distinct-Chip";
  for (const Field &f : fields) {
    // The value shows the field's width. A 4-byte field gets 0x01020300 + index, so a narrower
    // read would lose the high bytes; for example, index 14 gives 0x0102030E. A 2-byte field gets
    // 0x0100 + index, and a 1-byte field gets 0x80 + index, such as 0x83 for index 3.
    quint32 v = f.width == 4 ? 0x01020300u + quint32(f.index) : f.width == 2 ? 0x0100u + quint32(f.index)
                                                                              : 0x80u + quint32(f.index);
    if (f.index == 0) v = 0x2CDA;
    // This EXTID stays inside the signed 32-bit range, unlike the 0x80000001 of chip 0.
    if (f.index == 1) v = 0x7F1E2D3C;
    // ID and EXTID are written as hex, such as "0x2cda". The other fields are written in decimal,
    // such as "16909070" for index 14.
    distinct[f.index] = f.index <= 1 ? QStringLiteral("0x%1").arg(v, 0, 16) : QString::number(v);
    if (f.width == 4) put_u32(want_chip, f.offset, v);
    if (f.width == 2) put_u16(want_chip, f.offset, quint16(v));
    if (f.width == 1) put_u8(want_chip, f.offset, quint8(v));
  }

  QStringList limits = chip_fields(0);
  limits[1] = "0x80000001";             // above the signed range: reads 0
  limits[36] = QString(31, QChar('N'));  // fills the name field exactly
  writeChips(chip_database({limits, distinct}));
  useFlags(false, false);
  reload_nand();

  QByteArray block;
  // 6748 + 2 x 168 = 7084.
  ASSERT_EQ(stage2(&block), 7084);
  // With neither flag set, everything from the counts up to the chips is zero.
  QByteArray want_head = expected_block(2, 0, 0).left(kChips);
  EXPECT_EQ(block.left(kChips).toHex(), want_head.toHex());  // size word 7076, count 2
  EXPECT_EQ(block.mid(chip(1), 168).toHex(), want_chip.toHex());

  const QByteArray first = block.mid(chip(0), 168);
  // 31 Ns plus the terminator fill the 32-byte name exactly.
  EXPECT_EQ(first.left(32), QByteArray(31, 'N') + '\0');
  QByteArray ids(8, '\0');
  // chip_fields(0) has ID 0xA1; its EXTID, which does not fit, reads 0.
  put_u32(ids, 0, 0xA1);
  put_u32(ids, 4, 0);
  EXPECT_EQ(first.mid(32, 8).toHex(), ids.toHex());
}

// With neither flag set, kZoneExample's partitions and erase mode are not carried, but the image
// count and the one chip are.
TEST_F(NandBlock, WithoutMediaFlagCarriesOnlyTheChips) {
  writeBoard(kZoneExample);
  writeChips(chip_database({chip_fields(0)}));
  useFlags(false, false);
  test_policy().image_count = 1;
  reload_nand();
  LogCapture log;

  QByteArray block;
  // 6748 + 168 = 6916.
  ASSERT_EQ(stage2(&block), kEmptyBlock + 168);
  EXPECT_EQ(block.left(kChips).toHex(), expected_block(1, 1, 0).left(kChips).toHex());
  EXPECT_TRUE(log.contains("Warring: can not get the nand manager mode !"));
}

// The board has no force_erase, partNum or pinNum, and the chip database has no count.
TEST_F(NandBlock, AbsentCountsGoAsAllOnes) {
  writeBoard({{"partition", "boot,0,8,ZONE_MANAGER,Cached,;"}, {"pin", "FunPN,,H;WPPIN,20,;"}});
  writeChips("[key0]\nvalue=\"" + chip_fields(0).join(',').toUtf8() + "\"\n");  // no [nand] count
  useFlags(true, false);
  reload_nand();

  QByteArray block;
  ASSERT_EQ(stage2(&block), kEmptyBlock);
  // The erase word is all ones (-1) and the chip count is 0, so the key0 entry is never placed.
  EXPECT_EQ(block.mid(kInfo + 4, 8).toHex(), QByteArray("ffffffff00000000"));  // erase -1, no chips
  // ptcount and rbcount both come out 0xFFFFFFFF.
  EXPECT_EQ(block.mid(kPart + 3392, 8).toHex(), QByteArray("ffffffffffffffff"));
}

// Board settings that do not fit the record fail the block request.
TEST_F(NandBlock, SettingsBeyondTheRecordFailTheBlock) {
  // Repeats row n times, each copy ending in ';'. A row holding '%' gets its index, so rows(2,
  // "RB%1,2,H") gives "RB0,2,H;RB1,2,H;".
  auto rows = [](int n, const QString &row) {
    QString v;
    for (int i = 0; i < n; ++i) v += (row.contains('%') ? row.arg(i) : row) + ';';
    return v;
  };
  auto subs = [](int n) {
    QString v;
    // Both %1 take i, so subs(2) gives "s0/0/1|s1/1/1|".
    for (int i = 0; i < n; ++i) v += QStringLiteral("s%1/%1/1|").arg(i);
    return v;
  };
  const QString name31(31, 'p'), name32(32, 'p');
  struct Case {
    const char *what;
    bool mtd;
    Keys keys;  // replacing the good settings' keys
    bool ok;
  };
  // These rows end in ';', which rows() would double, so the cases pass them through chopped(1).
  const QString zrow = QStringLiteral("p%1,0,1,ZONE_MANAGER,Cached,;");
  const QString mrow = QStringLiteral("m%1,0,1,MTD_RAW,;");
  // Each fitting case and its failing neighbour bound one limit: 16 partitions, 4 sub-partitions,
  // 31-byte names, 16 erase flags, 4 ready/busy pins, and partNum up to 16.
  const Case cases[] = {
      {"16 partitions fit", false, {{"partition", rows(16, zrow.chopped(1))}}, true},
      {"17 partitions", false, {{"partition", rows(17, zrow.chopped(1))}}, false},
      {"17 MTD partitions", true, {{"mtd_partition", rows(17, mrow.chopped(1))}}, false},
      {"4 sub-partitions fit", false, {{"partition", "a,0,8,ZONE_MANAGER,Cached," + subs(4) + ";"}}, true},
      {"5 sub-partitions", false, {{"partition", "a,0,8,ZONE_MANAGER,Cached," + subs(5) + ";"}}, false},
      {"5 MTD sub-partitions", true, {{"mtd_partition", "a,0,8,MTD_UBI," + subs(5) + ";"}}, false},
      {"list without final |", false, {{"partition", "a,0,8,ZONE_MANAGER,Cached,s/0/1|t/1/1;"}}, false},
      {"sub-partition without size", false, {{"partition", "a,0,8,ZONE_MANAGER,Cached,s/0|;"}}, false},
      {"31-byte name fits", false, {{"partition", name31 + ",0,8,ZONE_MANAGER,Cached,;"}}, true},
      {"32-byte name", false, {{"partition", name32 + ",0,8,ZONE_MANAGER,Cached,;"}}, false},
      {"32-byte sub name", false, {{"partition", "a,0,8,ZONE_MANAGER,Cached," + name32 + "/0/1|;"}}, false},
      {"32-byte MTD name", true, {{"mtd_partition", name32 + ",0,8,MTD_RAW,;"}}, false},
      {"short partition row", false, {{"partition", "a,0,8,ZONE_MANAGER;"}}, false},
      {"short MTD row", true, {{"mtd_partition", "a,0,8,MTD_RAW;"}}, false},
      {"17 erase flags", false, {{"erase_partition", rows(17, "1")}}, false},
      {"4 ready/busy pins fit", false, {{"pin", "FunPN,,H;WPPIN,1,;" + rows(4, "RB%1,2,H")}}, true},
      {"5 ready/busy pins", false, {{"pin", "FunPN,,H;WPPIN,1,;" + rows(5, "RB%1,2,H")}}, false},
      {"ready/busy row without drive", true, {{"pin", "FunPN,,H;WPPIN,1,;RB1,2;"}}, false},
      {"pin absent", false, {{"pin", "-1"}}, false},
      // The pin table's empty list goes with pinNum 0; ready/busy pins it
      // does not name are an error.
      {"pin empty, pinNum 0", true, {{"pin", ""}}, true},
      {"pin empty, pinNum 1", false, {{"pin", ""}, {"pinNum", "1"}}, false},
      {"pin empty, pinNum absent", true, {{"pin", ""}, {"pinNum", "-1"}}, false},
      {"no write-protect row", false, {{"pin", "FunPN,,H;"}}, false},
      {"short function-pin row", true, {{"pin", "FunPN;WPPIN,1,;"}}, false},
      {"partNum 16 fits", false, {{"partNum", "16"}}, true},
      {"partNum 17", false, {{"partNum", "17"}}, false},
      {"mtd_PartNum 17", true, {{"mtd_PartNum", "17"}}, false},
      {"pinNum 5", false, {{"pinNum", "5"}}, false},
      {"pinNum -2", true, {{"pinNum", "-2"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // These base settings are valid on both paths. A case's key overwrites the same-named key
    // here; the loop only assigns, so a key missing from this list would be dropped.
    Keys keys = {{"partNum", "1"},
                 {"mtd_PartNum", "1"},
                 {"pinNum", "0"},
                 {"partition", "a,0,8,ZONE_MANAGER,Cached,;"},
                 {"mtd_partition", "a,0,8,MTD_RAW,;"},
                 {"erase_partition", "1;"},
                 {"pin", "FunPN,,H;WPPIN,1,;"}};
    for (const auto &k : c.keys)
      for (auto &have : keys)
        if (have.first == k.first) have.second = k.second;
    writeBoard(keys);
    // The manager flag and the MTD flag are opposite, so only the case's own path reads its keys.
    useFlags(!c.mtd, c.mtd);
    reload_nand();
    LogCapture log;
    // Only the result is needed, so no bytes are copied.
    const int result = stage2(nullptr);
    if (c.ok) {
      EXPECT_EQ(result, kEmptyBlock);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(log.contains("NAND configuration error")) << log.lines().join('\n').toStdString();
    }
  }
}

// Offsets and sizes are MB; [nand] NandTotalSize is the chip's size in MB.
// A partition or sub-partition that runs past the chip's end, and a
// sub-partition that runs past its partition's end (inside the chip or with
// no chip size given), fail the block; overlapping partitions (or
// sub-partitions of one partition) are warned about, and the block is built
// as written.
TEST_F(NandBlock, PartitionsArePlacedOnTheChip) {
  // ndxboot covers 0 to 8 MB and ndsystem 8 to 128 MB, so they touch without overlapping.
  const QString head = QStringLiteral("ndxboot,0,8,SPL_MANAGER,UnCached,;ndsystem,8,120,DIRECT_MANAGER,UnCached,;");
  const QString mtd_head = QStringLiteral("ndxboot,0,8,MTD_RAW,;ndsystem,8,120,MTD_UBI,;");
  struct Case {
    const char *what;
    bool mtd;
    QString rows;
    const char *total;  // NandTotalSize; null: absent
    const char *error;    // the configuration error, or null for a block
    const char *warning;  // a warning expected with the block, or null
  };
  // ndextern ends at 128 + 384 = 512, exactly the chip's end. ndnew's 500 + 64 = 564 runs past it.
  // The case where a partition starts at 128 passes, so a range's end is exclusive.
  const Case cases[] = {
      {"fits to the chip's end", false, head + "ndextern,128,384,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/320|;",
       "512", nullptr, nullptr},
      {"past the chip's end", false, head + "ndnew,500,64,ZONE_MANAGER,Cached,;", "512",
       "[nand] partition: partition ndnew (500 to 564 MB of the chip) runs past the end of the 512 MB NAND "
       "([nand] NandTotalSize)",
       nullptr},
      {"MTD past the chip's end", true, mtd_head + "ndnew,500,64,MTD_UBI,;", "512",
       "[nand] mtd_partition: partition ndnew (500 to 564 MB of the chip) runs past the end of the 512 MB NAND",
       nullptr},
      {"no total size, no end", false, head + "ndnew,500,64,ZONE_MANAGER,Cached,;", nullptr, nullptr, nullptr},
      {"sub-partition past the chip's end", false, head + "ndextern,128,384,ZONE_MANAGER,Cached,nddata/64/400|;",
       "512",
       "[nand] partition: sub-partition nddata of ndextern (192 to 592 MB of the chip) runs past the end of the "
       "512 MB NAND",
       nullptr},
      {"overlapping siblings", false, head + "ndnew,100,64,ZONE_MANAGER,Cached,;", "512", nullptr,
       "[nand] partition: partition ndnew (100 to 164 MB) overlaps ndsystem (8 to 128 MB)"},
      {"MTD overlapping siblings", true, mtd_head + "ndnew,100,64,MTD_RAW,;", "512", nullptr,
       "[nand] mtd_partition: partition ndnew (100 to 164 MB) overlaps ndsystem (8 to 128 MB)"},
      {"siblings that touch", false, head + "ndnew,128,64,ZONE_MANAGER,Cached,;", "512", nullptr, nullptr},
      {"overlapping sub-partitions", false, head + "ndextern,128,384,ZONE_MANAGER,Cached,ndcache/0/64|nddata/32/320|;",
       "512", nullptr,
       "[nand] partition: sub-partition nddata of ndextern (32 to 352 MB inside it) overlaps ndcache (0 to 64 MB)"},
      {"sub-partition outside its shrunk partition", false,
       head + "ndextern,128,256,ZONE_MANAGER,Cached,ndcache/0/64|nddata/64/320|;", "512",
       "[nand] partition: sub-partition nddata of ndextern (64 to 384 MB inside it) does not fit its 256 MB "
       "partition",
       nullptr},
      {"MTD sub-partition outside its partition", true, "ndsystem,8,120,MTD_UBI,rootfs/0/96|appfs/96/32|;", "512",
       "[nand] mtd_partition: sub-partition appfs of ndsystem (96 to 128 MB inside it) does not fit its 120 MB "
       "partition",
       nullptr},
      {"sub-partition outside its partition, no total size", false,
       head + "ndextern,128,256,ZONE_MANAGER,Cached,nddata/200/64|;", nullptr,
       "[nand] partition: sub-partition nddata of ndextern (200 to 264 MB inside it) does not fit its 256 MB "
       "partition",
       nullptr},
      {"sub-partition that ends where its partition ends", true, "ndsystem,8,120,MTD_UBI,rootfs/0/96|appfs/96/24|;",
       "512", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The counts stay 3 for every case. An empty pin list with pinNum 0 is valid, so only the
    // partition rows decide the result.
    Keys keys = {{"partNum", "3"}, {"mtd_PartNum", "3"}, {"pinNum", "0"}, {"pin", ""},
                 {c.mtd ? "mtd_partition" : "partition", c.rows}};
    // Without NandTotalSize there is no chip end to check, so ndnew at 500 to 564 passes.
    // Sub-partitions are still checked against their partition.
    if (c.total != nullptr) keys.append({"NandTotalSize", QLatin1String(c.total)});
    writeBoard(keys);
    useFlags(!c.mtd, c.mtd);
    reload_nand();
    LogCapture log;
    QByteArray block;
    const int result = stage2(&block);
    const QString all = log.lines().join('\n');
    if (c.error != nullptr) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(log.contains(QLatin1String(c.error))) << all.toStdString();
      continue;
    }
    // A clean case must log none of the three problem phrases; a warning case must log its own
    // warning.
    ASSERT_EQ(result, kEmptyBlock) << all.toStdString();
    if (c.warning != nullptr)
      EXPECT_TRUE(log.contains(QLatin1String(c.warning))) << all.toStdString();
    else
      EXPECT_FALSE(all.contains(QLatin1String("overlaps")) || all.contains(QLatin1String("does not fit")) ||
                   all.contains(QLatin1String("past the end")))
          << all.toStdString();
  }

  // The block of the overlapping siblings carries them as written.
  writeBoard({{"partNum", "3"}, {"pinNum", "0"}, {"pin", ""}, {"NandTotalSize", "512"},
              {"partition", head + "ndnew,100,64,ZONE_MANAGER,Cached,;"}, {"erase_partition", "1;1;1;"}});
  useFlags(true, false);
  reload_nand();
  QByteArray block;
  ASSERT_EQ(stage2(&block), kEmptyBlock);
  // force_erase is absent, so the erase word is all ones.
  QByteArray want = expected_block(0, 0, 0xFFFFFFFF);
  const struct {
    const char *name;
    quint32 offset, size, mode, cache;
  } rows[] = {{"ndxboot", 0, 8, 0, 0}, {"ndsystem", 8, 120, 1, 0}, {"ndnew", 100, 64, 2, 1}};
  for (int j = 0; j < 3; ++j) {
    put_text(want, part(j), rows[j].name);
    put_u32(want, part(j) + 32, rows[j].offset);
    put_u32(want, part(j) + 36, rows[j].size);
    put_u32(want, part(j) + 40, rows[j].mode);
    put_u32(want, part(j) + 44, rows[j].cache);
  }
  put_u32(want, kPart + 3392, 3);  // ptcount
  put_u32(want, kPart + 3416, 0xFFFFFFFF);  // wppin absent
  EXPECT_EQ(block.toHex(), want.toHex());
}

// The pin table with no pin saves an empty list and pinNum 0: the block
// then carries no pins, and the write-protect GPIO stays [nand] wppin on
// the NAND-manager path.
TEST_F(NandBlock, EmptyPinListMeansNoPins) {
  // The same board is tried on both paths.
  for (const bool mtd : {false, true}) {
    SCOPED_TRACE(mtd ? "MTD" : "NAND manager");
    writeBoard({{"partNum", "1"},
                {"mtd_PartNum", "1"},
                {"pinNum", "0"},
                {"wppin", "9"},
                {"partition", "a,0,8,ZONE_MANAGER,Cached,;"},
                {"mtd_partition", "a,0,8,MTD_RAW,;"},
                {"erase_partition", "1;"},
                {"pin", ""}});
    useFlags(!mtd, mtd);
    reload_nand();
    QByteArray block;
    ASSERT_EQ(stage2(&block), kEmptyBlock);
    // From rbcount onward come 32 bytes: rbcount, rb_gpio[4], gpio_wp at 20, and strengths from 24
    // to 31.
    const int pins = mtd ? kMtd + 3268 : kPart + 3396;
    QByteArray want(32, '\0');  // rbcount, rb_gpio[4], gpio_wp, strengths
    // wppin 9 shows up only on the manager path; the MTD gpio_wp stays 0.
    if (!mtd) put_u32(want, 20, 9);
    EXPECT_EQ(block.mid(pins, 32).toHex(), want.toHex());
  }
}

// An entry without its 41 fields, or one missing below the count, leaves
// its record zero with one log line; the other chips still go to the board.
TEST_F(NandBlock, BadOrMissingChipEntriesGiveZeroRecords) {
  // The short entry has 40 fields and the long one 42.
  QStringList short_entry = chip_fields(1);
  short_entry.removeLast();
  QStringList long_entry = chip_fields(1);
  long_entry << "0";
  writeBoard(kZoneExample);
  useFlags(true, false);
  // entries 0 good, 1 with 40 fields, 2 with 42, 3 good, 4 and 5 missing
  writeChips(chip_database({chip_fields(0), short_entry, long_entry, chip_fields(3)}).replace("count=4", "count=6"));
  reload_nand();
  LogCapture log;
  QByteArray block;
  // 6748 + 6 x 168 = 7756.
  ASSERT_EQ(stage2(&block), kEmptyBlock + 6 * 168);
  EXPECT_EQ(block.mid(4, 4).toHex(), QByteArray("441e0000"));  // 6740 + 6 * 168 = 7748
  EXPECT_EQ(block.mid(kInfo + 8, 4).toHex(), QByteArray("06000000"));
  // Each bad entry gets its own line, while consecutive missing entries share one ranged line.
  EXPECT_EQ(log.lines().filter(QStringLiteral("nand_param_parser error,id=")).join('\n').toStdString(),
            "nand_param_parser error,id=1\nnand_param_parser error,id=2\n"
            "nand_param_parser error,id=4..5 (2 entries missing)");
  const QByteArray zero(168, '\0');
  for (int i : {1, 2, 4, 5}) EXPECT_EQ(block.mid(chip(i), 168).toHex(), zero.toHex()) << "chip " << i;
  for (int i : {0, 3}) {
    const QByteArray name = chip_fields(i).at(36).toLatin1();
    EXPECT_EQ(block.mid(chip(i), name.size() + 1), name + '\0') << "chip " << i;
    // The ID at record offset 32 is 0xA1 + i, which is never zero.
    EXPECT_NE(block.mid(chip(i) + 32, 4), QByteArray(4, '\0')) << "chip " << i;  // its ID
  }
}

// A count far beyond the entries: every missing entry still gets its zero
// record, but each run of them is one log line. 100,000 chips fit a block.
TEST_F(NandBlock, ACountBeyondTheEntriesLogsEachRunOfMissingEntriesOnce) {
  const int count = 100000;
  // Entry 5 is found under "KEY5", since its name shows up at chip 5, but "key07" does not count
  // as entry 7. Indexes run from 0 to 99999, so key100000 lies outside them.
  QByteArray text = "[key0]\nvalue=\"" + chip_fields(0).join(',').toUtf8() + "\"\n" + "[KEY5]\nvalue=\"" +
                    chip_fields(5).join(',').toUtf8() + "\"\n" + "[key07]\nvalue=\"" +
                    chip_fields(7).join(',').toUtf8() + "\"\n" + "[key100000]\nvalue=\"" +
                    chip_fields(9).join(',').toUtf8() + "\"\n[nand]\ncount=" + QByteArray::number(count) + "\n";
  writeChips(text);
  writeBoard(kZoneExample);
  useFlags(true, false);
  reload_nand();
  LogCapture log;
  QByteArray block;
  // 6748 + 100000 x 168 = 16,806,748 bytes.
  ASSERT_EQ(stage2(&block), kEmptyBlock + count * 168);
  EXPECT_EQ(block.mid(4, 4).toHex(), QByteArray("54730001"));      // 6740 + 100000 * 168 = 16806740
  EXPECT_EQ(block.mid(kInfo + 8, 4).toHex(), QByteArray("a0860100"));  // 100000
  // "key07" is no spelling of entry 7 and "key100000" lies beyond the count.
  EXPECT_EQ(log.lines().filter(QStringLiteral("nand_param_parser error,id=")).join('\n').toStdString(),
            "nand_param_parser error,id=1..4 (4 entries missing)\n"
            "nand_param_parser error,id=6..99999 (99994 entries missing)");
  for (int i : {0, 5}) {
    const QByteArray name = chip_fields(i).at(36).toLatin1();
    EXPECT_EQ(block.mid(chip(i), name.size() + 1), name + '\0') << "chip " << i;
  }
  const QByteArray zero(168, '\0');
  for (int i : {1, 4, 6, 7, 99999}) EXPECT_EQ(block.mid(chip(i), 168).toHex(), zero.toHex()) << "chip " << i;
  // Everything from chip 6 on is zero, including chip 7, whose entry was not found.
  EXPECT_EQ(block.mid(chip(6)), QByteArray((count - 6) * 168, '\0'));
}

TEST_F(NandBlock, ChipEntriesThatDoNotFitFailTheBlock) {
  QStringList long_name = chip_fields(1);
  // 32 bytes is one more than the 31 that fit.
  long_name[36] = QString(32, 'N');
  const struct {
    const char *what;
    QByteArray database;
    const char *log;
  } cases[] = {
      {"32-byte name", chip_database({chip_fields(0), long_name}), "NandName"},
      {"count beyond any block", chip_database({}).replace("count=0", "count=2147483647"),
       "does not fit a block"},
      // Blocks end at 64 MiB: 8 + 6740 + 399417 * 168 bytes fit, one more chip does not.
      {"one chip beyond 64 MiB", chip_database({chip_fields(0)}).replace("count=1", "count=399418"),
       "chip count 399418"},
      {"count far beyond the entries", chip_database({chip_fields(0)}).replace("count=1", "count=12000000"),
       "chip count 12000000"},
  };
  writeBoard(kZoneExample);
  useFlags(true, false);
  // Each case rewrites only the chip database and reloads the module; the board stays
  // kZoneExample.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    writeChips(c.database);
    reload_nand();
    LogCapture log;
    // The result is -1, so no block comes back.
    EXPECT_EQ(stage2(nullptr), -1);
    EXPECT_TRUE(log.contains(c.log)) << log.lines().join('\n').toStdString();
  }
}

TEST_F(NandBlock, EraseModeFollowsTheManagerInUse) {
  const struct {
    bool mgr, mtd;
    Keys keys;
    int mode;
  } cases[] = {
      {true, false, {{"force_erase", "2"}, {"mtd_erase_mod", "1"}}, 2},
      {false, true, {{"force_erase", "2"}}, -1},  // mtd_erase_mod absent
      {false, true, {{"force_erase", "2"}, {"mtd_erase_mod", "1"}}, 1},
      {true, true, {{"force_erase", "3"}, {"mtd_erase_mod", "1"}}, 3},
      {false, false, {{"force_erase", "2"}, {"mtd_erase_mod", "1"}}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mgr << c.mtd << c.mode);
    Keys keys = c.keys;
    // The WPPIN row is needed: without it the settings fail, as the "no write-protect row" and
    // "short function-pin row" cases show.
    keys << QPair<QString, QString>("pin", "FunPN,,H;WPPIN,1,;");
    writeBoard(keys);
    useFlags(c.mgr, c.mtd);
    reload_nand();
    // The erase mode from INFO_ERASE is the same value the block carries. The manager path uses
    // force_erase, even with MTD also on. The MTD path uses mtd_erase_mod, or -1 when it is
    // absent. With neither flag the mode is 0.
    EXPECT_EQ(nand_module()->getInfo(nullptr, INFO_ERASE, nullptr), c.mode);
    QByteArray block;
    // Partition and pin counts are absent here, so only a positive result is required.
    ASSERT_GT(stage2(&block), 0);
    QByteArray word(4, '\0');
    // A mode of -1 becomes ffffffff.
    put_u32(word, 0, quint32(c.mode));
    EXPECT_EQ(block.mid(kInfo + 4, 4).toHex(), word.toHex());
  }
}

TEST_F(NandBlock, FilledPartIsDumpedThroughTheDebugSink) {
  writeBoard(kZoneExample);
  useFlags(true, false);
  reload_nand();
  LogCapture log;
  ASSERT_GT(stage2(nullptr), 0);
  // The values come from kZoneExample: WPPIN 20, RB1 on 21, and Cached as 1.
  EXPECT_TRUE(log.contains(QString(111, '*')));
  EXPECT_TRUE(log.contains("PartInfo->gpio_wp : 20"));
  EXPECT_TRUE(log.contains("PartInfo->rb_gpio[ 0 ] : 21"));
  EXPECT_TRUE(log.contains("PartInfo->ndppt[0].cache : 1"));

  // No mtd_PartNum or pinNum is given, so the dump shows the counts as unsigned all-ones.
  writeBoard({{"mtd_partition", "root,4,60,MTD_UBI,rootfs/0/40|data/40/20|;"},
              {"pin", "FunPN,,H;WPPIN,52,;RB1,50,H;"}});  // counts absent
  useFlags(false, true);
  reload_nand();
  log.clear();
  ASSERT_GT(stage2(nullptr), 0);
  EXPECT_TRUE(log.contains("mtd_PartInfo->ptcount : 4294967295"));
  EXPECT_TRUE(log.contains("mtd_PartInfo->rb_gpio[3] : 0"));
  EXPECT_TRUE(log.contains("mtd_PartInfo->ndppt[0].ui_ex_partition[1].name : data"));
  // The dump lists all 16 partition slots, with the unused ones zero.
  EXPECT_TRUE(log.contains("mtd_PartInfo->ndppt[15].size : 0"));
  // MTD partitions have no cache field, so none is printed.
  EXPECT_FALSE(log.contains("mtd_PartInfo->ndppt[0].cache"));
}
}  // namespace
