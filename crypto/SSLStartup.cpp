/*
 * A single counter behind one lock is shared by every caller, so the load and unload hooks run
 * only at its edges.
 */
#include "crypto/SSLStartup.h"

#include <mutex>

#include "system/SyncObjs.h"

namespace crypto {

namespace {

struct TStartup {
  sys::TCriticalSection Lock;
  int32_t Count = 0;
};

// Built on first call, so even another file's static initialiser can use it.
TStartup& Startup() {
  static TStartup startup;
  return startup;
}

}  // namespace

bool InitSSL(const std::string& /*LibraryPath*/) {
  TStartup& s = Startup();
  std::lock_guard<sys::TCriticalSection> hold(s.Lock);
  // Two calls give counts 1 (loads) and 2 (returns here); two DoneSSL calls then unload at 0.
  if (++s.Count > 1) return true;
  return LoadSSLLibrary();
}

void DoneSSL() {
  TStartup& s = Startup();
  std::lock_guard<sys::TCriticalSection> hold(s.Lock);
  if (--s.Count <= 0) UnloadSSLLibrary();
}

int32_t SSLStartupCount() {
  TStartup& s = Startup();
  std::lock_guard<sys::TCriticalSection> hold(s.Lock);
  return s.Count;
}

bool LoadSSLLibrary(const std::string& /*Path*/) {
  return true;
}

void UnloadSSLLibrary() {}

bool IsSSLLibraryLoaded() {
  return true;
}

}  // namespace crypto
