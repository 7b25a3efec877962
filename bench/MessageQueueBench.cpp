// Asynchronous messages through the message-queue thread (a pipe read by
// one thread that dispatches them) against a plain std::condition_variable
// queue of the same messages: throughput of batches of 1000 messages sent
// from the benchmark thread and dispatched on the other.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/BenchSize.h"
#include "system/LinuxTypes.h"

namespace {

// Messages per iteration; fewer in the brief run.
const int kBatch = quillbench::Sized(1000, 100);

class TCountingHandler : public sys::TMessageHandler {
 public:
  void Dispatch(sys::TMessage&) override { count.fetch_add(1, std::memory_order_release); }
  std::atomic<int64_t> count{0};
};

void BM_SendMessageExAsynchronous(benchmark::State& state) {
  TCountingHandler handler;
  sys::StartMessageQueue(&handler);
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      sys::TMessage message{uint32_t(i), 0, 0, 0};
      sys::SendMessageEx(message, false);
    }
    sent += kBatch;
    while (handler.count.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  sys::StopMessageQueue();
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_SendMessageExAsynchronous)->UseRealTime();

// The same through a mutex, a condition variable and a deque.
void BM_ConditionVariableQueue(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<sys::TMessage> queue;
  bool stop = false;
  TCountingHandler handler;
  std::thread consumer([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      ready.wait(guard, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      sys::TMessage message = queue.front();
      queue.pop_front();
      guard.unlock();
      handler.Dispatch(message);
      guard.lock();
    }
  });
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(sys::TMessage{uint32_t(i), 0, 0, 0});
      }
      ready.notify_one();
    }
    sent += kBatch;
    while (handler.count.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  ready.notify_one();
  consumer.join();
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_ConditionVariableQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
