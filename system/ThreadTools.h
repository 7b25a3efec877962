// The thread base class of every thread of the library, and the queue through
// which worker threads run methods on the main thread (Synchronize). System
// services; server sockets, the message queue and the plug-in's workers derive
// from TSafeThread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "core/Exceptions.h"
#include "core/Object.h"
#include "system/SyncObjs.h"

namespace sys {

// Thread failures: "Thread creation error: REASON" when no thread can be
// started, "Thread cannot wait for itself" for a WaitFor inside the thread.
class EThread : public core::Exception {
 public:
  static constexpr std::string_view StaticClassName{"EThread"};
  using core::Exception::Exception;
  std::string_view ClassName() const override { return StaticClassName; }
};

// A method handed to the main thread.
using TThreadMethod = std::function<void()>;

// A thread that starts only once its object is fully constructed, whose
// WaitFor gives every caller the thread's real result, and whose Execute
// never takes the process down: an exception escaping it is kept.
//
// Creation: always through core::New<T>, so that AfterConstruction runs. A descendant's constructor
// passes CreateSuspended and its stack size to this constructor; a Start inside the constructor is
// deferred until construction has ended. With CreateSuspended false the thread starts right after
// construction.
//
// Ending: Dispose() (what DisposeAndNil calls) terminates the thread, waits
// for it and then deletes the object, so an object is never destroyed while
// its thread runs. With FreeOnTerminate the thread owns itself: it deletes its
// object after Execute and DoTerminate, and nobody else may Dispose or WaitFor
// it; FreeOnTerminate is read only after DoTerminate has returned, so it may
// be cleared while the thread still runs.
class TSafeThread : public core::TObject {
 public:
  QUILL_CLASS_NAME(TSafeThread)

  // StackSize 0 takes the system's default; other sizes are raised to at
  // least 64 KiB. The thread starts after construction unless CreateSuspended.
  explicit TSafeThread(bool CreateSuspended, size_t StackSize = 0);

  // Ends construction and starts the thread when it was created running or a
  // Start came during construction. Raises EThread when the thread cannot be
  // started; the object is then deleted (New<T> passes the exception on).
  void AfterConstruction() override;
  // Terminate, WaitFor (when started), then delete the object. Called inside
  // the thread itself it sets FreeOnTerminate instead: the object goes when
  // the thread ends.
  void Dispose() override;

  // Starts the thread; during construction only records the request. Has no
  // effect once the thread has been started. Raises EThread when no thread
  // can be created.
  void Start();
  // Blocks until the thread has ended and returns its ReturnValue. Any number
  // of threads may call it at once and each gets the same result; later
  // calls return it at once. Called on the main thread it keeps running the
  // methods that workers Synchronize meanwhile. A thread never started gives
  // its ReturnValue (0) at once. Raises EThread when called by the thread
  // itself.
  uint32_t WaitFor();
  // Asks the thread to stop: sets the flag that Execute polls.
  void Terminate();
  // The flag set by Terminate; readable from any thread.
  bool IsTerminated() const { return terminated_.load(std::memory_order_acquire); }
  // True once Execute and DoTerminate have returned.
  bool GetFinished() const { return finished_.load(std::memory_order_acquire); }
  bool GetFreeOnTerminate() const { return free_on_terminate_.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool Value) {
    free_on_terminate_.store(Value, std::memory_order_release);
  }
  // The value Execute left with SetReturnValue (0 by default).
  uint32_t GetReturnValue() const { return return_value_.load(std::memory_order_acquire); }
  // The exception that escaped Execute or DoTerminate, or none.
  std::exception_ptr GetFatalException() const;
  // The thread's handle; valid once it has been started.
  pthread_t GetHandle() const { return handle_; }

  // Runs Method on the main thread and returns when it has run; an exception
  // it raises is raised again here. On the main thread Method runs at once.
  void Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }
  // The same for any thread (Thread may be nullptr).
  static void Synchronize(TSafeThread* Thread, const TThreadMethod& Method);

 protected:
  // Deletion goes through Dispose (or the thread itself, with FreeOnTerminate).
  ~TSafeThread() override;

  // The thread's body; descendants supply it.
  virtual void Execute() = 0;
  // Runs in the thread after Execute, before the thread ends (nothing by
  // default).
  virtual void DoTerminate() {}
  // Calls the thread class's own start; Start uses it once construction ended.
  void InternalStart();
  void SetReturnValue(uint32_t Value) { return_value_.store(Value, std::memory_order_release); }
  bool Terminated() const { return IsTerminated(); }

 private:
  static void* ThreadMain(void* Arg);
  void Run();

  const size_t stack_size_;
  const bool create_suspended_;
  bool Constructing = true;   // until AfterConstruction
  bool StartPending = false;  // Start was asked for while constructing

  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  pthread_t handle_{};
  bool started_ = false;
  bool joining_ = false;                 // a WaitFor is joining the thread
  std::atomic<bool> WaitForDone{false};  // the join has ended, WaitForResult holds
  uint32_t WaitForResult = 0;
  std::exception_ptr fatal_exception_;

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> free_on_terminate_{false};
  std::atomic<uint32_t> return_value_{0};
};

// ---------------------------------------------------------------------------
// Main thread and the synchronisation queue

// Makes the calling thread the main thread, the one on which Synchronize runs
// methods (the library's initialisation calls it; for the plug-in that is the
// thread of its first entry). Until it is called the main thread is the
// process's initial thread.
void SetMainThread();
// True on the main thread.
bool IsMainThread();
// On the main thread: runs every method queued by Synchronize, waiting up to
// TimeoutMs (INFINITE: without limit) for one when none is queued; true when
// at least one ran. Anywhere else it does nothing and returns false.
bool CheckSynchronize(uint32_t TimeoutMs = 0);
// A function the queue calls, from the queuing thread, each time a method is
// queued, so that the user-interface layer can make its own main loop call
// CheckSynchronize. Data is passed through. nullptr removes the hook.
using TWakeMainThreadHook = void (*)(void* Data);
void SetWakeMainThreadHook(TWakeMainThreadHook Hook, void* Data);

}  // namespace sys
