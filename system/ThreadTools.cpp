/*
 * Runs worker threads on pthreads and lets them hand methods to the main thread. A thread object
 * starts once its construction is complete, runs Execute and DoTerminate, then either frees itself
 * or waits to be joined. Synchronize queues an entry and blocks its worker until the main thread
 * serves the queue, from CheckSynchronize or while it waits in WaitFor. The queue's state is
 * guarded by its own mutex, each thread object's start, join and finish state by state_mutex_.
 */
#include "system/ThreadTools.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

#include "system/SyncObjs.h"

namespace sys {

namespace {

// ---------------------------------------------------------------------------
// The synchronisation queue

struct SyncEntry {
  const TThreadMethod* method;
  std::exception_ptr error;
  bool done = false;
};

struct SyncQueue {
  std::mutex mutex;
  // Signalled when an entry is queued and when a thread ends or a join
  // completes, so that a main thread waiting in WaitFor looks again.
  std::condition_variable changed;
  std::condition_variable entry_done;
  // Pointers to entries on the stacks of the workers blocked in Synchronize; the queue owns none
  // of them.
  std::deque<SyncEntry*> entries;
  TWakeMainThreadHook hook = nullptr;
  void* hook_data = nullptr;
};

SyncQueue& Queue() {
  static SyncQueue* queue = new SyncQueue();  // lives until the process ends
  return *queue;
}

// Constant initialisation makes both usable from static constructors, before any dynamic
// initialisation has run.
constinit std::atomic<bool> g_main_set{false};
constinit std::atomic<pthread_t> g_main_thread{};

// Runs every queued entry; true when at least one ran. Main thread only.
bool DrainQueue() {
  SyncQueue& q = Queue();
  bool ran = false;
  for (;;) {
    std::deque<SyncEntry*> batch;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      // Takes the whole batch so that the methods run without the mutex: they may take long, and
      // other workers can queue meanwhile. The loop then looks again for what was added.
      batch.swap(q.entries);
    }
    if (batch.empty()) return ran;
    for (SyncEntry* entry : batch) {
      std::exception_ptr error;
      try {
        (*entry->method)();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(q.mutex);
        entry->error = std::move(error);  // the worker holds the only reference
        // Once done is set and the mutex released, the worker may return and its entry vanish, so
        // the entry must not be touched after this block.
        entry->done = true;
      }
      // All blocked workers share this condition variable, so each is woken to check its own
      // entry.
      q.entry_done.notify_all();
      ran = true;
    }
  }
}

// Wakes a main thread that waits for a thread to end.
void NotifyMainThreadWaiters() {
  SyncQueue& q = Queue();
  { std::lock_guard<std::mutex> lock(q.mutex); }
  q.changed.notify_all();
}

// On the main thread: serves the queue until ready() holds.
template <class Ready>
void ServeQueueUntil(Ready ready) {
  SyncQueue& q = Queue();
  for (;;) {
    DrainQueue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.changed.wait(lock, [&] { return !q.entries.empty() || ready(); });
    if (q.entries.empty()) return;  // ready, nothing left to serve
  }
}

// 0 keeps the system's default size. Other sizes are raised to at least 64 KiB and the system
// minimum, then rounded up to whole pages: with 4096-byte pages and a lower minimum, 100000
// becomes 25 pages, 102400 bytes.
size_t EffectiveStackSize(size_t requested) {
  if (requested == 0) return 0;
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  const long minimum = sysconf(_SC_THREAD_STACK_MIN);
  size_t size = std::max<size_t>(requested, 64 * 1024);
  if (minimum > 0) size = std::max(size, size_t(minimum));
  return (size + size_t(page) - 1) / size_t(page) * size_t(page);
}

thread_local TSafeThread* t_current_thread = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// TSafeThread

TSafeThread::TSafeThread(bool CreateSuspended, size_t StackSize)
    : stack_size_(EffectiveStackSize(StackSize)), create_suspended_(CreateSuspended) {}

TSafeThread::~TSafeThread() {
  // Dispose has joined already; this is the last resort for an object
  // deleted directly, so that no thread is left running on freed memory.
  if (t_current_thread == this) return;  // FreeOnTerminate: the thread ends itself
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A pthread may be joined once, so this claims the join under the mutex unless another caller
    // has it or has finished it.
    join = started_ && !joining_ && !WaitForDone.load();
    if (join) joining_ = true;
  }
  if (join) {
    Terminate();
    pthread_join(handle_, nullptr);
  }
}

// Starting is put off until here because the new thread calls virtual methods of the finished
// object. If the start fails the object is deleted before the error goes on, so the caller must
// not use it.
void TSafeThread::AfterConstruction() {
  Constructing = false;
  if (!create_suspended_ || StartPending) {
    try {
      InternalStart();
    } catch (...) {
      delete this;
      throw;
    }
  }
}

void TSafeThread::Dispose() {
  Terminate();
  if (t_current_thread == this) {
    // Inside its own thread: the object goes when the thread ends.
    SetFreeOnTerminate(true);
    return;
  }
  bool started;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    started = started_;
  }
  if (started) WaitFor();
  delete this;
}

void TSafeThread::Start() {
  if (Constructing) {
    StartPending = true;
    return;
  }
  InternalStart();
}

void TSafeThread::InternalStart() {
  // Held across pthread_create: Run needs the same mutex to mark itself finished, so even a very
  // short thread cannot finish or free the object before started_ is set.
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (started_) return;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0 && stack_size_ != 0) rc = pthread_attr_setstacksize(&attr, stack_size_);
  if (rc == 0) rc = pthread_create(&handle_, &attr, &TSafeThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw EThread(std::string("Thread creation error: ") + std::strerror(rc));
  started_ = true;
}

void* TSafeThread::ThreadMain(void* Arg) {
  static_cast<TSafeThread*>(Arg)->Run();
  return nullptr;
}

void TSafeThread::Run() {
  t_current_thread = this;
  std::exception_ptr error;
  try {
    Execute();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (...) {
    error = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // An error from Execute takes precedence over a later one from DoTerminate.
    if (!error) error = std::current_exception();
  }
  bool free_self;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    fatal_exception_ = error;
    free_self = free_on_terminate_.load(std::memory_order_acquire);
    finished_.store(true, std::memory_order_release);
  }
  if (free_self) {
    // Nobody joins a self-freeing thread, so it detaches itself to have its resources released.
    // After the delete no member may be used; t_current_thread still names the object during it,
    // which tells the destructor not to join.
    pthread_detach(pthread_self());
    delete this;
  } else {
    NotifyMainThreadWaiters();
  }
  t_current_thread = nullptr;
}

// The first caller joins and publishes the result; later callers wait for that result or get the
// stored one. A thread that was never started gives its return value at once.
uint32_t TSafeThread::WaitFor() {
  if (t_current_thread == this) throw EThread("Thread cannot wait for itself");
  const bool on_main = IsMainThread();
  std::unique_lock<std::mutex> lock(state_mutex_);
  if (WaitForDone.load()) return WaitForResult;
  if (!started_) return GetReturnValue();
  if (joining_) {
    // Another caller joins; wait for its result.
    if (on_main) {
      lock.unlock();
      ServeQueueUntil([this] { return WaitForDone.load(); });
      lock.lock();
    } else {
      state_changed_.wait(lock, [this] { return WaitForDone.load(); });
    }
    return WaitForResult;
  }
  joining_ = true;
  // Released before joining, since the ending thread needs this mutex in Run.
  lock.unlock();
  if (on_main) ServeQueueUntil([this] { return GetFinished(); });
  pthread_join(handle_, nullptr);
  const uint32_t result = GetReturnValue();
  lock.lock();
  WaitForResult = result;
  WaitForDone.store(true);
  lock.unlock();
  state_changed_.notify_all();
  NotifyMainThreadWaiters();
  return result;
}

void TSafeThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
}

std::exception_ptr TSafeThread::GetFatalException() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return fatal_exception_;
}

void TSafeThread::Synchronize(TSafeThread* /*Thread*/, const TThreadMethod& Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  SyncQueue& q = Queue();
  SyncEntry entry{&Method, nullptr, false};
  TWakeMainThreadHook hook;
  void* hook_data;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.entries.push_back(&entry);
    // The hook is copied under the mutex but called outside it, so it may itself use the queue.
    hook = q.hook;
    hook_data = q.hook_data;
  }
  q.changed.notify_all();
  if (hook != nullptr) hook(hook_data);
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.entry_done.wait(lock, [&] { return entry.done; });
  }
  if (entry.error) std::rethrow_exception(entry.error);
}

// ---------------------------------------------------------------------------
// Main thread

void SetMainThread() {
  // The id is stored before the flag, so a reader that sees the flag set also sees the id.
  g_main_thread.store(pthread_self(), std::memory_order_release);
  g_main_set.store(true, std::memory_order_release);
}

bool IsMainThread() {
  if (g_main_set.load(std::memory_order_acquire))
    return pthread_equal(g_main_thread.load(std::memory_order_acquire), pthread_self()) != 0;
  // Until SetMainThread is called, this relies on the Linux rule that a process's first thread has
  // the process id as its thread id.
  return gettid() == getpid();
}

bool CheckSynchronize(uint32_t TimeoutMs) {
  if (!IsMainThread()) return false;
  SyncQueue& q = Queue();
  if (TimeoutMs != 0) {
    std::unique_lock<std::mutex> lock(q.mutex);
    auto queued = [&] { return !q.entries.empty(); };
    if (TimeoutMs == INFINITE) {
      q.changed.wait(lock, queued);
    } else {
      // The deadline is fixed once, so wake-ups for ending threads do not lengthen the wait. After
      // a time-out the drain finds nothing and returns false.
      q.changed.wait_until(
          lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs), queued);
    }
  }
  return DrainQueue();
}

// A Synchronize already under way may still call the previous hook after this returns, so its Data
// must stay valid until then.
void SetWakeMainThreadHook(TWakeMainThreadHook Hook, void* Data) {
  SyncQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.hook = Hook;
  q.hook_data = Hook != nullptr ? Data : nullptr;
}

}  // namespace sys
