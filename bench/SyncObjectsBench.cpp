// The locks of SystemSyncObjects against the standard and POSIX primitives:
// uncontended entry and exit of the readers-writer and two-sided locks
// against std::shared_mutex, read throughput with 1, 4 and 15 threads against
// pthread_rwlock, the process mutex against a pthread mutex plus flock done
// directly, and the pool semaphore with free permits against
// std::counting_semaphore.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <semaphore>
#include <shared_mutex>
#include <string>

#include "system/SystemSyncObjects.h"

namespace {

// A little work inside each read section, the same for every lock.
int64_t g_shared_value = 0;
inline void ReadSection() {
  benchmark::DoNotOptimize(g_shared_value);
}

// ---------------------------------------------------------------------------
// Uncontended entry and exit

void BM_ReadersWriterLock_ReadUncontended(benchmark::State& state) {
  sys::TReadersWriterLock lock;
  for (auto _ : state) {
    lock.BeginRead();
    ReadSection();
    lock.EndRead();
  }
}
BENCHMARK(BM_ReadersWriterLock_ReadUncontended);

void BM_XORLock_EnterLeaveUncontended(benchmark::State& state) {
  sys::TXORLock lock;
  for (auto _ : state) {
    lock.Enter(sys::txFirst, true);
    ReadSection();
    lock.Leave(sys::txFirst);
  }
}
BENCHMARK(BM_XORLock_EnterLeaveUncontended);

void BM_SharedMutex_ReadUncontended(benchmark::State& state) {
  std::shared_mutex lock;
  for (auto _ : state) {
    lock.lock_shared();
    ReadSection();
    lock.unlock_shared();
  }
}
BENCHMARK(BM_SharedMutex_ReadUncontended);

// ---------------------------------------------------------------------------
// Read throughput with several threads on one lock

sys::TReadersWriterLock& SharedReadersWriterLock() {
  static sys::TReadersWriterLock lock;
  return lock;
}

pthread_rwlock_t g_rwlock = PTHREAD_RWLOCK_INITIALIZER;

void BM_ReadersWriterLock_ReadThreads(benchmark::State& state) {
  sys::TReadersWriterLock& lock = SharedReadersWriterLock();
  for (auto _ : state) {
    lock.BeginRead();
    ReadSection();
    lock.EndRead();
  }
}
BENCHMARK(BM_ReadersWriterLock_ReadThreads)->Threads(1)->Threads(4)->Threads(15)->UseRealTime();

void BM_PthreadRwlock_ReadThreads(benchmark::State& state) {
  for (auto _ : state) {
    pthread_rwlock_rdlock(&g_rwlock);
    ReadSection();
    pthread_rwlock_unlock(&g_rwlock);
  }
}
BENCHMARK(BM_PthreadRwlock_ReadThreads)->Threads(1)->Threads(4)->Threads(15)->UseRealTime();

// ---------------------------------------------------------------------------
// Process mutex

std::string LockFileName() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quill_bench_" +
         std::to_string(getpid()) + ".lock";
}

void BM_SystemProcessMutex_LockUnlock(benchmark::State& state) {
  const std::string name = LockFileName();
  {
    sys::TSystemProcessMutex mutex(name);
    for (auto _ : state) {
      mutex.Lock();
      mutex.Unlock();
    }
  }
  unlink(name.c_str());
}
BENCHMARK(BM_SystemProcessMutex_LockUnlock);

void BM_PthreadMutexAndFlock_LockUnlock(benchmark::State& state) {
  const std::string name = LockFileName();
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    flock(fd, LOCK_EX);
    flock(fd, LOCK_UN);
    pthread_mutex_unlock(&mutex);
  }
  close(fd);
  unlink(name.c_str());
}
BENCHMARK(BM_PthreadMutexAndFlock_LockUnlock);

// ---------------------------------------------------------------------------
// Pool semaphore with free permits

void BM_PoolSemaphore_AcquireRelease(benchmark::State& state) {
  sys::TPoolSemaphore pool;
  pool.SetPermits(4);
  for (auto _ : state) {
    pool.Acquire(0);
    pool.Release();
  }
}
BENCHMARK(BM_PoolSemaphore_AcquireRelease);

void BM_CountingSemaphore_AcquireRelease(benchmark::State& state) {
  std::counting_semaphore<4> semaphore(4);
  for (auto _ : state) {
    semaphore.acquire();
    semaphore.release();
  }
}
BENCHMARK(BM_CountingSemaphore_AcquireRelease);

}  // namespace

BENCHMARK_MAIN();
