/*
 * Runs a process-wide message queue: a thread that takes fixed-size TMessage records from a pipe
 * and hands them to a handler. Asynchronous sends write to the pipe, while synchronous ones call
 * the handler directly on the sender's thread. A locked slot holds the queue and counts its
 * current senders, so that stopping can wait for them before disposing of it.
 */
#include "system/LinuxTypes.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "system/SafeCalls.h"
#include "system/rwDaemon.h"

namespace sys {

namespace {

// The process-wide queue and the senders using it right now; StopMessageQueue
// waits until none is left before the queue goes.
struct TQueueSlot {
  std::mutex Lock;
  std::condition_variable Idle;
  TMessageQueueThread* Queue = nullptr;
  int Users = 0;
};

TQueueSlot& Slot() {
  static TQueueSlot slot;
  return slot;
}

// A synchronous send may run the handler while the queue thread is running it too.
int32_t SendTo(TMessageQueueThread* Thread, TMessage& Msg, bool Synchronous) {
  if (!Synchronous) return Thread->Post(Msg) ? 0 : -1;
  TMessageHandler* handler = Thread->Handler();
  if (handler == nullptr) return -1;
  handler->Dispatch(Msg);
  return Msg.Result;
}

void CloseFd(int& Fd) {
  // Setting -1 afterwards makes a second close, as in Stop and then the destructor, do nothing.
  if (Fd >= 0) SafeClose(Fd);
  Fd = -1;
}

}  // namespace

bool TRegistry::OpenKey(const std::string&, bool) {
  return false;
}

std::string TRegistry::ReadString(const std::string&) {
  return {};
}

void TMessageHandler::Dispatch(TMessage&) {}

TMessageQueueThread::TMessageQueueThread(TMessageHandler* AHandler)
    : TSafeThread(true, QueueStackSize), handler_(AHandler) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw EThread(std::string("Thread creation error: ") + std::strerror(errno));
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    // The closes below may change errno. They are needed because the destructor does not run when
    // a constructor throws.
    const int error = errno;
    CloseFd(read_fd_);
    CloseFd(write_fd_);
    throw EThread(std::string("Thread creation error: ") + std::strerror(error));
  }
  Start();
}

TMessageQueueThread::~TMessageQueueThread() {
  CloseFd(read_fd_);
  CloseFd(write_fd_);
  CloseFd(stop_fd_);
}

bool TMessageQueueThread::Post(const TMessage& Message) {
  // Stop closes the pipe under this lock, so the descriptor cannot vanish during a write.
  std::lock_guard<std::mutex> guard(write_lock_);
  if (stopped_ || write_fd_ < 0) return false;
  return SafeWrite(write_fd_, &Message, sizeof(Message)) == int64_t(sizeof(Message));
}

void TMessageQueueThread::Stop() {
  {
    // Refuses new posts, then wakes the thread, and closes the pipe only after it has ended. The
    // lock is free during the wait, so a handler that posts meanwhile gets false and does not
    // block.
    std::lock_guard<std::mutex> guard(write_lock_);
    stopped_ = true;
  }
  Terminate();
  const uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!write(stop_fd_, &one, sizeof(one));
  WaitFor();
  std::lock_guard<std::mutex> guard(write_lock_);
  CloseFd(write_fd_);
  CloseFd(read_fd_);
}

void TMessageQueueThread::Dispose() {
  // A thread cannot wait for its own end.
  if (!GetFinished() && !pthread_equal(pthread_self(), GetHandle())) Stop();
  TSafeThread::Dispose();
}

void TMessageQueueThread::Execute() {
  struct TerminateOnExit {
    TMessageQueueThread* Thread;
    ~TerminateOnExit() { Thread->Terminate(); }
  } terminate_on_exit{this};
  pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!Terminated()) {
    if (SafePoll(fds, 2, -1) < 0) break;
    // Stopping comes before reading, so messages still in the pipe are dropped.
    if (fds[1].revents != 0 || Terminated()) break;
    if (fds[0].revents == 0) continue;
    TMessage message;
    size_t have = 0;
    // A read may return part of a record; only a whole one is dispatched.
    while (have < sizeof(message)) {
      const int64_t got =
          SafeRead(read_fd_, reinterpret_cast<char*>(&message) + have, sizeof(message) - have);
      if (got <= 0) return;
      have += size_t(got);
    }
    if (handler_ == nullptr) return;
    handler_->Dispatch(message);
  }
}

TMessageQueueThread* MessageQueue() {
  TQueueSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  return slot.Queue;
}

void StartMessageQueue(TMessageHandler* Handler) {
  StopMessageQueue();
  TMessageQueueThread* queue = core::New<TMessageQueueThread>(Handler);
  TQueueSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  slot.Queue = queue;
}

// An explicit Thread is not counted, so the caller must keep it alive. A handler called
// synchronously through the slot must not call StopMessageQueue, which would wait for that same
// send.
int32_t SendMessageEx(TMessage& Msg, bool Synchronous, TMessageQueueThread* Thread) {
  if (Thread != nullptr) return SendTo(Thread, Msg, Synchronous);
  TQueueSlot& slot = Slot();
  TMessageQueueThread* queue = nullptr;
  {
    std::lock_guard<std::mutex> guard(slot.Lock);
    queue = slot.Queue;
    if (queue == nullptr) return -1;
    ++slot.Users;
  }
  struct Leave {
    TQueueSlot& Slot;
    ~Leave() {
      std::lock_guard<std::mutex> guard(Slot.Lock);
      if (--Slot.Users == 0) Slot.Idle.notify_all();
    }
  } leave{slot};
  return SendTo(queue, Msg, Synchronous);
}

void StopMessageQueue() {
  TQueueSlot& slot = Slot();
  TMessageQueueThread* queue = nullptr;
  {
    std::unique_lock<std::mutex> lock(slot.Lock);
    queue = slot.Queue;
    if (queue == nullptr) return;
    // Cleared before the wait, so new senders get -1 and the count can only fall.
    slot.Queue = nullptr;
    slot.Idle.wait(lock, [&] { return slot.Users == 0; });
  }
  queue->Stop();
  core::DisposeAndNil(queue);
}

void RequestTerminate() {
  // Calls the handler as a plain function on this thread.
  DaemonSignalHandler(SIGTERM);
}

}  // namespace sys
