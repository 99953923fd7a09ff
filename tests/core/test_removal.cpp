// The controller with real burn threads on the console link: a board that
// waits for the operator's value is removed, and the removal does not wait
// for the operator.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <utility>

#include "BurnTestKit.h"
#include "Device.h"
#include "KilnarFactory.h"
#include "KindMutex.h"
#include "WorkTree.h"
#include "kilnar.h"

namespace {

class BurnThreads : public KilnarFactory {
 public:
  IDeviceListener *create_usb_listener() override { return nullptr; }
  IDeviceListener *create_serial_listener() override { return nullptr; }
  IDevice *create_device(IProtocol *protocol) override {
    auto *device = new Device(protocol);
    device->set_timing(timing);
    return device;
  }
  Device::Timing timing;
};

// A kind that hands out successive values: it holds its kind's lock from
// init to close and asks the operator for a value while it holds it, so the
// same kind on another board waits in its init.
class CountingPolicy : public IPolicy {
 public:
  CountingPolicy(KindMutex *kind, PolicyJournal *journal, int slot)
      : IPolicy(kind), m_journal(journal), m_slot(slot) {
    type = PolicyType::INPUT;
    ops = PolicyOps::SFC_NAND;
    enabled = true;
    seq = 0;
  }
  int init(policy_value_callback input, policy_value_callback, void *context) override {
    m_journal->add(QStringLiteral("board%1 waits for the kind").arg(m_slot));
    lockKind();
    m_journal->add(QStringLiteral("board%1 asks").arg(m_slot));
    input(seq, context);
    return 0;
  }
  quint64 size() override { return 0; }
  int read(char *, quint64) override { return 0; }
  int close(bool) override {
    unlockKind();
    return 0;
  }

 private:
  PolicyJournal *m_journal;
  int m_slot;
};

bool wait_for_entry(PolicyJournal &journal, const QString &entry) {
  QElapsedTimer timer;
  timer.start();
  while (!journal.list().contains(entry) && timer.elapsed() < 10000) QThread::msleep(5);
  return journal.list().contains(entry);
}

// Standard input as a pipe nobody types into, for the life of the object.
class SilentInput {
 public:
  SilentInput() {
    if (::pipe(m_pipe) != 0) return;
    m_saved = ::dup(STDIN_FILENO);
    ::dup2(m_pipe[0], STDIN_FILENO);
  }
  ~SilentInput() {
    ::close(m_pipe[1]);
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
    ::close(m_pipe[0]);
  }

 private:
  int m_pipe[2] = {-1, -1};
  int m_saved = -1;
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

    {
      // The operator never answers: a removal that waited would never end.
      Watchdog guard(30000, "the removal waited for the operator");
      controller.notify(&board, EVENT_DEVICE_DEL, 0, board.slot);
    }
    EXPECT_EQ(journal.list(), (QStringList{"init", "forceStop", "close(0)", "deleted"}));
    EXPECT_EQ(gmi.complete, 0);
  }
  GMI = saved_gmi;
  ::close(input[1]);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(input[0]);
}

// A stop of all boards while one board waits for the operator and another
// waits for the kind's lock that the first holds: neither stop waits for
// the operator, whichever board the controller reaches first.
TEST(BoardRemoval, StopOfAllBoardsDoesNotWaitForABoardHeldBackByAnother) {
  SilentInput silent;
  WorkTree tree;
  set_config_path(tree.path());
  ModuleInterface *saved_gmi = GMI;
  FakeGmi gmi;
  GMI = &gmi;
  KindMutex kind;
  PolicyJournal journal;
  std::atomic<int> next_slot{0};
  gmi.scan = [&](PolicyList *list) { list->append(new CountingPolicy(&kind, &journal, next_slot)); };
  // Once with the lower slot holding the lock, once with the higher one.
  for (const auto &roles : {std::pair<int, int>{3, 4}, std::pair<int, int>{4, 3}}) {
    SCOPED_TRACE(roles.first);
    journal.entries.clear();
    BurnThreads factory;
    factory.timing.stage1_start_ms = 0;
    char name[] = "kilnar_core";
    char *argv[] = {name, nullptr};
    kilnar controller(1, argv, factory);
    TestProtocol holder, waiter;
    holder.slot = roles.first;
    waiter.slot = roles.second;
    next_slot = holder.slot;
    controller.notify(&holder, EVENT_DEVICE_ADD, 0, 0);
    ASSERT_TRUE(wait_for_entry(journal, QStringLiteral("board%1 asks").arg(holder.slot)));
    next_slot = waiter.slot;
    controller.notify(&waiter, EVENT_DEVICE_ADD, 0, 0);
    ASSERT_TRUE(wait_for_entry(journal, QStringLiteral("board%1 waits for the kind").arg(waiter.slot)));
    QThread::msleep(100);
    {
      Watchdog guard(30000, "the stop waited for a board held back by another");
      controller.stop();
    }
    EXPECT_FALSE(kind.held());
    EXPECT_EQ(gmi.complete, 0);
    controller.notify(&holder, EVENT_DEVICE_DEL, 0, holder.slot);
    controller.notify(&waiter, EVENT_DEVICE_DEL, 0, waiter.slot);
  }
  GMI = saved_gmi;
}
