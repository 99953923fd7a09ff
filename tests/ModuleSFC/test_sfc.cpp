#include <QMap>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Bytes.h"
#include "ChildProcess.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "ModuleSFC.h"
#include "PolicyStub.h"
#include "WorkTree.h"

namespace {
PolicyStub g_policy;
}  // namespace

PolicyStub &policy_stub() { return g_policy; }

namespace {

ModuleBase *sfc() { return module_registry().value(QStringLiteral("sfc")); }

// A chip database of made-up chips. KL25Q128 has a distinct value in every
// field so that a field written to the wrong place shows. Its read-quad
// command 1006b and quad ops mode 8001 do not fit a signed 16-bit number:
// the chip description keeps their low bits, the compact copy gets 0.
const QByteArray kChipDb =
    "[spinor]\ncount=5\n"
    "[norkey0]\nvalue=OTHER25Q64,0x5a4017,8388608,256,4096,60,0,0,50,5,5,20,50,3,0,3,0,6b,8,3,5,2,0,3,0,32,0,3,5,"
    "20,0,3,0,6,0,0,0,b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,5,0,1,0,1,0\n"
    "[norkey1]\nvalue=KL25Q128,5a4018,16777216,256,65536,c7,8001,1,1000,5,6,20,50,3,1,2,3,1006b,4,5,6,2,7,8,9,"
    "32,10,11,12,d8,13,14,15,6,16,17,18,b7,19,20,21,31,22,23,24,25,26,35,27,28,29,30,31,5,32,33,34,35,36\n"
    // 58 fields: named by the flash-name lookup, never used for a block.
    "[norkey2]\nvalue=SHORT58,5a4019,16777216,256,65536,c7,0,0,1000,5,6,20,50,3,1,2,3,6b,4,5,6,2,7,8,9,"
    "32,10,11,12,d8,13,14,15,6,16,17,18,b7,19,20,21,31,22,23,24,25,26,35,27,28,29,30,31,5,32,33,34,35\n"
    // Same id as KL25Q128: the first record wins.
    "[norkey3]\nvalue=LATER25Q128,0x5a4018,8388608,256,4096,60,0,0,50,5,5,20,50,3,0,3,0,6b,8,3,5,2,0,3,0,32,0,3,5,"
    "20,0,3,0,6,0,0,0,b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,5,0,1,0,1,0\n"
    // 2 GiB of 4 KiB blocks at 10 s each: more milliseconds than 32 bits hold.
    "[norkey4]\nvalue=HUGE2G,5a4020,2147483648,256,4096,60,0,0,10000,5,5,20,50,3,0,3,0,6b,8,3,5,2,0,3,0,32,0,3,5,"
    "20,0,3,0,6,0,0,0,b7,0,0,0,31,1,1,1,1,0,35,1,1,1,1,0,5,0,1,0,1,0\n";
constexpr quint32 kKL25Q128 = 0x5a4018;
constexpr quint32 kShort58 = 0x5a4019;
constexpr quint32 kUnknownChip = 0x123456;

const QByteArray kNorBoard =
    "[sfc]\ndownload_params=1\nburn_quad=1\nblocksize=32768\nboot_quad=1\nreserve_partition=0\nforce_erase=1\n"
    "sfc_frequency=50000000\nreserve_space=0\n"
    "[spiPartition]\ncount=3\nPartition0=uboot,0,40000,1,MTD_MODE\nPartition1=kernel,40000,300000,0,MTD_MODE\n"
    "Partition2=rootfs,340000,-1,0,MTD_D_MODE\n";

// The NOR parameter block of KL25Q128 with kNorBoard, by the offsets of its
// layout.
QByteArray expected_nor_block(quint32 version) {
  Bytes e(740);
  e.u32(0, 0x00726F6E).u32(4, version);
  // spi_nor_info at 8
  const int c = 8;
  e.text(c + 0, "KL25Q128").u32(c + 32, 0x5a4018);
  const quint16 cmds[7] = {0x03, 0x6b, 0x02, 0x32, 0xd8, 0x06, 0xb7};
  for (int k = 0; k < 7; ++k)
    e.u16(c + 36 + 6 * k, cmds[k]).u8(c + 38 + 6 * k, quint8(1 + 3 * k)).u8(c + 39 + 6 * k, quint8(2 + 3 * k))
        .u8(c + 40 + 6 * k, quint8(3 + 3 * k));
  const quint16 status_cmds[3] = {0x31, 0x35, 0x05};
  for (int k = 0; k < 3; ++k) {
    e.u16(c + 78 + 8 * k, status_cmds[k]);
    for (int j = 0; j < 5; ++j) e.u8(c + 80 + 8 * k + j, quint8(22 + 5 * k + j));
  }
  e.u16(c + 102, 0x8001).u16(c + 104, 1);
  e.u32(c + 108, 5).u32(c + 112, 6).u32(c + 116, 20).u32(c + 120, 50);
  e.u32(c + 124, 16777216).u32(c + 128, 256).u32(c + 132, 65536).u8(c + 136, 0xc7);
  // norflash_partitions at 148
  const int p = 148;
  e.text(p, "uboot").u32(p + 32, 0x40000).u32(p + 36, 0).u32(p + 40, 1).u32(p + 44, 0);
  e.text(p + 48, "kernel").u32(p + 80, 0x300000).u32(p + 84, 0x40000).u32(p + 88, 0).u32(p + 92, 0);
  e.text(p + 96, "rootfs").u32(p + 128, 0xFFFFFFFF).u32(p + 132, 0x340000).u32(p + 136, 0).u32(p + 140, 2);
  e.u32(p + 480, 3);
  // nor_private_data at 632
  e.u32(632, 32768).u8(636, 1);
  // nor_compact_info at 640
  const int k = 640;
  e.text(k, "KL25Q128").u32(k + 32, 0x5a4018);
  e.u16(k + 36, 0x03).u8(k + 38, 1).u8(k + 39, 2).u8(k + 40, 3);    // read_standard
  e.u16(k + 42, 0x00).u8(k + 44, 4).u8(k + 45, 5).u8(k + 46, 6);    // read_quad, cmd out of range
  e.u16(k + 48, 0x06).u8(k + 50, 16).u8(k + 51, 17).u8(k + 52, 18);  // wr_en
  e.u16(k + 54, 0xb7).u8(k + 56, 19).u8(k + 57, 20).u8(k + 58, 21);  // en4byte
  for (int s = 0; s < 3; ++s) {
    e.u16(k + 60 + 8 * s, status_cmds[s]);
    for (int j = 0; j < 5; ++j) e.u8(k + 62 + 8 * s + j, quint8(22 + 5 * s + j));
  }
  e.u16(k + 84, 0).u16(k + 86, 1);  // quad_ops_mode out of range
  e.u32(k + 88, 16777216).u32(k + 92, 256).u32(k + 96, 65536);
  return e.b;
}

int sentinel_value;
const char *const kUntouched = reinterpret_cast<const char *>(&sentinel_value);

struct Reply {
  int result;
  QByteArray bytes;       // the bytes handed out (result of them)
  bool out_set = false;   // *out was written
};

Reply ask(int type, void *arg) {
  const char *p = kUntouched;
  Reply r{sfc()->getInfo(&p, type, arg), QByteArray()};
  r.out_set = p != kUntouched;
  if (r.out_set && p != nullptr && r.result > 0) r.bytes = QByteArray(p, r.result);
  return r;
}

Reply stage2(quint32 flash_id) { return ask(INFO_STAGE2, &flash_id); }
Reply image_block(quint32 flash_id) {
  image_block_request request;
  request.flash_id = flash_id;
  return ask(INFO_IMAGE_BLOCK, &request);
}
int erase_time(qint64 offset) { return ask(INFO_ERASE_TIME, &offset).result; }
int overflow(QMap<qint64, qint64> regions) { return ask(INFO_CHECK_OVERFLOW, &regions).result; }

enum Medium { kNone, kSfcNor, kSpiNor, kSfcNand, kSpiNand };

void use(std::initializer_list<Medium> media) {
  policy_param_info &r = policy_stub().record;
  r = policy_param_info{};
  for (Medium m : media) {
    if (m == kSfcNor) r.use_sfc_nor = 1;
    if (m == kSpiNor) r.use_spi_nor = 1;
    if (m == kSfcNand) r.use_sfc_nand = 1;
    if (m == kSpiNand) r.use_spi_nand = 1;
  }
}

// Writes a work directory with this board file and chip database, loads it
// and reloads the module. Debugging is on.
void load(const WorkTree &tree, const QByteArray &board, const QByteArray &chips = kChipDb) {
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), board, "[debug]\nvalue=1\n");
  tree.write(QStringLiteral("configs/spiflashinfo.cfg"), chips);
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_load_config();
  sfc()->reload();
}

class SfcTest : public ::testing::Test {
 protected:
  void SetUp() override { use({}); }
  WorkTree tree;
};

TEST_F(SfcTest, ReloadOpensTheChipDatabaseAndTakesTheMediaRecordAfterThePolicyReload) {
  const int before = policy_stub().reloads;
  load(tree, kNorBoard);
  EXPECT_EQ(policy_stub().reloads, before + 1);
  EXPECT_TRUE(sfc()->isVisible());
  // The record is held by address: a later change is seen without a reload.
  use({kSfcNor});
  EXPECT_EQ(stage2(kKL25Q128).result, 772);
}

// The policy module's reload logs through the module manager, whose lock is
// taken before this module's, never inside it: it runs with this module's
// lock free, so that another thread takes it meanwhile.
TEST_F(SfcTest, ThePolicyReloadRunsWithTheModulesLockFree) {
  bool free = false;
  std::future<int> other;  // waited for once the reload has ended
  policy_stub().on_reload = [&free, &other] {
    other = std::async(std::launch::async, [] { return erase_time(0); });
    free = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  load(tree, kNorBoard);
  policy_stub().on_reload = nullptr;
  other.wait();
  EXPECT_TRUE(free);
}

TEST_F(SfcTest, NandBlockOfTwoPartitionsIs136Bytes) {
  load(tree,
       "[sfc]\ndownload_params=1\nburn_quad=0\nblocksize=65536\nreserve_partition=1\nforce_erase=0\n"
       "sfc_frequency=50000000\n"
       "[spiPartition]\ncount=2\nPartition0=boot,0,40000,0,MTD_MODE\n"
       "Partition1=rootfs,40000,-1,0,UBI_MANAGER,True\n");
  use({kSfcNand});
  LogCapture log;
  const Reply r = stage2(kKL25Q128);
  const QByteArray expected = QByteArray::fromHex(
      "00434653"
      "80000000"  // size 128
      "01000000"  // download_params
      "00000000"  // quad_mode
      "00000100"  // spi_erase_block_size 65536
      "00000000"  // spi_erase: partition by partition
      "80f0fa02"  // frequency 50000000
      "00000000"  // reserve_space absent
      "6e616e64"
      "02000000"
      "626f6f74" "00000000000000000000000000000000000000000000000000000000"
      "00000400" "00000000" "00000000" "00000000"
      "726f6f746673" "0000000000000000000000000000000000000000000000000000"
      "ffffffff" "00000400" "00000030" "01000000");
  ASSERT_EQ(expected.size(), 136);
  EXPECT_EQ(r.result, 136);
  EXPECT_EQ(r.bytes.toHex(), expected.toHex());
  for (const char *line : {"download_params:1", "quad_mode:0", "spi_erase_block_size:65536", "spi_erase:0",
                           "magic:1397113600", "size:128", "partition num:2", "partition.name:boot"})
    EXPECT_TRUE(log.contains(QLatin1String(line))) << line;

  // The same sub-block alone answers the image-merge request.
  const Reply alone = image_block(0);
  EXPECT_EQ(alone.result, 104);
  EXPECT_EQ(alone.bytes.toHex(), expected.mid(32).toHex());
}

struct WordsCase {
  const char *name;
  QByteArray sfc_group;
  QByteArray words;  // bytes 8 to 31
};

void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.name; }

class SfcWords : public SfcTest, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(SfcWords, HeadWordsComeFromTheSfcGroup) {
  load(tree, "[sfc]\nreserve_partition=1\nforce_erase=2\n" + GetParam().sfc_group);
  const Reply r = stage2(0);  // no medium flag: the head alone
  ASSERT_EQ(r.result, 32);
  EXPECT_EQ(r.bytes.left(8).toHex(), QByteArray("0043465318000000"));
  EXPECT_EQ(r.bytes.mid(8).toHex(), QByteArray::fromHex(GetParam().words).toHex());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SfcWords,
    ::testing::Values(
        // download_params, burn_quad, blocksize absent: all ones; frequency
        // and reserve_space absent: 0.
        WordsCase{"Absent", "", "ffffffff ffffffff ffffffff 02000000 00000000 00000000"},
        WordsCase{"MinusOne",
                  "download_params=-1\nburn_quad=-1\nblocksize=-1\nsfc_frequency=-1\nreserve_space=-1\n",
                  "ffffffff ffffffff ffffffff 02000000 00000000 00000000"},
        WordsCase{"Set", "download_params=2\nburn_quad=1\nblocksize=4096\nsfc_frequency=100\nreserve_space=-2\n",
                  "02000000 01000000 00100000 02000000 64000000 feffffff"}),
    [](const auto &info) { return std::string(info.param.name); });

struct EraseCase {
  int reserve_partition;
  int force_erase;
  bool debug;
  int code;
  bool mismatch;
};

TEST(SfcEraseRule, CodesFollowTheReservedPartAndTheChosenEntry) {
  const EraseCase cases[] = {
      {1, 0, false, 0, false}, {1, 1, false, 1, false}, {1, 2, false, 2, false}, {1, 3, true, 3, false},
      {1, 3, false, 0, true},  {1, 4, true, 0, true},   {1, -1, true, 0, true},  {0, 0, false, 0, false},
      {0, 1, false, 1, false}, {0, 2, true, 3, false},  {0, 2, false, 0, true},  {0, 3, true, 0, true},
      {0, -1, true, 0, true},  {-1, 0, true, 0, true},  {2, 1, true, 0, true},   {-1, -1, false, 0, true},
  };
  for (const EraseCase &c : cases) {
    bool mismatch = false;
    EXPECT_EQ(ModuleSFC::erase_code(c.reserve_partition, c.force_erase, c.debug, &mismatch), c.code)
        << c.reserve_partition << "," << c.force_erase << "," << c.debug;
    EXPECT_EQ(mismatch, c.mismatch) << c.reserve_partition << "," << c.force_erase << "," << c.debug;
  }
}

TEST_F(SfcTest, EraseRequestReadsTheBoardFileAndTheDebugSwitch) {
  load(tree, "[sfc]\nblocksize=1\n");
  LogCapture log;
  EXPECT_EQ(sfc()->getInfo(nullptr, INFO_ERASE, nullptr), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("Flash erase type mismatch, choose to erase by partition")));

  // Bad-block erase without reserved part needs debugging, which is on here.
  WorkTree other;  // a file of its own: a rewrite within one clock tick may go unnoticed
  load(other, "[sfc]\nreserve_partition=0\nforce_erase=2\n");
  EXPECT_EQ(sfc()->getInfo(nullptr, INFO_ERASE, nullptr), 3);
  EXPECT_EQ(le32(stage2(0).bytes, 20), 3u);  // the block's spi_erase word
}

TEST(SfcEraseRuleDebugOff, BadBlockEraseFallsBackToPartitions) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[sfc]\nreserve_partition=1\nforce_erase=3\n",
                 "[debug]\nvalue=0\n");
    tree.write(QStringLiteral("configs/spiflashinfo.cfg"), kChipDb);
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
    sfc()->reload();
    return sfc()->getInfo(nullptr, INFO_ERASE, nullptr) == 0;
  }()));
}

struct LineCase {
  const char *line;
  quint32 offset;
  quint32 size;
  quint32 mask_flags;
  quint32 manager_mode;
};

TEST_F(SfcTest, PartitionLinesReachTheEntryAsWritten) {
  const LineCase cases[] = {
      {"p,-1,-1,0,MTD_MODE", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0},       // append keyword, no fixed size
      {"p,-2,10,0,MTD_MODE", 0xFFFFFFFE, 0x10, 0, 0},             // next-block keyword
      {"p,0x100000,0X20000,2,MTD_D_MODE", 0x100000, 0x20000, 2, 2},
      {"p,10,20,1,UBI_MANAGER,True", 0x10, 0x20, 0x30000001, 1},  // reserved
      {"p,10,20,1,UBI_MANAGER,true", 0x10, 0x20, 1, 1},           // lower case: not reserved
      {"p,10,20,1,MTD_MODE,False", 0x10, 0x20, 1, 0},
      {"p,10,20,1,MTD_MODE,x,True", 0x10, 0x20, 1, 0},            // seventh field: not reserved
      {"p,10,20,0,ubi_manager", 0x10, 0x20, 0, 0},                // unknown mode: 0
      {"p,10,20,,MTD_MODE", 0x10, 0x20, 0, 0},                    // flags left empty: 0
      {"p,10,20,rw,MTD_MODE", 0x10, 0x20, 0, 0},                  // flags not a number: 0, logged
      {"p,+0x10,-0X1,7FFFFFFF,MTD_MODE", 0x10, 0xFFFFFFFF, 0x7FFFFFFF, 0},
  };
  use({kSpiNand});
  for (const LineCase &c : cases) {
    WorkTree t;  // a file of its own per line
    load(t, "[sfc]\n[spiPartition]\ncount=1\nPartition0=\"" + QByteArray(c.line) + "\"\n");
    const Reply r = stage2(0);
    ASSERT_EQ(r.result, 88) << c.line;
    const QByteArray e = r.bytes.mid(40);
    EXPECT_EQ(e.left(2), QByteArray("p\0", 2)) << c.line;
    EXPECT_EQ(le32(e, 32), c.size) << c.line;
    EXPECT_EQ(le32(e, 36), c.offset) << c.line;
    EXPECT_EQ(le32(e, 40), c.mask_flags) << c.line;
    EXPECT_EQ(le32(e, 44), c.manager_mode) << c.line;
  }
}

TEST_F(SfcTest, NorBlockCarriesTheChipRecordPartitionsAndBoardSettings) {
  load(tree, kNorBoard);
  use({kSfcNor});
  LogCapture log;
  const Reply r = stage2(kKL25Q128);
  ASSERT_EQ(r.result, 772);
  EXPECT_EQ(r.bytes.left(32).toHex(), QByteArray::fromHex("00434653 fc020000 01000000 01000000 00800000 "
                                                          "01000000 80f0fa02 00000000")
                                          .toHex());
  const QByteArray expected = expected_nor_block(1);
  for (int i = 0; i < 740; ++i)
    ASSERT_EQ(quint8(r.bytes.at(32 + i)), quint8(expected.at(i))) << "NOR block offset " << i;
  for (const char *line : {"name:KL25Q128", "id:5914648", "part name:uboot"})
    EXPECT_TRUE(log.contains(QLatin1String(line))) << line;

  // Alone, for an image merge, the same block has version 2.
  const Reply alone = image_block(kKL25Q128);
  EXPECT_EQ(alone.result, 740);
  EXPECT_EQ(alone.bytes.toHex(), expected_nor_block(2).toHex());
}

TEST_F(SfcTest, NorLookupAcceptsTheIdWithOrWithoutPrefixAndTakesTheFirstRecord) {
  load(tree, kNorBoard);
  use({kSpiNor});
  EXPECT_EQ(stage2(0x5a4017).bytes.mid(40, 10), QByteArray("OTHER25Q64"));  // written 0x5a4017
  EXPECT_EQ(stage2(kKL25Q128).bytes.mid(40, 9), QByteArray("KL25Q128\0", 9));  // not LATER25Q128
}

TEST_F(SfcTest, UnknownChipGivesAnEmptyChipPartAndTheNoMatchLine) {
  load(tree, kNorBoard);
  use({kSfcNor});
  for (quint32 id : {kUnknownChip, kShort58}) {
    testing::internal::CaptureStdout();
    const Reply r = stage2(id);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(QStringLiteral("No match flash id: 0x%1\n").arg(id, 0, 16).toStdString()), std::string::npos);
    ASSERT_EQ(r.result, 772);
    const QByteArray expected = expected_nor_block(1);
    EXPECT_EQ(r.bytes.mid(32, 8), expected.left(8));
    EXPECT_EQ(r.bytes.mid(40, 140), QByteArray(140, '\0'));              // chip description
    EXPECT_EQ(r.bytes.mid(180, 484), expected.mid(148, 484));            // partitions
    EXPECT_EQ(r.bytes.mid(664, 108), QByteArray(108, '\0'));             // private data, compact copy
    EXPECT_EQ(erase_time(-1), 0);
    // The block of a merged image names the chip the board boots from: it
    // is refused without one.
    const Reply image = image_block(id);
    EXPECT_EQ(image.result, -1);
    EXPECT_FALSE(image.out_set);
  }
}

TEST_F(SfcTest, FlashNameLooksTheIdUpOnlyForSfcNor) {
  load(tree, kNorBoard);
  const char *name = kUntouched;
  quint32 id = kShort58;  // the field count does not matter here
  use({kSfcNor});
  LogCapture log;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), 0);
  EXPECT_STREQ(name, "SHORT58");
  EXPECT_TRUE(log.contains(QStringLiteral("Nor Flash ID: 0x5a4019")));

  name = kUntouched;
  id = kUnknownChip;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), -1);
  EXPECT_EQ(name, kUntouched);

  use({kSpiNor, kSfcNand});  // no SFC NOR: no check, no name
  id = kKL25Q128;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), 0);
  EXPECT_EQ(name, kUntouched);

  WorkTree other;
  load(other, kNorBoard, "[spinor]\n");  // no count: nothing found
  use({kSfcNor});
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), -1);
}

// Counts far beyond the entries a file holds: the lookups read the entries
// present and answer as they would for the same file with the right count.
TEST_F(SfcTest, CountsBeyondTheEntriesReadTheEntriesPresent) {
  // OTHER25Q64, SHORT58 and KL25Q128 of kChipDb as records 0, 1 and 9
  // under a count of 40 million.
  const QList<QByteArray> lines = kChipDb.split('\n');
  auto value_line = [&](int i) { return lines.at(3 + 2 * i); };  // "value=..." of its [norkey<i>]
  const QByteArray chips = "[spinor]\ncount=40000000\n[norkey0]\n" + value_line(0) + "\n[norkey1]\n" +
                           value_line(2) + "\n[norkey9]\n" + value_line(1) + "\n";
  load(tree,
       "[sfc]\nblocksize=32768\nboot_quad=1\n[spiPartition]\ncount=40000000\n"
       "Partition0=a,0,100000,0,MTD_MODE\nPartition1=b,100000,100000,0,MTD_MODE\n",
       chips);
  use({kSfcNor});
  const char *name = kUntouched;
  quint32 id = kKL25Q128;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), 0);
  EXPECT_STREQ(name, "KL25Q128");
  id = kUnknownChip;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), -1);
  // More than ten partitions do not fit the NOR block.
  EXPECT_EQ(stage2(kKL25Q128).result, -1);

  // The SPI NAND block stops at the first missing line; the region check
  // and the partition map read the two lines there are.
  use({kSfcNand});
  EXPECT_EQ(stage2(0).result, -1);
  EXPECT_EQ(overflow({{0x80000, 0x100000}}), -1);  // starts in a, runs past its end
  EXPECT_EQ(overflow({{0x100000, 0x100000}}), 0);
  QMap<QString, QString> *map = nullptr;
  EXPECT_EQ(sfc()->getInfo(&map, INFO_PARTITIONS, const_cast<char *>("x")), 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(*map, (QMap<QString, QString>{{"a", "0"}, {"b", "100000"}}));

  // With two partitions the NOR block is built from the record found at 9.
  load(tree, "[sfc]\nblocksize=32768\nboot_quad=1\n[spiPartition]\ncount=2\n"
             "Partition0=a,0,100000,0,MTD_MODE\nPartition1=b,100000,100000,0,MTD_MODE\n",
       chips);
  use({kSfcNor});
  const Reply r = stage2(kKL25Q128);
  ASSERT_EQ(r.result, 772);
  EXPECT_EQ(r.bytes.mid(32 + 8, 140), expected_nor_block(1).mid(8, 140));
  EXPECT_EQ(erase_time(-1), 256);  // 16 MiB in 64 KiB blocks of 1000 ms
}

TEST_F(SfcTest, EraseTimeOfThePartitionStartingAtTheOffset) {
  load(tree,
       "[sfc]\n[spiPartition]\ncount=3\nPartition0=boot,0,40000,0,MTD_MODE\nPartition1=zero,100000,0,0,MTD_MODE\n"
       "Partition2=rest,200000,-1,0,MTD_MODE\n");
  use({kSpiNor});
  ASSERT_EQ(stage2(kKL25Q128).result, 772);  // 16 MiB, 64 KiB blocks, 1000 ms a block
  const struct {
    qint64 offset;
    int seconds;
  } cases[] = {
      {-1, 256},                        // whole chip
      {0, 4},                           // 4 blocks
      {0x100000, 240},                  // size 0: to the end of the chip
      {0x200000, 224},                  // size -1: to the end of the chip
      {0x40000, 0},                     // no partition starts here
      {0x100000000LL + 0x200000, 224},  // only the low 32 bits count
      {0xFFFFFFFFLL, 256},
  };
  for (const auto &c : cases) EXPECT_EQ(erase_time(c.offset), c.seconds) << std::hex << c.offset;

  ASSERT_EQ(stage2(0x5a4020).result, 772);
  EXPECT_EQ(erase_time(-1), 5242880);  // 524288 blocks x 10000 ms, without wrapping

  use({kSfcNand});  // not on the NOR path
  EXPECT_EQ(erase_time(-1), 0);
}

TEST_F(SfcTest, NorStateOutlivesARebuildOfTheBlockBuffer) {
  load(tree, kNorBoard);
  use({kSfcNor});
  ASSERT_EQ(stage2(kKL25Q128).result, 772);
  use({kSfcNand});  // rebuilds the module's buffer at another size
  ASSERT_EQ(stage2(0).result, 40 + 3 * 48);
  use({kSfcNor});
  EXPECT_EQ(erase_time(-1), 256);
  EXPECT_EQ(erase_time(0x340000), 204);
  EXPECT_EQ(overflow({{0x340000, 0xCC0000}}), 0);
  EXPECT_EQ(overflow({{0x340000, 0xCC0001}}), -1);
}

struct RegionCase {
  const char *name;
  Medium medium;
  QByteArray lines;  // the [spiPartition] group's lines
  QMap<qint64, qint64> regions;
  int verdict;
};

void PrintTo(const RegionCase &c, std::ostream *os) { *os << c.name; }

class SfcRegions : public SfcTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(SfcRegions, WriteMustFitThePartitionHoldingItsStart) {
  const RegionCase &c = GetParam();
  load(tree, "[sfc]\n[spiPartition]\n" + c.lines);
  use({c.medium});
  if (c.medium == kSfcNor) {
    ASSERT_EQ(stage2(kKL25Q128).result, 772);  // 16 MiB chip
  }
  EXPECT_EQ(overflow(c.regions), c.verdict);
}

const QByteArray kAB = "count=2\nPartition0=a,0,100000,0,MTD_MODE\nPartition1=b,100000,-1,0,MTD_MODE\n";
const QByteArray kAOnly = "count=1\nPartition0=a,0,100000,0,MTD_MODE\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SfcRegions,
    ::testing::Values(
        // NAND: partition a refuses the region, then b (no fixed size, the
        // NAND size unknown) ends the check with 0.
        RegionCase{"NandLaterOpenEndedPartitionEndsCheck", kSfcNand, kAB, {{0x80000, 0x100000}}, 0},
        RegionCase{"NandCrossesEndOfA", kSfcNand, kAOnly, {{0x80000, 0x100000}}, -1},
        RegionCase{"NorCrossesEndOfA", kSfcNor, kAB, {{0x80000, 0x100000}}, -1},
        RegionCase{"EndsAtEndOfA", kSfcNand, kAOnly, {{0, 0x100000}}, 0},
        RegionCase{"StartsAtEndOfA", kSfcNand,
                   "count=2\nPartition0=a,0,100000,0,MTD_MODE\nPartition1=b,100000,10,0,MTD_MODE\n",
                   {{0x100000, 0x10}}, 0},
        RegionCase{"StartsAtEndOfAAndOverflowsB", kSfcNand,
                   "count=2\nPartition0=a,0,100000,0,MTD_MODE\nPartition1=b,100000,10,0,MTD_MODE\n",
                   {{0x100000, 0x11}}, -1},
        RegionCase{"NandOpenEndedPartition", kSpiNand, kAB, {{0x100000, 0x10000000}}, 0},
        RegionCase{"NorOpenEndedInsideChip", kSfcNor, kAB, {{0x200000, 0x100000}}, 0},
        RegionCase{"NorOpenEndedToChipEnd", kSfcNor, kAB, {{0x100000, 0xF00000}}, 0},
        RegionCase{"NorOpenEndedPastChipEnd", kSfcNor, kAB, {{0x100000, 0xF00001}}, -1},
        // A region that starts in no partition is left to the board.
        RegionCase{"NandStartsInNoPartition", kSfcNand, kAOnly, {{0x200000, 0x10}}, 0},
        RegionCase{"NorStartsInNoPartition", kSfcNor, kAOnly, {{0x10000000, 0x10}}, 0},
        RegionCase{"NorStartsBeyondChipEnd", kSfcNor, kAB, {{0x1000000, 0x10}}, 0},
        // Each region on its own: a later one that fits clears no earlier
        // failure.
        RegionCase{"FailingRegionBeforeFittingOne", kSfcNor, kAB, {{0, 0x200000}, {0x200000, 0x10}}, -1},
        RegionCase{"FittingRegionBeforeFailingOne", kSfcNand, kAOnly, {{0, 0x10}, {0x80000, 0x100000}}, -1},
        RegionCase{"OverlapLastPartitionDecides", kSfcNand,
                   "count=2\nPartition0=a,0,200000,0,MTD_MODE\nPartition1=b,100000,10000,0,MTD_MODE\n",
                   {{0x100000, 0x20000}}, -1},
        RegionCase{"OverlapLastPartitionAccepts", kSfcNand,
                   "count=2\nPartition0=a,0,100000,0,MTD_MODE\nPartition1=b,80000,200000,0,MTD_MODE\n",
                   {{0x80000, 0x100000}}, 0},
        RegionCase{"NoPartitions", kSfcNand, "", {{0x200000, 0x10}}, 0},
        // Lines are read with missing fields as "0": a short line still
        // bounds its region; a missing one holds nothing.
        RegionCase{"ShortLineStillChecked", kSfcNand, "count=1\nPartition0=a,0,100000\n", {{0x80000, 0x100000}}, -1},
        RegionCase{"MissingLineHoldsNothing", kSfcNand, "count=2\nPartition1=b,100000,10,0,MTD_MODE\n",
                   {{0, 0x200000}}, 0},
        RegionCase{"NoMedium", kNone, kAOnly, {{0x80000, 0x100000}}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SfcRegionsBeforeNorBuild, OpenEndedPartitionEndsTheCheck) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    load(tree, "[sfc]\n[spiPartition]\n" + kAB);
    use({kSfcNor});
    // No chip end is known yet: line b answers 0 whatever line a found.
    return overflow({{0x100000, 0x7FFFFFFF}}) == 0 && overflow({{0x80000, 0x100000}}) == 0 &&
           erase_time(-1) == 0;
  }()));
}

TEST_F(SfcTest, NorBuildWithoutChipGivesOpenEndedPartitionNoEnd) {
  // A board that reported no known flash id: the open-ended partition ends
  // at chip size 0 and holds no region, the bounded one still checks.
  load(tree, "[sfc]\n[spiPartition]\n" + kAB);
  use({kSfcNor});
  ASSERT_EQ(stage2(kUnknownChip).result, 772);
  EXPECT_EQ(overflow({{0x7f9000, 0x7000}}), 0);
  EXPECT_EQ(overflow({{0x100000, 0x10}}), 0);
  EXPECT_EQ(overflow({{0x80000, 0x100000}}), -1);
}

struct BadSetupCase {
  const char *name;
  Medium medium;
  QByteArray board;
  QByteArray chips;  // empty: the usual database
  const char *message;
};

void PrintTo(const BadSetupCase &c, std::ostream *os) { *os << c.name; }

class SfcBadSetup : public SfcTest, public ::testing::WithParamInterface<BadSetupCase> {};

TEST_P(SfcBadSetup, RefusesTheBlockWithAConfigurationError) {
  const BadSetupCase &c = GetParam();
  load(tree, "[sfc]\n" + c.board, c.chips.isEmpty() ? kChipDb : c.chips);
  use({c.medium});
  LogCapture log;
  const Reply r = stage2(kKL25Q128);
  EXPECT_EQ(r.result, -1);
  EXPECT_FALSE(r.out_set);
  EXPECT_TRUE(log.contains(QLatin1String(c.message))) << log.lines().join('\n').toStdString();
  EXPECT_EQ(image_block(kKL25Q128).result, -1);
}

QByteArray partitions(int n) {
  QByteArray text = "[spiPartition]\ncount=" + QByteArray::number(n) + "\n";
  for (int i = 0; i < n; ++i)
    text += "Partition" + QByteArray::number(i) + "=p" + QByteArray::number(i) + "," +
            QByteArray::number(i * 0x10000, 16) + ",10000,0,MTD_MODE\n";
  return text;
}

const QByteArray kName31 = QByteArray(31, 'n');
const QByteArray kName32 = QByteArray(32, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, SfcBadSetup,
    ::testing::Values(
        BadSetupCase{"NorElevenPartitions", kSfcNor, partitions(11), "", "at most 10 partitions fit"},
        BadSetupCase{"NandMissingLine", kSfcNand, "[spiPartition]\ncount=2\nPartition0=a,0,10,0,MTD_MODE\n", "",
                     "Partition1 is missing"},
        BadSetupCase{"NandShortLine", kSpiNand, "[spiPartition]\ncount=1\nPartition0=a,0,10,0\n", "",
                     "has 4 fields, 5 needed"},
        BadSetupCase{"NorShortLine", kSpiNor, "[spiPartition]\ncount=1\nPartition0=a\n", "",
                     "has 1 fields, 5 needed"},
        BadSetupCase{"ChipEraseSizeZero", kSfcNor, "",
                     "[spinor]\ncount=1\n[norkey0]\nvalue=Z25Q128,5a4018,16777216,256,0,c7,0,0,1000,5,6,20,50,3,1,2,"
                     "3,6b,4,5,6,2,7,8,9,32,10,11,12,d8,13,14,15,6,16,17,18,b7,19,20,21,31,22,23,24,25,26,35,27,"
                     "28,29,30,31,5,32,33,34,35,36\n",
                     "has an erase size of 0"}),
    [](const auto &info) { return std::string(info.param.name); });

// A size field is read as a signed 32-bit hexadecimal number: "-2",
// "-0x300000" and "-80000000" are negative, "-0x1" is -1. Only -1 (to the
// end of the flash) may be negative: any other negative size would reach
// the board as a size near 4 GiB, and the write-region check would find no
// partition in its range.
TEST_F(SfcTest, OnlyMinusOneMayBeANegativeSize) {
  const struct {
    const char *size;
    bool refused;
    quint32 in_block;  // the entry's size word when the block is built
  } cases[] = {
      {"-1", false, 0xFFFFFFFF}, {"-0x1", false, 0xFFFFFFFF}, {"-2", true, 0},
      {"-0x300000", true, 0},    {"-80000000", true, 0},
  };
  for (const auto &c : cases) {
    for (Medium medium : {kSfcNor, kSfcNand}) {
      SCOPED_TRACE(std::string(c.size) + (medium == kSfcNor ? " NOR" : " NAND"));
      const QByteArray line = "kernel,0x40000," + QByteArray(c.size) + ",0,MTD_MODE";
      WorkTree t;
      load(t, "[sfc]\n[spiPartition]\ncount=2\nPartition0=uboot,0x0,0x40000,0,MTD_MODE\nPartition1=\"" + line +
                  "\"\n");
      use({medium});
      LogCapture log;
      const Reply r = stage2(kKL25Q128);
      // Entry 1: after the 32-byte head, the NAND sub-block's 8 bytes or
      // the NOR block's 148 bytes before its partition table.
      const int entry1 = 32 + (medium == kSfcNor ? 148 : 8) + 48;
      if (c.refused) {
        EXPECT_EQ(r.result, -1);
        EXPECT_FALSE(r.out_set);
        EXPECT_TRUE(log.contains(QStringLiteral("[spiPartition] Partition1: \"%1\" has the negative size %2")
                                     .arg(QLatin1String(line), QLatin1String(c.size))))
            << log.lines().join('\n').toStdString();
        EXPECT_EQ(image_block(kKL25Q128).result, -1);
        // No write passes while such a line is there, neither in its range
        // nor in the other partition.
        EXPECT_EQ(overflow({{0x40000, 0x1000}}), -1);
        EXPECT_EQ(overflow({{0x0, 0x1000}}), -1);
      } else {
        ASSERT_EQ(r.result, medium == kSfcNor ? 772 : 40 + 2 * 48);
        EXPECT_EQ(r.bytes.mid(entry1, 7), QByteArray("kernel\0", 7));
        EXPECT_EQ(le32(r.bytes, entry1 + 32), c.in_block);
        EXPECT_EQ(le32(r.bytes, entry1 + 36), 0x40000u);
        EXPECT_EQ(overflow({{0x0, 0x1000}}), 0);
      }
    }
  }
}

// An offset or a size that is not a signed 32-bit hexadecimal number would
// reach the board as 0: a partition over the boot loader, or one of size 0
// that every write misses. The block is refused with a log line naming the
// line, on both media, and no write passes the region check.
TEST_F(SfcTest, OffsetsAndSizesThatAreNotNumbersRefuseTheBlock) {
  const struct {
    const char *line;
    const char *field;  // "offset" or "size"
    const char *text;
  } cases[] = {
      {"kernel,zz,0x300000,0,MTD_MODE", "offset", "zz"},
      {"kernel,0x-1,0x300000,0,MTD_MODE", "offset", "0x-1"},
      {"kernel,,0x300000,0,MTD_MODE", "offset", ""},
      {"kernel,MTDPART_OFS_APPEND,0x300000,0,MTD_MODE", "offset", "MTDPART_OFS_APPEND"},
      {"kernel,0x40000,-1x,0,MTD_MODE", "size", "-1x"},
      {"kernel,0x40000,0xFFD00000,0,MTD_MODE", "size", "0xFFD00000"},  // more than 31 bits
      {"kernel,0x40000,3_0000,0,MTD_MODE", "size", "3_0000"},
      {"kernel,0x40000, ,0,MTD_MODE", "size", " "},
  };
  for (const auto &c : cases) {
    for (Medium medium : {kSfcNor, kSpiNand}) {
      SCOPED_TRACE(std::string(c.line) + (medium == kSfcNor ? " NOR" : " NAND"));
      WorkTree t;
      load(t, "[sfc]\n[spiPartition]\ncount=2\nPartition0=uboot,0x0,0x40000,0,MTD_MODE\nPartition1=\"" +
                  QByteArray(c.line) + "\"\n");
      use({medium});
      LogCapture log;
      const Reply r = stage2(kKL25Q128);
      EXPECT_EQ(r.result, -1);
      EXPECT_FALSE(r.out_set);
      EXPECT_TRUE(log.contains(QStringLiteral("[spiPartition] Partition1: \"%1\" has the %2 \"%3\", which is not a "
                                              "signed 32-bit hexadecimal number")
                                   .arg(QLatin1String(c.line), QLatin1String(c.field), QLatin1String(c.text))))
          << log.lines().join('\n').toStdString();
      EXPECT_EQ(image_block(kKL25Q128).result, -1);
      EXPECT_EQ(overflow({{0x0, 0x1000}}), -1);
    }
  }
}

// Fields the block takes but sends otherwise than written are logged with
// the line: flags that are no number (0), a manager mode that is none of
// the three keywords (0), a reserved flag other than True or False.
TEST_F(SfcTest, FieldsSentOtherwiseThanWrittenAreLogged) {
  const struct {
    const char *line;
    const char *logged;
  } cases[] = {
      {"p,10,20,rw,MTD_MODE", "has the flags \"rw\", which are not a hexadecimal number: the board gets the flags 0"},
      {"p,10,20,0,ubi_manager", "has the manager mode \"ubi_manager\", which is none of MTD_MODE, UBI_MANAGER and "
                                "MTD_D_MODE: the board gets MTD_MODE"},
      {"p,10,20,0,MTD_MODE,true", "has the reserved flag \"true\", which is neither True nor False"},
      {"p,10,20,0,MTD_MODE,x,True", "has 7 fields: the board gets the first five"},
  };
  use({kSpiNand});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    WorkTree t;
    load(t, "[sfc]\n[spiPartition]\ncount=1\nPartition0=\"" + QByteArray(c.line) + "\"\n");
    LogCapture log;
    ASSERT_EQ(stage2(0).result, 88);
    EXPECT_TRUE(log.contains(QStringLiteral("[spiPartition] Partition0: \"%1\" %2")
                                 .arg(QLatin1String(c.line), QLatin1String(c.logged))))
        << log.lines().join('\n').toStdString();
  }
}

TEST_F(SfcTest, LimitsThemselvesStillFit) {
  load(tree, "[sfc]\n" + partitions(10));
  use({kSfcNor});
  const Reply nor = stage2(kKL25Q128);
  ASSERT_EQ(nor.result, 772);
  EXPECT_EQ(le32(nor.bytes, 32 + 628), 10u);
  EXPECT_EQ(nor.bytes.mid(32 + 148 + 9 * 48, 3), QByteArray("p9\0", 3));

  WorkTree other;
  load(other, "[sfc]\n[spiPartition]\ncount=1\nPartition0=" + kName31 + ",0,10,0,MTD_MODE\n");
  use({kSfcNand});
  const Reply nand = stage2(0);
  ASSERT_EQ(nand.result, 88);
  EXPECT_EQ(nand.bytes.mid(40, 32), kName31 + QByteArray(1, '\0'));
}

TEST_F(SfcTest, LongNamesAreCutToTheirFieldWithoutTerminator) {
  const QByteArray name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  const QByteArray chips = "[spinor]\ncount=1\n[norkey0]\nvalue=" + name40 +
                           ",5a4018,16777216,256,65536,c7,0,0,1000,5,6,20,50,3,1,2,3,6b,4,5,6,2,7,8,9,32,10,11,12,"
                           "d8,13,14,15,6,16,17,18,b7,19,20,21,31,22,23,24,25,26,35,27,28,29,30,31,5,32,33,34,35,36\n";
  for (const QByteArray &name : {name40, kName32}) {
    SCOPED_TRACE(name.constData());
    WorkTree t;
    load(t, "[sfc]\n[spiPartition]\ncount=1\nPartition0=" + name + ",40000,10000,0,MTD_MODE\n", chips);

    use({kSfcNand});
    LogCapture nand_log;
    const Reply nand = stage2(0);
    ASSERT_EQ(nand.result, 88);
    // name[32], then size 0x10000 and offset 0x40000 right behind it
    EXPECT_EQ(nand.bytes.mid(40, 40).toHex(), (name.left(32) + QByteArray::fromHex("00000100 00000400")).toHex());
    EXPECT_TRUE(nand_log.contains(QLatin1String("without a terminating zero")));

    use({kSfcNor});
    LogCapture nor_log;
    const Reply nor = stage2(kKL25Q128);
    ASSERT_EQ(nor.result, 772);
    EXPECT_EQ(nor.bytes.mid(32 + 8, 36).toHex(), (name40.left(32) + QByteArray::fromHex("18405a00")).toHex());
    EXPECT_EQ(nor.bytes.mid(32 + 640, 36).toHex(), (name40.left(32) + QByteArray::fromHex("18405a00")).toHex());
    EXPECT_EQ(nor.bytes.mid(32 + 148, 36).toHex(), (name.left(32) + QByteArray::fromHex("00000100")).toHex());
    EXPECT_TRUE(nor_log.contains(QStringLiteral("chip name \"%1\"").arg(QLatin1String(name40))));
    // The flash-name lookup reports the whole name.
    quint32 id = kKL25Q128;
    const char *chip_name = nullptr;
    ASSERT_EQ(sfc()->getInfo(&chip_name, INFO_FLASH_NAME, &id), 0);
    EXPECT_EQ(QByteArray(chip_name), name40);
  }
}

TEST_F(SfcTest, NandCountAbsentOrNegativeGivesNoEntries) {
  for (const QByteArray &group : {QByteArray(), QByteArray("[spiPartition]\ncount=-3\n")}) {
    WorkTree t;
    load(t, "[sfc]\n" + group);
    use({kSfcNand});
    const Reply r = stage2(0);
    ASSERT_EQ(r.result, 40);
    EXPECT_EQ(r.bytes.mid(32).toHex(), QByteArray("6e616e6400000000"));
  }
}

TEST_F(SfcTest, BothMediaBuildNandButCheckOnNor) {
  load(tree, "[sfc]\n[spiPartition]\n" + kAB);
  use({kSfcNor});
  ASSERT_EQ(stage2(kKL25Q128).result, 772);
  use({kSfcNand, kSfcNor});
  EXPECT_EQ(stage2(kKL25Q128).result, 40 + 2 * 48);
  EXPECT_EQ(image_block(kKL25Q128).result, 8 + 2 * 48);
  // NOR check: partition b ends with the 16 MiB chip, which NAND would not know.
  EXPECT_EQ(overflow({{0x100000, 0xF00001}}), -1);
}

TEST_F(SfcTest, PartitionMapNamesOffsetsAsWritten) {
  load(tree,
       "[sfc]\n[spiPartition]\ncount=4\nPartition0=a,0,100\nPartition1=b\nPartition3=c,0x40000,-1,0,MTD_MODE\n");
  for (const char *text : {"SFC_NOR", "anything"}) {
    QMap<QString, QString> *map = nullptr;
    EXPECT_EQ(sfc()->getInfo(&map, INFO_PARTITIONS, const_cast<char *>(text)), 0);
    ASSERT_NE(map, nullptr);
    // Partition2 is missing and skipped.
    const QMap<QString, QString> expected{{"a", "0"}, {"b", "0"}, {"c", "0x40000"}};
    EXPECT_EQ(*map, expected) << text;
  }
  // Without a settings page: offset -> size of the lines as written, read
  // as hexadecimal; a later line at the same offset replaces an earlier one
  // (b has neither and lands on a's offset 0).
  QMap<qint64, qint64> *sizes = nullptr;
  EXPECT_EQ(sfc()->getInfo(&sizes, INFO_PARTITIONS, nullptr), 0);
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(*sizes, (QMap<qint64, qint64>{{0, 0}, {0x40000, -1}}));
  load(tree, "[sfc]\n[spiPartition]\n" + kAB);
  EXPECT_EQ(sfc()->getInfo(&sizes, INFO_PARTITIONS, nullptr), 0);
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(*sizes, (QMap<qint64, qint64>{{0, 0x100000}, {0x100000, -1}}));
}

TEST_F(SfcTest, WithoutMediaOnlyTheHeadAndNoAnswers) {
  load(tree, kNorBoard);
  const Reply r = stage2(kKL25Q128);
  EXPECT_EQ(r.result, 32);
  EXPECT_EQ(le32(r.bytes, 4), 24u);
  EXPECT_EQ(erase_time(-1), 0);
  EXPECT_EQ(overflow({{0x10000000, 0x10}}), 0);
  const Reply image = image_block(kKL25Q128);
  EXPECT_EQ(image.result, 0);
  EXPECT_FALSE(image.out_set);
}

TEST_F(SfcTest, UnknownRequestIsLoggedAndRefused) {
  load(tree, kNorBoard);
  LogCapture log;
  EXPECT_EQ(ask(INFO_STAGE1, nullptr).result, -1);
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 4 type in the sfc")));
}

TEST(SfcBeforeReload, AnswersSafelyWithoutAMediaRecord) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[info]\nx=1\n", "[debug]\nvalue=1\n");
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
    use({kSfcNor, kSfcNand});  // set, but never taken: the module is not reloaded
    quint32 id = kKL25Q128;
    const char *name = kUntouched;
    const bool stage2_head_only = stage2(id).result == 32;
    return !sfc()->isVisible() && stage2_head_only && erase_time(-1) == 0 &&
           sfc()->getInfo(&name, INFO_FLASH_NAME, &id) == 0 && name == kUntouched &&
           overflow({{0, 0x10}}) == 0 && image_block(id).result == 0 &&
           sfc()->getInfo(nullptr, INFO_ERASE, nullptr) == 0;
  }()));
}

TEST(SfcMissingDatabase, ReloadEndsTheProcess) {
  EXPECT_EXITS_WITH(
      ([] {
        WorkTree tree;
        tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[sfc]\n", "[debug]\nvalue=1\n");
        tree.activate();
        GMI = ModuleInterfaceFactory::instance()->create_gmi();
        GMI->core_load_config();
        sfc()->reload();
        std::exit(0);
      }()),
      1, "Not found .*/configs/spiflashinfo.cfg");
}

TEST_F(SfcTest, RequestsFromTwoThreadsDoNotMix) {
  load(tree, kNorBoard);
  use({kSfcNor});
  const QByteArray expected = expected_nor_block(1);
  // The erase-time estimate needs a chip that a block request loaded.
  ASSERT_EQ(stage2(kKL25Q128).result, 772);
  std::atomic<int> bad{0};
  std::thread blocks([&] {
    for (int i = 0; i < 100; ++i) {
      const Reply r = stage2(kKL25Q128);
      if (r.result != 772 || r.bytes.mid(32) != expected) ++bad;
    }
  });
  std::thread names([&] {
    for (int i = 0; i < 100; ++i) {
      quint32 id = (i % 2) != 0 ? kShort58 : kKL25Q128;
      const char *name = nullptr;
      const char *want = (i % 2) != 0 ? "SHORT58" : "KL25Q128";
      if (sfc()->getInfo(&name, INFO_FLASH_NAME, &id) != 0 || qstrcmp(name, want) != 0) ++bad;
      if (erase_time(-1) != 256) ++bad;
    }
  });
  blocks.join();
  names.join();
  EXPECT_EQ(bad.load(), 0);
}

// The sample work directory with one of its board files selected.
void load_sample(const WorkTree &tree, const QString &board) {
  tree.copySample(board);
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_load_config();
  sfc()->reload();
}

TEST_F(SfcTest, SampleNorBoardDescribesItsChipAndPartitions) {
  load_sample(tree, QStringLiteral("r3400_sfc_nor.cfg"));
  use({kSfcNor});  // its policies write SFC_NOR
  quint32 id = kKL25Q128;
  const char *name = nullptr;
  EXPECT_EQ(sfc()->getInfo(&name, INFO_FLASH_NAME, &id), 0);
  EXPECT_STREQ(name, "KL25Q128");
  const Reply r = stage2(kKL25Q128);
  ASSERT_EQ(r.result, 772);
  EXPECT_EQ(r.bytes.mid(40, 9), QByteArray("KL25Q128\0", 9));
  EXPECT_EQ(le32(r.bytes, 32 + 628), 3u);
  EXPECT_EQ(erase_time(-1), 115);  // 256 blocks of 450 ms
  EXPECT_EQ(overflow({{0x0, 8192}}), 0);
  EXPECT_EQ(overflow({{0x40000, 24576}}), 0);
  EXPECT_EQ(sfc()->getInfo(nullptr, INFO_ERASE, nullptr), 0);
}

TEST_F(SfcTest, SampleNandBoardDescribesItsPartitions) {
  load_sample(tree, QStringLiteral("r3400_sfc_nand.cfg"));
  use({kSfcNand});  // its policies write SFC_NAND
  const Reply r = stage2(0);
  ASSERT_EQ(r.result, 40 + 4 * 48);
  EXPECT_EQ(le32(r.bytes, 36), 4u);
  EXPECT_EQ(r.bytes.mid(40 + 48, 8), QByteArray("factory\0", 8));
  EXPECT_EQ(le32(r.bytes, 40 + 48 + 40), 0x30000000u);  // reserved
  EXPECT_EQ(le32(r.bytes, 40 + 3 * 48 + 44), 1u);        // rootfs under UBI
  EXPECT_EQ(overflow({{0x0, 8192}}), 0);
  EXPECT_EQ(overflow({{0x140000, 24576}}), 0);
}

}  // namespace
