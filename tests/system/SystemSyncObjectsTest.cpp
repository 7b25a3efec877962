/*
 * Exercises the locks, events and semaphores of the sync-objects unit, within one thread, between
 * threads and between processes. Thread tests line their steps up with promises, joins and
 * Eventually polls; short sleeps only give a wrongly admitted thread time to show itself. Process
 * tests go through Fork, whose child reports by exit code, and HolderProcess, which adds two pipes
 * so that the parent knows when the child holds a lock and decides when it lets go. Tests that
 * need lock, counter or mark files put them in a TempDir of their own, so they share no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "system/DateUtils.h"
#include "system/SafeCalls.h"
#include "system/SystemSyncObjects.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

using namespace sys;
using quilltest::Eventually;
using quilltest::MessageOf;
using quilltest::ReadFileBytes;
using quilltest::SleepMs;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

// Runs Body in a forked child and returns its exit code (Body's result).
template <class Body>
pid_t Fork(Body body) {
  // The parent gets the child's pid back at once; the exit code has to be collected later with
  // ExitCodeOf.
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays 1 when body throws, so an exception in the child reaches the parent as a failure.
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    // _exit ends the child here without running exit handlers or flushing stdio buffers copied
    // from the parent, and keeps it from running on into the rest of the test program.
    _exit(code);
  }
  return pid;
}

// Blocks until the child ends and reaps it, so it works once per child. A child killed by a signal
// gives 128 plus the signal number, for instance 137 for signal 9, which keeps it apart from the
// small codes the bodies return; a failed wait gives -1.
int ExitCodeOf(pid_t Pid) {
  int status = 0;
  if (waitpid(Pid, &status, 0) != Pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child process that takes a lock, says so, and gives it back when told.
class HolderProcess {
 public:
  // Take returns whether it got the lock; returns once the child holds it
  // (Holds() false when it could not).
  template <class Take, class Give>
  HolderProcess(Take take, Give give) {
    // to_child_ carries the order to let go, to_parent_ the news that the lock is held. If either
    // pipe fails no child is started and Holds() stays false.
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
    // Exit codes of the child: 2 when the lock was refused, 3 when a pipe transfer failed, 0 after
    // a full take and give.
    pid_ = Fork([&] {
      if (!take()) return 2;
      char c = 'x';
      if (write(to_parent_[1], &c, 1) != 1 || read(to_child_[0], &c, 1) != 1) return 3;
      give();
      return 0;
    });
    // The parent must drop its own write end before reading. Otherwise a child that exits without
    // the lock would not produce an end of file, and the read below would block for good.
    close(to_parent_[1]);
    to_parent_[1] = -1;
    char c;
    // One byte means the child holds the lock; a read of 0 bytes means it ended without writing.
    holds_ = read(to_parent_[0], &c, 1) == 1;
  }
  ~HolderProcess() {
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]})
      if (fd >= 0) close(fd);
  }
  bool Holds() const { return holds_; }
  // Only sends the order and does not wait for the child to act on it, so a caller that needs the
  // lock next must use a waiting call.
  void LetGo() {
    const char c = 'x';
    EXPECT_EQ(write(to_child_[1], &c, 1), 1);
  }
  // Call it after LetGo: a child that holds the lock is still blocked on its pipe, and this wait
  // would not end.
  int ExitCode() { return ExitCodeOf(pid_); }

 private:
  int to_child_[2] = {-1, -1}, to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holds_ = false;
};

// Builds the expected bytes of the counter file: two 32-bit counts, low byte first, First in bytes
// 0 to 3 and Second in bytes 4 to 7. Counters(2, 0) is 02 followed by seven zero bytes, and
// Counters(-1, 0) is four FF bytes followed by four zero bytes. The unsigned cast keeps the shifts
// well defined for negative counts.
std::string Counters(int32_t First, int32_t Second) {
  std::string s(8, '\0');
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<char>((uint32_t(First) >> (8 * i)) & 0xFF);
    s[4 + i] = static_cast<char>((uint32_t(Second) >> (8 * i)) & 0xFF);
  }
  return s;
}

// A number kept in a file, for counting across processes.
int ReadNumber(const std::string& Path) {
  // An empty file or one without a leading number reads as 0.
  return std::atoi(ReadFileBytes(Path).c_str());
}
void WriteNumber(const std::string& Path, int N) {
  WriteFileBytes(Path, std::to_string(N));
}

}  // namespace

// ---------------------------------------------------------------------------
// TXORLock and TReadersWriterLock

TEST(SystemSyncObjectsThreaded, XORLockSidesExcludeEachOther) {
  TXORLock lock;
  // Each holder announces itself through its *_in promise and stays inside until its leave_*
  // promise is set, so both are known to overlap when the count is checked.
  std::promise<void> first_in, second_in, leave_first, leave_second;
  std::thread a([&] {
    EXPECT_TRUE(lock.Enter(txFirst, false));
    first_in.set_value();
    leave_first.get_future().wait();
    lock.Leave(txFirst);
  });
  std::thread b([&] {
    EXPECT_TRUE(lock.Enter(txFirst, false));
    second_in.set_value();
    leave_second.get_future().wait();
    lock.Leave(txFirst);
  });
  first_in.get_future().wait();
  second_in.get_future().wait();
  EXPECT_EQ(lock.GetCount(txFirst), 2);
  EXPECT_FALSE(lock.Enter(txSecond, false));

  std::atomic<bool> entered{false};
  std::thread c([&] {
    EXPECT_TRUE(lock.Enter(txSecond, true));
    entered = true;
  });
  leave_first.set_value();
  a.join();
  // Time for c to slip in if the first Leave had freed the side too early. A slow c cannot make
  // the check below fail.
  SleepMs(30);
  EXPECT_FALSE(entered) << "one holder of the first side is still inside";
  leave_second.set_value();
  b.join();
  c.join();
  EXPECT_TRUE(entered);
  // The entry belongs to the side and not to a thread: c has ended without leaving, its count
  // still stands, and this thread gives it back.
  EXPECT_EQ(lock.GetCount(txSecond), 1);
  EXPECT_FALSE(lock.Enter(txFirst, false));
  lock.Leave(txSecond);
  // A Leave without a holder changes nothing.
  lock.Leave(txSecond);
  EXPECT_EQ(lock.GetCount(txSecond), 0);
  EXPECT_TRUE(lock.Enter(txFirst, false));
  EXPECT_FALSE(lock.Enter(txSecond, false));
  lock.Leave(txFirst);
}

TEST(SystemSyncObjects, ReadersWriterLockTries) {
  TReadersWriterLock lock;
  lock.BeginRead();
  EXPECT_TRUE(lock.TryBeginRead());
  EXPECT_FALSE(lock.TryBeginWrite());
  // Two reads were begun, one by BeginRead and one by the successful try, so two ends are due
  // before a writer fits.
  lock.EndRead();
  lock.EndRead();
  // The failed try left nothing behind: both sides are free again.
  EXPECT_TRUE(lock.TryBeginWrite());
  EXPECT_FALSE(lock.TryBeginRead());
  lock.EndWrite();
  lock.BeginRead();
  lock.EndRead();
  lock.BeginWrite();
  lock.EndWrite();
}

TEST(SystemSyncObjectsThreaded, ReadersWriterLockKeepsWritersAlone) {
  TReadersWriterLock lock;
  std::atomic<int> readers{0}, writers{0}, faults{0};
  std::atomic<int> max_readers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // One turn in five writes: 60 of the 300 rounds of each thread. Adding t shifts the
        // pattern, so the threads do not all write in the same round.
        if ((i + t) % 5 == 0) {
          lock.BeginWrite();
          // The counters are raised after entry and lowered before exit, so a nonzero count seen
          // here means that another thread was inside at the same time.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
          std::this_thread::yield();
          writers.fetch_sub(1);
          lock.EndWrite();
        } else {
          lock.BeginRead();
          const int now = readers.fetch_add(1) + 1;
          int seen = max_readers.load();
          // Raises the maximum without losing a higher value from another thread: a failed
          // exchange reloads seen, and the loop ends once seen is at least now.
          while (now > seen && !max_readers.compare_exchange_weak(seen, now)) {
          }
          if (writers.load() != 0) ++faults;
          std::this_thread::yield();
          readers.fetch_sub(1);
          lock.EndRead();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  // Readers may overlap, but the scheduler decides whether they do, so no more than one at a time
  // can be demanded.
  EXPECT_GE(max_readers.load(), 1);
}

TEST(SystemSyncObjectsThreaded, ReadersKeepAWriterOutUntilTheLastLeaves) {
  TReadersWriterLock lock;
  lock.BeginRead();
  std::atomic<bool> inside{false};
  std::promise<void> leave;
  std::thread writer([&] {
    lock.BeginWrite();
    inside = true;
    leave.get_future().wait();
    // Cleared before EndWrite, so a reader admitted by that call is bound to see false.
    inside = false;
    lock.EndWrite();
  });
  SleepMs(20);
  // Readers still overlap while the writer waits.
  ASSERT_TRUE(lock.TryBeginRead());
  lock.EndRead();
  EXPECT_FALSE(inside);
  lock.EndRead();
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  EXPECT_FALSE(lock.TryBeginRead());
  auto reader = std::async(std::launch::async, [&] {
    lock.BeginRead();
    const bool writer_gone = !inside;
    lock.EndRead();
    return writer_gone;
  });
  SleepMs(20);
  leave.set_value();
  writer.join();
  EXPECT_TRUE(reader.get()) << "the reader waited for the writer";
}

// ---------------------------------------------------------------------------
// TDirectoryLock

TEST(SystemSyncObjectsThreaded, DirectoryLockBetweenThreadsAndObjects) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  // An empty file name selects the default dir.lock. The base path is joined as it stands, hence
  // the trailing slash.
  TDirectoryLock lock(base, "", "extra");
  EXPECT_EQ(lock.GetFileName(), base + "dir.lock");
  EXPECT_EQ(lock.GetExtra(), "extra");
  ASSERT_TRUE(lock.Lock(false));
  // The holder may lock again; another thread may not, nor another object
  // on the same file (its own open of the file).
  EXPECT_TRUE(lock.Lock(false));
  TDirectoryLock other(base, "dir.lock", "");
  EXPECT_FALSE(other.Lock(false));
  std::thread([&] {
    EXPECT_FALSE(lock.Lock(false));
    lock.Unlock();  // not the holder: nothing happens
  }).join();
  lock.Unlock();
  // Locks nest by count: two successful Lock calls by the holder need two Unlock calls, and the
  // refused try and the foreign Unlock in the other thread did not change that count.
  EXPECT_FALSE(other.Lock(false)) << "still locked once";
  lock.Unlock();
  EXPECT_TRUE(other.Lock(false));
  other.Unlock();
  EXPECT_TRUE(quilltest::PathExists(base + "dir.lock")) << "the lock file stays";

  // A waiting Lock gets the lock once the holder lets go.
  ASSERT_TRUE(lock.Lock(false));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    EXPECT_TRUE(other.Lock(true));
    got = true;
    other.Unlock();
  });
  SleepMs(150);
  EXPECT_FALSE(got);
  lock.Unlock();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(SystemSyncObjectsThreaded, DirectoryLockOnAMissingDirectoryLeavesGuardFree) {
  TempDir dir;
  const std::string missing = dir.path() + "/later/";
  TDirectoryLock lock(missing, "", "");
  EXPECT_FALSE(lock.Lock(false));
  ASSERT_EQ(mkdir(missing.c_str(), 0700), 0);
  // Another thread gets the lock at once: the failed try left Guard free.
  std::thread([&] {
    EXPECT_TRUE(lock.Lock(false));
    lock.Unlock();
  }).join();
}

TEST(SystemSyncObjects, DirectoryLockNeverFollowsALink) {
  TempDir dir;
  WriteFileBytes(dir.file("victim"), "precious");
  // The lock file's name is a link to an existing file. Lock must refuse it and leave the target's
  // bytes as they were.
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("dir.lock").c_str()), 0);
  TDirectoryLock lock(dir.path() + "/", "", "");
  EXPECT_FALSE(lock.Lock(false));
  EXPECT_EQ(ReadFileBytes(dir.file("victim")), "precious");
}

TEST(SystemSyncObjects, DirectoryLockExcludesAnotherProcess) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  // Created before the fork, so the child locks its own copy of the object and the parent's copy
  // stays unlocked.
  TDirectoryLock child_lock(base, "", "");
  HolderProcess child([&] { return child_lock.Lock(false); }, [&] { child_lock.Unlock(); });
  ASSERT_TRUE(child.Holds());
  TDirectoryLock lock(base, "", "");
  EXPECT_FALSE(lock.Lock(false));
  child.LetGo();
  // Has to wait, since the child may not have reached its Unlock yet when LetGo returns.
  EXPECT_TRUE(lock.Lock(true));
  lock.Unlock();
  EXPECT_EQ(child.ExitCode(), 0);
}

// ---------------------------------------------------------------------------
// TXORDirectoryLock

TEST(SystemSyncObjects, XORDirectoryLockCounterFile) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  const std::string counters = dir.file("xorcounters.dat");
  TXORDirectoryLock lock(base);
  EXPECT_EQ(lock.GetCounterFileName(), counters);

  ASSERT_TRUE(lock.Enter(txFirst, false));
  EXPECT_EQ(ReadFileBytes(counters), Counters(1, 0));
  EXPECT_TRUE(quilltest::PathExists(dir.file("xordir.lock")));
  EXPECT_FALSE(lock.Enter(txSecond, false));
  ASSERT_TRUE(lock.Enter(txFirst, false));
  EXPECT_EQ(ReadFileBytes(counters), Counters(2, 0));
  lock.Leave(txFirst);
  lock.Leave(txFirst);
  EXPECT_FALSE(quilltest::PathExists(counters)) << "deleted when both counts are 0";

  // A file of any other length counts as two zero counts.
  for (const std::string& bad : {std::string(7, '\x01'), std::string(9, '\x01')}) {
    // With 7 or 9 bytes of 01 the first four bytes would give a large count if the length were not
    // checked.
    WriteFileBytes(counters, bad);
    EXPECT_TRUE(lock.ReadCounters());
    EXPECT_EQ(lock.GetCount(txFirst), 0);
    EXPECT_EQ(lock.GetCount(txSecond), 0);
  }
  // Counts other processes left are honoured; a count may go below 0.
  WriteFileBytes(counters, Counters(0, 3));
  EXPECT_FALSE(lock.Enter(txFirst, false));
  EXPECT_TRUE(lock.Enter(txSecond, false));
  EXPECT_EQ(ReadFileBytes(counters), Counters(0, 4));
  // Deleting the file resets both counts to 0 while an entry is still outstanding. The Leave that
  // follows then stores -1, unlike TXORLock, where an extra Leave changes nothing.
  std::remove(counters.c_str());
  lock.Leave(txFirst);
  EXPECT_EQ(ReadFileBytes(counters), Counters(-1, 0));
  std::remove(counters.c_str());

  // A count that cannot be written is not held: the counter file's name is
  // taken by a directory.
  ASSERT_EQ(mkdir(counters.c_str(), 0700), 0);
  EXPECT_FALSE(lock.Enter(txFirst, false));
  EXPECT_EQ(lock.GetCount(txFirst), 0);
}

TEST(SystemSyncObjects, XORDirectoryLockExcludesAnotherProcess) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  TXORDirectoryLock child_lock(base);
  HolderProcess child([&] { return child_lock.Enter(txFirst, false); },
                      [&] { child_lock.Leave(txFirst); });
  ASSERT_TRUE(child.Holds());
  TXORDirectoryLock lock(base);
  EXPECT_FALSE(lock.Enter(txSecond, false));
  // The two entries add up in the shared file. This object's Leave takes back its own one, and the
  // child's count goes on blocking the second side.
  EXPECT_TRUE(lock.Enter(txFirst, false)) << "the same side is shared";
  lock.Leave(txFirst);
  child.LetGo();
  EXPECT_TRUE(lock.Enter(txSecond, true));
  EXPECT_EQ(child.ExitCode(), 0);
  // The child's entry is gone and the one just made by the parent is the whole content: 0 for the
  // first side, 1 for the second.
  EXPECT_EQ(ReadFileBytes(dir.file("xorcounters.dat")), Counters(0, 1));
  lock.Leave(txSecond);
}

TEST(SystemSyncObjects, XORDirectoryLockCountsSurviveProcessesAtOnce) {
  // Processes entering and leaving at the same time: no count is lost, so
  // the counter file is gone at the end, and the sides never meet.
  TempDir dir;
  const std::string base = dir.path() + "/";
  const std::string marks = dir.file("marks");
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    children.push_back(Fork([&, p] {
      // Each holder marks its presence with a file of its own while inside
      // and looks for the marks of the other side.
      TXORDirectoryLock lock(base);
      // Process 0 is alone on the second side; processes 1 and 2 share the first, so both sharing
      // and exclusion are exercised.
      const TXORLockElement side = p == 0 ? txSecond : txFirst;
      const std::string mine = marks + std::to_string(p);
      const std::vector<std::string> theirs =
          p == 0 ? std::vector<std::string>{marks + "1", marks + "2"}
                 : std::vector<std::string>{marks + "0"};
      for (int i = 0; i < 25; ++i) {
        if (!lock.Enter(side, true)) return 2;
        // The mark exists only between Enter and Leave, so finding one of the other side proves
        // that both sides were inside together.
        WriteFileBytes(mine, "x");
        bool met = false;
        for (const std::string& other : theirs) met = met || quilltest::PathExists(other);
        usleep(500);
        std::remove(mine.c_str());
        lock.Leave(side);
        // Checked after Leave, so a failing child does not leave its count behind and block the
        // others. Code 4 stands for a meeting of the sides, 2 for a failed Enter.
        if (met) return 4;
        // The longer pause outside gives the other side a chance to find the count at 0.
        usleep(2000);
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_FALSE(quilltest::PathExists(dir.file("xorcounters.dat")));
}

// ---------------------------------------------------------------------------
// TSystemProcessMutex

TEST(SystemSyncObjectsThreaded, ProcessMutexIsRecursiveForItsOwner) {
  TempDir dir;
  TSystemProcessMutex mutex(dir.file("mutex"));
  ASSERT_NE(mutex.GetFD(), -1);
  // Three Locks need three Unlocks: the loop below does two and finds the mutex still held, and
  // the third lets the other thread in.
  for (int i = 0; i < 3; ++i) mutex.Lock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    mutex.Unlock();  // not the owner: nothing happens
    mutex.Lock();
    got = true;
    mutex.Unlock();
  });
  for (int i = 0; i < 2; ++i) {
    mutex.Unlock();
    SleepMs(20);
    EXPECT_FALSE(got) << "after " << i + 1 << " Unlock";
  }
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(got);

  // Without its file the mutex still excludes the process's threads.
  TSystemProcessMutex no_file(dir.file("missing/mutex"));
  EXPECT_EQ(no_file.GetFD(), -1);
  no_file.Lock();
  no_file.Lock();
  std::atomic<bool> got_no_file{false};
  std::thread waiter([&] {
    no_file.Lock();
    got_no_file = true;
    no_file.Unlock();
  });
  no_file.Unlock();
  SleepMs(20);
  EXPECT_FALSE(got_no_file);
  no_file.Unlock();
  waiter.join();
  EXPECT_TRUE(got_no_file);
}

TEST(SystemSyncObjects, ProcessMutexExcludesOtherProcesses) {
  TempDir dir;
  const std::string file = dir.file("mutex"), counter = dir.file("counter");
  // A fixed umask makes the mode predictable: 0666 without the bits of 022 is 0644. The mask
  // applies to the whole process, so the old one is put back right after the file is created.
  const mode_t old_mask = umask(022);
  { TSystemProcessMutex probe(file); }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 before the umask";

  WriteNumber(counter, 0);
  constexpr int Rounds = 100;
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    children.push_back(Fork([&] {
      // Built inside the child, so each process has a mutex object and an open of the file of its
      // own.
      TSystemProcessMutex mutex(file);
      for (int i = 0; i < Rounds; ++i) {
        mutex.Lock();
        mutex.Lock();
        // A read followed by a separate write, so two processes inside at once could both store
        // the same number and the total would end below 300.
        WriteNumber(counter, ReadNumber(counter) + 1);
        mutex.Unlock();
        mutex.Unlock();
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_EQ(ReadNumber(counter), 3 * Rounds);
}

// ---------------------------------------------------------------------------
// TCounterEvent

TEST(SystemSyncObjects, CounterEventIsSetAtZero) {
  TCounterEvent counter;
  struct Step {
    int Change;  // +1 Increment, -1 Decrement
    TWaitResult Wait;
  };
  EXPECT_EQ(counter.WaitFor(0), wrSignaled);
  // The count runs 1, 2, 1, 0, 1, 0. The event must be unset again by the first Increment after it
  // was set, which the last two steps check.
  for (const Step& s : {Step{+1, wrTimeout}, Step{+1, wrTimeout}, Step{-1, wrTimeout},
                        Step{-1, wrSignaled}, Step{+1, wrTimeout}, Step{-1, wrSignaled}}) {
    if (s.Change > 0) {
      counter.Increment();
    } else {
      counter.Decrement();
    }
    EXPECT_EQ(counter.WaitFor(0), s.Wait) << "count " << counter.GetCount();
  }
}

TEST(SystemSyncObjectsThreaded, CounterEventWakesItsWaiter) {
  TCounterEvent counter;
  counter.Increment();
  // The 5 seconds are a limit that turns a lost wake-up into a wrong result instead of a hung
  // test.
  auto waited = std::async(std::launch::async, [&] { return counter.WaitFor(5000); });
  SleepMs(20);
  counter.Decrement();
  EXPECT_EQ(waited.get(), wrSignaled);
}

// ---------------------------------------------------------------------------
// TPoolSemaphore

namespace {

// Opens up the members that take the moment as an argument, so tests can file and read waits at
// chosen times instead of waiting for the clock.
class TestPoolSemaphore : public TPoolSemaphore {
 public:
  using TPoolSemaphore::MaxWaitAt;
  using TPoolSemaphore::RecordWaitAt;
  using TPoolSemaphore::WaitReportAt;
};

// Makes Pool one permit, takes it and starts a thread that waits for it up
// to TimeoutMs; returns once that thread waits.
std::future<bool> WaitBehindTheHolder(TPoolSemaphore& Pool, int32_t TimeoutMs) {
  // Meant for a fresh pool, as later SetPermits calls do not change the number. The caller must
  // Release before it drops the future when TimeoutMs is 0, because a future from std::async
  // blocks in its destructor until the thread is done.
  Pool.SetPermits(1);
  EXPECT_TRUE(Pool.Acquire(0));
  auto waiter =
      std::async(std::launch::async, [&Pool, TimeoutMs] { return Pool.Acquire(TimeoutMs); });
  // GetUsers counts those waiting as well as those holding, so 2 is the holder plus the waiter. In
  // Acquire a timeout of 0 does not mean a mere try: tests pass it and expect the call to last
  // until a Release.
  EXPECT_TRUE(Eventually([&] { return Pool.GetUsers() == 2; }));
  return waiter;
}

}  // namespace

TEST(SystemSyncObjects, PoolSemaphorePermits) {
  TPoolSemaphore pool;
  // Unlimited until SetPermits.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.Acquire(1));
  EXPECT_EQ(pool.GetPermits(), -1);
  for (int i = 0; i < 3; ++i) pool.Release();
  EXPECT_EQ(pool.GetMaxUsers(), 3);
  EXPECT_EQ(pool.GetReleases(), 3);

  // 0 is ignored and leaves the pool unlimited. The first positive number then sticks, so the
  // later 3 has no effect.
  pool.SetPermits(0);
  EXPECT_EQ(pool.GetPermits(), -1);
  pool.SetPermits(2);
  pool.SetPermits(3);
  EXPECT_EQ(pool.GetPermits(), 2);

  EXPECT_TRUE(pool.Acquire(100));
  EXPECT_TRUE(pool.Acquire(100));
  EXPECT_TRUE(pthread_equal(pool.GetLastOwnerThread(), pthread_self()));
  const uint64_t start = GetTickCount64();
  // Both permits are taken, so this call has to use up its 100 ms and fail.
  EXPECT_FALSE(pool.Acquire(100));
  EXPECT_GE(GetTickCount64() - start, 100u);
  EXPECT_EQ(pool.GetUsers(), 2) << "a timed-out Acquire leaves";
  EXPECT_EQ(pool.GetSpareEventCount(), 1) << "its event is kept for reuse";
  pool.Release();
  pool.Release();
  EXPECT_EQ(pool.GetPermits(), 2);
  EXPECT_EQ(pool.GetUsers(), 0);
}

TEST(SystemSyncObjectsThreaded, PoolSemaphoreServesWaitersInArrivalOrder) {
  // A Release during the wait lets a timed Acquire through.
  TPoolSemaphore pool;
  auto timed = WaitBehindTheHolder(pool, 5000);
  pool.Release();
  EXPECT_TRUE(timed.get());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  // The timed waiter got the permit and did not give it back, so all three threads queue up behind
  // it. With that one user, waiter i brings the number of users to i + 2.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      EXPECT_TRUE(pool.Acquire(0));
      {
        std::lock_guard<std::mutex> lock(order_mutex);
        // Noted before Release, so the next waiter cannot get in and write its number first.
        order.push_back(i);
      }
      pool.Release();
    });
    // The next one starts only once this one waits.
    ASSERT_TRUE(Eventually([&] { return pool.GetUsers() == i + 2; }));
  }
  // Gives back the timed waiter's permit; each served thread then passes it on with its own
  // Release.
  pool.Release();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.GetPermits(), 1);
  EXPECT_EQ(pool.GetUsers(), 0);
}

TEST(SystemSyncObjects, PoolSemaphoreWaitReport) {
  // Three entries of the form hour:minute=length, each closed by a dot and a space, whatever the
  // current time is.
  const std::regex entry_form("([0-9]{2}:[0-9]{2}=[0-9]+ms\\. ){3}");
  TPoolSemaphore pool;
  const std::string report = pool.GetWaitReport(3);
  EXPECT_TRUE(std::regex_match(report, entry_form)) << report;
  EXPECT_EQ(pool.GetWaitReport(0), "");
  EXPECT_EQ(pool.MaxWaitInLastMinutes(0), 0);

  // Filed waits at chosen moments (day counts: 46000 is a day in 2025).
  TestPoolSemaphore tables;
  const double minute = 1.0 / 1440;
  // The extra half minute puts the moment in the middle of 14:05, so rounding in the
  // floating-point sums cannot move it into a neighbouring minute.
  const double day = 46000, at_1405 = day + (14 * 60 + 5) * minute + minute / 2;
  tables.RecordWaitAt(250, at_1405);
  tables.RecordWaitAt(100, at_1405);          // not the longest
  tables.RecordWaitAt(20, at_1405 + minute);  // too short to be filed
  tables.RecordWaitAt(40, at_1405 + 2 * minute);
  tables.RecordWaitAt(999, at_1405 - 1 + 3 * minute);  // the day before: stale
  // It is now 14:09, and a report covers whole minutes before the current one: 4 minutes are 14:05
  // to 14:08, 2 minutes are 14:07 and 14:08. The 999 ms filed for 14:08 a day earlier must
  // therefore show as 0.
  const double now = at_1405 + 4 * minute;
  EXPECT_EQ(tables.WaitReportAt(4, now), "14:05=250ms. 14:06=0ms. 14:07=40ms. 14:08=0ms. ");
  EXPECT_EQ(tables.MaxWaitAt(4, now), 250);
  EXPECT_EQ(tables.MaxWaitAt(2, now), 40);
  // A new day's wait replaces the old day's entry of the same minute.
  tables.RecordWaitAt(30, at_1405 + 1);
  EXPECT_EQ(tables.WaitReportAt(1, at_1405 + 1 + minute), "14:05=30ms. ");
  EXPECT_EQ(tables.MaxWaitAt(1, at_1405 + 1 + minute), 30);
}

TEST(SystemSyncObjectsThreaded, PoolSemaphoreFilesARealWait) {
  TestPoolSemaphore pool;
  auto waiter = WaitBehindTheHolder(pool, 0);
  // Reports run while the wait is filed.
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done) {
      EXPECT_FALSE(pool.GetWaitReport(2).empty());
      pool.MaxWaitInLastMinutes(2);
    }
  });
  SleepMs(60);
  pool.Release();
  ASSERT_TRUE(waiter.get());
  done = true;
  reporter.join();
  // The wait is filed under the minute it ended in, which a report made a
  // minute later shows; its length is what the monotonic clock measured.
  const double later = Now() + 1.0 / 1440;
  // Seen from a minute ahead, two minutes cover the present minute and the one before, so the wait
  // is found even if the minute changed after it ended.
  const int32_t filed = pool.MaxWaitAt(2, later);
  EXPECT_GE(filed, 60);
  EXPECT_LT(filed, 60000);
}

// ---------------------------------------------------------------------------
// TSyncObjHash

TEST(SystemSyncObjectsThreaded, SyncObjHashEventsSerialiseAndGo) {
  // Kind 1 makes items that even their holder cannot enter twice; kind 0, used in the next test,
  // makes re-entrant ones.
  TSyncObjHash hash(1);
  hash.Enter("N");
  std::atomic<bool> second_in{false};
  std::thread other([&] {
    hash.Enter("n");  // names ignore case
    second_in = true;
    hash.Leave("N");
  });
  // The reference count includes threads that wait, so 2 shows that the other thread has reached
  // the item under its lower-case name.
  ASSERT_TRUE(Eventually([&] { return hash.GetRefCount("N") == 2; }));
  SleepMs(20);
  EXPECT_FALSE(second_in);
  hash.Leave("N");
  other.join();
  EXPECT_TRUE(second_in);
  // The last Leave drops the reference count to 0 and removes the item.
  EXPECT_FALSE(hash.HasItem("N"));
  EXPECT_EQ(hash.GetItemCount(), 0);
}

TEST(SystemSyncObjects, SyncObjHashTriesAndKinds) {
  TSyncObjHash events(1);
  EXPECT_TRUE(events.TryEnter("a", 0));
  // A failed try gives its reference back: one Leave frees the item.
  EXPECT_FALSE(events.TryEnter("a", 10));
  EXPECT_EQ(events.GetRefCount("a"), 1);
  events.Leave("a");
  EXPECT_FALSE(events.HasItem("a"));
  // A failed try on a name nobody holds any more leaves no item either.
  events.Enter("b");
  EXPECT_FALSE(events.TryEnter("b", 0));
  events.Leave("b");
  EXPECT_FALSE(events.HasItem("b"));
  events.Leave("never used");  // ignored

  TSyncObjHash sections(0);
  sections.Enter("s");
  sections.Enter("s");  // re-entrant for its holder
  sections.Leave("s");
  sections.Leave("s");
  EXPECT_FALSE(sections.HasItem("s"));
  // Kind 0 refuses a try with a timeout by throwing, and must not leave an item for the name
  // behind.
  EXPECT_EQ(MessageOf([&] { sections.TryEnter("t", 10); }),
            "Exception: CS can not be entered with timeout");
  EXPECT_FALSE(sections.HasItem("t"));

  // The first value above the two valid kinds and the largest a uint8_t can hold.
  for (uint8_t kind : {2, 255}) {
    EXPECT_EQ(MessageOf([&] { TSyncObjHash bad(kind); }),
              "Exception: Unsupported TSyncObjHash kind");
  }
}

// ---------------------------------------------------------------------------
// Helpers

TEST(SystemSyncObjects, MD5HexOfString) {
  EXPECT_EQ(MD5HexOfString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5HexOfString("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5HexOfString(std::string("a\0b", 3)), MD5HexOfString(std::string("a\0b", 3)));
  // The zero byte is data like any other: a hash that stopped there would give the same result as
  // for "a".
  EXPECT_NE(MD5HexOfString(std::string("a\0b", 3)), MD5HexOfString("a"));
}

TEST(SystemSyncObjects, AtomicExchangeIfBelow) {
  struct Case {
    int64_t Target, NewValue, Limit;
    bool Result;
    int64_t After;
  };
  for (const Case& c :
       {Case{5, 9, 10, true, 9}, Case{10, 9, 10, false, 10}, Case{11, 0, 10, false, 11},
        Case{INT64_MIN, 1, INT64_MIN, false, INT64_MIN}, Case{-1, 7, 0, true, 7}}) {
    int64_t target = c.Target;
    EXPECT_EQ(AtomicExchangeIfBelow(target, c.NewValue, c.Limit), c.Result) << c.Target;
    EXPECT_EQ(target, c.After);
  }
}

TEST(SystemSyncObjectsThreaded, AtomicExchangeIfBelowLetsOneThreadClaim) {
  alignas(8) int64_t slot = 0;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each new value, 100 to 107, is at or above the limit of 100, so the first exchange to
      // succeed shuts out the other seven threads.
      if (AtomicExchangeIfBelow(slot, 100 + t, 100)) ++winners;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_GE(slot, 100);
}
