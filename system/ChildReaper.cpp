#include "system/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "system/SafeCalls.h"
#include "core/TypesUnit.h"
#include "system/ThreadTools.h"

namespace sys {

namespace {

// How often children without a pidfd are looked at.
constexpr int kFallbackPollMs = 100;

// A descriptor that becomes readable when the process Pid ends, or -1 where
// the kernel offers none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return int(fd);  // close-on-exec by itself
#endif
  return -1;
}

struct TWatchedChild {
  pid_t Pid;
  int PidFd;
};

// True when the child has been collected here or can no longer be (it is no
// child of this process any more).
bool CollectIfEnded(const TWatchedChild& child) {
  if (child.PidFd >= 0) {
    siginfo_t info{};
    int r;
    do {
      r = waitid(idtype_t(P_PIDFD), id_t(child.PidFd), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno == ECHILD || errno == EINVAL;
    return info.si_pid != 0;
  }
  const pid_t r = SafeWaitPid(child.Pid, nullptr, WNOHANG);
  return r == child.Pid || (r < 0 && errno == ECHILD);
}

class TChildReaperThread;

// The waiter's shared state: the hand-over queue and the wake-up descriptor.
struct TReaperState {
  std::mutex Lock;
  std::vector<pid_t> Queue;
  std::atomic<int32_t> Pending{0};
  TChildReaperThread* Thread = nullptr;  // guarded by Lock
  int WakeFd = -1;                       // guarded by Lock

  ~TReaperState();
  void Wake() const {
    const uint64_t one = 1;
    if (WakeFd >= 0) SafeWrite(WakeFd, &one, sizeof one);
  }
};

class TChildReaperThread : public TSafeThread {
 public:
  explicit TChildReaperThread(TReaperState& State) : TSafeThread(false), state_(State) {}

 protected:
  void Execute() override {
    std::vector<TWatchedChild> watched;
    std::vector<pollfd> records;
    const int wake_fd = state_.WakeFd;  // fixed while the thread runs
    while (!IsTerminated()) {
      {
        std::lock_guard<std::mutex> guard(state_.Lock);
        for (const pid_t pid : state_.Queue) watched.push_back({pid, OpenPidFd(pid)});
        state_.Queue.clear();
      }
      bool needs_timer = false;
      for (size_t i = 0; i < watched.size();) {
        if (CollectIfEnded(watched[i])) {
          if (watched[i].PidFd >= 0) SafeClose(watched[i].PidFd);
          watched[i] = watched.back();
          watched.pop_back();
          state_.Pending.fetch_sub(1, std::memory_order_acq_rel);
          continue;
        }
        needs_timer = needs_timer || watched[i].PidFd < 0;
        ++i;
      }
      records.clear();
      records.push_back({wake_fd, POLLIN, 0});
      for (const TWatchedChild& child : watched)
        if (child.PidFd >= 0) records.push_back({child.PidFd, POLLIN, 0});
      SafePoll(records.data(), records.size(), needs_timer ? kFallbackPollMs : -1);
      if (records[0].revents & POLLIN) {
        uint64_t count;
        SafeRead(wake_fd, &count, sizeof count);
      }
    }
    // Stopped: the children still running are forgotten.
    for (const TWatchedChild& child : watched)
      if (child.PidFd >= 0) SafeClose(child.PidFd);
    state_.Pending.fetch_sub(int32_t(watched.size()), std::memory_order_acq_rel);
  }

 private:
  TReaperState& state_;
};

void StopLocked(TReaperState& state, std::unique_lock<std::mutex>& guard) {
  TChildReaperThread* thread = state.Thread;
  const int wake_fd = state.WakeFd;
  state.Thread = nullptr;
  if (thread == nullptr) return;
  thread->Terminate();
  state.Wake();
  guard.unlock();
  core::DisposeAndNil(thread);
  guard.lock();
  if (state.Thread == nullptr) {
    // No new waiter started meanwhile: the descriptor and the queue go too.
    if (state.WakeFd == wake_fd && wake_fd >= 0) {
      SafeClose(wake_fd);
      state.WakeFd = -1;
    }
    state.Pending.fetch_sub(int32_t(state.Queue.size()), std::memory_order_acq_rel);
    state.Queue.clear();
  }
}

TReaperState::~TReaperState() {
  std::unique_lock<std::mutex> guard(Lock);
  StopLocked(*this, guard);
}

TReaperState& State() {
  static TReaperState state;
  return state;
}

}  // namespace

void ReapChildInBackground(pid_t Pid) {
  if (Pid <= 0) return;
  TReaperState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  try {
    if (state.WakeFd < 0) {
      state.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (state.WakeFd < 0) return;
    }
    state.Queue.push_back(Pid);
    state.Pending.fetch_add(1, std::memory_order_acq_rel);
    if (state.Thread == nullptr) state.Thread = core::New<TChildReaperThread>(state);
    state.Wake();
  } catch (...) {
    // No thread: the child stays unwaited, as it would without the waiter.
    if (!state.Queue.empty() && state.Queue.back() == Pid) {
      state.Queue.pop_back();
      state.Pending.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

int32_t BackgroundChildCount() { return State().Pending.load(std::memory_order_acquire); }

void StopChildReaper() {
  TReaperState& state = State();
  std::unique_lock<std::mutex> guard(state.Lock);
  StopLocked(state, guard);
}

}  // namespace sys
