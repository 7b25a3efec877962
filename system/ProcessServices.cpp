/*
 * Reads and writes errno, which each thread has for itself.
 */
#include "system/ProcessServices.h"

#include <cerrno>

namespace sys {

int32_t GetLastError() {
  return errno;
}

void SetLastError(int32_t Code) {
  errno = Code;
}

}  // namespace sys
