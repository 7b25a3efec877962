/*
 * Appends timestamped records to one log file that several threads can share, escaping the text so
 * each record stays on one line.
 */
#include "tools/emu/daemon/RequestLog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "tools/emu/daemon/AdbProtocol.h"

namespace emu {

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool RequestLog::Open(const std::string& path) {
  if (path.empty()) return true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void RequestLog::Write(std::string_view kind, std::string_view text) {
  if (fd_ < 0) return;
  std::string line = std::to_string(MonotonicMs()) + " " + serial_ + " ";
  line.append(kind);
  line += ' ';
  for (char c : text) {
    // Backslashes are doubled so that a literal "\n" in the text stays distinct from an escaped
    // line break.
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  // The line is built before locking; the lock keeps concurrent records from mixing.
  std::lock_guard<std::mutex> lock(mutex_);
  WriteFully(fd_, line);
}

}  // namespace emu
