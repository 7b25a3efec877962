// The server socket against a bare accept loop with one std::thread per
// connection: connection churn (connect, one request and its answer, close)
// and round trips on a kept connection, with a thread cache of 10 and of 0;
// and the socket event's wake-up against an eventfd written and polled.
// Everything runs on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchSize.h"
#include "net/SocketsUnit.h"

namespace {

// Runs an echo server and its client in one process and times what passes between them. EchoServer
// chooses its implementation from one number, but both kinds answer through EchoLoop, so the work
// per connection is the same and the difference lies in accepting and threading. Messages have a
// fixed length, which lets both ends know where one stops without a header. The last two
// benchmarks use no sockets of their own: two threads wake each other in turn, and the stop flag
// is set before the final wake-up.
constexpr int kMessage = 8;

// TCP may deliver a message in pieces, say 3 bytes and then 5, so the loop asks for the rest at
// Buffer + got. False means that the peer closed or recv failed before Count bytes came.
bool ReadExactly(int Fd, char* Buffer, int Count) {
  int got = 0;
  while (got < Count) {
    const ssize_t n = ::recv(Fd, Buffer + got, size_t(Count - got), 0);
    if (n <= 0) return false;
    got += int(n);
  }
  return true;
}

// Answers every 8-byte request with the same 8 bytes until the peer goes.
void EchoLoop(int Fd) {
  char buffer[kMessage];
  // MSG_NOSIGNAL turns a send to a closed peer into an error return; a SIGPIPE would end the whole
  // benchmark process.
  while (ReadExactly(Fd, buffer, kMessage))
    if (::send(Fd, buffer, kMessage, MSG_NOSIGNAL) != kMessage) break;
}

class EchoThread : public net::TServerClientThread {
 public:
  EchoThread() : TServerClientThread(false) {}

 protected:
  void ClientExecute() override {
    const int fd = ClientSocket()->GetHandle();
    // Nagle's algorithm is switched off at both ends and for both kinds of server, so small
    // messages are not held back waiting for an acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    EchoLoop(fd);
  }
};

// An echo server on 127.0.0.1: a TServerSocket with a thread cache of
// CacheSize, or (CacheSize < 0) a bare accept loop with one std::thread per
// connection.
class EchoServer {
 public:
  explicit EchoServer(int CacheSize) {
    // A cache of 0 still selects TServerSocket; only a negative value selects the bare loop.
    if (CacheSize >= 0) {
      server_ = std::make_unique<net::TServerSocket>();
      server_->SetLocalAddress("127.0.0.1");
      server_->SetBacklog(128);
      server_->SetThreadCacheSize(CacheSize);
      server_->SetOnGetThread(
          [](core::TObject*, net::TServerClientWinSocket*, net::TServerClientThread*& Thread) {
            Thread = core::New<EchoThread>();
          });
      server_->SetActive(true);
      port_ = uint16_t(server_->GetLocalPort());
      return;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one. getsockname then writes it into address in
    // network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listen_, 128);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      while (!stopping_) {
        pollfd record{listen_, POLLIN, 0};
        // The 20 ms limit brings the loop back to stopping_ regularly. A plain blocking accept
        // would leave the destructor's join waiting for a connection that never comes.
        if (::poll(&record, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Counted before the thread starts; counting inside it would let the destructor see zero
        // while a connection is about to run.
        ++running_;
        std::thread([this, fd] {
          EchoLoop(fd);
          ::close(fd);
          // This must be the thread's last use of the server object, which may be destroyed as
          // soon as the count reaches zero.
          --running_;
        }).detach();
      }
    });
  }
  ~EchoServer() {
    if (server_) {
      server_->SetActive(false);
      return;
    }
    // The order matters: once the acceptor is joined no new connection can be counted, and then
    // the running ones are waited for. They end when their clients close, so a client must close
    // its socket before the server is destroyed.
    stopping_ = true;
    acceptor_.join();
    while (running_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(listen_);
  }
  uint16_t Port() const { return port_; }

 private:
  // Null for the bare loop, which is how the destructor tells the two kinds apart.
  std::unique_ptr<net::TServerSocket> server_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};
  std::thread acceptor_;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectTo(uint16_t Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(Port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool RoundTrip(int Fd) {
  char buffer[kMessage] = {'r', 'e', 'q', 'u', 'e', 's', 't', '!'};
  return ::send(Fd, buffer, kMessage, MSG_NOSIGNAL) == kMessage &&
         ReadExactly(Fd, buffer, kMessage);
}

// Arguments: the server's thread cache (10, 0) or -1 for the bare loop.
void BM_ConnectionChurn(benchmark::State& state) {
  // The server starts before the loop and stops after it, so neither is timed.
  EchoServer server(int(state.range(0)));
  for (auto _ : state) {
    const int fd = ConnectTo(server.Port());
    if (fd < 0 || !RoundTrip(fd)) {
      state.SkipWithError("a connection failed");
      if (fd >= 0) ::close(fd);
      break;
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionChurn)
    ->ArgName("cache")
    ->Arg(10)
    ->Arg(0)
    ->Arg(-1)
    ->Iterations(quillbench::Sized(20000, 200))
    ->UseRealTime();

void BM_KeptConnectionRoundTrip(benchmark::State& state) {
  EchoServer server(int(state.range(0)));
  const int fd = ConnectTo(server.Port());
  for (auto _ : state) {
    if (!RoundTrip(fd)) {
      state.SkipWithError("the round trip failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeptConnectionRoundTrip)
    ->ArgName("cache")
    ->Arg(10)
    ->Arg(0)
    ->Arg(-1)
    ->Iterations(quillbench::Sized(50000, 500))
    ->UseRealTime();

// Ping-pong between two threads: each iteration is two wake-ups.
void BM_SocketEventWake(benchmark::State& state) {
  net::TSocketEvent ping, pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.WaitFor(-1);
      // Reset before answering. After pong is set the other thread may set ping again at once, and
      // a later reset would wipe that signal and leave both threads waiting.
      ping.ResetEvent();
      if (stop) break;
      pong.SetEvent();
    }
  });
  for (auto _ : state) {
    ping.SetEvent();
    pong.WaitFor(-1);
    pong.ResetEvent();
  }
  // Set before the last ping, so the partner finds it true when it wakes and leaves without
  // answering.
  stop = true;
  ping.SetEvent();
  partner.join();
}
BENCHMARK(BM_SocketEventWake)->Iterations(quillbench::Sized(50000, 500))->UseRealTime();

// The read takes the eventfd's counter back to 0, which does the job of ResetEvent in the other
// benchmark.
void WaitEventFd(int Fd) {
  pollfd record{Fd, POLLIN, 0};
  ::poll(&record, 1, -1);
  uint64_t value;
  if (::read(Fd, &value, sizeof(value)) < 0) benchmark::DoNotOptimize(value);
}

void SignalEventFd(int Fd) {
  const uint64_t one = 1;
  if (::write(Fd, &one, sizeof(one)) < 0) benchmark::DoNotOptimize(one);
}

void BM_EventFdWake(benchmark::State& state) {
  const int ping = ::eventfd(0, EFD_CLOEXEC), pong = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      WaitEventFd(ping);
      if (stop) break;
      SignalEventFd(pong);
    }
  });
  for (auto _ : state) {
    SignalEventFd(ping);
    WaitEventFd(pong);
  }
  stop = true;
  SignalEventFd(ping);
  partner.join();
  ::close(ping);
  ::close(pong);
}
BENCHMARK(BM_EventFdWake)->Iterations(quillbench::Sized(50000, 500))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
