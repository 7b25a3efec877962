#include "system/SafeCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

namespace sys {

namespace {

// Calls f() again while it fails (failed(result)) with EINTR.
template <class F, class Failed>
auto RetryOnEintr(F f, Failed failed) {
  for (;;) {
    auto result = f();
    if (!failed(result) || errno != EINTR) return result;
  }
}

template <class F>
auto RetryNegative(F f) {
  return RetryOnEintr(f, [](auto result) { return result < 0; });
}

template <class F>
auto RetryNonZero(F f) {
  return RetryOnEintr(f, [](auto result) { return result != 0; });
}

std::atomic<detail::TCloseCall> g_close_call{&::close};

// Blocks SIGPIPE for the calling thread while it lives, so that a write to a
// pipe or socket whose reader has gone fails with EPIPE instead of killing
// the process. Consume() takes away the SIGPIPE such a write left pending,
// unless one was pending already before (that one belongs to someone else).
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_) == 0;
  }
  ~SigPipeBlock() {
    if (!blocked_) return;
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    errno = saved;
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

  void Consume() {
    if (!blocked_ || was_pending_) return;
    const int saved = errno;
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
    errno = saved;
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

// The send loop shared by SafeSend and SafeSendTo: send_some(cursor, rest)
// makes one attempt.
template <class SendSome>
int64_t SendAll(const void* Data, size_t Size, SendSome send_some) {
  const auto* cursor = static_cast<const char*>(Data);
  size_t rest = Size;
  for (;;) {
    const ssize_t sent = send_some(cursor, rest);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A count of 0 for a non-empty rest is simply tried again.
    cursor += sent;
    rest -= size_t(sent);
    if (rest == 0) return int64_t(Size);
  }
}

// Per-thread password record and its string buffer, grown on ERANGE. The
// buffer starts small; it grows to what the largest entry looked up on the
// thread needs and stays that size.
constexpr size_t kInitialPasswordBuffer = 16;
struct PasswordRecord {
  passwd entry{};
  std::vector<char> buffer = std::vector<char>(kInitialPasswordBuffer);
};

thread_local uint16_t t_io_result = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Plain wrappers

int32_t SafeAccept(int Socket, sockaddr* Address, socklen_t* AddressLength) {
  return RetryNegative([&] { return ::accept4(Socket, Address, AddressLength, SOCK_CLOEXEC); });
}

int SafeConnect(int Socket, const sockaddr* Address, socklen_t Length) {
  if (::connect(Socket, Address, Length) == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the kernel; calling connect again only
  // answers EALREADY. Wait for its outcome instead, as long as the socket's
  // send time-out allows (no time-out: without limit), and report that.
  timeval send_timeout{};
  socklen_t size = sizeof(send_timeout);
  int wait_ms = -1;
  if (::getsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, &size) == 0 &&
      (send_timeout.tv_sec != 0 || send_timeout.tv_usec != 0)) {
    const int64_t ms = int64_t(send_timeout.tv_sec) * 1000 + send_timeout.tv_usec / 1000;
    wait_ms = int(std::clamp<int64_t>(ms, 1, INT32_MAX));
  }
  // The wait keeps its deadline across further interruptions.
  const int64_t deadline = wait_ms < 0 ? 0 : int64_t(GetTickCount64()) + wait_ms;
  pollfd record{Socket, POLLOUT, 0};
  int ready;
  for (;;) {
    int remaining = -1;
    if (wait_ms >= 0) remaining = int(std::max<int64_t>(0, deadline - int64_t(GetTickCount64())));
    ready = ::poll(&record, 1, remaining);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  int error = 0;
  size = sizeof(error);
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

int SafeClose(int Fd) {
  const int result = g_close_call.load(std::memory_order_relaxed)(Fd);
  if (result < 0 && errno == EINTR) {
    errno = 0;
    return 0;
  }
  return result;
}

int SafeDup(int Fd) {
  return RetryNegative([&] { return ::fcntl(Fd, F_DUPFD_CLOEXEC, 0); });
}

int SafeDup2(int Fd, int Fd2) {
  return RetryNegative([&] { return ::dup2(Fd, Fd2); });
}

int SafeEpollWait(int EpollFd, epoll_event* Events, int MaxEvents, int TimeoutMs) {
  return RetryNegative([&] { return ::epoll_wait(EpollFd, Events, MaxEvents, TimeoutMs); });
}

int SafeFlock(int Fd, int Operation) {
  return RetryNegative([&] { return ::flock(Fd, Operation); });
}

int SafeFtruncate(int Fd, int64_t Length) {
  return RetryNegative([&] { return ::ftruncate(Fd, off_t(Length)); });
}

passwd* SafeGetPwNam(const char* Name) {
  thread_local PasswordRecord record;
  for (;;) {
    passwd* found = nullptr;
    const int rc =
        ::getpwnam_r(Name, &record.entry, record.buffer.data(), record.buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE) {
      if (record.buffer.size() >= (size_t(1) << 24)) {
        errno = ERANGE;
        return nullptr;
      }
      record.buffer.resize(record.buffer.size() * 2);
      continue;
    }
    // Not found is rc 0 with no entry; some back ends report it as ENOENT,
    // ESRCH, EBADF or EPERM, which all mean "no such user" here.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
      errno = 0;
      return found;
    }
    errno = rc;
    return nullptr;
  }
}

int SafeOpen(const char* Path, int Flags) {
  return RetryNegative([&] { return ::open(Path, Flags | O_CLOEXEC); });
}

int SafeOpen(const char* Path, int Flags, mode_t Mode) {
  return RetryNegative([&] { return ::open(Path, Flags | O_CLOEXEC, Mode); });
}

int SafePoll(pollfd* Records, nfds_t Count, int TimeoutMs) {
  return RetryNegative([&] { return ::poll(Records, Count, TimeoutMs); });
}

int64_t SafeRead(int Fd, void* Buffer, size_t Size) {
  return RetryNegative([&] { return int64_t(::read(Fd, Buffer, Size)); });
}

int64_t SafeRecv(int Socket, void* Buffer, size_t Size, int Flags) {
  return RetryNegative([&] { return int64_t(::recv(Socket, Buffer, Size, Flags)); });
}

int64_t SafeRecvFrom(int Socket, void* Buffer, size_t Size, int Flags, sockaddr* Address,
                     socklen_t* AddressLength) {
  return RetryNegative(
      [&] { return int64_t(::recvfrom(Socket, Buffer, Size, Flags, Address, AddressLength)); });
}

int SafeSelect(int Count, fd_set* ReadSet, fd_set* WriteSet, fd_set* ErrorSet, timeval* Timeout) {
  return RetryNegative([&] { return ::select(Count, ReadSet, WriteSet, ErrorSet, Timeout); });
}

int SafeStatFs(const char* Path, struct statfs* Information) {
  return RetryNegative([&] { return ::statfs(Path, Information); });
}

pid_t SafeWait(pid_t Pid, int* Status) {
  if (Pid <= 0) {  // waitpid would take any child or a whole group
    errno = EINVAL;
    return -1;
  }
  return RetryNegative([&] { return ::waitpid(Pid, Status, 0); });
}

pid_t SafeWaitPid(pid_t Pid, int* Status, int Options) {
  return RetryNegative([&] { return ::waitpid(Pid, Status, Options); });
}

int SafeSemWait(sem_t* Semaphore) {
  return RetryNonZero([&] { return ::sem_wait(Semaphore); });
}

int SafeSemTryWait(sem_t* Semaphore) {
  return RetryNonZero([&] { return ::sem_trywait(Semaphore); });
}

int SafeSemTimedWait(sem_t* Semaphore, const timespec* Deadline) {
  return RetryNonZero([&] { return ::sem_timedwait(Semaphore, Deadline); });
}

// ---------------------------------------------------------------------------
// Loops

int64_t SafeSend(int Socket, const void* Data, size_t Size, int Flags) {
  return SendAll(Data, Size, [&](const char* cursor, size_t rest) {
    return ::send(Socket, cursor, rest, Flags | MSG_NOSIGNAL);
  });
}

int64_t SafeSendTo(int Socket, const void* Data, size_t Size, int Flags, const sockaddr* Address,
                   socklen_t Length) {
  return SendAll(Data, Size, [&](const char* cursor, size_t rest) {
    return ::sendto(Socket, cursor, rest, Flags | MSG_NOSIGNAL, Address, Length);
  });
}

int64_t SafeWrite(int Fd, const void* Data, size_t Size) {
  SigPipeBlock block;
  const int64_t result = SendAll(
      Data, Size, [&](const char* cursor, size_t rest) { return ::write(Fd, cursor, rest); });
  if (result < 0 && errno == EPIPE) block.Consume();
  return result;
}

bool WriteMayRaiseSigPipe(int Fd) {
  struct stat info {};
  if (::fstat(Fd, &info) != 0) return true;
  return !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
}

int64_t SafeWriteNoSigPipe(int Fd, const void* Data, size_t Size) {
  return SendAll(Data, Size,
                 [&](const char* cursor, size_t rest) { return ::write(Fd, cursor, rest); });
}

// ---------------------------------------------------------------------------
// Clock and deadlines

uint64_t GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() {
  return uint32_t(GetTickCount64());
}

TTimeOut InitTimeOut(uint32_t TimeoutMs) {
  TTimeOut result;
  result.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  return result;
}

bool IsTimedOut(const TTimeOut& Deadline) {
  return std::chrono::steady_clock::now() >= Deadline.Deadline;
}

// ---------------------------------------------------------------------------
// Throttle

void ThrottleBandwidth(int64_t ByteCount, TBandWidthInfo& Info) {
  if (Info.Rate <= 0) return;
  const uint64_t now = GetTickCount64();
  if (Info.NextTick > now)
    std::this_thread::sleep_for(std::chrono::milliseconds(Info.NextTick - now));
  const double bytes = double(ByteCount > 0 ? ByteCount : 0);
  const double slot_ms = std::trunc(bytes / double(Info.Rate) * 1000.0);
  Info.NextTick = GetTickCount64() + uint64_t(slot_ms);
}

// ---------------------------------------------------------------------------
// I/O result

void SetIOResult(uint16_t Code) {
  t_io_result = Code;
}

uint16_t PeekIOResult() {
  return t_io_result;
}

bool ClearIOResult() {
  t_io_result = 0;
  return true;
}

uint16_t IOResult() {
  const uint16_t result = t_io_result;
  t_io_result = 0;
  return result;
}

namespace detail {
TCloseCall SetCloseCallForTesting(TCloseCall Call) {
  return g_close_call.exchange(Call != nullptr ? Call : &::close);
}
}  // namespace detail

}  // namespace sys
