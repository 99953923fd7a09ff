// A program in which only the policy module is registered: questions for a
// medium, block or list whose module is missing answer "not configured"
// instead of ending the process.
#include <gtest/gtest.h>

#include "INIArgument.h"
#include "LogCapture.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "StubModule.h"
#include "WorkTree.h"
#include "policy_param_info.h"

namespace {

StubModule g_policy(QStringLiteral("policy"));
policy_param_info g_flags{};

TEST(AbsentModules, AnswerNotConfigured) {
  WorkTree tree;
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[mmc]\nforce_erase=1\n[debug]\nlog=1\n");
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  g_policy.answer(INFO_POLICY_PARAM, QByteArray::fromRawData(reinterpret_cast<const char *>(&g_flags), sizeof g_flags));
  g_flags.use_mmc0 = 1;
  g_flags.use_sfc_nor = 1;
  GMI->core_init();

  LogCapture log;
  EXPECT_FALSE(GMI->core_get_erase_enabled());
  EXPECT_TRUE(log.contains(QStringLiteral("The module \"mmc\" is not configured")));
  QByteArray name("stale");
  EXPECT_EQ(GMI->core_get_flash_name(0x1234, &name), 0);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_EQ(GMI->core_get_erase_time(-1), 0);
  EXPECT_EQ(GMI->core_check_overflow(0, 1), 0);

  QByteArray out("previous");
  unsigned addr = 3;
  EXPECT_EQ(GMI->core_get_ginfo(out, &addr), -1);
  EXPECT_TRUE(out.isEmpty());
  // Groups whose module is absent are not in the registry, so they are not
  // asked; the result is what the registered modules give.
  EXPECT_EQ(GMI->core_get_stage2_config(out, nullptr), 0);
}

}  // namespace
