/*
 * Checks the registry that all modules share: its keys come back sorted by name whatever the
 * construction order, a second module with a taken name leaves the first entry in place, and a
 * request a module cannot answer returns -1, leaves its output untouched and is logged.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ModuleBase.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleInterface.h"
#include "StubModule.h"
#include "WorkTree.h"

namespace {

TEST(ModuleRegistry, IteratesInNameOrderWhateverTheConstructionOrder) {
  // The stubs are constructed info, gpio, debug, efuse, policy, ddr, sfc, mmc, nand.
  EXPECT_EQ(module_registry().keys(),
            QStringList({"ddr", "debug", "efuse", "gpio", "info", "mmc", "nand", "policy", "sfc"}));
}

TEST(ModuleRegistry, FirstRegistrationOfANameStays) {
  ModuleBase *first = module_registry().value(QStringLiteral("info"));
  // The duplicate stub keeps its own name, but lookups by that name still return the earlier
  // module.
  StubModule second(QStringLiteral("info"));
  EXPECT_EQ(module_registry().value(QStringLiteral("info")), first);
  EXPECT_NE(module_registry().value(QStringLiteral("info")), static_cast<ModuleBase *>(&second));
  EXPECT_EQ(second.getName(), QStringLiteral("info"));
}

TEST(ModuleRegistry, UnansweredRequestIsLoggedAndFails) {
  WorkTree tree;
  // Debug value 1 turns the debug sink on, so the failed request's message reaches the log
  // capture.
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "", "[debug]\nvalue=1\n");
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  GMI->core_load_config();
  LogCapture log;
  void *out = nullptr;
  EXPECT_EQ(module_registry().value(QStringLiteral("gpio"))->getInfo(&out, 6, nullptr), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("Not found 6 type in the gpio"))) << log.lines().join('\n').toStdString();
}

}  // namespace
