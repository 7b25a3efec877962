// The request log: one line per opened service, shell command, sync request
// and transport event, "<monotonic-ms> <serial> <kind> <text>", for tests to
// assert on. Part of adbemu.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace emu {

class RequestLog {
 public:
  // Appends to Path (created when missing); an empty path logs nothing.
  // Opened before the daemon enters the device root.
  bool Open(const std::string& path);
  void SetSerial(std::string serial) { serial_ = std::move(serial); }
  const std::string& Serial() const { return serial_; }

  // Writes one line. Kind is "service", "shell", "sync" or "event"; a
  // backslash in Text becomes "\\" and a line break "\n", so one record is
  // one line.
  void Write(std::string_view kind, std::string_view text);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string serial_ = "?";
};

// Milliseconds of the monotonic clock.
long long MonotonicMs();

}  // namespace emu
