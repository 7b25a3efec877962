// Start-up of the TLS and crypto library under a reference count, and the
// loading layer of a library that is linked at build time. The start-up role
// of SSLUseUnit. Cryptography and TLS.
//
// OpenSSL is linked and initialises itself on first use; nothing here ever
// shuts it down (the host process may use OpenSSL too), so the count only
// tells whether any user of the library holds a start-up reference.
#pragma once

#include <cstdint>
#include <string>

namespace crypto {

// Takes one start-up reference (under the start-up lock); true when the
// library is usable, which the linked library always is. LibraryPath is not
// used. Never raises.
bool InitSSL(const std::string& LibraryPath = "");
// Gives one start-up reference back; at 0 or below the library is
// "unloaded" (UnloadSSLLibrary, which does nothing).
void DoneSSL();
// The start-up references now held.
int32_t SSLStartupCount();

// The loading layer of a linked library: LoadSSLLibrary always gives true,
// UnloadSSLLibrary does nothing and IsSSLLibraryLoaded always gives true.
bool LoadSSLLibrary(const std::string& Path = "");
void UnloadSSLLibrary();
bool IsSSLLibraryLoaded();

}  // namespace crypto
