// Exception helpers for tests.
#pragma once

#include <functional>
#include <string>

#include "core/Exceptions.h"

namespace quilltest {

// "ClassName: Message" of the library exception action raises, or
// "no exception".
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no exception";
}

}  // namespace quilltest
