// The message-queue thread and the empty user-interface stand-ins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "system/LinuxTypes.h"
#include "system/SafeCalls.h"
#include "tests/support/Wait.h"

using namespace sys;

namespace {

// Records the messages it dispatches and the threads they came on.
class TRecordingHandler : public TMessageHandler {
 public:
  // Runs on the queue thread for asynchronous messages and on the sender's thread for synchronous
  // ones, so both lists are filled under the lock. The result is ten times the number, which lets
  // a sender see that its message was dispatched: 4 comes back as 40.
  void Dispatch(TMessage& Message) override {
    std::lock_guard<std::mutex> guard(lock);
    numbers.push_back(Message.Msg);
    threads.push_back(std::this_thread::get_id());
    Message.Result = int32_t(Message.Msg) * 10;
  }
  // Returns a copy made under the lock, so a test can poll it while the queue thread is still
  // appending.
  std::vector<uint32_t> Numbers() {
    std::lock_guard<std::mutex> guard(lock);
    return numbers;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> guard(lock);
    return threads;
  }

 private:
  std::mutex lock;
  std::vector<uint32_t> numbers;
  std::vector<std::thread::id> threads;
};

class MessageQueueThreaded : public ::testing::Test {
 protected:
  // Runs before handler_ is destroyed, so the shared queue cannot dispatch into a dead handler,
  // even when a test ends early at a failed assertion. Stopping without a queue is allowed.
  void TearDown() override { StopMessageQueue(); }
  TRecordingHandler handler_;
};

TEST_F(MessageQueueThreaded, NothingIsSentWithoutAQueue) {
  TMessage message{7, 0, 0, 0};
  EXPECT_EQ(SendMessageEx(message, false), -1);
  EXPECT_EQ(SendMessageEx(message, true), -1);
  EXPECT_EQ(MessageQueue(), nullptr);
  StopMessageQueue();  // nothing to stop
  EXPECT_TRUE(handler_.Numbers().empty());
}

TEST_F(MessageQueueThreaded, AsynchronousMessagesInOrderOnTheQueueThread) {
  StartMessageQueue(&handler_);
  ASSERT_NE(MessageQueue(), nullptr);
  for (uint32_t number : {1u, 2u, 3u}) {
    TMessage message{number, 0, 0, 0};
    EXPECT_EQ(SendMessageEx(message, false), 0);
  }
  // An asynchronous send returns without waiting for the dispatch, so the test has to wait for the
  // third message before it compares.
  ASSERT_TRUE(quilltest::Eventually([&] { return handler_.Numbers().size() == 3; }));
  EXPECT_EQ(handler_.Numbers(), (std::vector<uint32_t>{1, 2, 3}));
  for (const std::thread::id& id : handler_.Threads()) EXPECT_NE(id, std::this_thread::get_id());
  // A synchronous one is dispatched here, and its result answered.
  TMessage sync{4, 0, 0, 0};
  EXPECT_EQ(SendMessageEx(sync, true), 40);
  EXPECT_EQ(handler_.Threads().back(), std::this_thread::get_id());
}

TEST_F(MessageQueueThreaded, StopWhileIdle) {
  StartMessageQueue(&handler_);
  // Gives the thread time to reach its wait for a message, so that the stop meets an idle queue.
  quilltest::SleepMs(20);
  StopMessageQueue();
  EXPECT_EQ(MessageQueue(), nullptr);
  TMessage message{1, 0, 0, 0};
  EXPECT_EQ(SendMessageEx(message, false), -1);
  EXPECT_TRUE(handler_.Numbers().empty());
}

// A forked child holding copies of the pipe cannot keep the thread reading.
TEST_F(MessageQueueThreaded, StopWhileAForkedChildHoldsThePipe) {
  StartMessageQueue(&handler_);
  // The child inherits the pipe's descriptors, so closing them in the parent alone would not bring
  // the reader an end of file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    // Ends the child without running the rest of the tests or the exit handlers in it.
    _exit(0);
  }
  const auto start = std::chrono::steady_clock::now();
  StopMessageQueue();
  // The child still lives here; a stop that waited for each copy of the pipe to close would hang,
  // as the kill comes later.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(MessageQueue(), nullptr);
  kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(SafeWait(child, &status), child);
}

// Senders on several threads while the queue stops: every message goes to
// the queue or is refused, none to a closed pipe.
TEST_F(MessageQueueThreaded, StopWhileOthersSend) {
  StartMessageQueue(&handler_);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!stop) {
        TMessage message{9, 0, 0, 0};
        if (SendMessageEx(message, false) != 0) ++refused;
      }
    });
  }
  quilltest::SleepMs(30);
  StopMessageQueue();
  // After the stop every send is refused.
  EXPECT_TRUE(quilltest::Eventually([&] { return refused.load() >= 4; }));
  // Set only after the refusals were seen, otherwise the senders could leave their loops without
  // trying a send on the stopped queue.
  stop = true;
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(MessageQueue(), nullptr);
}

TEST_F(MessageQueueThreaded, QueueThreadOfItsOwn) {
  auto* queue = core::New<TMessageQueueThread>(&handler_);
  TMessage message{5, 0, 0, 0};
  EXPECT_EQ(SendMessageEx(message, false, queue), 0);
  ASSERT_TRUE(quilltest::Eventually([&] { return handler_.Numbers().size() == 1; }));
  // Stop ends the thread but keeps the object, so it can still be asked and refuses sends with -1.
  // DisposeAndNil frees it.
  queue->Stop();
  EXPECT_EQ(SendMessageEx(message, false, queue), -1);
  EXPECT_TRUE(queue->GetFinished());
  core::DisposeAndNil(queue);
  // Disposing a running queue thread stops it first.
  queue = core::New<TMessageQueueThread>(&handler_);
  core::DisposeAndNil(queue);
}

TEST(LinuxTypes, StandInsHoldNothing) {
  TRegistry registry;
  EXPECT_FALSE(registry.OpenKey("Software\\Quill", true));
  EXPECT_EQ(registry.ReadString("Value"), "");
  auto* form = core::New<TForm>(nullptr);
  auto* menu = core::New<TPopupMenu>(form);
  core::New<TMenuItem>(menu);
  core::New<TAdvancedTrayIcon>(form);
  core::New<TIcon>(form);
  // The menu item belongs to the menu, so the form counts three: menu, tray icon and icon.
  EXPECT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(menu->ComponentCount(), 1);
  EXPECT_EQ(menu->ClassName(), "TPopupMenu");
  core::DisposeAndNil(form);  // frees what it owns
}

}  // namespace
