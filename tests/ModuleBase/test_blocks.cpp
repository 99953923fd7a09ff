// global_info, the policy block, stage2_config and the burn list, assembled
// from what the (stub) modules hand out.
#include "LogCapture.h"
#include "ManagerFixture.h"

namespace {

// A module outside the stage-2 block order, registered like the others.
StubModule g_alpha(QStringLiteral("alpha"));

// A block with its head: magic, size, then `payload` bytes of `fill`.
QByteArray block(quint32 magic, int payload, char fill) {
  return le_words({magic, quint32(payload)}) + QByteArray(payload, fill);
}

class Blocks : public ManagerFixture {
 protected:
  void stage1(const QByteArray &info, const QByteArray &gpio, const QByteArray &ddr) {
    stub("info")->answer(INFO_STAGE1, info);
    stub("gpio")->answer(INFO_STAGE1, gpio);
    stub("ddr")->answer(INFO_STAGE1, ddr);
  }
};

TEST_F(Blocks, GlobalInfoIsInfoThenGpioPayloadThenDdrBlock) {
  load("", QByteArray(), "ginfo=0x80001000\n");
  const QByteArray info = block(0x42444946, 24, 'i');
  const QByteArray gpio = block(0x4750494F, 160, 'g');
  const QByteArray ddr = block(0x44445200, 192, 'd');
  stage1(info, gpio, ddr);
  QByteArray out("previous");
  unsigned addr = 0;
  ASSERT_EQ(GMI->core_get_ginfo(out, &addr), 392);
  EXPECT_EQ(out.left(4), QByteArray("FIDB", 4));
  EXPECT_EQ(out.mid(4, 4), le_words({184}));
  EXPECT_EQ(out.mid(8, 24), QByteArray(24, 'i'));
  EXPECT_EQ(out.mid(32, 160), QByteArray(160, 'g'));
  EXPECT_EQ(out.mid(192, 8), le_words({0x44445200, 192}));
  EXPECT_EQ(out.mid(200), QByteArray(192, 'd'));
  EXPECT_EQ(addr, 0x80001000u);
  // The module's own block keeps its size; only the copy is raised.
  EXPECT_EQ(info.mid(4, 4), le_words({24}));
  EXPECT_EQ(StubModule::calls(), QStringList({"info:info:4", "info:gpio:4", "info:ddr:4"}));
}

struct GinfoFailCase {
  const char *name;
  int info, gpio, ddr;  // answer lengths; below 1 answers that result
  quint32 gpio_size;    // size field of the gpio block
};

class GinfoFails : public Blocks, public ::testing::WithParamInterface<GinfoFailCase> {};

TEST_P(GinfoFails, NothingIsHandedOutUnlessAllThreeGiveABlock) {
  const GinfoFailCase &c = GetParam();
  load("");
  auto give = [](const char *m, int len, QByteArray bytes) {
    if (len < 1) stub(m)->answerResult(INFO_STAGE1, len);
    else stub(m)->answer(INFO_STAGE1, bytes.left(len));
  };
  give("info", c.info, block(0x42444946, 24, 'i'));
  give("gpio", c.gpio, le_words({0x4750494F, c.gpio_size}) + QByteArray(160, 'g'));
  give("ddr", c.ddr, block(0x44445200, 196, 'd'));
  QByteArray out("previous");
  unsigned addr = 5;
  EXPECT_EQ(GMI->core_get_ginfo(out, &addr), -1);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(addr, 5u);
}

INSTANTIATE_TEST_SUITE_P(Table, GinfoFails,
                         ::testing::Values(GinfoFailCase{"info_fails", -1, 168, 204, 160},
                                           GinfoFailCase{"gpio_fails", 32, -1, 204, 160},
                                           GinfoFailCase{"ddr_gives_nothing", 32, 168, 0, 160},
                                           GinfoFailCase{"gpio_size_beyond_its_block", 32, 168, 204, 161},
                                           GinfoFailCase{"info_without_head", 4, 168, 204, 160}),
                         [](const ::testing::TestParamInfo<GinfoFailCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(Blocks, PolicyBlockReplacesTheOutputAndFailsWithoutABlock) {
  load("");
  const QByteArray policy = block(0x504F4C49, 164, 'p');
  stub("policy")->answer(INFO_STAGE2, policy);
  QByteArray out("previous");
  EXPECT_EQ(GMI->core_get_policy_param(out), 0);
  EXPECT_EQ(out, policy);
  EXPECT_EQ(GMI->core_get_policy_param(out), 0);
  EXPECT_EQ(out, policy) << "asked twice, the block is there once";

  stub("policy")->reset();
  stub("policy")->answerResult(INFO_STAGE2, -1);
  LogCapture log;
  EXPECT_EQ(GMI->core_get_policy_param(out), -1);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("No policy block")));
}

TEST_F(Blocks, Stage2ConfigJoinsThePresentGroupsInTheBlockOrder) {
  // Group names in any case; info and gpio have no stage-2 block and are not
  // asked, the DDR module gives none for this setup. (The settings library
  // drops groups without keys, so every group holds one.)
  load("[sfc]\nk=1\n[INFO]\nk=1\n[gpio]\nk=1\n[ddr]\nk=1\n[Debug]\nk=1\n");
  const QByteArray debug = block(0x44424700, 20, 'b');
  const QByteArray sfc = block(0x53464300, 24, 's');
  stub("debug")->answer(INFO_STAGE2, debug);
  stub("sfc")->answer(INFO_STAGE2, sfc);
  stub("ddr")->answerResult(INFO_STAGE2, 0);
  stub("info")->answerResult(INFO_STAGE2, 0);
  stub("efuse")->answer(INFO_STAGE2, block(0x45465553, 8, 'e'));  // no [efuse] group
  QByteArray out("previous");
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), 28 + 32);
  EXPECT_EQ(out, debug + sfc);
  EXPECT_EQ(StubModule::calls(), QStringList({"info:ddr:5", "info:debug:5", "info:sfc:5"}));
}

// With every module configured, the blocks follow one another in the order
// of the module names (ddr, debug, efuse, mmc, nand, policy, sfc); gpio
// and info build none and are not asked.
TEST_F(Blocks, Stage2ConfigOfEveryModuleFollowsTheOrderOfTheirNames) {
  load("[sfc]\nk=1\n[policy]\nk=1\n[nand]\nk=1\n[mmc]\nk=1\n[info]\nk=1\n[gpio]\nk=1\n[efuse]\nk=1\n"
       "[debug]\nk=1\n[ddr]\nk=1\n");
  const char *const names[] = {"ddr", "debug", "efuse", "mmc", "nand", "policy", "sfc"};
  QByteArray expected;
  QStringList asked;
  for (int i = 0; i < 7; ++i) {
    const QByteArray b = block(0x42000000u + quint32(i), 8 + 4 * i, char('a' + i));
    stub(names[i])->answer(INFO_STAGE2, b);
    expected += b;
    asked << QStringLiteral("info:%1:5").arg(QLatin1String(names[i]));
  }
  stub("gpio")->answer(INFO_STAGE2, block(0x4750494F, 8, 'g'));
  stub("info")->answer(INFO_STAGE2, block(0x494E464F, 8, 'i'));
  QByteArray out;
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), expected.size());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(StubModule::calls(), asked);
}

// A configured module that has no place in the block order fails the
// configuration: by its name alone it would have gone first.
TEST_F(Blocks, Stage2ConfigFailsForAConfiguredModuleWithoutAPlace) {
  const QByteArray debug = block(0x44424700, 20, 'b');
  stub("debug")->answer(INFO_STAGE2, debug);
  load("[debug]\nk=1\n[alpha]\nk=1\n");
  stub("alpha")->answer(INFO_STAGE2, block(0x414C5048, 8, 'a'));
  QByteArray out("previous");
  {
    LogCapture log;
    EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), -1);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.warned(QStringLiteral("module \"alpha\" has no place"))) << log.lines().join('\n').toStdString();
  }
  // Without its group it is not in the way.
  load("[debug]\nk=1\n");
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), 28);
  EXPECT_EQ(out, debug);
}

TEST_F(Blocks, Stage2ConfigPassesTheFlashInformation) {
  load("[sfc]\nk=1\n");
  const unsigned char flash_info[3] = {0xC8, 0x40, 0x18};
  const void *seen = nullptr;
  stub("sfc")->handle(INFO_STAGE2, [&](void *out, void *arg) {
    seen = arg;
    static const QByteArray b = block(0x53464300, 24, 's');
    *static_cast<const char **>(out) = b.constData();
    return b.size();
  });
  QByteArray out;
  EXPECT_EQ(GMI->core_get_stage2_config(out, const_cast<unsigned char *>(flash_info)), 32);
  EXPECT_EQ(seen, flash_info);
}

TEST_F(Blocks, Stage2ConfigFailsWhenAConfiguredModuleCannotBuildItsBlock) {
  load("[debug]\nk=1\n[efuse]\nk=1\n");
  stub("debug")->answer(INFO_STAGE2, block(0x44424700, 20, 'b'));
  stub("efuse")->answerResult(INFO_STAGE2, -1);
  QByteArray out("previous");
  LogCapture log;
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), -1);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("module \"efuse\""))) << log.lines().join('\n').toStdString();
}

TEST_F(Blocks, Stage2ConfigOfNothingIsEmpty) {
  load("[gpio]\nk=1\n");
  QByteArray out("previous");
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), 0);
  EXPECT_TRUE(out.isEmpty());
}

TEST_F(Blocks, ScanHandsTheCallersListToThePolicyModule) {
  load("");
  int list = 0;  // stands for the caller's list
  void *seen = nullptr;
  stub("policy")->handle(INFO_SCAN_POLICYS, [&](void *, void *arg) {
    seen = arg;
    return 0;
  });
  EXPECT_EQ(GMI->core_scan_policys(&list), 0);
  EXPECT_EQ(seen, &list);
}

}  // namespace
