/*
 * Turns a wake-up into a readable descriptor: two UDP sockets on loopback are connected to each
 * other, SetEvent sends a byte from one, WaitFor polls the other and ResetEvent reads it empty.
 * The shared state is the two atomic descriptors; -1 in read_socket_ marks the event dead, and
 * SetEvent, ResetEvent and WaitFor test it first. A wait leaves the datagrams queued, so the event
 * stays signalled until ResetEvent runs.
 */
#include "net/SocketEvents.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "system/SafeCalls.h"

namespace net {

namespace {

// A UDP socket bound to 127.0.0.1 on a port of the system's choice, with its
// address; -1 on failure.
int BoundLoopbackSocket(sockaddr_in& Address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  Address = {};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(Address);
  // With port 0, bind picks a free port; getsockname then writes it into Address, which the other
  // socket needs for its connect.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&Address), &length) != 0) {
    sys::SafeClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TSocketEvent::TSocketEvent() {
  sockaddr_in read_address{}, write_address{};
  const int reader = BoundLoopbackSocket(read_address);
  const int writer = reader < 0 ? -1 : BoundLoopbackSocket(write_address);
  // Connecting both ways gives the writer its destination and makes the reader take datagrams from
  // the writer's address and port only.
  const bool ok = writer >= 0 &&
                  sys::SafeConnect(writer, reinterpret_cast<const sockaddr*>(&read_address),
                                   sizeof(read_address)) == 0 &&
                  sys::SafeConnect(reader, reinterpret_cast<const sockaddr*>(&write_address),
                                   sizeof(write_address)) == 0;
  if (!ok) {
    if (reader >= 0) sys::SafeClose(reader);
    if (writer >= 0) sys::SafeClose(writer);
    return;
  }
  read_socket_.store(reader);
  write_socket_.store(writer);
}

TSocketEvent::~TSocketEvent() {
  const int reader = read_socket_.exchange(-1);
  const int writer = write_socket_.exchange(-1);
  if (reader >= 0) sys::SafeClose(reader);
  if (writer >= 0) sys::SafeClose(writer);
}

void TSocketEvent::SetEvent() {
  if (read_socket_.load() == -1) return;
  const char signal = 1;
  sys::SafeSend(write_socket_.load(), &signal, 1, MSG_NOSIGNAL);
}

bool TSocketEvent::ResetEvent() {
  // Reads without waiting until nothing is queued: the same as polling
  // before each read, with one system call less per datagram.
  bool drained = false;
  for (;;) {
    const int reader = read_socket_.load();
    if (reader == -1) break;
    char buffer[4];
    if (sys::SafeRecv(reader, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
      drained = true;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // The exchange hands the descriptor to one caller only, so the destructor then finds -1 and
    // does not close it again. write_socket_ stays open until the destructor.
    if (read_socket_.exchange(-1) == reader) sys::SafeClose(reader);
    break;
  }
  return drained;
}

sys::TWaitResult TSocketEvent::WaitFor(int TimeoutMs) {
  const int reader = read_socket_.load();
  if (reader == -1) return sys::wrError;
  const int ready = PollReadable(reader, TimeoutMs, TimeoutMs == -1);
  if (ready > 0) return sys::wrSignaled;
  return ready == 0 ? sys::wrTimeout : sys::wrError;
}

bool TSocketEvent::IsSet() {
  return WaitFor(0) == sys::wrSignaled;
}

}  // namespace net
