// Waiting on many descriptors at once: one poll over a list of handles, a
// connect to several hosts at once that keeps the first to succeed, and an
// epoll set that remembers which descriptors a wait reported readable. The
// Select over sockets and events is TSocketBase::Select. Sockets and network
// clients (part of SocketsUnit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/ClientSocket.h"

namespace net {

// One poll over Handles (negative ones are ignored by the system): POLLIN,
// or with Write POLLOUT (plus POLLERR with Except). The poll's result: above
// 0 the number of ready handles, 0 on time-out (-1: without limit), below 0
// on error; -1 for an empty list.
int PollHandles(const std::vector<int>& Handles, int TimeoutMs, bool Write, bool Except);

// Connects to every host text ("host:port", "[v6]:port"; a text without a
// port tries port 0) at once without blocking and returns the first
// connection that completes within TimeoutMs, blocking again, with Index its
// position in Hosts. A connection that fails (refused, unreachable) is
// dropped and the others go on. nullptr, Index unchanged, when none
// completes in time or Hosts is empty; every other socket made is freed.
std::unique_ptr<TCustomWinSocket> ConnectFirst(const std::vector<std::string>& Hosts, int TimeoutMs,
                                               int& Index);

// An epoll descriptor and the descriptors its last wait reported readable:
// an open-addressing set of 64 slots keyed by descriptor mod 64 with linear
// probing, -1 marking an empty slot. Belongs to one thread.
struct TSocketSet {
  int32_t Handle = -1;
  int32_t Ready[64];
};
static_assert(sizeof(TSocketSet) == 260, "TSocketSet is 260 bytes");

// A new epoll descriptor (close-on-exec) in Set.Handle and an empty Ready;
// true when the descriptor was made.
bool SocketSetCreate(TSocketSet& Set);
// Closes Set.Handle (then -1).
void SocketSetClose(TSocketSet& Set);
// Watches Fd for reading; false for -1 and when epoll refuses it.
bool SocketSetAdd(int Fd, TSocketSet& Set);
// Empties Ready, waits up to TimeoutMs (-1: without limit) for at most 64
// events and marks each descriptor reported readable once. The event count:
// 0 on time-out, below 0 on error.
int SocketSetWait(TSocketSet& Set, int TimeoutMs);
// True when the last SocketSetWait reported Fd readable; false for -1.
bool SocketSetIsReady(int Fd, const TSocketSet& Set);

}  // namespace net
