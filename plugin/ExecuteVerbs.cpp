#include "plugin/ExecuteVerbs.h"

namespace plugin {

std::atomic<int32_t>& CommandEcho() {
  static std::atomic<int32_t> count{0};
  return count;
}

}  // namespace plugin
