// Process-level services of the system unit: the calling thread's last error
// number. System services (SystemUnit); the user, capability and command-line
// services are in UserServices.h and ProcessEnvironment.h.
#pragma once

#include <cstdint>

namespace sys {

// The calling thread's last error number (errno).
int32_t GetLastError();
// Sets the calling thread's last error number (errno) to Code.
void SetLastError(int32_t Code);

}  // namespace sys
