// Process-level services of the system unit: the calling thread's last error
// number. System services (SystemUnit); the unit's user, capability and
// command-line services join this file when they are built.
#pragma once

#include <cstdint>

namespace sys {

// The calling thread's last error number (errno).
int32_t GetLastError();
// Sets the calling thread's last error number (errno) to Code.
void SetLastError(int32_t Code);

}  // namespace sys
