// The wake-up event of the socket layer: an event that a poll over sockets
// can wait on together with them, so that another thread can wake a thread
// blocked in that poll. Sockets and network clients (part of SocketsUnit).
#pragma once

#include <atomic>

#include "net/ClientSocket.h"
#include "system/SyncObjs.h"

namespace net {

// Two connected IPv4 UDP sockets on 127.0.0.1: a datagram written on
// WriteSocket makes ReadSocket (the polled handle) readable. Signalled from
// the first SetEvent until ResetEvent drains it; several SetEvent calls
// queue several datagrams, all drained by one ResetEvent.
//
// An event whose pair could not be made (loopback down, no descriptors
// left), or whose ReadSocket a failed drain closed, is dead: SetEvent does
// nothing, WaitFor answers wrError at once for any time-out, ResetEvent and
// IsSet answer false, and a Select over an array holding it answers -1.
//
// Threads: SetEvent may be called from any thread while one other thread
// waits, resets or polls the event.
class TSocketEvent : public TSocketBase {
 public:
  QUILL_CLASS_NAME(TSocketEvent)

  // Makes the socket pair; on failure the event is dead (both handles -1).
  TSocketEvent();
  // Closes both sockets.
  ~TSocketEvent() override;

  // ReadSocket; -1 for a dead event.
  int GetHandle() const override { return read_socket_.load(); }
  // An event holds nothing above its descriptor: always false.
  bool HasBufferedData() override { return false; }

  // Queues one datagram (a byte of value 1); nothing on a dead event.
  void SetEvent();
  // Drains every queued datagram; true when at least one was queued. A read
  // that fails closes ReadSocket, which makes the event dead.
  bool ResetEvent();
  // Waits up to TimeoutMs (-1: without limit) for the event: wrSignaled,
  // wrTimeout, or wrError for a failed poll and, at once, for a dead event.
  // Does not drain.
  sys::TWaitResult WaitFor(int TimeoutMs);
  // True when the event is signalled now (WaitFor(0)); does not drain.
  bool IsSet();
  // True unless the event is dead.
  bool Alive() const { return read_socket_.load() != -1; }

  int ReadSocket() const { return read_socket_.load(); }
  int WriteSocket() const { return write_socket_.load(); }

 private:
  std::atomic<int> write_socket_{-1};
  std::atomic<int> read_socket_{-1};
};

}  // namespace net
