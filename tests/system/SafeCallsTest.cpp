#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Streams.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;

namespace {

// ---------------------------------------------------------------------------
// Signals that interrupt blocking calls
//
// SignalStorm aims a periodic SIGUSR2, whose handler is installed without
// SA_RESTART, at the calling thread, so that a blocking call made right
// after fails with EINTR unless it is repeated. At the ReleaseAt-th signal the
// handler performs one async-signal-safe action that lets the blocked call
// finish (a write, a sem_post, a connect or a close).

std::atomic<int> g_signal_count{0};
std::atomic<int> g_release_at{0};
std::function<void()>* g_release = nullptr;  // set before the storm, cleared after

void OnStormSignal(int) {
  const int saved = errno;
  const int n = g_signal_count.fetch_add(1) + 1;
  if (n == g_release_at.load() && g_release != nullptr) (*g_release)();
  errno = saved;
}

void InstallStormHandler() {
  // Installed once and never removed: a signal still in flight after a
  // storm must not meet the default action (which ends the process).
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnStormSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls fail with EINTR
    return sigaction(SIGUSR2, &action, nullptr) == 0;
  }();
  ASSERT_TRUE(installed);
}

timespec Millis(int ms) {
  return timespec{ms / 1000, long(ms % 1000) * 1000000L};
}

class SignalStorm {
 public:
  // Every IntervalMs (0: once, after FirstMs) from FirstMs on.
  SignalStorm(int FirstMs, int IntervalMs, int ReleaseAt, std::function<void()> Release)
      : release_(std::move(Release)) {
    InstallStormHandler();
    g_signal_count = 0;
    g_release_at = ReleaseAt;
    g_release = release_ ? &release_ : nullptr;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR2;
    event._sigev_un._tid = gettid();
    EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer_), 0);
    itimerspec timing{};
    timing.it_value = Millis(FirstMs);
    timing.it_interval = Millis(IntervalMs);
    EXPECT_EQ(timer_settime(timer_, 0, &timing, nullptr), 0);
  }
  ~SignalStorm() {
    timer_delete(timer_);
    g_release = nullptr;
  }
  int Count() const { return g_signal_count.load(); }

 private:
  std::function<void()> release_;
  timer_t timer_{};
};

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  void CloseReader() {
    close(fds[0]);
    fds[0] = -1;
  }
};

struct SocketPair {
  int fds[2] = {-1, -1};
  explicit SocketPair(int type = SOCK_STREAM) {
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void ClosePeer() {
    close(fds[1]);
    fds[1] = -1;
  }
};

// A listening TCP socket on the loopback address with a free port.
struct Listener {
  int fd = -1;
  sockaddr_in address{};
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(listen(fd, 4), 0);
  }
  ~Listener() { close(fd); }
};

// A child process that exits with Code after Ms milliseconds.
pid_t SpawnSleeper(int Ms, int Code) {
  const pid_t pid = fork();
  if (pid == 0) {
    usleep(useconds_t(Ms) * 1000);
    _exit(Code);
  }
  return pid;
}

struct BlockingCase {
  const char* name;
  std::function<int64_t()> call;  // the blocking call; returns its result
  int64_t expected;               // its result once released (-2: any value >= 0)
};

}  // namespace

// Every wrapper that blocks is interrupted several times and still returns the
// call's real result; the bare system call in the same set-up reports EINTR,
// which shows that the interruptions happen.
TEST(SafeCallsSignals, BlockingCallsAreRepeatedAfterEintr) {
  {
    Pipe p;
    const int writer = p.writer();
    SignalStorm storm(5, 5, 3, [writer] { (void)!write(writer, "x", 1); });
    char c;
    EXPECT_EQ(::read(p.reader(), &c, 1), -1) << "the bare read is interrupted";
    EXPECT_EQ(errno, EINTR);
  }

  Pipe pipe_for_read, pipe_for_poll, pipe_for_epoll, pipe_for_select;
  SocketPair pair_for_recv, pair_for_recvfrom;
  Listener listener;
  const int connector = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sem_t sem_plain, sem_timed;
  sem_init(&sem_plain, 0, 0);
  sem_init(&sem_timed, 0, 0);
  quilltest::TempDir dir;
  const std::string lock_name = dir.file("lock");
  const int lock_holder = open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock_holder, LOCK_EX), 0);
  const int lock_waiter = open(lock_name.c_str(), O_RDWR | O_CLOEXEC);
  const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pipe_for_epoll.reader(), &watch);

  struct Row {
    BlockingCase c;
    std::function<void()> release;  // async-signal-safe
  };
  const auto write_one = [](int fd) { return [fd] { (void)!write(fd, "x", 1); }; };
  char buffer[8];
  pid_t sleeper = 0;
  std::vector<Row> rows = {
      {{"SafeRead", [&] { return SafeRead(pipe_for_read.reader(), buffer, 8); }, 1},
       write_one(pipe_for_read.writer())},
      {{"SafePoll",
        [&] {
          pollfd record{pipe_for_poll.reader(), POLLIN, 0};
          return int64_t(SafePoll(&record, 1, -1));
        },
        1},
       write_one(pipe_for_poll.writer())},
      {{"SafeEpollWait",
        [&] {
          epoll_event ready{};
          return int64_t(SafeEpollWait(epoll_fd, &ready, 1, -1));
        },
        1},
       write_one(pipe_for_epoll.writer())},
      {{"SafeSelect",
        [&] {
          fd_set set;
          FD_ZERO(&set);
          FD_SET(pipe_for_select.reader(), &set);
          return int64_t(SafeSelect(pipe_for_select.reader() + 1, &set, nullptr, nullptr, nullptr));
        },
        1},
       write_one(pipe_for_select.writer())},
      {{"SafeRecv", [&] { return SafeRecv(pair_for_recv.fds[0], buffer, 8, 0); }, 1},
       write_one(pair_for_recv.fds[1])},
      {{"SafeRecvFrom",
        [&] { return SafeRecvFrom(pair_for_recvfrom.fds[0], buffer, 8, 0, nullptr, nullptr); }, 1},
       write_one(pair_for_recvfrom.fds[1])},
      {{"SafeAccept",
        [&] {
          const int32_t fd = SafeAccept(listener.fd, nullptr, nullptr);
          if (fd >= 0) close(fd);
          return int64_t(fd >= 0 ? -2 : fd);
        },
        -2},
       [&] {
         (void)!connect(connector, reinterpret_cast<const sockaddr*>(&listener.address),
                        sizeof listener.address);
       }},
      {{"SafeSemWait", [&] { return int64_t(SafeSemWait(&sem_plain)); }, 0},
       [&] { sem_post(&sem_plain); }},
      {{"SafeSemTimedWait",
        [&] {
          timespec deadline{};
          clock_gettime(CLOCK_REALTIME, &deadline);
          deadline.tv_sec += 10;
          return int64_t(SafeSemTimedWait(&sem_timed, &deadline));
        },
        0},
       [&] { sem_post(&sem_timed); }},
      {{"SafeFlock", [&] { return int64_t(SafeFlock(lock_waiter, LOCK_EX)); }, 0},
       [&] { close(lock_holder); }},
      {{"SafeWaitPid",
        [&] {
          sleeper = SpawnSleeper(40, 3);
          int status = 0;
          const pid_t got = SafeWaitPid(sleeper, &status, 0);
          return int64_t(got == sleeper && WEXITSTATUS(status) == 3 ? 0 : -1);
        },
        0},
       nullptr},
      {{"SafeWait",
        [&] {
          sleeper = SpawnSleeper(40, 4);
          int status = 0;
          const pid_t got = SafeWait(sleeper, &status);
          return int64_t(got == sleeper && WEXITSTATUS(status) == 4 ? 0 : -1);
        },
        0},
       nullptr},
  };

  for (Row& row : rows) {
    SCOPED_TRACE(row.c.name);
    int interruptions;
    int64_t result;
    {
      SignalStorm storm(5, 5, 3, row.release);
      result = row.c.call();
      interruptions = storm.Count();
    }
    EXPECT_EQ(result, row.c.expected);
    EXPECT_GE(interruptions, 2) << "the call was blocked across several signals";
  }

  close(connector);
  close(lock_waiter);
  close(epoll_fd);
  sem_destroy(&sem_plain);
  sem_destroy(&sem_timed);
}

// An interrupted poll starts its relative time-out anew: 60 ms interrupted
// at 40 ms waits until about 100 ms.
TEST(SafeCallsSignals, InterruptedPollStartsItsTimeOutAgain) {
  Pipe p;
  pollfd record{p.reader(), POLLIN, 0};
  {
    SignalStorm storm(40, 0, 0, nullptr);
    EXPECT_EQ(::poll(&record, 1, 60), -1) << "the bare poll is interrupted";
    EXPECT_EQ(errno, EINTR);
  }
  const uint64_t start = GetTickCount64();
  {
    SignalStorm storm(40, 0, 0, nullptr);
    EXPECT_EQ(SafePoll(&record, 1, 60), 0);
    EXPECT_EQ(storm.Count(), 1);
  }
  EXPECT_GE(GetTickCount64() - start, 95u);
}

// ---------------------------------------------------------------------------
// Peers that have gone

namespace {

bool SigPipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool SigPipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// Puts SIGPIPE to its default action (ending the process) for the test's
// duration, so that a SIGPIPE raised by the code under test would be fatal.
class SafeCallsSigPipe : public testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &action, &saved_), 0);
  }
  void TearDown() override { sigaction(SIGPIPE, &saved_, nullptr); }

  struct sigaction saved_ {};
};

}  // namespace

TEST_F(SafeCallsSigPipe, SendAndWriteToClosedPeerFailWithEpipe) {
  struct Case {
    const char* name;
    bool pipe;
    std::function<int64_t(int fd)> call;
  };
  const std::vector<Case> cases = {
      {"SafeSend to a socket", false, [](int fd) { return SafeSend(fd, "abc", 3, 0); }},
      {"SafeSendTo to a socket", false,
       [](int fd) { return SafeSendTo(fd, "abc", 3, 0, nullptr, 0); }},
      {"SafeWrite to a socket", false, [](int fd) { return SafeWrite(fd, "abc", 3); }},
      {"SafeWrite to a pipe", true, [](int fd) { return SafeWrite(fd, "abc", 3); }},
      // The stream skips the guard only for regular files.
      {"a handle stream to a pipe", true,
       [](int fd) {
         core::THandleStream stream(fd);
         return stream.Write("abc", 3) == 0 ? int64_t(-1) : int64_t(3);
       }},
      {"a handle stream to a socket", false,
       [](int fd) {
         core::THandleStream stream(fd);
         return stream.Write("abc", 3) == 0 ? int64_t(-1) : int64_t(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    SocketPair pair;
    int fd;
    if (c.pipe) {
      p.CloseReader();
      fd = p.writer();
    } else {
      pair.ClosePeer();
      fd = pair.fds[0];
    }
    errno = 0;
    EXPECT_EQ(c.call(fd), -1);
    EXPECT_EQ(errno, EPIPE);
    // Still alive; nothing left behind for the thread.
    EXPECT_FALSE(SigPipePending());
    EXPECT_FALSE(SigPipeBlocked());
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the process-wide disposition is untouched";
  }
}

// Only regular files and block devices write without the SIGPIPE guard; the
// unguarded write still delivers every byte.
TEST(SafeCalls, OnlyFilesWriteWithoutTheSigPipeGuard) {
  quilltest::TempDir dir;
  const int file = open(dir.file("f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  Pipe p;
  SocketPair pair;
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_device, 0);
  EXPECT_FALSE(WriteMayRaiseSigPipe(file));
  EXPECT_TRUE(WriteMayRaiseSigPipe(p.writer()));
  EXPECT_TRUE(WriteMayRaiseSigPipe(pair.fds[0]));
  EXPECT_TRUE(WriteMayRaiseSigPipe(null_device));
  EXPECT_TRUE(WriteMayRaiseSigPipe(-1));

  const std::string data(300000, 'q');
  EXPECT_EQ(SafeWriteNoSigPipe(file, data.data(), data.size()), int64_t(data.size()));
  std::string back(data.size(), '\0');
  EXPECT_EQ(pread(file, back.data(), back.size(), 0), ssize_t(back.size()));
  EXPECT_EQ(back, data);
  close(file);
  close(null_device);
}

// A SIGPIPE that was pending before the write belongs to someone else and
// stays pending; a blocked SIGPIPE stays blocked.
TEST_F(SafeCallsSigPipe, WriteKeepsASigPipePendingBefore) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask), 0);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  ASSERT_TRUE(SigPipePending());

  Pipe p;
  p.CloseReader();
  EXPECT_EQ(SafeWrite(p.writer(), "abc", 3), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(SigPipePending());
  EXPECT_TRUE(SigPipeBlocked());

  const timespec zero{0, 0};
  EXPECT_EQ(sigtimedwait(&pipe_set, nullptr, &zero), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// A blocking connect to a listener whose queue is full stays unfinished.
// Interrupted by signals, it must not be called again (that answers
// EALREADY): its outcome is awaited up to the socket's send time-out.
TEST(SafeCallsSignals, InterruptedConnectWaitsForItsOutcome) {
  Listener full;
  ASSERT_EQ(listen(full.fd, 0), 0);
  std::vector<int> fillers;
  bool queue_full = false;
  for (int i = 0; i < 64 && !queue_full; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&full.address), sizeof full.address);
    pollfd record{fd, POLLOUT, 0};
    if (::poll(&record, 1, 100) == 0) queue_full = true;
    fillers.push_back(fd);
  }
  ASSERT_TRUE(queue_full);

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval send_timeout{0, 400 * 1000};
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout), 0);
  const auto start = std::chrono::steady_clock::now();
  int result, error;
  {
    SignalStorm storm(50, 50, 0, nullptr);
    result = SafeConnect(fd, reinterpret_cast<sockaddr*>(&full.address), sizeof full.address);
    error = errno;
    EXPECT_GT(storm.Count(), 1);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ETIMEDOUT) << strerror(error);
  EXPECT_GE(elapsed, std::chrono::milliseconds(350));
  close(fd);
  for (int filler : fillers) close(filler);

  // The same wait reports a connect that succeeds after the interruption.
  Listener open_listener;
  const int ok_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(SafeConnect(ok_fd, reinterpret_cast<sockaddr*>(&open_listener.address),
                        sizeof open_listener.address),
            0);
  close(ok_fd);
}

// ---------------------------------------------------------------------------
// Plain results and errors

TEST(SafeCalls, EmptySendsAndWritesMakeOneCallAndReturnZero) {
  SocketPair stream;
  SocketPair datagram(SOCK_DGRAM);
  Pipe p;
  EXPECT_EQ(SafeSend(stream.fds[0], "", 0, 0), 0);
  EXPECT_EQ(SafeSendTo(stream.fds[0], "", 0, 0, nullptr, 0), 0);
  EXPECT_EQ(SafeWrite(p.writer(), "", 0), 0);
  // The one sendto of a datagram socket sends an empty datagram.
  EXPECT_EQ(SafeSendTo(datagram.fds[0], "", 0, 0, nullptr, 0), 0);
  char c;
  EXPECT_EQ(recv(datagram.fds[1], &c, 1, MSG_DONTWAIT), 0);
}

TEST(SafeCalls, FailuresComeBackWithErrno) {
  quilltest::TempDir dir;
  char buffer[4];
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int error;
  };
  const std::vector<Case> cases = {
      {"SafeRead bad descriptor", [&] { return SafeRead(-1, buffer, 4); }, EBADF},
      {"SafeWrite bad descriptor", [] { return SafeWrite(-1, "x", 1); }, EBADF},
      {"SafeSend not a socket", [] { return SafeSend(-1, "x", 1, 0); }, EBADF},
      {"SafeOpen missing file",
       [&] { return int64_t(SafeOpen(dir.file("missing").c_str(), O_RDONLY)); }, ENOENT},
      {"SafeClose bad descriptor", [] { return int64_t(SafeClose(-1)); }, EBADF},
      {"SafeDup bad descriptor", [] { return int64_t(SafeDup(-1)); }, EBADF},
      {"SafeFtruncate bad descriptor", [] { return int64_t(SafeFtruncate(-1, 0)); }, EBADF},
      {"SafeStatFs missing path",
       [&] {
         struct statfs info;
         return int64_t(SafeStatFs(dir.file("missing").c_str(), &info));
       },
       ENOENT},
      {"SafeWaitPid no child", [] { return int64_t(SafeWaitPid(1, nullptr, WNOHANG)); }, ECHILD},
      {"SafeWait no child", [] { return int64_t(SafeWait(1, nullptr)); }, ECHILD},
      // 0 and -1 would make waitpid take any child (the host's too).
      {"SafeWait any child", [] { return int64_t(SafeWait(-1, nullptr)); }, EINVAL},
      {"SafeWait own group", [] { return int64_t(SafeWait(0, nullptr)); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, c.error);
  }
}

// SafeWait reaps only the child it is given: a sibling that ended first stays
// a zombie for its own waiter.
TEST(SafeCalls, WaitTakesOnlyTheGivenChild) {
  const pid_t early = SpawnSleeper(0, 5);
  const pid_t late = SpawnSleeper(100, 6);
  ASSERT_GT(early, 0);
  ASSERT_GT(late, 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(early), &info, WEXITED | WNOWAIT), 0);  // early has ended
  int status = 0;
  EXPECT_EQ(SafeWait(late, &status), late);
  EXPECT_EQ(WEXITSTATUS(status), 6);
  EXPECT_EQ(waitpid(early, &status, WNOHANG), early) << "the sibling was left for its waiter";
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A close that reports EINTR has released the descriptor on Linux: SafeClose
// must not close the number again (another thread may own it by now).
TEST(SafeCalls, CloseIsNeverRepeated) {
  static std::atomic<int> calls{0};
  calls = 0;
  const detail::TCloseCall previous = detail::SetCloseCallForTesting([](int fd) {
    ++calls;
    ::close(fd);
    errno = EINTR;
    return -1;
  });
  Pipe p;
  const int fd = p.fds[0];
  p.fds[0] = -1;
  EXPECT_EQ(SafeClose(fd), 0);
  EXPECT_EQ(calls.load(), 1);
  detail::SetCloseCallForTesting(previous);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

TEST(SafeCalls, GetPwNam) {
  // Reference entry from the C library, with a buffer that surely suffices.
  passwd reference{};
  passwd* found = nullptr;
  std::vector<char> buffer(65536);
  ASSERT_EQ(getpwnam_r("root", &reference, buffer.data(), buffer.size(), &found), 0);
  ASSERT_NE(found, nullptr);

  passwd* entry = SafeGetPwNam("root");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->pw_name, "root");
  EXPECT_EQ(entry->pw_uid, 0u);
  EXPECT_STREQ(entry->pw_dir, reference.pw_dir);
  EXPECT_STREQ(entry->pw_shell, reference.pw_shell);

  errno = EINVAL;
  EXPECT_EQ(SafeGetPwNam("no-such-user-for-quill-tests"), nullptr);
  EXPECT_EQ(errno, 0) << "a missing user is not an error";
}

// ---------------------------------------------------------------------------
// Clock and deadlines

namespace {
template <class T>
concept HasVisibleDeadline = requires(T t) {
  t.Deadline;
};
}  // namespace

TEST(SafeCalls, TimeOutIsOpaqueAndMonotonic) {
  // Nothing outside InitTimeOut and IsTimedOut can set or read a deadline,
  // so no caller can arm it from a wall-clock date-time.
  static_assert(!HasVisibleDeadline<TTimeOut>);
  static_assert(!std::is_constructible_v<TTimeOut, double>);
  static_assert(!std::is_convertible_v<TTimeOut, double>);

  struct Case {
    const char* name;
    TTimeOut deadline;
    bool reached;
  };
  const std::vector<Case> cases = {
      {"default", TTimeOut(), true},
      {"0 ms", InitTimeOut(0), true},
      {"largest", InitTimeOut(0xFFFFFFFFu), false},
      {"one minute", InitTimeOut(60000), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTimedOut(c.deadline), c.reached) << c.name;

  // A deadline measures elapsed monotonic time from its arming.
  const TTimeOut deadline = InitTimeOut(30);
  EXPECT_FALSE(IsTimedOut(deadline));
  std::this_thread::sleep_for(std::chrono::milliseconds(35));
  EXPECT_TRUE(IsTimedOut(deadline));
}

TEST(SafeCalls, TickCounts) {
  const uint64_t before = GetTickCount64();
  const uint32_t tick = GetTickCount();
  const uint64_t after = GetTickCount64();
  // The 32-bit tick is the low half of the 64-bit one.
  EXPECT_LE(uint32_t(tick - uint32_t(before)), uint32_t(after - before));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(uint32_t(GetTickCount() - tick), 20u);
}

TEST(SafeCalls, ThrottleBandwidth) {
  // No limit: nothing changes and nothing waits.
  TBandWidthInfo unlimited{0, 0};
  ThrottleBandwidth(1000000, unlimited);
  EXPECT_EQ(unlimited.NextTick, 0u);

  // The slot is truncated: 1 byte at 3 bytes per second is 333 ms.
  TBandWidthInfo slow{3, 0};
  uint64_t before = GetTickCount64();
  ThrottleBandwidth(1, slow);
  uint64_t after = GetTickCount64();
  EXPECT_GE(slow.NextTick, before + 333);
  EXPECT_LE(slow.NextTick, after + 333);

  // 500 bytes at 10000 bytes per second: the next transfer waits until 50 ms
  // after the first.
  TBandWidthInfo info{10000, 0};
  const uint64_t start = GetTickCount64();
  ThrottleBandwidth(500, info);
  EXPECT_LT(GetTickCount64() - start, 40u) << "the first transfer does not wait";
  ThrottleBandwidth(500, info);
  EXPECT_GE(GetTickCount64() - start, 50u);
}

TEST(SafeCalls, PendingIOResult) {
  SetIOResult(2);
  EXPECT_EQ(PeekIOResult(), 2);
  EXPECT_EQ(PeekIOResult(), 2);
  EXPECT_EQ(IOResult(), 2);
  EXPECT_EQ(IOResult(), 0);
  SetIOResult(0xFFFF);
  EXPECT_TRUE(ClearIOResult());
  EXPECT_EQ(PeekIOResult(), 0);
}

// ---------------------------------------------------------------------------
// Across threads

// Large sends and writes block and are cut short by signals; the loops still
// deliver every byte, in order.
TEST(SafeCallsThreaded, InterruptedLargeTransfersDeliverEveryByte) {
  std::string data(2 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);

  struct Case {
    const char* name;
    bool socket;
  };
  for (const Case& c : {Case{"SafeSend over a socket", true}, Case{"SafeWrite to a pipe", false}}) {
    SCOPED_TRACE(c.name);
    Pipe p;
    SocketPair pair;
    const int out = c.socket ? pair.fds[0] : p.writer();
    const int in = c.socket ? pair.fds[1] : p.reader();
    if (c.socket) {
      const int small = 4096;
      setsockopt(out, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    std::string received;
    std::thread reader([&] {
      char chunk[4096];
      while (received.size() < data.size()) {
        const ssize_t n = read(in, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, size_t(n));
      }
    });
    int64_t result;
    {
      SignalStorm storm(1, 1, 0, nullptr);
      result = c.socket ? SafeSend(out, data.data(), data.size(), 0)
                        : SafeWrite(out, data.data(), data.size());
    }
    // End of data for the reader, however much went out.
    if (c.socket) {
      shutdown(out, SHUT_WR);
    } else {
      close(p.fds[1]);
      p.fds[1] = -1;
    }
    reader.join();
    EXPECT_EQ(result, int64_t(data.size()));
    EXPECT_TRUE(received == data);
  }
}

TEST(SafeCallsThreaded, PerThreadRecordsAndResults) {
  // Each thread's password entry and I/O result are its own.
  SetIOResult(5);
  std::atomic<int> failures{0};
  auto worker = [&](const char* name, uint16_t code) {
    if (PeekIOResult() != 0) ++failures;
    SetIOResult(code);
    for (int i = 0; i < 200; ++i) {
      passwd* entry = SafeGetPwNam(name);
      if (entry == nullptr || std::string(entry->pw_name) != name) ++failures;
    }
    if (IOResult() != code) ++failures;
  };
  std::thread a(worker, "root", 7);
  std::thread b(worker, "daemon", 8);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(PeekIOResult(), 5);
  ClearIOResult();
}
