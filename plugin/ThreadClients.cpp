#include "plugin/ThreadClients.h"

#include <memory>

namespace plugin {

namespace {

// The slot of the calling thread; a client left in it at the thread's end
// goes with the thread.
std::unique_ptr<TADBClass>& Slot() {
  thread_local std::unique_ptr<TADBClass> client;
  return client;
}

}  // namespace

TADBClass& ThreadAdbClient() {
  std::unique_ptr<TADBClass>& client = Slot();
  if (!client) client.reset(core::New<TADBClass>());
  return *client;
}

TADBClass* ThreadAdbClientIfAny() {
  return Slot().get();
}

void FreeThreadAdbClient() {
  Slot().reset();
}

}  // namespace plugin
