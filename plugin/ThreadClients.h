// The ADB client of each host thread: made on a thread's first need, so
// that connections are never shared between threads, and freed when the
// host ends a background transfer on that thread (or when the thread ends).
// Part of SharedUnit (plugin/SharedUnit.h).
#pragma once

#include "plugin/ADBLib.h"

namespace plugin {

// The calling thread's client, made when the thread has none yet. Raises
// only what making a client raises.
TADBClass& ThreadAdbClient();
// The calling thread's client, or nullptr when it has none (never makes one).
TADBClass* ThreadAdbClientIfAny();
// Frees the calling thread's client, if it has one; its next need makes a
// new one.
void FreeThreadAdbClient();

}  // namespace plugin
