// The "policy" module through the registry: the media-use record and its
// block, the partition-erase question, and the policy list of a board file.
#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <future>
#include <memory>
#include <typeinfo>

#include "ChildProcess.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "IPolicy.h"
#include "ModuleBase.h"
#include "ModuleManager.h"
#include "PolicyConfigError.h"
#include "PolicyEPD.h"
#include "PolicyFile.h"
#include "PolicyI2C.h"
#include "PolicyInput.h"
#include "PolicyMac_Device.h"
#include "PolicyRead.h"
#include "PolicyRegister.h"
#include "PolicySQL.h"
#include "PolicyScannerGun.h"
#include "PolicySn_Device.h"
#include "PolicyTestSupport.h"
#include "PolicyYJ_OTP.h"
#include "PolicyZipFile.h"
#include "Policy_Mac.h"
#include "Policy_SN.h"
#include "WorkTree.h"
#include "policy_param_info.h"

namespace {

// The serial-flash module as the policy module sees it: its erase type.
class SfcStub : public ModuleBase {
 public:
  SfcStub() : ModuleBase(QStringLiteral("sfc")) {}
  void init() override {}
  int getInfo(void *, int type, void *) override {
    ++asked;
    return type == INFO_ERASE ? erase_type : -1;
  }
  int erase_type = 0;
  int asked = 0;
};
SfcStub g_sfc;

class PolicyModule : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.activate();
    tree.write(QStringLiteral("configs/rules.cfg"), "[sn]\nserial0=0-9:4\n");
    tree.write(QStringLiteral("configs/sn_device.cfg"), "[device]\nindex=0\n[device0]\nvalue=SN0\n");
    tree.write(QStringLiteral("configs/mac_device.cfg"), "[device]\nindex=0\n[device0]\nvalue=00:00:00:00:00:01\n");
    module = module_registry().value(QStringLiteral("policy"));
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override { qDeleteAll(list); }

  // Writes a new board file (a new name each time: the settings library
  // caches files by name), makes it the board file and reloads the module.
  void board(const QByteArray &text) {
    static int n = 0;
    board_config.open(tree.write(QStringLiteral("configs/R3400/b%1.cfg").arg(++n), text));
    module->reload();
  }
  const policy_param_info *record() {
    const void *p = nullptr;
    EXPECT_EQ(module->getInfo(&p, INFO_POLICY_PARAM, nullptr), 164);
    return static_cast<const policy_param_info *>(p);
  }
  QByteArray block() {
    const void *p = nullptr;
    const int n = module->getInfo(&p, INFO_STAGE2, nullptr);
    return n > 0 ? QByteArray(static_cast<const char *>(p), n) : QByteArray::number(n);
  }
  int erase(qint32 ops) { return module->getInfo(nullptr, INFO_ERASE, &ops); }
  void scan() {
    qDeleteAll(list);
    list.clear();
    ASSERT_EQ(module->getInfo(nullptr, INFO_SCAN_POLICYS, &list), 0);
  }

  WorkTree tree;
  ModuleBase *module = nullptr;
  PolicyList list;
};

QByteArray group(int n, const QByteArray &keys) { return "[policy" + QByteArray::number(n) + "]\n" + keys + "\n"; }

QByteArray le32(quint32 v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }

// ---- media-use record and block ----

TEST_F(PolicyModule, NoPoliciesGiveAnAllZeroRecordAndBlock) {
  for (const QByteArray &text : {QByteArray("[info]\nx=1\n"), QByteArray("[policy]\npolicy_count=0\n"),
                                 QByteArray("[policy]\npolicy_count=-3\n" + group(0, "ops=3,1,2"))}) {
    board(text);
    const policy_param_info *info = record();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(info), 164), QByteArray(164, '\0'));
    EXPECT_EQ(module->getInfo(nullptr, INFO_NAND_IMAGE_COUNT, nullptr), 0);
    EXPECT_EQ(block(), bytes({0x49, 0x4C, 0x4F, 0x50, 0xA4, 0, 0, 0}) + QByteArray(164, '\0'));
  }
}

TEST_F(PolicyModule, NandImagesAreRecordedInSectionOrder) {
  board("[policy]\npolicy_count=5\n" + group(0, "ops=6,2,0\nenabled=0") +
        group(1, "ops=3,1,2\noffset=0x100000") + group(2, "ops=0,0,0") +
        group(3, "ops=0,1,2\noffset=800000\nenabled=1") + group(4, "ops=3,1,2\noffset=0x900000\nenabled=0"));
  const policy_param_info *info = record();
  EXPECT_EQ(info->use_nand_mgr, 1u);
  EXPECT_EQ(info->use_mmc0, 0u);  // its policy is disabled
  EXPECT_EQ(info->nand_image_offset[0], 0x100000u);
  EXPECT_EQ(info->nand_image_offset[1], 0x800000u);
  EXPECT_EQ(info->nand_image_offset[2], 0u);
  EXPECT_EQ(module->getInfo(nullptr, INFO_NAND_IMAGE_COUNT, nullptr), 2);
  const QByteArray b = block();
  ASSERT_EQ(b.size(), 172);
  EXPECT_EQ(b.mid(8, 4), le32(1));
  EXPECT_EQ(b.mid(8 + 36, 8), le32(0x100000) + le32(0x800000));
  EXPECT_EQ(b.mid(8 + 44), QByteArray(172 - 52, '\0'));
}

TEST_F(PolicyModule, EachOpsValueSetsItsMediaFlag) {
  // Flag index in field order: nand_mgr, nand_mtd, mmc0, mmc1, mmc2,
  // sfc_nor, sfc_nand, spi_nand, spi_nor; -1 for none.
  const struct {
    const char *ops;
    int flag;
  } cases[] = {
      {"0,0,0", -1},  {"1,1,0", -1}, {"2,1,1", -1}, {"3,1,2", 0},  {"4,1,3", 1},   {"5,1,4", 1},
      {"6,2,0", 2},   {"7,2,1", 3},  {"8,2,2", 4},  {"9,3,0", -1}, {"10,4,0", -1}, {"11,5,0", -1},
      {"12,6,0", 5},  {"13,6,1", 6}, {"14,6,2", 6}, {"15,6,3", 6}, {"16,6,8", 6},  {"17,6,4", 6},
      {"18,6,5", 6},  {"19,6,9", 6}, {"20,6,6", 7}, {"21,6,7", 8}, {"22,6,10", 6}, {"23,6,11", 5},
      {"9,7,0", -1},  {"0,6,12", -1},
      // Malformed ops: a logged configuration error, no flag, no crash.
      {"5", -1},      {"1,6", -1},   {"x,6,y", -1}, {"0,65536,0", -1},
  };
  for (const auto &c : cases) {
    board("[policy]\npolicy_count=1\n" + group(0, QByteArray("ops=\"") + c.ops + "\"\nenabled=1\noffset=0x10"));
    const quint32 *flags = reinterpret_cast<const quint32 *>(record());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(flags[i], i == c.flag ? 1u : 0u) << c.ops << " flag " << i;
  }
}

TEST_F(PolicyModule, EnabledIsReadAsAnIntegerEverywhere) {
  // absent and "2" count as enabled; "0", "true" (no integer) and "" do not.
  board("[policy]\npolicy_count=5\n" + group(0, "ops=6,2,0\ntype=4") + group(1, "ops=7,2,1\ntype=4\nenabled=2") +
        group(2, "ops=8,2,2\ntype=4\nenabled=0") + group(3, "ops=12,6,0\ntype=4\nenabled=true") +
        group(4, "ops=21,6,7\ntype=4\nenabled="));
  const policy_param_info *info = record();
  EXPECT_EQ(info->use_mmc0, 1u);
  EXPECT_EQ(info->use_mmc1, 1u);
  EXPECT_EQ(info->use_mmc2, 0u);
  EXPECT_EQ(info->use_sfc_nor, 0u);
  EXPECT_EQ(info->use_spi_nor, 0u);
  scan();
  ASSERT_EQ(list.size(), 5);
  const bool expected[] = {true, true, false, false, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i]->enabled, expected[i]) << i;
}

TEST_F(PolicyModule, MoreNandImagesThanTheRecordHoldsRefuseTheBlock) {
  QByteArray text = "[policy]\npolicy_count=33\n";
  for (int i = 0; i < 33; ++i) text += group(i, "ops=3,1,2\noffset=" + QByteArray::number(i + 1, 16));
  board(text);
  EXPECT_EQ(module->getInfo(nullptr, INFO_NAND_IMAGE_COUNT, nullptr), 32);
  EXPECT_EQ(record()->nand_image_offset[31], 32u);
  EXPECT_EQ(block(), QByteArray("-1"));

  // A count far beyond the groups written ends at the first missing group.
  board("[policy]\npolicy_count=2147483647\n" + group(0, "type=0\nops=3,1,2\noffset=0x1000"));
  EXPECT_EQ(module->getInfo(nullptr, INFO_NAND_IMAGE_COUNT, nullptr), 1);
  scan();
  EXPECT_EQ(list.size(), 2);

  board("[policy]\npolicy_count=1\n" + group(0, "ops=3,1,2\noffset=0x100000000"));
  EXPECT_EQ(block(), QByteArray("-1"));
  board("[policy]\npolicy_count=1\n" + group(0, "ops=3,1,2\noffset=0x1000"));
  EXPECT_EQ(block().size(), 172);
}

// The module manager's lock is taken before the record's lock, never inside
// it: a refused block is logged (DebugMsg takes the manager's lock) with the
// record free, so that another thread takes it meanwhile.
TEST_F(PolicyModule, ARefusedBlockIsLoggedWithTheRecordFree) {
  class Probe : public ModuleManager {
   public:
    void DebugMsg(const QString &message) override {
      if (message.startsWith(QLatin1String("policy block refused"))) {
        other = std::async(std::launch::async, [] {
          const void *p = nullptr;
          return module_registry().value(QStringLiteral("policy"))->getInfo(&p, INFO_POLICY_PARAM, nullptr);
        });
        record_free = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        ++refusals;
      }
      ModuleManager::DebugMsg(message);
    }
    bool record_free = false;
    int refusals = 0;
    std::future<int> other;  // waited for once the block request has ended
  } probe;
  ModuleInterface *const former = GMI;
  GMI = &probe;
  board("[policy]\npolicy_count=1\n" + group(0, "ops=3,1,2\noffset=0x100000000"));
  EXPECT_EQ(block(), QByteArray("-1"));
  if (probe.other.valid()) probe.other.wait();
  GMI = former;
  EXPECT_EQ(probe.refusals, 1);
  EXPECT_TRUE(probe.record_free);
}

TEST_F(PolicyModule, RecordAddressStaysAndShowsTheLatestReload) {
  board("[policy]\npolicy_count=1\n" + group(0, "ops=6,2,0"));
  const policy_param_info *held = record();
  EXPECT_EQ(held->use_mmc0, 1u);
  board("[policy]\npolicy_count=1\n" + group(0, "ops=21,6,7"));
  EXPECT_EQ(record(), held);
  EXPECT_EQ(held->use_mmc0, 0u);
  EXPECT_EQ(held->use_spi_nor, 1u);
}

TEST_F(PolicyModule, PartitionEraseAsksTheSerialFlashModuleOnlyForItsMedia) {
  board("[policy]\npolicy_count=0\n");
  g_sfc.asked = 0;
  g_sfc.erase_type = 0;
  for (quint32 ops : {0x20000u, 0x10002u, 0x60002u, 0x6000Bu, 0x0u}) EXPECT_EQ(erase(qint32(ops)), 0) << ops;
  EXPECT_EQ(g_sfc.asked, 0);
  for (quint32 ops : {0x60000u, 0x60001u, 0x60006u, 0x60007u}) EXPECT_EQ(erase(qint32(ops)), 1) << ops;
  EXPECT_EQ(g_sfc.asked, 4);
  for (int type : {1, 2, 3, -1}) {
    g_sfc.erase_type = type;
    EXPECT_EQ(erase(0x60000), 0) << type;
  }
}

TEST_F(PolicyModule, UnknownAndEditorOnlyRequests) {
  board("[policy]\npolicy_count=0\n");
  EXPECT_EQ(module->getInfo(nullptr, 6, nullptr), -1);
  EXPECT_EQ(module->getInfo(nullptr, INFO_STAGE1, nullptr), -1);
  EXPECT_EQ(module->getInfo(nullptr, INFO_POLICY_IMPORT, nullptr), -1);
  EXPECT_EQ(module->getInfo(nullptr, INFO_SCAN_POLICYS, nullptr), -1);
}

// ---- the policy list ----

TEST_F(PolicyModule, ScanBuildsTheKindOfEachType) {
  const struct {
    QByteArray keys;
    const std::type_info &kind;
  } cases[] = {
      {"type=0", typeid(PolicyFile)},        {"type=0\nzip=1", typeid(PolicyZipFile)},
      {"type=0\nzip=2", typeid(PolicyFile)}, {"type=1", typeid(PolicyInput)},
      {"type=2", typeid(PolicyYJ_OTP)},      {"type=3", typeid(PolicyI2C)},
      {"type=4", typeid(PolicyEPD)},         {"type=5", typeid(PolicySn_Device)},
      {"type=6", typeid(Policy_SN)},         {"type=7", typeid(Policy_Mac)},
      {"type=8", typeid(PolicyMac_Device)},  {"type=9", typeid(PolicyScannerGun)},
      {"type=10", typeid(PolicySQL)}, {"type=11", typeid(PolicyRead)},
      {"type=13", typeid(PolicyRegister)},
  };
  QByteArray text = "[policy]\npolicy_count=" + QByteArray::number(int(std::size(cases))) + "\n";
  for (int i = 0; i < int(std::size(cases)); ++i) text += group(i, "ops=0,0,0\n" + cases[i].keys);
  board(text);
  scan();
  ASSERT_EQ(list.size(), int(std::size(cases)));
  for (int i = 0; i < list.size(); ++i) EXPECT_EQ(typeid(*list[i]), cases[i].kind) << i;
}

// The images the items of a scanned board send are station files before
// any item opens them: a read-back item that comes first and names one (as
// an image of the package, or as another item's image) is refused at init,
// and the image keeps its bytes for the next board.
TEST_F(PolicyModule, AReadBackItemBeforeTheImageItemItsTargetIsIsRefused) {
  for (const QByteArray &image_item : {QByteArray("type=0\nzip=0"), QByteArray("type=0\nzip=1")}) {
    SCOPED_TRACE(image_item.constData());
    const QString kernel = tree.write(QStringLiteral("images/kernel.bin"), "kernel image");
    const QByteArray attribute = QFile::encodeName(kernel) + (image_item.endsWith("1") ? "|kernel.bin" : "");
    board("[policy]\npolicy_count=2\n" + group(0, "type=11\nops=0,0,0\nattribute=" + QFile::encodeName(kernel)) +
          group(1, image_item + "\nops=0,0,0\nattribute=\"" + attribute + "\""));
    scan();
    ASSERT_EQ(list.size(), 2);
    LogCapture log;
    EXPECT_EQ(list[0]->init(nullptr, nullptr, nullptr), 1);
    QByteArray data("read back");
    list[0]->read(data.data(), quint64(data.size()));
    list[0]->close(false);
    EXPECT_TRUE(log.warned(QStringLiteral("\"%1\" is a file the station reads").arg(kernel)))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(tree.read(QStringLiteral("images/kernel.bin")), QByteArray("kernel image"));
  }
}

// The files the station reads are those of the configuration it loaded
// last. After the board file is changed so that an image is no longer sent
// (its item disabled) and a read-back item writes into it, the next load
// lets the item write there; after a change of the work directory, so may
// an item into the former one's files. The files the new load reads stay
// refused, also those it keeps bound unchanged without opening them again.
TEST_F(PolicyModule, AFileTheReloadedConfigurationNoLongerReadsIsAReadBackTarget) {
  const auto load = [](const WorkTree &work) {
    work.activate();
    get_module_manager()->core_load_config();
    get_module_manager()->core_reload_modules();
  };
  const QString app = tree.write(QStringLiteral("images/app.bin"), "app image");
  const QString board_file = QStringLiteral("configs/R3400/board.cfg");
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("board.cfg"),
               "[policy]\npolicy_count=1\n" + group(0, "type=0\nops=0,0,0\nattribute=" + QFile::encodeName(app)));
  load(tree);
  scan();
  ASSERT_EQ(list.size(), 1);
  ASSERT_EQ(list[0]->init(nullptr, nullptr, nullptr), 0);  // the image is burned
  list[0]->close(true);
  // The operator reads a golden board into the image, which no item sends now.
  tree.write(board_file, "[policy]\npolicy_count=2\n" + group(0, "type=11\nops=0,0,0\nattribute=" + QFile::encodeName(app)) +
                             group(1, "type=0\nops=0,0,0\nenabled=0\nattribute=" + QFile::encodeName(app)));
  load(tree);
  scan();
  WorkTree next;
  next.minimal(QStringLiteral("R3400"), QStringLiteral("board.cfg"));
  const struct {
    const char *what;
    const WorkTree *loaded;  // the work directory loaded before the read
    QString target;
    bool refused;
  } cases[] = {
      {"an image no longer sent", &tree, app, false},
      {"the board file", &tree, tree.file(board_file), true},
      {"the selection, kept bound unchanged", &tree, tree.file(QStringLiteral("configs/platforms.cfg")), true},
      {"the firmware configuration, kept bound unchanged", &tree,
       tree.file(QStringLiteral("firmwares/R3400/config.cfg")), true},
      {"the rules, kept open", &tree, tree.file(QStringLiteral("configs/rules.cfg")), true},
      {"the former work directory's board file", &next, tree.file(board_file), false},
      {"the former work directory's selection", &next, tree.file(QStringLiteral("configs/platforms.cfg")), false},
      {"the work directory's selection", &next, next.file(QStringLiteral("configs/platforms.cfg")), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.loaded == &next && get_module_manager()->work_directory() != next.path()) load(next);
    QFile target(c.target);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    const QByteArray before = target.readAll();
    target.close();
    PolicyRead read_back;
    read_back.attribute = c.target;
    LogCapture log;
    EXPECT_EQ(read_back.init(nullptr, nullptr, nullptr), c.refused ? 1 : 0) << log.lines().join('\n').toStdString();
    QByteArray data("golden board");
    read_back.read(data.data(), quint64(data.size()));
    read_back.close(!c.refused);
    EXPECT_EQ(log.warned(QStringLiteral("\"%1\" is a file the station reads").arg(c.target)), c.refused);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), c.refused ? before : before + data);  // a named target is appended to
  }
}

TEST_F(PolicyModule, ScanReadsTheFieldsAndNumbersTheEnabledPolicies) {
  board("[policy]\npolicy_count=3\n" +
        group(0, "type=13\nops=\"11,5,0\"\nenabled=1\nlabel=reg\noffset=0x100000000\nattribute=0x12345678") +
        group(1, "type=4\nops=0,0,0\nenabled=0") + group(2, "type=0\nops=20,6,6\noffset=1F\nattribute=a.bin"));
  scan();
  ASSERT_EQ(list.size(), 3);
  IPolicy *p = list[0];
  EXPECT_EQ(p->index, 0);
  EXPECT_EQ(p->seq, 0);
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->label, QStringLiteral("reg"));
  EXPECT_EQ(p->type, 13);
  EXPECT_EQ(p->ops, 0x50000u);
  EXPECT_EQ(p->offset, 0x100000000ull);
  EXPECT_EQ(p->attribute, QStringLiteral("0x12345678"));
  EXPECT_EQ(list[1]->seq, -1);
  EXPECT_FALSE(list[1]->enabled);
  EXPECT_EQ(list[2]->seq, 1);
  EXPECT_EQ(list[2]->index, 2);
  EXPECT_EQ(list[2]->ops, 0x60006u);
  EXPECT_EQ(list[2]->offset, 0x1Fu);
  EXPECT_EQ(list[2]->label, QString());  // absent, not "-1"
}

TEST_F(PolicyModule, UnknownTypeEndsTheScanWithAFailingRowUnlessDisabled) {
  for (const QByteArray &bad : {QByteArray("type=12"), QByteArray("ops=0,0,0"), QByteArray("type=x")}) {
    board("[policy]\npolicy_count=3\n" + group(0, "type=0\nops=0,0,0") + group(1, bad + "\nops=0,0,0") +
          group(2, "type=0\nops=0,0,0"));
    scan();
    ASSERT_EQ(list.size(), 2) << bad.constData();
    EXPECT_EQ(typeid(*list[0]), typeid(PolicyFile));
    EXPECT_EQ(typeid(*list[1]), typeid(PolicyConfigError));
    EXPECT_TRUE(list[1]->enabled);  // the burn fails here rather than passing without the rest
    EXPECT_EQ(list[1]->seq, 1);
    EXPECT_EQ(list[1]->init(nullptr, nullptr, nullptr), -1);
  }
  // A disabled row is skipped whatever its type, and the rows after it are
  // read.
  for (const QByteArray &bad : {QByteArray("type=12"), QByteArray("type=x"), QByteArray("type=99")}) {
    board("[policy]\npolicy_count=3\n" + group(0, "type=0\nops=0,0,0") + group(1, bad + "\nops=0,0,0\nenabled=0") +
          group(2, "type=13\nops=0,5,0\nattribute=1"));
    scan();
    ASSERT_EQ(list.size(), 3) << bad.constData();
    EXPECT_FALSE(list[1]->enabled);
    EXPECT_EQ(list[1]->seq, -1);
    EXPECT_EQ(typeid(*list[2]), typeid(PolicyRegister));
    EXPECT_TRUE(list[2]->enabled);
    EXPECT_EQ(list[2]->seq, 1);
  }
  // policy_count larger than the groups written: the missing group ends it.
  board("[policy]\npolicy_count=2\n" + group(0, "type=4\nops=0,0,0"));
  scan();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(typeid(*list[1]), typeid(PolicyConfigError));
}

TEST_F(PolicyModule, PolicyCountThatIsNoNumberFailsTheBurn) {
  const QByteArray groups = group(0, "type=4\nops=0,0,0") + group(1, "type=4\nops=0,0,0");
  for (const char *count : {"4x", "-5", "x", "1.5"}) {
    board("[policy]\npolicy_count=" + QByteArray(count) + "\n" + groups);
    scan();
    // One failing item instead of an empty list that every board passes.
    ASSERT_EQ(list.size(), 1) << count;
    EXPECT_EQ(typeid(*list[0]), typeid(PolicyConfigError));
    EXPECT_TRUE(list[0]->enabled);
    EXPECT_EQ(list[0]->seq, 0);
    EXPECT_EQ(list[0]->init(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(record()->use_sfc_nor, 0u);
  }
  // Absent, 0 and a padded number stay what they are.
  for (const auto &c : {std::make_pair(QByteArray("[policy]\n"), 0), std::make_pair(QByteArray("[policy]\npolicy_count=0\n"), 0),
                        std::make_pair(QByteArray("[policy]\npolicy_count= 2 \n"), 2)}) {
    board(c.first + groups);
    scan();
    EXPECT_EQ(list.size(), c.second) << c.first.constData();
  }
}

TEST_F(PolicyModule, MalformedOpsOrOffsetMakeTheRowFail) {
  board("[policy]\npolicy_count=5\n" + group(0, "type=13\nops=5\nattribute=1") +
        group(1, "type=13\nops=\"1,6\"\nattribute=1") + group(2, "type=13\nops=0,5,0\noffset=zz\nattribute=1") +
        group(3, "type=13\nops=0,5,0\nattribute=1") + group(4, "type=13\nops=0,5,0\noffset=-1\nattribute=1"));
  scan();
  ASSERT_EQ(list.size(), 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(typeid(*list[i]), typeid(PolicyConfigError)) << i;
    EXPECT_EQ(list[i]->init(nullptr, nullptr, nullptr), -1);
  }
  EXPECT_EQ(typeid(*list[3]), typeid(PolicyRegister));
  EXPECT_EQ(list[4]->offset, 0u);  // absent or -1 is offset 0
  EXPECT_EQ(typeid(*list[4]), typeid(PolicyRegister));
}

TEST_F(PolicyModule, DeviceListsAreTheModulesSharedFiles) {
  board("[policy]\npolicy_count=2\n" + group(0, "type=8\nops=0,0,0") + group(1, "type=5\nops=0,0,0"));
  scan();
  ASSERT_EQ(list.size(), 2);
  ASSERT_EQ(list[0]->init(nullptr, nullptr, nullptr), 0);
  char buf[32];
  EXPECT_EQ(list[0]->read(buf, 32), 12);
  EXPECT_EQ(QByteArray(buf), QByteArray("000000000001"));
  EXPECT_EQ(list[0]->close(true), 0);
  EXPECT_EQ(disk_value(tree.file("configs/mac_device.cfg"), "device", "index"), QStringLiteral("1"));
  ASSERT_EQ(list[1]->init(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(list[1]->read(buf, 32), 3);
  EXPECT_EQ(QByteArray(buf), QByteArray("SN0"));
  list[1]->close(false);
}

TEST_F(PolicyModule, MissingAuxiliaryFileEndsTheProcessAtReload) {
  tree.write(QStringLiteral("configs/R3400/none.cfg"), "[policy]\npolicy_count=0\n");
  board_config.open(tree.file(QStringLiteral("configs/R3400/none.cfg")));
  QFile::remove(tree.file(QStringLiteral("configs/rules.cfg")));
  module->reload();  // without policies no auxiliary file is needed
  tree.write(QStringLiteral("configs/R3400/one.cfg"), "[policy]\npolicy_count=1\n" + group(0, "type=4\nops=0,0,0"));
  EXPECT_EXITS_WITH(
      {
        board_config.open(tree.file(QStringLiteral("configs/R3400/one.cfg")));
        module->reload();
      },
      1, "Not found .*configs/rules.cfg");
}

}  // namespace

namespace {

// The sample work directory's policy board file: one policy of each kind,
// every one ready to burn (its files, package entry, counters and lists
// present and well-formed).
TEST_F(PolicyModule, SampleBoardFileHasOneWorkingPolicyOfEachKind) {
  for (const char *name : {"configs/rules.cfg", "configs/sn_device.cfg", "configs/mac_device.cfg"})
    QFile::remove(tree.file(QLatin1String(name)));  // the fixture's own; the sample's replace them
  tree.copyFrom(source_dir() + QStringLiteral("/examples/workdir"));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(tree.path()));  // image paths are relative to the current directory
  board_config.open(tree.file(QStringLiteral("configs/R3400/r3400_policies.cfg")));
  module->reload();
  scan();
  const std::type_info *kinds[] = {&typeid(PolicyFile),      &typeid(PolicyZipFile),   &typeid(PolicyInput),
                                   &typeid(PolicyYJ_OTP),    &typeid(PolicyI2C),       &typeid(PolicyEPD),
                                   &typeid(PolicySn_Device), &typeid(Policy_SN),       &typeid(Policy_Mac),
                                   &typeid(PolicyMac_Device), &typeid(PolicyScannerGun), &typeid(PolicyRead),
                                   &typeid(PolicyRegister)};
  ASSERT_EQ(list.size(), int(std::size(kinds)));
  CallbackAnswer answer{QStringLiteral("R34-OPERATOR-1")};
  QByteArray buf(1 << 20, '\0');
  for (int i = 0; i < list.size(); ++i) {
    IPolicy *p = list[i];
    EXPECT_EQ(typeid(*p), *kinds[i]) << i;
    EXPECT_EQ(p->seq, i);
    ASSERT_EQ(p->init(&answer_callback, &answer_callback, &answer), 0) << qPrintable(p->label);
    const bool produces = p->type != PolicyType::EPD && p->type != PolicyType::READ;
    EXPECT_EQ(p->size() > 0, produces) << qPrintable(p->label);
    if (produces) {
      EXPECT_EQ(p->read(buf.data(), quint64(buf.size())), int(p->size())) << qPrintable(p->label);
    }
    if (p->type == PolicyType::SNDEVICE) {
      EXPECT_EQ(QByteArray(buf.constData()), QByteArray("R34L0000001"));
    }
    if (p->type == PolicyType::MACDEVICE) {
      EXPECT_EQ(QByteArray(buf.constData()), QByteArray("021a3b800001"));
    }
    p->close(false);
  }
  QDir::setCurrent(previous);
}

}  // namespace
