/*
 * Drives TSafeThread and the main-thread queue through starting, waiting, failing, disposal and
 * Synchronize. In most tests a FunctionThread runs a lambda that reports through captured locals;
 * the test then waits for the thread, reads what the body left and disposes the object before
 * those locals go out of scope. The test itself plays the main thread, so a worker's Synchronize
 * completes while the test is inside WaitFor or CheckSynchronize. Where a thread frees its own
 * object, the test polls a flag set by the destructor, because the pointer may no longer be used.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/TypesUnit.h"
#include "system/SafeCalls.h"
#include "system/SyncObjs.h"
#include "system/ThreadTools.h"
#include "tests/support/Wait.h"

using namespace sys;
using core::DisposeAndNil;
using core::New;

namespace {

using quilltest::Eventually;
using quilltest::SleepMs;

// Sets a field only after asking for the start, and lingers in between, so a
// thread that ran during construction would see the field unset.
class LateFieldThread : public TSafeThread {
 public:
  QUILL_CLASS_NAME(LateFieldThread)
  explicit LateFieldThread(bool StartInConstructor) : TSafeThread(StartInConstructor) {
    // With false the base is told to create the thread running; with true it is created suspended
    // and this call asks for the start. Either way 20 ms and the assignment below are still to
    // come.
    if (StartInConstructor) Start();
    SleepMs(20);
    Field = 42;
  }
  int Field = 0;
  // Starts at -1 so a failure tells a body that did not run (-1) from one that ran too early (0).
  std::atomic<int> Seen{-1};
  // A plain string written by the thread; the test may read it because WaitFor has returned by
  // then.
  std::string SeenClass;

 protected:
  void Execute() override {
    SeenClass = ClassName();
    Seen = Field;
    SetReturnValue(uint32_t(Field));
  }
};

// Runs a function as its body; created suspended unless told otherwise.
class FunctionThread : public TSafeThread {
 public:
  QUILL_CLASS_NAME(FunctionThread)
  explicit FunctionThread(std::function<void(FunctionThread&)> Body, bool CreateSuspended = false,
                          size_t StackSize = 0, std::atomic<bool>* Destroyed = nullptr)
      : TSafeThread(CreateSuspended, StackSize), body_(std::move(Body)), destroyed_(Destroyed) {}

  using TSafeThread::SetReturnValue;

 protected:
  // Protected, so outside code cannot delete the object directly or put one on the stack; it has
  // to go through Dispose. The flag must outlive the object.
  ~FunctionThread() override {
    if (destroyed_ != nullptr) destroyed_->store(true);
  }
  // The body gets the object as an argument because it may start before New has returned and the
  // test's own pointer is assigned.
  void Execute() override { body_(*this); }

 private:
  // Lambdas stored here often capture test locals by reference, so those locals have to live until
  // the thread has ended.
  std::function<void(FunctionThread&)> body_;
  std::atomic<bool>* destroyed_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Start after construction

TEST(ThreadToolsThreaded, ExecuteSeesTheFullyConstructedObject) {
  // Started by the base (created running) or by a Start inside the
  // descendant's constructor: either way only after construction.
  for (const bool start_in_constructor : {false, true}) {
    SCOPED_TRACE(start_in_constructor ? "Start in the constructor" : "created running");
    auto* thread = New<LateFieldThread>(start_in_constructor);
    EXPECT_EQ(thread->WaitFor(), 42u);
    EXPECT_EQ(thread->Seen.load(), 42);
    EXPECT_EQ(thread->SeenClass, "LateFieldThread");
    DisposeAndNil(thread);
    EXPECT_EQ(thread, nullptr);
  }
}

TEST(ThreadToolsThreaded, SuspendedThreadRunsOnlyWhenStarted) {
  std::atomic<int> runs{0};
  auto* thread = New<FunctionThread>(
      [&](FunctionThread& self) {
        ++runs;
        self.SetReturnValue(3);
      },
      true);
  // Time for a wrongly started thread to show itself. A slow machine can hide such a start but
  // cannot make the test fail.
  SleepMs(10);
  EXPECT_EQ(runs.load(), 0) << "no thread runs for a suspended thread";
  EXPECT_EQ(thread->WaitFor(), 0u) << "a thread never started is not waited for";
  thread->Start();
  thread->Start();  // a second start changes nothing
  EXPECT_EQ(thread->WaitFor(), 3u);
  EXPECT_EQ(thread->WaitFor(), 3u) << "later waits return the first result";
  EXPECT_TRUE(thread->GetFinished());
  EXPECT_EQ(runs.load(), 1);
  DisposeAndNil(thread);

  // Never started at all: Dispose just deletes.
  std::atomic<bool> destroyed{false};
  auto* idle = New<FunctionThread>([&](FunctionThread&) { ++runs; }, true, 0, &destroyed);
  // No thread has to end here, so the flag is checked right after the call, without polling.
  DisposeAndNil(idle);
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(runs.load(), 1);
}

namespace {
// At namespace scope because the object is gone after the throw, and a stray thread would still
// need somewhere to report.
std::atomic<bool> g_throwing_thread_ran{false};
class ThrowingConstructorThread : public TSafeThread {
 public:
  ThrowingConstructorThread() : TSafeThread(true) {
    // The start is requested and then construction fails, so the pending request has to be dropped
    // along with the object.
    Start();
    throw core::Exception("constructor failed");
  }

 protected:
  void Execute() override { g_throwing_thread_ran = true; }
};
}  // namespace

TEST(ThreadToolsThreaded, ConstructorFailureStartsNothing) {
  EXPECT_THROW(New<ThrowingConstructorThread>(), core::Exception);
  SleepMs(10);
  EXPECT_FALSE(g_throwing_thread_ran.load());
}

TEST(ThreadToolsThreaded, OwnStackSize) {
  struct Case {
    size_t requested;
    size_t at_least;
  };
  // A request of 4194304 bytes must be met in full, while a request of 1 byte must be raised to at
  // least 65536.
  for (const Case& c : {Case{4194304, 4194304}, Case{1, 65536}}) {
    SCOPED_TRACE(c.requested);
    std::atomic<size_t> size{0};
    auto* thread = New<FunctionThread>(
        [&](FunctionThread&) {
          pthread_attr_t attr;
          // Asks for the real size from inside the running thread. If the query fails, size stays
          // 0 and the check below fails.
          if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t s = 0;
            pthread_attr_getstacksize(&attr, &s);
            size = s;
            pthread_attr_destroy(&attr);
          }
        },
        false, c.requested);
    thread->WaitFor();
    DisposeAndNil(thread);
    EXPECT_GE(size.load(), c.at_least);
  }
}

// ---------------------------------------------------------------------------
// WaitFor

TEST(ThreadToolsThreaded, WaitForFromSeveralThreadsGivesEveryoneTheResult) {
  // Holds the body back so that it cannot end before the test opens the gate.
  TSimpleEvent gate;
  std::atomic<bool> opened{false};
  auto* thread = New<FunctionThread>([&](FunctionThread& self) {
    gate.WaitFor();
    self.SetReturnValue(7);
  });
  constexpr int kWaiters = 4;
  std::vector<uint32_t> results(kWaiters, 0);
  // One int per waiter, not vector<bool>, which packs its elements into shared words and would
  // make writes from different threads collide.
  std::vector<int> early(kWaiters, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      results[size_t(i)] = thread->WaitFor();
      // A waiter that reads false here came back while the body was still held at the gate.
      early[size_t(i)] = opened.load() ? 0 : 1;
    });
  }
  SleepMs(30);
  // The flag has to be set before the event. The other way round, a waiter could return rightly
  // and still read false.
  opened = true;
  gate.SetEvent();
  for (std::thread& w : waiters) w.join();
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_EQ(results[size_t(i)], 7u) << "waiter " << i;
    EXPECT_EQ(early[size_t(i)], 0) << "waiter " << i << " returned before the thread ended";
  }
  EXPECT_EQ(thread->WaitFor(), 7u);
  DisposeAndNil(thread);
}

TEST(ThreadToolsThreaded, WaitForOnTheMainThreadServesSynchronize) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<int> ran{0}, ran_on_main{0};
  auto* thread = New<FunctionThread>([&](FunctionThread& self) {
    for (int i = 0; i < 5; ++i) {
      // Each call blocks the worker until the main thread has run the method. If WaitFor did not
      // serve the queue, both threads would wait for each other; five rounds show that it goes
      // back to the queue repeatedly.
      self.Synchronize([&] {
        ++ran;
        if (IsMainThread()) ++ran_on_main;
      });
    }
    self.SetReturnValue(5);
  });
  EXPECT_EQ(thread->WaitFor(), 5u);
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(ran_on_main.load(), 5);
  DisposeAndNil(thread);
}

// The main thread keeps serving the queue also when another thread does the
// join and the main thread waits for that one's result.
TEST(ThreadToolsThreaded, MainThreadWaitingBehindAnotherJoinerServesSynchronize) {
  std::atomic<bool> synchronized{false};
  auto* thread = New<FunctionThread>([&](FunctionThread& self) {
    // Long enough for the helper to begin the join and for the main thread to get into its own
    // wait 10 ms later, before the method is queued.
    SleepMs(50);
    self.Synchronize([&] { synchronized = IsMainThread(); });
    self.SetReturnValue(9);
  });
  std::atomic<uint32_t> helper_result{0};
  std::thread helper([&] { helper_result = thread->WaitFor(); });
  SleepMs(10);
  EXPECT_EQ(thread->WaitFor(), 9u);
  helper.join();
  EXPECT_EQ(helper_result.load(), 9u);
  EXPECT_TRUE(synchronized.load());
  DisposeAndNil(thread);
}

TEST(ThreadToolsThreaded, WaitForInsideTheThreadRaises) {
  std::atomic<bool> raised{false};
  auto* thread = New<FunctionThread>([&](FunctionThread& self) {
    try {
      // A thread that waited for its own end would hang, so the call has to raise instead.
      self.WaitFor();
    } catch (const EThread&) {
      raised = true;
    }
  });
  thread->WaitFor();
  DisposeAndNil(thread);
  EXPECT_TRUE(raised.load());
}

// ---------------------------------------------------------------------------
// Ending

TEST(ThreadToolsThreaded, ExceptionsEscapingExecuteAreKept) {
  auto* thread = New<FunctionThread>([](FunctionThread& self) {
    // Set before the throw, to show that the result survives an exception leaving the body.
    self.SetReturnValue(4);
    throw core::Exception("escaped");
  });
  EXPECT_EQ(thread->WaitFor(), 4u);
  std::exception_ptr error = thread->GetFatalException();
  // Must stop the test when null, since rethrowing an empty exception_ptr is undefined.
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "escaped");
  }
  DisposeAndNil(thread);

  // Any thrown value, also in a thread that frees itself.
  std::atomic<bool> destroyed{false};
  // Owned by its thread from the start: the pointer is not kept.
  (void)New<FunctionThread>(
      [](FunctionThread& self) {
        // The int thrown next derives from no exception class. It must still be caught, or the
        // process would terminate, and the object must still be deleted afterwards.
        self.SetFreeOnTerminate(true);
        throw 42;
      },
      false, 0, &destroyed);
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

TEST(ThreadToolsThreaded, FreeOnTerminate) {
  // The thread deletes its object after Execute.
  std::atomic<bool> destroyed{false};
  // Created suspended so that the flag is set before the body can end.
  auto* thread = New<FunctionThread>([](FunctionThread&) { SleepMs(5); }, true, 0, &destroyed);
  thread->SetFreeOnTerminate(true);
  thread->Start();
  // The thread may delete the object at any time after Start, so the pointer is dropped at once.
  thread = nullptr;
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));

  // Cleared while the thread still runs, the owner waits and disposes.
  TSimpleEvent gate;
  destroyed = false;
  auto* owned = New<FunctionThread>(
      [&](FunctionThread& self) {
        while (!self.IsTerminated()) gate.WaitFor(1000);
      },
      true, 0, &destroyed);
  owned->SetFreeOnTerminate(true);
  owned->Start();
  // The body cannot have ended yet, since it loops until Terminate below. Ownership therefore
  // changes hands while the thread is running.
  owned->SetFreeOnTerminate(false);
  owned->Terminate();
  // Wakes the body at once; without the event it would notice Terminate when its 1000 ms wait runs
  // out.
  gate.SetEvent();
  owned->WaitFor();
  EXPECT_FALSE(destroyed.load());
  DisposeAndNil(owned);
  EXPECT_TRUE(destroyed.load());

  // Dispose inside the thread itself: the object goes when the thread ends.
  destroyed = false;
  (void)New<FunctionThread>([](FunctionThread& self) { self.Dispose(); }, false, 0, &destroyed);
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

TEST(ThreadToolsThreaded, DisposeTerminatesAndJoinsARunningThread) {
  std::atomic<bool> destroyed{false}, left_loop{false};
  auto* thread = New<FunctionThread>(
      [&](FunctionThread& self) {
        while (!self.IsTerminated()) SleepMs(1);
        left_loop = true;
      },
      false, 0, &destroyed);
  SleepMs(5);
  EXPECT_FALSE(thread->IsTerminated());
  // The body loops until it is terminated, so this call must request that itself and then wait.
  // Both flags are checked without polling because the thread and its object must be gone on
  // return.
  DisposeAndNil(thread);
  EXPECT_TRUE(left_loop.load()) << "the thread ended before its object";
  EXPECT_TRUE(destroyed.load());
}

// ---------------------------------------------------------------------------
// Synchronize and the main-thread queue

TEST(ThreadToolsThreaded, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  // A plain bool is enough because the method runs in the calling thread before Synchronize
  // returns.
  TSafeThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize(0)) << "nothing was queued";
}

TEST(ThreadToolsThreaded, CheckSynchronizeDrainsTheQueue) {
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(CheckSynchronize(20));
  EXPECT_GE(GetTickCount64() - start, 20u) << "waited for a method";

  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> not_main_result{true};
  std::thread worker([&] {
    // Starts out true, so the final check also fails if this call does not happen.
    not_main_result = CheckSynchronize(0);  // only the main thread drains
    TSafeThread::Synchronize(nullptr, [&] { ran_on_main = IsMainThread(); });
  });
  // Has to come before the join: the worker stays blocked in Synchronize until its method has run
  // here.
  EXPECT_TRUE(CheckSynchronize(5000));
  worker.join();
  EXPECT_TRUE(ran_on_main.load());
  EXPECT_FALSE(not_main_result.load());
}

TEST(ThreadToolsThreaded, WakeUpHookAnnouncesQueuedMethods) {
  TSimpleEvent woken;
  std::atomic<bool> hook_on_main{true};
  struct HookData {
    TSimpleEvent* event;
    std::atomic<bool>* on_main;
  } data{&woken, &hook_on_main};
  // The hook keeps a pointer to the local data, so it has to be removed before this test returns.
  SetWakeMainThreadHook(
      [](void* raw) {
        auto* d = static_cast<HookData*>(raw);
        *d->on_main = IsMainThread();
        d->event->SetEvent();
      },
      &data);
  std::atomic<int> ran{0};
  std::thread worker([&] { TSafeThread::Synchronize(nullptr, [&] { ++ran; }); });
  // Waits on the event and not on the queue, so the method is still pending. The zero timeout
  // below then shows that the method was already queued when the hook ran.
  EXPECT_EQ(woken.WaitFor(5000), wrSignaled);
  EXPECT_FALSE(hook_on_main.load()) << "the hook runs in the queuing thread";
  EXPECT_TRUE(CheckSynchronize(0));
  worker.join();
  SetWakeMainThreadHook(nullptr, nullptr);
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadToolsThreaded, SynchronizedExceptionReachesTheWorker) {
  std::string caught;
  auto* thread = New<FunctionThread>([&](FunctionThread& self) {
    try {
      // Thrown on the main thread while it serves the queue inside WaitFor. It has to come out of
      // the worker's Synchronize and not out of WaitFor.
      self.Synchronize([] { throw core::Exception("boom"); });
    } catch (const core::Exception& e) {
      caught = e.Message();
    }
  });
  thread->WaitFor();
  DisposeAndNil(thread);
  EXPECT_EQ(caught, "boom");
}
