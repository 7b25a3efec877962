// Collects the log lines of the ADB clients while it lives: it installs
// itself as the clients' log hook and removes the hook at its end. One at a
// time.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/ADBLib.h"

namespace quilltest {

class TClientLogCapture {
 public:
  TClientLogCapture() {
    Clear();
    plugin::SetLogHook(Capture);
  }
  ~TClientLogCapture() { plugin::SetLogHook(nullptr); }
  TClientLogCapture(const TClientLogCapture&) = delete;
  TClientLogCapture& operator=(const TClientLogCapture&) = delete;

  // The lines logged so far, in order.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(Lock());
    return Store();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Lock());
    Store().clear();
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Capture(int32_t, std::string_view Text) {
    std::lock_guard<std::mutex> lock(Lock());
    Store().emplace_back(Text);
  }
};

}  // namespace quilltest
