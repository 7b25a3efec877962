// Peers for the socket tests, made with plain system calls on 127.0.0.1 or
// ::1 (or a Unix-domain path), independent of the code under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// The loopback address (127.0.0.1 or ::1) with Port; returns its length.
inline socklen_t LoopbackAddress(sockaddr_storage& address, bool IPv6, uint16_t Port) {
  std::memset(&address, 0, sizeof(address));
  if (IPv6) {
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(address);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_loopback;
    sin6.sin6_port = htons(Port);
    return sizeof(sin6);
  }
  auto& sin = reinterpret_cast<sockaddr_in&>(address);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(Port);
  return sizeof(sin);
}

inline uint16_t PortOf(const sockaddr_storage& address, bool IPv6) {
  return ntohs(IPv6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                    : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// A plain descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline bool SendBytes(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads until Count bytes came or the peer closed (or TimeoutMs passed
// without data).
inline std::string ReadBytes(int fd, size_t Count, int TimeoutMs = 5000) {
  std::string data;
  char buffer[65536];
  while (data.size() < Count) {
    pollfd record{fd, POLLIN, 0};
    if (::poll(&record, 1, TimeoutMs) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), Count - data.size()), 0);
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }
  return data;
}

// A TCP listener on the loopback address of one family whose connections
// are served by Handler, each on a thread of its own.
// Handler gets the accepted descriptor and a flag that turns true when the
// server stops; the descriptor is closed after Handler returns.
class TcpServer {
 public:
  using THandler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit TcpServer(THandler Handler, bool IPv6 = false, int Backlog = 16)
      : handler_(std::move(Handler)) {
    listen_.reset(::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = LoopbackAddress(address, IPv6, 0);
    ok_ = ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(listen_.get(), Backlog) == 0 &&
          ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = PortOf(address, IPv6);
    if (ok_ && handler_) thread_ = std::thread([this] { Run(); });
  }
  ~TcpServer() { Stop(); }

  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  int listen_fd() const { return listen_.get(); }
  int accepted() const { return accepted_.load(); }

 private:
  void Run() {
    while (!stopping_) {
      pollfd record{listen_.get(), POLLIN, 0};
      if (::poll(&record, 1, 20) <= 0) continue;
      const int client = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, client] {
        Fd fd(client);
        handler_(fd.get(), stopping_);
      });
    }
    for (auto& connection : connections_) connection.join();
  }

  THandler handler_;
  Fd listen_;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;  // used by thread_ only
};

// Holds a connection open without answering until the server stops.
inline void NeverAnswer(int, const std::atomic<bool>& stopping) {
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A UDP socket bound to the loopback address on a free port.
class UdpPeer {
 public:
  explicit UdpPeer(bool IPv6 = false) : ipv6_(IPv6) {
    fd_.reset(::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = LoopbackAddress(address, IPv6, 0);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = PortOf(address, IPv6);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

  // One datagram within TimeoutMs; "" with From port 0 when none came.
  std::string Receive(uint16_t& FromPort, int TimeoutMs = 2000) {
    FromPort = 0;
    pollfd record{fd_.get(), POLLIN, 0};
    if (::poll(&record, 1, TimeoutMs) <= 0) return {};
    char buffer[65536];
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t n = ::recvfrom(fd_.get(), buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return {};
    FromPort = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6&>(from).sin6_port
                           : reinterpret_cast<sockaddr_in&>(from).sin_port);
    return std::string(buffer, size_t(n));
  }

  bool SendToPort(const std::string& Data, uint16_t Port) {
    sockaddr_storage address{};
    const socklen_t length = LoopbackAddress(address, ipv6_, Port);
    return ::sendto(fd_.get(), Data.data(), Data.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    length) == ssize_t(Data.size());
  }

 private:
  bool ipv6_;
  Fd fd_;
  uint16_t port_ = 0;
};

// A TCP port on the loopback address where nothing listens: bound, never
// listened on, so connects to it are refused while this object lives.
class RefusedPort {
 public:
  explicit RefusedPort(bool IPv6 = false) {
    fd_.reset(::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = LoopbackAddress(address, IPv6, 0);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = PortOf(address, IPv6);
  }
  uint16_t port() const { return port_; }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// A listener whose queue of finished handshakes is full and that never
// accepts, so a further connect stays unfinished: its handshake is dropped
// and retried by the client without ever being answered. Only loopback
// traffic is involved.
class FullBacklog {
 public:
  explicit FullBacklog(bool IPv6 = false) : server_(nullptr, IPv6, 0) {
    sockaddr_storage address{};
    const socklen_t length = LoopbackAddress(address, IPv6, server_.port());
    // Fill the queue: connect until one connect stays unfinished.
    for (int i = 0; i < 64 && !full_; ++i) {
      Fd fd(::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
      pollfd record{fd.get(), POLLOUT, 0};
      if (::poll(&record, 1, 100) == 0) full_ = true;
      fillers_.push_back(std::move(fd));
    }
  }
  bool full() const { return full_ && server_.ok(); }
  uint16_t port() const { return server_.port(); }

 private:
  TcpServer server_;
  std::vector<Fd> fillers_;
  bool full_ = false;
};

}  // namespace nettest
