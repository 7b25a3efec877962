#include "system/SleepInfo.h"

#include <time.h>

#include <cerrno>

namespace sys {

void TSleepInfo::Tick(int32_t& C) {
  // A record that never pauses leaves the counter alone, so the shared
  // NilSleepInfo can be ticked from any number of threads at once.
  const int32_t n = GetSleepEvery();
  if (n <= 0) return;
  C += 1;
  if (C < n) return;
  const int32_t ms = GetSleepMs();
  if (ms > 0) {
    timespec left{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  C = 0;
}

TNilSleepInfo& NilSleepInfo() {
  static TNilSleepInfo* instance = new TNilSleepInfo();  // lives as long as the process
  return *instance;
}

}  // namespace sys
