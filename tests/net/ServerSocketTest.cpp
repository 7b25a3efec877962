// The server socket and its threads on loopback: the connection limit, the
// thread cache, a server without threads, closes by address, closing while
// paused or at the limit, an accept failure burst from a descriptor
// shortage, a UDP server, and the close sequence.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketsUnit.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

namespace {

using net::TServerClientThread;
using net::TServerClientWinSocket;
using net::TServerSocket;
using nettest::Fd;
using quilltest::Eventually;

// Echoes what its client sends until the client goes.
class EchoThread : public TServerClientThread {
 public:
  explicit EchoThread(std::atomic<int>* Served) : TServerClientThread(false), served_(Served) {}

 protected:
  void ClientExecute() override {
    if (served_ != nullptr) served_->fetch_add(1);
    TServerClientWinSocket* client = ClientSocket();
    char buffer[4096];
    while (client->WaitForData(-1)) {
      const int32_t n = client->ReceiveBuf(buffer, sizeof(buffer));
      if (n <= 0 || !client->SendAll(buffer, n)) break;
    }
  }

 private:
  std::atomic<int>* served_;
};

// Answers one datagram with "re:" and the datagram.
class DatagramThread : public TServerClientThread {
 public:
  explicit DatagramThread(std::atomic<int>* Served) : TServerClientThread(false), served_(Served) {}

 protected:
  void ClientExecute() override {
    char buffer[2048];
    const int32_t n = ClientSocket()->ReceiveBuf(buffer, sizeof(buffer));
    if (n <= 0) return;
    served_->fetch_add(1);
    ClientSocket()->SendBuf("re:" + std::string(buffer, size_t(n)));
  }

 private:
  std::atomic<int>* served_;
};

// A raw client connected to 127.0.0.1:Port from the address From.
Fd ConnectFrom(uint16_t Port, const char* From = "127.0.0.1") {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, From, &local.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  sockaddr_storage target{};
  const socklen_t length = nettest::LoopbackAddress(target, false, Port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), length), 0);
  return fd;
}

// True when the server echoes a message on Fd within TimeoutMs.
bool Echoes(const Fd& Socket, int TimeoutMs = 5000) {
  static std::atomic<int> counter{0};
  const std::string message = "ping " + std::to_string(counter.fetch_add(1));
  return nettest::SendBytes(Socket.get(), message) &&
         nettest::ReadBytes(Socket.get(), message.size(), TimeoutMs) == message;
}

// True when the server closes Fd within TimeoutMs.
bool ClosedByServer(const Fd& Socket, int TimeoutMs = 5000) {
  pollfd record{Socket.get(), POLLIN, 0};
  if (::poll(&record, 1, TimeoutMs) <= 0) return false;
  char byte;
  return ::recv(Socket.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

// Runs Action and aborts the program when it does not return within
// TimeoutMs: a close that hangs cannot be recovered from.
void WithinWatchdog(const std::function<void()>& Action, int TimeoutMs = 10000) {
  std::promise<void> done;
  std::thread watchdog([&, future = done.get_future()] {
    if (future.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready) {
      std::fprintf(stderr, "watchdog: the action did not return within %d ms\n", TimeoutMs);
      std::abort();
    }
  });
  Action();
  done.set_value();
  watchdog.join();
}

// A client the paused server does not accept: the accept that was already
// under way when the pause began takes one connection, which is skipped.
Fd ClientNotAccepted(uint16_t Port) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd client = ConnectFrom(Port);
    EXPECT_TRUE(nettest::SendBytes(client.get(), "early"));
    if (nettest::ReadBytes(client.get(), 5, 300).empty()) return client;
  }
  ADD_FAILURE() << "a paused server accepted two connections";
  return Fd();
}

class ServerSocketThreaded : public testing::Test {
 protected:
  // A TCP server on 127.0.0.1 with a free port; OnGetThread supplies echo
  // threads unless WithThreads is false.
  void Start(int MaxConnections = 0, bool WithThreads = true) {
    server = std::make_unique<TServerSocket>();
    server->SetLocalAddress("127.0.0.1");
    server->SetBacklog(64);
    server->SetMaxConnections(MaxConnections);
    if (WithThreads)
      server->SetOnGetThread([this](core::TObject* Sender, TServerClientWinSocket* Client,
                                    TServerClientThread*& Thread) {
        EXPECT_EQ(Sender, server.get());
        EXPECT_EQ(Client->ServerWinSocket(), server.get());
        get_thread_calls.fetch_add(1);
        Thread = core::New<EchoThread>(&served);
      });
    server->SetActive(true);
    ASSERT_TRUE(server->GetActive());
    port = uint16_t(server->GetLocalPort());
  }
  void TearDown() override {
    if (server) WithinWatchdog([&] { server.reset(); });
  }

  std::unique_ptr<TServerSocket> server;
  uint16_t port = 0;
  std::atomic<int> get_thread_calls{0};
  std::atomic<int> served{0};
};

TEST_F(ServerSocketThreaded, ConnectionLimitHoldsTheThirdClientUntilOneLeaves) {
  Start(2);
  Fd first = ConnectFrom(port), second = ConnectFrom(port);
  ASSERT_TRUE(Echoes(first));
  ASSERT_TRUE(Echoes(second));
  Fd third = ConnectFrom(port);  // completes in the listen queue, not accepted
  EXPECT_TRUE(Eventually([&] { return server->GetLimitReached(); }));
  ASSERT_TRUE(nettest::SendBytes(third.get(), "early"));
  EXPECT_EQ(nettest::ReadBytes(third.get(), 5, 300), "");
  EXPECT_EQ(server->ClientCount(), 2);
  first.reset();
  EXPECT_EQ(nettest::ReadBytes(third.get(), 5, 5000), "early");
  EXPECT_TRUE(Echoes(second));
  second.reset();
  EXPECT_TRUE(Eventually([&] { return server->ClientCount() == 1; }));
  EXPECT_FALSE(server->GetLimitReached());
  EXPECT_TRUE(Echoes(third));
}

TEST_F(ServerSocketThreaded, CacheOfTenKeepsTenOfElevenThreads) {
  Start();
  EXPECT_EQ(server->GetThreadCacheSize(), 10);
  std::vector<Fd> clients;
  for (int i = 0; i < 11; ++i) clients.push_back(ConnectFrom(port));
  for (const Fd& client : clients) ASSERT_TRUE(Echoes(client));
  EXPECT_EQ(get_thread_calls.load(), 11);
  EXPECT_EQ(server->ThreadCount(), 11);
  EXPECT_EQ(server->ActiveThreadCount(), 11);
  EXPECT_EQ(server->ClientCount(), 11);
  uint32_t peak = 0;
  core::Ref<sys::TStatList> stats = server->GetStatistics();
  for (int32_t i = 0; i < stats->Count(); ++i) peak = std::max(peak, stats->GetItem(i)->Max);
  EXPECT_EQ(peak, 11u) << "the statistics saw every client";

  clients.clear();
  EXPECT_TRUE(Eventually([&] {
    return server->ThreadCount() == 10 && server->IdleThreadCount() == 10;
  })) << server->ThreadCount()
      << " threads, " << server->IdleThreadCount() << " idle";
  EXPECT_EQ(server->ActiveThreadCount(), 0);
  EXPECT_EQ(server->ClientCount(), 0);
  for (int i = 0; i < 3; ++i) {
    Fd later = ConnectFrom(port);
    EXPECT_TRUE(Echoes(later));
  }
  EXPECT_EQ(get_thread_calls.load(), 11) << "cached threads served the later clients";
  EXPECT_EQ(served.load(), 14);
}

TEST_F(ServerSocketThreaded, WithoutThreadsEveryConnectionIsClosedAtOnce) {
  Start(0, false);
  for (int i = 0; i < 3; ++i) {
    Fd client = ConnectFrom(port);
    EXPECT_TRUE(ClosedByServer(client)) << i;
  }
  EXPECT_TRUE(Eventually([&] { return server->ClientCount() == 0; }));
  EXPECT_TRUE(server->Accepting());
}

// A thread that cannot be made (the handler raises, as when no descriptor
// or memory is left) leaves no connection open with nobody to serve it.
TEST_F(ServerSocketThreaded, AClientWhoseThreadCannotBeMadeIsClosed) {
  server = std::make_unique<TServerSocket>();
  server->SetLocalAddress("127.0.0.1");
  server->SetOnGetThread([](core::TObject*, TServerClientWinSocket*, TServerClientThread*&) {
    throw core::Exception("no thread");
  });
  server->SetActive(true);
  port = uint16_t(server->GetLocalPort());
  for (int i = 0; i < 3; ++i) {
    Fd client = ConnectFrom(port);
    EXPECT_TRUE(ClosedByServer(client)) << i;
  }
  EXPECT_TRUE(Eventually([&] { return server->ClientCount() == 0; }));
  EXPECT_TRUE(server->Accepting());
}

// A thread that has released its client and is ending is never handed the
// next one: with no cache every client gets a thread of its own, and one
// that follows at once is still served.
TEST_F(ServerSocketThreaded, ClientsFollowingEndingThreadsAreServed) {
  Start();
  for (int cache : {0, 1}) {
    server->SetThreadCacheSize(cache);
    for (int i = 0; i < 40; ++i) {
      Fd client = ConnectFrom(port);
      ASSERT_TRUE(Echoes(client)) << "cache " << cache << ", client " << i;
    }
  }
  EXPECT_EQ(served.load(), 80);
}

TEST_F(ServerSocketThreaded, DisconnectAddressClosesOnlyThatAddress) {
  Start();
  std::vector<Fd> local, other;
  for (int i = 0; i < 2; ++i) {
    local.push_back(ConnectFrom(port, "127.0.0.1"));
    other.push_back(ConnectFrom(port, "127.0.0.2"));
  }
  for (auto* group : {&local, &other})
    for (const Fd& client : *group) ASSERT_TRUE(Echoes(client));
  server->DisconnectAddress("127.0.0.1");
  for (const Fd& client : local) EXPECT_TRUE(ClosedByServer(client));
  for (const Fd& client : other) EXPECT_TRUE(Echoes(client));
  EXPECT_TRUE(Eventually([&] { return server->ClientCount() == 2; }));
}

TEST_F(ServerSocketThreaded, CloseEndsEveryThreadWhilePausedOrAtTheLimit) {
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "at the limit");
    Start(paused ? 0 : 1);
    Fd held = ConnectFrom(port);
    Fd waiting;
    ASSERT_TRUE(Echoes(held));
    if (paused) {
      server->SetPaused(true);
      waiting = ClientNotAccepted(port);
    } else {
      waiting = ConnectFrom(port);
      EXPECT_TRUE(Eventually([&] { return server->GetLimitReached(); }));
    }
    server->SetThreadCacheSize(4);
    WithinWatchdog([&] { server->SetActive(false); });
    EXPECT_FALSE(server->GetActive());
    EXPECT_FALSE(server->Accepting());
    EXPECT_EQ(server->ThreadCount(), 0);
    EXPECT_EQ(server->ClientCount(), 0);
    EXPECT_EQ(server->GetThreadCacheSize(), 4) << "restored after the close";
    EXPECT_TRUE(ClosedByServer(held));
    server.reset();
  }
}

TEST_F(ServerSocketThreaded, ResumingAfterAPauseAcceptsTheWaitingClient) {
  Start();
  Fd first = ConnectFrom(port);
  ASSERT_TRUE(Echoes(first));
  server->SetPaused(true);
  Fd second = ClientNotAccepted(port);
  first.reset();  // a client leaving does not end the pause
  EXPECT_TRUE(Eventually([&] { return server->ClientCount() <= 1; }));
  EXPECT_EQ(nettest::ReadBytes(second.get(), 5, 300), "");
  server->SetPaused(false);
  EXPECT_EQ(nettest::ReadBytes(second.get(), 5, 5000), "early");
  EXPECT_TRUE(Echoes(second));
}

TEST_F(ServerSocketThreaded, ListenAgainAfterCloseAndListenFailure) {
  Start();
  Fd client = ConnectFrom(port);
  ASSERT_TRUE(Echoes(client));
  server->Close();
  EXPECT_TRUE(ClosedByServer(client));
  server->SetLocalPort(port);
  server->Open();
  Fd again = ConnectFrom(port);
  EXPECT_TRUE(Echoes(again));

  TServerSocket clash;
  clash.SetLocalAddress("127.0.0.1");
  clash.SetLocalPort(port);
  EXPECT_NE(quilltest::MessageOf([&] { clash.SetActive(true); }).find("on API 'listen'"),
            std::string::npos);
  EXPECT_FALSE(clash.GetActive());
  EXPECT_FALSE(clash.Accepting());
}

// Accepts that fail because no descriptor is left back off and start again
// once descriptors free up, instead of ending the accept thread.
TEST_F(ServerSocketThreaded, AcceptsAgainAfterADescriptorShortage) {
  Start();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes open descriptors of their own while they check
  // (type checks, thread start-up), which the shortage denies the whole
  // process; the other trees run this case.
  GTEST_SKIP() << "no descriptor shortage under a sanitizer";
#endif
  quilltest::LogCapture log;
  std::vector<Fd> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none = saved;
  none.rlim_cur = 0;
  Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto failures = [&] {
    int count = 0;
    for (const std::string& text : log.Texts())
      count += text.find(" Accept Thread - Fatal Failure 24") != std::string::npos;
    return count;
  };
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_storage target{};
  const socklen_t length = nettest::LoopbackAddress(target, false, port);
  // An accept already waiting when the limit fell holds the descriptor it
  // will return: the first connection may still be taken that way (and
  // closed, since its thread cannot even poll under a limit of 0). Only
  // once that accept has ended do the next ones meet the shortage.
  EXPECT_EQ(::connect(first.get(), reinterpret_cast<sockaddr*>(&target), length), 0);
  const bool first_done = Eventually(
      [&] {
        pollfd record{first.get(), POLLIN, 0};
        return failures() > 0 || ::poll(&record, 1, 0) > 0;
      },
      5000);
  const int before = failures();
  for (const Fd& client : clients)
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&target), length), 0);
  const bool failed = Eventually([&] { return failures() >= before + 4; }, 5000);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(first_done);
  ASSERT_TRUE(failed);
  for (const Fd& client : clients) EXPECT_TRUE(Echoes(client));
  EXPECT_TRUE(server->Accepting());
  for (const std::string& text : log.Texts())
    EXPECT_EQ(text.find("Unrecoverable"), std::string::npos) << text;
}

TEST_F(ServerSocketThreaded, UdpServerAnswersEveryDatagramOnItsOwnDescriptor) {
  server = std::make_unique<TServerSocket>();
  server->SetSocketType(net::stUDP);
  server->SetLocalAddress("127.0.0.1");
  server->SetOnGetThread(
      [&](core::TObject*, TServerClientWinSocket*, TServerClientThread*& Thread) {
        get_thread_calls.fetch_add(1);
        Thread = core::New<DatagramThread>(&served);
      });
  server->SetActive(true);
  port = uint16_t(server->GetLocalPort());
  const int listening = server->GetHandle();
  nettest::UdpPeer peer;
  uint16_t from = 0;
  for (int i = 0; i < 5; ++i) {  // one at a time
    ASSERT_TRUE(peer.SendToPort("one " + std::to_string(i), port));
    EXPECT_EQ(peer.Receive(from, 5000), "re:one " + std::to_string(i));
    EXPECT_EQ(from, port);
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(peer.SendToPort("burst " + std::to_string(i), port));
  std::vector<std::string> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(peer.Receive(from, 5000));
  std::sort(answers.begin(), answers.end());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[size_t(i)], "re:burst " + std::to_string(i));
  EXPECT_EQ(peer.Receive(from, 200), "") << "one datagram, one answer";
  EXPECT_EQ(served.load(), 10);
  EXPECT_EQ(server->GetHandle(), listening) << "freed clients left the server's descriptor";
  EXPECT_TRUE(server->GetActive());
  EXPECT_LE(get_thread_calls.load(), 10);
  WithinWatchdog([&] { server->SetActive(false); });
  EXPECT_EQ(server->ThreadCount(), 0);
}

}  // namespace
