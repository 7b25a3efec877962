// Process-wide steps of the system unit that a daemon's start-up runs in
// order: switching to another user while keeping two capabilities, handing a
// file to a user, a semaphore that a forked child signals to its parent, the
// standard streams redirected to log files, and console lines. System
// services (SystemUnit).
//
// These act on the whole process and belong to a program's start, before it
// starts threads. The user and capability calls print what failed (the call,
// errno and its text) to standard output, since they run before any log
// exists.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sys {

// ---------------------------------------------------------------------------
// User and rights

// Switches the process to UserName: initgroups, setgid and setuid with the
// user's entry, in that order. True when the process now runs as that user,
// also at once (without initgroups) when the effective uid and gid already
// are the user's. False for an empty name, an unknown user ("ERROR:
// getpwnam(): %d: %s" printed with the look-up's errno, 0 for a missing
// user) and a failed step ("ERROR: initgroups(): ...", "ERROR: setgid():
// ...", "ERROR: setuid(): ..."), which may leave the earlier steps done.
bool SwitchToUser(const std::string& UserName);
// Leaves the process CAP_NET_BIND_SERVICE and CAP_KILL in its effective,
// permitted and inheritable sets and nothing else: every other capability is
// cleared, and the request to keep capabilities across a user switch
// (PR_SET_KEEPCAPS) is withdrawn afterwards. Run after the switch from root
// (with PR_SET_KEEPCAPS set before it). False after printing "Error
// cap_get_proc(): %d: %s" or "Error cap_set_proc(): %d: %s".
bool KeepCapabilities();
// chown(FileName, the user's uid and gid); false when there is no such user
// or the change fails.
bool ChownToUser(const std::string& FileName, const std::string& UserName);
// The home directory of the real user id from the password database; empty
// when it has no entry.
std::string HomeDir();
// HomeDir() + Path without its "~" when Path begins with "~/"; otherwise Path
// unchanged.
std::string ExpandHome(const std::string& Path);

// ---------------------------------------------------------------------------
// Shared semaphore

// A process-shared POSIX semaphore with the value 0 in an anonymous shared
// mapping, which survives fork(): the parent waits on it (SafeSemWait) and
// the child posts it (sem_post). Beside it, in the same mapping, lies a
// status word both processes see (SharedSemaphoreStatus), 0 at the start.
// nullptr after printing "ERROR mmap(): %d: %s" or "ERROR sem_init(): %d: %s".
sem_t* CreateSharedSemaphore();
// sem_destroy, then the mapping goes. nullptr does nothing.
void DestroySharedSemaphore(sem_t* Semaphore);
// The status word beside a semaphore of CreateSharedSemaphore.
std::atomic<int32_t>& SharedSemaphoreStatus(sem_t* Semaphore);

// ---------------------------------------------------------------------------
// Standard streams

// Points Stream (stdout or stderr, or another stream with a descriptor) at a
// log file: FileNameFormat with its first "%d" replaced by the process id,
// opened for writing, emptied, in the current directory unless the name says
// otherwise (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode 0640 before the
// umask), and put under the stream's descriptor. An empty FileNameFormat, a
// symbolic link at the name or any failed open writes to "/dev/null"
// instead. The stream is flushed before and unbuffered after.
void RedirectStream(FILE* Stream, std::string_view FileNameFormat);
// Standard input reads "/dev/zero"; standard output goes to
// "log_stdout_%d.txt" when LogStdOut is set, else to "/dev/null"; standard
// error likewise to "log_stderr_%d.txt" with LogStdErr (RedirectStream).
// True.
bool RedirectStdIO(bool LogStdErr, bool LogStdOut);
// Writes Title + " " + Text, trimmed, as one line to standard output and
// flushes it. Flags has no effect. True.
bool WriteConsoleLine(std::string_view Title, std::string_view Text, int32_t Flags = 0);

namespace detail {
// Writes Text as it is to standard output and flushes it: the start-up
// messages of this unit and of the daemon framework.
void PrintStartupText(std::string_view Text);
// Code + ": " + its text, the tail of the start-up messages.
std::string ErrnoDetail(int Code);
}  // namespace detail

}  // namespace sys
