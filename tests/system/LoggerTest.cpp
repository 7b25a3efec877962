/*
 * Checks the registry that holds one logger service at a time and passes texts on to it, with
 * attention to reference counts. Registering takes a reference, and replacing or unregistering
 * gives it back; a running call holds a further one, so a service can be unregistered while in
 * use. The recording service can stop a call at a gate, throw, or report its own destruction
 * through an outside flag, which lets the tests observe these moments. The registry is shared by
 * the whole process, so the fixture checks that it is empty before a test and empties it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/ErrorLogUnit.h"
#include "system/LoggerHelperUnit.h"
#include "system/SyncObjs.h"

using namespace sys;

namespace {

struct Entry {
  std::string text;
  TLoggingSeverity severity;
};

// Records what reaches it; optionally holds each call at a gate, or throws.
class RecordingService : public TLoggerService {
 public:
  QUILL_CLASS_NAME(RecordingService)
  explicit RecordingService(std::atomic<bool>* Destroyed = nullptr) : destroyed_(Destroyed) {}

  // The order matters: entered is set before the wait at the gate, so a test knows the call is
  // inside, and the entry is stored before the throw, so a failing call is still recorded.
  void LogMessage(std::string_view Text, TLoggingSeverity Severity) override {
    calls.fetch_add(1);
    if (entered != nullptr) entered->SetEvent();
    if (gate != nullptr) gate->WaitFor();
    if (destroyed_ != nullptr && destroyed_->load()) used_after_free = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries.push_back({std::string(Text), Severity});
    }
    if (throw_text != nullptr) throw core::Exception(throw_text);
  }
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries;
  }

  std::atomic<int> calls{0};
  // Set this and the two pointers below before the service is registered, as LogMessage reads them
  // without a lock. The events stay the test's property and must outlive the calls.
  TEvent* entered = nullptr;
  TEvent* gate = nullptr;
  const char* throw_text = nullptr;
  std::atomic<bool> used_after_free{false};

 protected:
  ~RecordingService() override {
    if (destroyed_ != nullptr) destroyed_->store(true);
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries;
  std::atomic<bool>* destroyed_;
};

// Every test leaves the registry empty.
class Logger : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TLoggerService::GetService(), nullptr); }
  void TearDown() override { TLoggerService::UnregisterService(nullptr); }
};
class LoggerThreaded : public Logger {};

}  // namespace

TEST_F(Logger, NothingRegisteredLogsNothing) {
  TLoggerService::Log("x", lsError);
  EXPECT_TRUE(LogError("x"));
  EXPECT_EQ(TLoggerService::GetService(), nullptr);
  EXPECT_EQ(int(lsNone), 0);
  EXPECT_EQ(int(lsError), 4);
  EXPECT_EQ(sizeof(TLoggingSeverity), 1u);
}

TEST_F(Logger, RegisteredServiceReceivesTextAndSeverity) {
  auto service = core::MakeRef<RecordingService>();
  const int32_t before = service->RefCount();
  TLoggerService::RegisterService(service.get());
  EXPECT_EQ(TLoggerService::GetService(), service.get());
  EXPECT_EQ(service->RefCount(), before + 1) << "the registry holds one reference";

  TLoggerService::Log("x", lsInfo);
  // The length 3 is given because the text holds a null character; without it the string would end
  // after y.
  EXPECT_TRUE(LogError(std::string("y\0z", 3)));
  const std::vector<Entry> entries = service->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "x");
  EXPECT_EQ(entries[0].severity, lsInfo);
  EXPECT_EQ(entries[1].text, std::string("y\0z", 3));
  EXPECT_EQ(entries[1].severity, lsError);
  EXPECT_EQ(service->RefCount(), before + 1) << "Log gives its reference back";

  // Another object is not the registered one: nothing changes.
  auto other = core::MakeRef<RecordingService>();
  TLoggerService::UnregisterService(other.get());
  EXPECT_EQ(TLoggerService::GetService(), service.get());

  TLoggerService::UnregisterService(nullptr);
  TLoggerService::Log("after", lsError);
  EXPECT_EQ(service->Entries().size(), 2u);
  EXPECT_EQ(service->RefCount(), before);

  // Registering nil unregisters too; replacing releases the old service.
  TLoggerService::RegisterService(service.get());
  TLoggerService::RegisterService(other.get());
  EXPECT_EQ(service->RefCount(), before);
  TLoggerService::RegisterService(nullptr);
  EXPECT_EQ(TLoggerService::GetService(), nullptr);
  EXPECT_EQ(other->RefCount(), before);
}

// Registering the object that is registered, when the registry holds the
// only reference, keeps it alive.
TEST_F(Logger, ReRegisteringTheSameServiceKeepsIt) {
  std::atomic<bool> destroyed{false};
  auto* service = core::New<RecordingService>(&destroyed);
  TLoggerService::RegisterService(service);
  core::TRetainable::Release(service);  // only the registry holds it now
  // With a count of 1, releasing the old service before retaining the new one would destroy the
  // object that is being registered.
  TLoggerService::RegisterService(TLoggerService::GetService());
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(service->RefCount(), 1);
  LogError("still here");
  EXPECT_EQ(service->calls.load(), 1);
  TLoggerService::UnregisterService(service);
  EXPECT_TRUE(destroyed.load());
}

TEST_F(Logger, ServiceExceptionReachesTheCaller) {
  auto service = core::MakeRef<RecordingService>();
  service->throw_text = "service failed";
  TLoggerService::RegisterService(service.get());
  const int32_t registered = service->RefCount();
  EXPECT_THROW(LogError("x"), core::Exception);
  EXPECT_THROW(TLoggerService::Log("x", lsDebug), core::Exception);
  EXPECT_EQ(service->RefCount(), registered) << "the call's reference is given back";
}

// A service unregistered while a Log is inside it lives until that call ends.
TEST_F(LoggerThreaded, UnregisteringDuringALogKeepsTheServiceForTheCall) {
  std::atomic<bool> destroyed{false};
  TSimpleEvent entered, gate;
  auto* service = core::New<RecordingService>(&destroyed);
  service->entered = &entered;
  service->gate = &gate;
  TLoggerService::RegisterService(service);
  core::TRetainable::Release(service);  // the registry's reference only

  std::thread logger([] { LogError("in flight"); });
  // Waits until the call is inside LogMessage; otherwise the unregistering could come first and
  // the text would reach no service.
  ASSERT_EQ(entered.WaitFor(5000), wrSignaled);
  // Has to return while the call waits at the gate, which opens only later: a registry that kept
  // its lock during the call would hang here.
  TLoggerService::UnregisterService(nullptr);
  EXPECT_FALSE(destroyed.load()) << "the running call holds it";
  gate.SetEvent();
  logger.join();
  EXPECT_TRUE(destroyed.load()) << "released when the call returned";
}

TEST_F(LoggerThreaded, ConcurrentLoggingAndRegistration) {
  auto first = core::MakeRef<RecordingService>();
  auto second = core::MakeRef<RecordingService>();
  const int32_t before = first->RefCount();
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i)
    loggers.emplace_back([&] {
      while (!stop.load()) {
        TLoggerService::Log("concurrent", lsExtended);
        LogError("concurrent error");
      }
    });
  // Even rounds register first, odd ones second, and rounds 0, 5, 10 and so on leave the registry
  // empty until the next round.
  for (int round = 0; round < 300; ++round) {
    TLoggerService::RegisterService(round % 2 == 0 ? first.get() : second.get());
    if (round % 5 == 0) TLoggerService::UnregisterService(nullptr);
  }
  TLoggerService::RegisterService(first.get());
  // The loop below ends only when a logger reaches first again, which shows that logging works
  // after all the changes.
  const int calls_before = first->calls.load();
  while (first->calls.load() == calls_before) std::this_thread::yield();
  stop = true;
  for (std::thread& t : loggers) t.join();
  TLoggerService::UnregisterService(nullptr);
  // The counts are compared after the join, since a call still running would hold a reference of
  // its own.
  EXPECT_EQ(first->RefCount(), before);
  EXPECT_EQ(second->RefCount(), before);
  EXPECT_GT(first->calls.load() + second->calls.load(), 0);
}
