// Which memory manager the system is built for. The choice is fixed: the
// process allocates through the C library, reached through the inert
// interface of system/PCMemStubUnit.h. System services.
#pragma once

#include <cstdint>

namespace sys {

enum TUsedMemoryManager : int32_t {
  ummTCMalloc = 0,
  ummLibC = 1,
  ummPCMem = 2,
  ummFPC = 3,
};

// The memory manager the system uses: ummPCMem.
constexpr TUsedMemoryManager GetUsedMemoryManager() {
  return ummPCMem;
}

}  // namespace sys
