// The interface of the ummPCMem memory manager that the rest of the system
// calls. Every operation is inert: the process allocates through the C
// library. System services.
#pragma once

#include <string_view>

namespace sys {

// Nothing (P is not used).
void PCMemInitialize(void* P);
// Nothing.
void PCMemFinalize();
// True; Text has no effect.
bool PCMemConfigure(std::string_view Text);
// Nothing; reached through MemoryManagerHook.
void PCMemHook(void* P);
// The manager's information block: none (nullptr).
void* PCMemGetInfo();

}  // namespace sys
