// Blocking system calls that survive signals (repeated on EINTR), sends and
// writes that loop until every byte is out, the millisecond tick, deadlines,
// the bandwidth throttle and the per-thread pending I/O result. System services.
#pragma once

#include <poll.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>

namespace sys {

// ---------------------------------------------------------------------------
// EINTR-safe wrappers
//
// Each takes the arguments of the system call it wraps and returns its result
// in the same form. A call that fails with EINTR is made again with the very
// same arguments; every other failure comes back as the system call gave it,
// with errno intact. None of them raises.

// accept(), as accept4(SOCK_CLOEXEC): the new socket (close-on-exec from the
// moment it exists, so no child started meanwhile inherits it) or -1.
int32_t SafeAccept(int Socket, sockaddr* Address, socklen_t* AddressLength);
// connect(); 0 or -1. An interrupted connect is not repeated (the kernel
// goes on with it and a second call only answers EALREADY): its outcome is
// awaited for as long as the socket's SO_SNDTIMEO allows (ETIMEDOUT when
// that passes; no time-out set: without limit).
int SafeConnect(int Socket, const sockaddr* Address, socklen_t Length);
// close(); 0 or -1. Never repeated: Linux releases the descriptor even when
// close() reports EINTR, and closing the number again could close a
// descriptor another thread has just been given. An EINTR therefore gives 0.
int SafeClose(int Fd);
// dup(), as fcntl(F_DUPFD_CLOEXEC): the lowest free descriptor (close-on-exec)
// or -1.
int SafeDup(int Fd);
// dup2(); Fd2 or -1. Like dup2, Fd2 is inheritable: for the standard
// descriptors of a child.
int SafeDup2(int Fd, int Fd2);
// epoll_wait(); the event count or -1. An interrupted wait starts its
// TimeoutMs anew.
int SafeEpollWait(int EpollFd, epoll_event* Events, int MaxEvents, int TimeoutMs);
// flock(); 0 or -1.
int SafeFlock(int Fd, int Operation);
// ftruncate() with a 64-bit length; 0 or -1.
int SafeFtruncate(int Fd, int64_t Length);
// The password entry of Name, or nullptr: nullptr with errno 0 when there is
// no such user, with errno set when the look-up failed. Thread-safe: the entry
// lives in a record of the calling thread, valid until that thread's next call.
passwd* SafeGetPwNam(const char* Name);
// open() with O_CLOEXEC added to Flags: the descriptor (close-on-exec) or -1.
int SafeOpen(const char* Path, int Flags);
int SafeOpen(const char* Path, int Flags, mode_t Mode);
// poll(); the ready count, 0 on time-out, or -1. An interrupted poll starts
// its TimeoutMs anew.
int SafePoll(pollfd* Records, nfds_t Count, int TimeoutMs);
// read(); the byte count of one read (short reads are not completed) or -1.
int64_t SafeRead(int Fd, void* Buffer, size_t Size);
// recv(); the byte count of one receive or -1.
int64_t SafeRecv(int Socket, void* Buffer, size_t Size, int Flags);
// recvfrom(); the byte count of one receive or -1.
int64_t SafeRecvFrom(int Socket, void* Buffer, size_t Size, int Flags, sockaddr* Address,
                     socklen_t* AddressLength);
// select(); the ready count or -1. An interrupted select gets the time-out
// record back as the system left it.
int SafeSelect(int Count, fd_set* ReadSet, fd_set* WriteSet, fd_set* ErrorSet, timeval* Timeout);
// statfs(); 0 or -1.
int SafeStatFs(const char* Path, struct statfs* Information);
// Blocks until the child Pid has ended and reaps it (waitpid(Pid, Status,
// 0)); never another child: the process id, or -1 (EINVAL for a Pid of 0 or
// less, ECHILD when Pid is no child of this process).
pid_t SafeWait(pid_t Pid, int* Status);
// waitpid(); the process id, 0 (with WNOHANG) or -1.
pid_t SafeWaitPid(pid_t Pid, int* Status, int Options);
// sem_wait(); 0 or -1.
int SafeSemWait(sem_t* Semaphore);
// sem_trywait(); 0 or -1 (EAGAIN when the count is 0).
int SafeSemTryWait(sem_t* Semaphore);
// sem_timedwait() with its absolute CLOCK_REALTIME deadline, kept across
// interruptions; 0 or -1 (ETIMEDOUT).
int SafeSemTimedWait(sem_t* Semaphore, const timespec* Deadline);

// send() repeated until all Size bytes are sent; MSG_NOSIGNAL is always added,
// so a peer that has gone gives -1 with EPIPE instead of a SIGPIPE. Returns
// Size, or -1 on a failure part-way (how much went out is not reported).
// Size 0 makes one send of 0 bytes and returns 0.
int64_t SafeSend(int Socket, const void* Data, size_t Size, int Flags);
// sendto() looped like SafeSend, MSG_NOSIGNAL added.
int64_t SafeSendTo(int Socket, const void* Data, size_t Size, int Flags, const sockaddr* Address,
                   socklen_t Length);
// write() repeated until all Size bytes are written; Size or -1. A reader
// that has gone gives -1 with EPIPE: SIGPIPE is blocked for the calling
// thread around the writes and a SIGPIPE they raised is consumed; the
// process-wide disposition is never changed. No lock is shared between
// callers: a pipe write of at most PIPE_BUF (4096) bytes is atomic by itself,
// larger writes from several threads to one descriptor may interleave.
// Size 0 makes one write of 0 bytes and returns 0.
int64_t SafeWrite(int Fd, const void* Data, size_t Size);
// True when a write to Fd may raise SIGPIPE: anything but a regular file or
// a block device, and a descriptor fstat() cannot look at.
bool WriteMayRaiseSigPipe(int Fd);
// SafeWrite without the SIGPIPE guard and its three system calls, for
// descriptors of which WriteMayRaiseSigPipe said false.
int64_t SafeWriteNoSigPipe(int Fd, const void* Data, size_t Size);

// ---------------------------------------------------------------------------
// Clock and deadlines

// Milliseconds of the monotonic clock in 32 bits; wraps after 49.7 days.
// Differences of two values taken in uint32_t stay right across one wrap.
uint32_t GetTickCount();
// Milliseconds of the monotonic clock in 64 bits; never wraps. What code
// inside the library uses for its own time-outs.
uint64_t GetTickCount64();

// A deadline on the monotonic clock: setting the wall clock or a change of
// daylight-saving time neither shortens nor stretches it. Opaque: only
// InitTimeOut arms it and only IsTimedOut reads it. A default-constructed
// deadline counts as reached.
class TTimeOut {
 public:
  TTimeOut() = default;

 private:
  friend TTimeOut InitTimeOut(uint32_t TimeoutMs);
  friend bool IsTimedOut(const TTimeOut& Deadline);

  std::chrono::steady_clock::time_point Deadline{};
};

// A deadline TimeoutMs milliseconds from now (0: reached at once; the largest
// value, 4294967295, is about 49.7 days).
TTimeOut InitTimeOut(uint32_t TimeoutMs);
// True once the deadline has been reached.
bool IsTimedOut(const TTimeOut& Deadline);

// ---------------------------------------------------------------------------
// Bandwidth throttle

// The limit of one transfer direction: Rate in bytes per second (0 or less:
// no limit), and NextTick, the GetTickCount64 value before which the next
// transfer waits (0 at the start).
struct TBandWidthInfo {
  int64_t Rate = 0;
  uint64_t NextTick = 0;
};

// With a Rate above 0: sleeps until Info.NextTick when that lies ahead, then
// reserves the slot of ByteCount bytes: NextTick := now +
// trunc(ByteCount / Rate * 1000) ms. The wait pays for the slot the previous
// call reserved. Nothing happens with a Rate of 0 or less.
void ThrottleBandwidth(int64_t ByteCount, TBandWidthInfo& Info);

// ---------------------------------------------------------------------------
// Pending I/O result of the calling thread

// Makes Code the calling thread's pending I/O result (0: none).
void SetIOResult(uint16_t Code);
// The pending I/O result, left pending.
uint16_t PeekIOResult();
// Clears the pending I/O result; returns true.
bool ClearIOResult();
// The pending I/O result, which is cleared (the run time's query).
uint16_t IOResult();

namespace detail {
// The close() that SafeClose calls; tests put in one that reports EINTR.
// Returns the previous one.
using TCloseCall = int (*)(int);
TCloseCall SetCloseCallForTesting(TCloseCall Call);
}  // namespace detail

}  // namespace sys
