// An environment variable set or removed for one scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quilltest {

// Sets Name to Value (or with nullopt removes it) and puts back what was
// there when the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, std::optional<std::string> Value) : name_(Name) {
    if (const char* old = std::getenv(Name)) old_ = old;
    if (Value) {
      setenv(Name, Value->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quilltest
