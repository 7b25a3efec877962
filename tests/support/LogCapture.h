// Captures what the library writes to the process logger (LogError and the
// other forms) while the object lives: it registers a recording service on
// construction and unregisters it at the end.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Object.h"
#include "system/LoggerHelperUnit.h"

namespace quilltest {

class LogCapture {
 public:
  LogCapture() : service_(core::MakeRef<Service>()) {
    sys::TLoggerService::RegisterService(service_.get());
  }
  ~LogCapture() { sys::TLoggerService::UnregisterService(service_.get()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every text logged so far, in order.
  std::vector<std::string> Texts() const { return service_->Texts(); }

 private:
  class Service : public sys::TLoggerService {
   public:
    void LogMessage(std::string_view Text, sys::TLoggingSeverity) override {
      std::lock_guard<std::mutex> hold(lock_);
      texts_.emplace_back(Text);
    }
    std::vector<std::string> Texts() {
      std::lock_guard<std::mutex> hold(lock_);
      return texts_;
    }

   protected:
    ~Service() override = default;

   private:
    std::mutex lock_;
    std::vector<std::string> texts_;
  };

  core::Ref<Service> service_;
};

}  // namespace quilltest
