#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "EditorHost.h"
#include "INIArgument.h"
#include "LogCapture.h"
#include "ModuleInterfaceFactory.h"
#include "ModuleManager.h"
#include "StubModule.h"
#include "WorkTree.h"
#include "policy_param_info.h"

namespace {

class ModuleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    for (const QString &name : module_registry().keys()) StubModule::find(name)->reset();
    StubModule::calls().clear();
  }
  ModuleManager *manager() { return get_module_manager(); }
  WorkTree tree;
};

TEST_F(ModuleManagerTest, FactoryAlwaysHandsOutTheOneManager) {
  EXPECT_EQ(ModuleInterfaceFactory::instance(), ModuleInterfaceFactory::instance());
  EXPECT_EQ(ModuleInterfaceFactory::instance()->create_gmi(), static_cast<ModuleInterface *>(get_module_manager()));
}

TEST_F(ModuleManagerTest, LoadOpensTheThreeFilesOfTheSelection) {
  tree.minimal(QStringLiteral("R5200"), QStringLiteral("r5200_evb_v1.cfg"), "[info]\nmark=board\n");
  tree.write(QStringLiteral("configs/platforms.cfg"),
             "[current]\nplatform=\"1,R5200\"\nboard=r5200_evb_v1.cfg\n[debug]\nvalue=0\n");
  tree.activate();
  GMI->core_load_config();
  EXPECT_EQ(manager()->platform(), QStringLiteral("R5200"));
  EXPECT_EQ(manager()->work_directory(), tree.path());
  EXPECT_EQ(board_config.fileName(), tree.file(QStringLiteral("configs/R5200/r5200_evb_v1.cfg")));
  EXPECT_EQ(firmware_config.fileName(), tree.file(QStringLiteral("firmwares/R5200/config.cfg")));
  EXPECT_EQ(GMI->get_board_config(), &board_config);
  EXPECT_EQ(GMI->core_get_board_name(), QStringLiteral("r5200_evb_v1.cfg"));
  EXPECT_EQ(GMI->core_get_chip_name(), QStringLiteral("r5200"));
}

// An editor whose first load fails (the selected board file is missing)
// still reads the station's lock switch from the selection, in a fresh
// process where nothing was loaded before; the board file stays unbound.
TEST_F(ModuleManagerTest, AFailedFirstEditorLoadStillReadsTheSelection) {
  tree.minimal();
  tree.write(QStringLiteral("configs/platforms.cfg"),
             "[current]\nplatform=\"0,R3400\"\nboard=missing.cfg\nlock=1\n");
  tree.activate();
  EXPECT_IN_CHILD(([this] {
    manager()->load_config();
    return manager()->last_load_error().startsWith(QStringLiteral("Not found")) &&
           ini::to_int(current_config.value(QStringLiteral("current"), QStringLiteral("lock"))) == 1 &&
           board_config.fileName().isEmpty();
  }()));
}

// This program links no editor: the editor operations answer "not
// available" and write nothing.
TEST_F(ModuleManagerTest, WithoutTheEditorTheEditorOperationsAreNotAvailable) {
  tree.minimal();
  tree.write(QStringLiteral("configs/platforms.cfg"),
             "[current]\nplatform=\"0,R3400\"\nboard=r3400_test_board.cfg\nlock=1\n[language]\ncurrent=2\n"
             "[version]\nvalue=1.0\n");
  tree.activate();
  GMI->core_load_config();
  const QByteArray before = tree.read(QStringLiteral("configs/platforms.cfg"));
  void *out = nullptr;
  EXPECT_EQ(GMI->create_config_dialog(), nullptr);
  EXPECT_EQ(GMI->get_policy_labels(&out), -1);
  EXPECT_EQ(GMI->import_policy_package(&out), -1);
  EXPECT_EQ(GMI->get_language(), -1);
  EXPECT_EQ(GMI->get_lock(), -1);
  EXPECT_EQ(GMI->get_version(), QString());
  EXPECT_EQ(GMI->get_medium_name(), QString());
  EXPECT_EQ(GMI->get_erase_name(), QString());
  GMI->set_language(1);
  GMI->set_lock(0);
  GMI->reload_config_dialog();
  EXPECT_EQ(tree.read(QStringLiteral("configs/platforms.cfg")), before);
  EXPECT_EQ(out, nullptr);
}

struct ChipNameCase {
  QString board;
  QString platform;
  QString chip;
};

TEST_F(ModuleManagerTest, ChipNameIsTheBoardPartHoldingThePlatform) {
  const ChipNameCase cases[] = {
      {"r5200_evb_v1.cfg", "R5200", "r5200"},
      {"evb_xr5200a_v1.cfg", "R5200", "xr5200a"},
      {"evb_v1.cfg", "R5200", "R5200"},
      {"__r3400.cfg", "R3400", "r3400.cfg"},
  };
  for (const ChipNameCase &c : cases) {
    WorkTree t;
    t.minimal(c.platform, c.board);
    t.activate();
    GMI->core_load_config();
    EXPECT_EQ(GMI->core_get_chip_name(), c.chip) << c.board.toStdString();
  }
}

TEST_F(ModuleManagerTest, ReloadRunsPolicyFirstThenPresentGroupsInNameOrder) {
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "[INFO]\nx=1\n[policy]\npolicy_count=0\n[Ddr]\ny=1\n");
  tree.activate();
  static policy_param_info record{};
  StubModule::find(QStringLiteral("policy"))
      ->answer(INFO_POLICY_PARAM, QByteArray::fromRawData(reinterpret_cast<const char *>(&record), sizeof record));
  GMI->core_init();
  EXPECT_EQ(StubModule::calls(), QStringList({"reload:policy", "reload:ddr", "reload:info", "reload:policy",
                                              "info:policy:10"}));
  EXPECT_EQ(manager()->media_flags(), &record);
}

// The text goes out as it is, without quotes or escapes.
TEST_F(ModuleManagerTest, DebugSinkPrintsTheTextAsItIsWhenDebuggingIsOn) {
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "", "[debug]\nvalue=2\n");
  tree.activate();
  GMI->core_load_config();
  LogCapture log;
  GMI->DebugMsg(QStringLiteral("use_sfc_nor=1"));
  GMI->DebugMsg(QStringLiteral("name \"a\\b\""));
  EXPECT_EQ(log.lines(), (QStringList{"use_sfc_nor=1", "name \"a\\b\""}));
}

// The debug switch is cached for the whole process, so each case runs in a
// child of its own.
TEST(ModuleManagerDebugCache, AbsentKeyIsReadAgainAndCountsAsOn) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    tree.minimal();
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
    LogCapture log;
    const bool first = GMI->core_get_debug() == -1;
    GMI->DebugMsg(QStringLiteral("shown"));
    // The key appears later: it is read again and then kept.
    tree.write(QStringLiteral("configs/platforms.cfg"),
               "[current]\nplatform=\"0,R3400\"\nboard=r3400_test_board.cfg\n[debug]\nvalue=0\n");
    const bool second = GMI->core_get_debug() == 0;
    GMI->DebugMsg(QStringLiteral("hidden"));
    return first && second && log.contains(QStringLiteral("shown")) && !log.contains(QStringLiteral("hidden"));
  }()));
}

TEST(ModuleManagerDebugCache, FirstValueIsKeptForTheProcess) {
  EXPECT_IN_CHILD(([] {
    WorkTree tree;
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "", "[debug]\nvalue=0\n");
    tree.activate();
    GMI = ModuleInterfaceFactory::instance()->create_gmi();
    GMI->core_load_config();
    const bool off = GMI->core_get_debug() == 0;
    tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"), "", "[debug]\nvalue=1\n");
    GMI->core_load_config();
    LogCapture log;
    GMI->DebugMsg(QStringLiteral("hidden"));
    return off && GMI->core_get_debug() == 0 && !log.contains(QStringLiteral("hidden"));
  }()));
}

struct BadLoadCase {
  const char *name;
  QByteArray platforms;  // platforms.cfg
  const char *message;   // what the error says
};

class ModuleManagerBadLoad : public ::testing::TestWithParam<BadLoadCase> {};

TEST_P(ModuleManagerBadLoad, EndsTheProcessWithAClearError) {
  const BadLoadCase &c = GetParam();
  WorkTree tree;
  tree.minimal(QStringLiteral("R3400"), QStringLiteral("b.cfg"));
  if (!c.platforms.isNull()) tree.write(QStringLiteral("configs/platforms.cfg"), c.platforms);
  else QFile::remove(tree.file(QStringLiteral("configs/platforms.cfg")));
  tree.activate();
  GMI = ModuleInterfaceFactory::instance()->create_gmi();
  EXPECT_EXITS_WITH(GMI->core_load_config(), 1, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleManagerBadLoad,
    ::testing::Values(
        BadLoadCase{"no_platforms_file", QByteArray(), "Not found .*/configs/platforms.cfg"},
        BadLoadCase{"platform_one_field", "[current]\nplatform=R3400\nboard=b.cfg\n",
                    "Invalid \\[current\\] platform \"R3400\""},
        BadLoadCase{"platform_absent", "[current]\nboard=b.cfg\n", "Invalid \\[current\\] platform \"-1\""},
        BadLoadCase{"board_climbs_out", "[current]\nplatform=\"0,R3400\"\nboard=../../etc/passwd\n",
                    "Invalid \\[current\\] board"},
        BadLoadCase{"platform_climbs_out", "[current]\nplatform=\"0,..\"\nboard=b.cfg\n",
                    "Invalid \\[current\\] platform"},
        BadLoadCase{"board_file_missing", "[current]\nplatform=\"0,R3400\"\nboard=other.cfg\n",
                    "Not found .*/configs/R3400/other.cfg"}),
    [](const ::testing::TestParamInfo<BadLoadCase> &info) { return std::string(info.param.name); });

TEST(ModuleManagerDeathTest, UnknownModuleNameEndsTheProcessWithFailure) {
  EXPECT_EXITS_WITH(get_module_manager()->get_module(QStringLiteral("usb")), 1,
                    "No this Module: Can't find the module named usb");
}

// An editor host that shows nothing: the editor's questions of the module
// interface are then answered.
class NoDialogHost : public EditorHost {
 public:
  DialogConfig *createDialog() override { return nullptr; }
  DialogConfig *dialog() const override { return nullptr; }
  void reloadAll() override {}
  void retranslate() override {}
  void lockTab(const QString &, bool) override {}
};

// Registered for the end of the process (in a child), before the manager is
// destroyed: another thread asks the manager a question that takes its lock
// while the process ends; a lock still held by the ending thread fails the
// child with its own code.
void expect_the_managers_lock_free_at_exit() {
  get_module_manager();  // made before the handler, so destroyed after it
  std::atexit([] {
    static std::atomic<bool> answered{false};
    std::thread([] {
      get_module_manager()->core_get_board_name();
      answered = true;
    }).detach();
    for (int waited = 0; !answered && waited < 30000; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (answered) return;
    std::fprintf(stderr, "the module manager's lock is held while the process ends\n");
    std::fflush(stderr);
    std::_Exit(2);
  });
}

// A module the registry lacks is a fatal configuration error, reported with
// no lock of the manager held (the report may end the process), also when
// the question that needs the module holds the manager's lock itself.
TEST(ModuleManagerDeathTest, AMissingModuleIsReportedWithTheManagersLockFree) {
  static policy_param_info record{};
  record.use_mmc0 = 1;
  const struct {
    const char *name;
    const char *missing;
    std::function<void()> ask;
  } cases[] = {
      {"medium name", "policy", [] { get_module_manager()->get_medium_name(); }},
      {"erase name, no policy module", "policy", [] { get_module_manager()->get_erase_name(); }},
      {"erase name, no module of the medium", "mmc", [] { get_module_manager()->get_erase_name(); }},
      {"policy labels", "policy", [] { get_module_manager()->get_policy_labels(nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&] {
      static NoDialogHost host;
      set_editor_host(&host);
      StubModule::find(QStringLiteral("policy"))
          ->answer(INFO_POLICY_PARAM,
                   QByteArray::fromRawData(reinterpret_cast<const char *>(&record), sizeof record));
      module_registry().remove(QLatin1String(c.missing));
      expect_the_managers_lock_free_at_exit();
      c.ask();
    };
    // The process ends with the report, and no mutex is destroyed locked.
    EXPECT_EXITS_WITH(run(), 1,
                      ::testing::AllOf(::testing::HasSubstr("No this Module: Can't find the module named " +
                                                            std::string(c.missing)),
                                       ::testing::Not(::testing::HasSubstr("destroying locked mutex"))));
  }
}

TEST(ModuleManager, KnownModuleIsFound) {
  EXPECT_EQ(get_module_manager()->get_module(QStringLiteral("nand")), module_registry().value(QStringLiteral("nand")));
}

}  // namespace
