// Small waiting helpers for tests that watch other threads or processes.
#pragma once

#include <chrono>
#include <thread>

namespace quilltest {

inline void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls done() every millisecond until it holds (true) or timeout_ms have
// passed on the monotonic clock (false).
template <class Done>
bool Eventually(Done done, int timeout_ms = 5000) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    SleepMs(1);
  }
  return true;
}

}  // namespace quilltest
