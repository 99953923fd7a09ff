// The console link's prompts when a board is stopped: its prompt is released
// at once, and the operator's next word answers the next prompt.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <future>

#include "ScriptedProtocol.h"
#include "StdInteraction.h"

namespace {

// What one prompt returned and whether it reported that it got a value.
struct Reply {
  QString value;
  bool got = false;
};

class ConsoleRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    // Standard input becomes a pipe that the test types into.
    ASSERT_EQ(::pipe(m_pipe), 0);
    // Keeps the real standard input so TearDown can restore it. Without this, later tests would
    // read from a closed pipe.
    m_saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(m_pipe[0], STDIN_FILENO), STDIN_FILENO);
    board3.slot = 3;
    board7.slot = 7;
  }
  void TearDown() override {
    // Closing the write end gives any prompt still reading end of input, so its thread can return.
    end_input();
    ::dup2(m_saved_stdin, STDIN_FILENO);
    ::close(m_saved_stdin);
    ::close(m_pipe[0]);
  }
  void end_input() {
    // Makes a repeated close harmless. The second test calls this, and then TearDown calls it
    // again.
    if (m_pipe[1] >= 0) ::close(m_pipe[1]);
    m_pipe[1] = -1;
  }
  void type(const char *text) { ASSERT_EQ(::write(m_pipe[1], text, strlen(text)), ssize_t(strlen(text))); }

  std::future<Reply> ask(ScriptedProtocol *board) {
    // Each prompt runs on a thread of its own because input_policy blocks. std::launch::async
    // guarantees a real thread, so the test can wait on it with a timeout.
    return std::async(std::launch::async, [this, board] {
      Reply r;
      r.value = console.input_policy(board, &r.got);
      return r;
    });
  }
  // With 0 ms it only checks whether the prompt already returned. The default caps how long a hung
  // prompt can stall the test.
  static bool settles(std::future<Reply> &f, int ms = 5000) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }

  StdInteraction console;
  ScriptedProtocol board3{ScriptedBoard{}, nullptr};
  ScriptedProtocol board7{ScriptedBoard{}, nullptr};

 private:
  int m_pipe[2] = {-1, -1};
  int m_saved_stdin = -1;
};

}  // namespace

TEST_F(ConsoleRelease, StoppedBoardsLeaveTheirPromptAndTheQueueForIt) {
  auto prompting = ask(&board3);
  // The pause lets board3 take the console first, so board7 waits behind it.
  QThread::msleep(100);
  auto queued = ask(&board7);  // waits for the console
  QThread::msleep(100);
  EXPECT_FALSE(settles(prompting, 0));
  EXPECT_FALSE(settles(queued, 0));

  // The queued board is cancelled first, while board3 still prompts.
  console.cancel_requests(&board7);
  ASSERT_TRUE(settles(queued));
  EXPECT_FALSE(queued.get().got);
  console.cancel_requests(&board3);
  ASSERT_TRUE(settles(prompting));
  const Reply released = prompting.get();
  EXPECT_FALSE(released.got);
  EXPECT_EQ(released.value, QStringLiteral("NULL"));

  // The word typed afterwards answers the next prompt.
  console.resume_requests(&board7);
  auto next = ask(&board7);
  // The leading blanks are skipped, so the word is SN0042.
  type("  SN0042\n");
  ASSERT_TRUE(settles(next));
  const Reply answered = next.get();
  EXPECT_TRUE(answered.got);
  EXPECT_EQ(answered.value, QStringLiteral("SN0042"));
}

TEST_F(ConsoleRelease, WordsAreTakenOneAtATimeAndTheEndOfInputIsNoValue) {
  // Nothing follows third, so it stays incomplete until end_input.
  type("first second\nthird");
  for (const char *word : {"first", "second"}) {
    auto r = ask(&board3);
    ASSERT_TRUE(settles(r));
    EXPECT_EQ(r.get().value, QString::fromLatin1(word));
  }
  auto last = ask(&board3);
  QThread::msleep(100);
  EXPECT_FALSE(settles(last, 0)) << "a word is complete only at white space or the end";
  end_input();
  ASSERT_TRUE(settles(last));
  const Reply third = last.get();
  EXPECT_TRUE(third.got);
  EXPECT_EQ(third.value, QStringLiteral("third"));
  // Once the input has ended, a further prompt returns at once with no value.
  auto none = ask(&board3);
  ASSERT_TRUE(settles(none));
  EXPECT_FALSE(none.get().got);
}
