/*
 * Satisfies calls to a memory manager without keeping state or touching memory.
 */
#include "system/PCMemStubUnit.h"

namespace sys {

void PCMemInitialize(void*) {}

void PCMemFinalize() {}

bool PCMemConfigure(std::string_view) {
  return true;
}

void PCMemHook(void*) {}

void* PCMemGetInfo() {
  return nullptr;
}

}  // namespace sys
