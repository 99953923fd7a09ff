// The controller with real burn threads on the console link: a board that
// waits for the operator's value is removed, and the removal does not wait
// for the operator.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include "BurnTestKit.h"
#include "Device.h"
#include "KilnarFactory.h"
#include "WorkTree.h"
#include "kilnar.h"

namespace {

class BurnThreads : public KilnarFactory {
 public:
  IDeviceListener *create_usb_listener() override { return nullptr; }
  IDeviceListener *create_serial_listener() override { return nullptr; }
  IDevice *create_device(IProtocol *protocol) override { return new Device(protocol); }
};

}  // namespace

TEST(BoardRemoval, RemovalOfABoardWaitingForTheOperatorReturnsAtOnce) {
  // Standard input is a pipe nobody types into.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(input[0], STDIN_FILENO), STDIN_FILENO);

  WorkTree tree;
  set_config_path(tree.path());
  ModuleInterface *saved_gmi = GMI;
  FakeGmi gmi;
  GMI = &gmi;
  PolicyJournal journal;
  gmi.scan = [&journal](PolicyList *list) {
    auto *p = new TestPolicy(&journal, PolicyType::INPUT, PolicyOps::SFC_NAND);
    p->seq = 0;
    p->ask_input = true;
    list->append(p);
  };
  {
    BurnThreads factory;
    char name[] = "kilnar_core";
    char *argv[] = {name, nullptr};
    kilnar controller(1, argv, factory);
    TestProtocol board;
    controller.notify(&board, EVENT_DEVICE_ADD, 0, 0);
    QElapsedTimer timer;
    timer.start();
    while (!journal.list().contains("init") && timer.elapsed() < 10000) QThread::msleep(5);
    ASSERT_TRUE(journal.list().contains("init"));
    QThread::msleep(100);  // the prompt waits for a word

    timer.restart();
    {
      Watchdog guard(30000, "the removal waited for the operator");
      controller.notify(&board, EVENT_DEVICE_DEL, 0, board.slot);
    }
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(journal.list(), (QStringList{"init", "forceStop", "close(0)", "deleted"}));
    EXPECT_EQ(gmi.complete, 0);
  }
  GMI = saved_gmi;
  ::close(input[1]);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(input[0]);
}
