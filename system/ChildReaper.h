// The background waiter for children that nobody waits for: it collects the
// exit status of each child handed to it as soon as the child ends, so that
// programs started without waiting never stay zombies in the host. System
// services (the process runner).
//
// Only the handed-over pids are ever waited for (never waitpid(-1), no
// SIGCHLD handler, no SIG_IGN), so the host's own children are left to the
// host.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace sys {

// Hands Pid, a child of this process that no caller will wait for, to the
// background waiter (one thread, started on first use). Pid 0 or below is
// ignored. Never raises; when no waiter can be started the child is left as
// it is.
void ReapChildInBackground(pid_t Pid);
// The number of children handed over whose exit has not been collected yet.
int32_t BackgroundChildCount();
// Ends the waiter thread (it is started again by the next hand-over).
// Children not collected yet are forgotten. Runs by itself when the library
// is unloaded.
void StopChildReaper();

}  // namespace sys
