// Wake-up events, Select over sockets and events (TLS data waiting above the
// descriptor included), ConnectFirst over refused, listening and silent
// ports, and the epoll set over many busy descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crypto/SSLContexts.h"
#include "net/SocketsUnit.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/OpenSSLPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using net::TCustomWinSocket;
using net::TSocketBase;
using net::TSocketEvent;
using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds on a clock that never steps back; the lower bounds in the tests
// sit below the requested wait (90 for 100, 250 for 300) to leave room for rounding.
int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// A connected pair of Unix-domain stream sockets: `ours` adopted by a
// socket object, `theirs` a plain descriptor for the test to write on.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = std::make_unique<TCustomWinSocket>(fds[0]);
    theirs.reset(fds[1]);
  }
  std::unique_ptr<TCustomWinSocket> ours;
  nettest::Fd theirs;
};

// While it lives, new descriptors fail with EMFILE.
class NoNewDescriptors {
 public:
  NoNewDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit drops to zero. The hard limit stays as it was, so an unprivileged
    // process may raise the soft one again in the destructor, and descriptors that are already
    // open go on working.
    rlimit none = saved_;
    none.rlim_cur = 0;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  }
  ~NoNewDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Waiting must leave the event set, and one reset must clear it however often it was set: three
// calls of SetEvent end in one true ResetEvent, then a false one.
TEST(SocketEvent, SignalledFromSetUntilResetDrainsEveryDatagram) {
  TSocketEvent event;
  ASSERT_TRUE(event.Alive());
  EXPECT_EQ(event.GetHandle(), event.ReadSocket());
  EXPECT_FALSE(event.HasBufferedData());

  auto start = Clock::now();
  // Nothing has been set yet, so the wait has to run its full time; ResetEvent then answers false
  // because there was nothing to drain.
  EXPECT_EQ(event.WaitFor(100), sys::wrTimeout);
  EXPECT_GE(MsSince(start), 90);
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.ResetEvent());

  event.SetEvent();
  event.SetEvent();
  event.SetEvent();
  start = Clock::now();
  // Each wait may take 10 s, yet all three together must stay under 5 s, which shows that none of
  // them used up the signal.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(event.WaitFor(10000), sys::wrSignaled) << "wait " << i;
  EXPECT_TRUE(event.IsSet()) << "waiting does not drain";
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(event.ResetEvent());
  EXPECT_FALSE(event.ResetEvent());
  EXPECT_EQ(event.WaitFor(0), sys::wrTimeout);
  EXPECT_TRUE(event.Alive());
}

TEST(SocketEvent, DeadEventAnswersAtOnceInsteadOfHanging) {
  // Made first: the checks of the undefined-behaviour sanitizer look at a
  // class once with a descriptor of their own, which the shortage denies.
  TSocketEvent alive;
  // Declared outside the block so that the event outlives the shortage: only its construction
  // meets the limit, while the checks below run with descriptors available again.
  std::unique_ptr<TSocketEvent> dead;
  {
    NoNewDescriptors limit;
    dead = std::make_unique<TSocketEvent>();
  }
  ASSERT_FALSE(dead->Alive());
  EXPECT_EQ(dead->ReadSocket(), -1);
  EXPECT_EQ(dead->WriteSocket(), -1);
  // Setting a dead event must do no harm, and it must not make the event look set to the calls
  // that follow.
  dead->SetEvent();
  const auto start = Clock::now();
  // A wait of -1 has no end, so a dead event that was simply polled would hang the test here.
  EXPECT_EQ(dead->WaitFor(-1), sys::wrError);
  EXPECT_EQ(dead->WaitFor(60000), sys::wrError);
  EXPECT_FALSE(dead->IsSet());
  EXPECT_FALSE(dead->ResetEvent());
  // Needs two new descriptors, so it can be built only after the limit has been lifted.
  SocketPair pair;
  EXPECT_EQ(TSocketBase::Select({dead.get()}, -1, net::stRead), -1);
  // One dead element fails the whole call, even next to two live ones; with -1 as the time-out,
  // leaving it out silently would mean waiting forever on the quiet rest.
  EXPECT_EQ(TSocketBase::Select({pair.ours.get(), &alive, dead.get()}, -1, net::stRead), -1);
  EXPECT_LT(MsSince(start), 1000);
}

TEST(SocketSelect, CountsReadyElementsOfEachKind) {
  SocketPair a, b;
  TSocketEvent event;
  // The null entry has to be passed over: four entries go in, and no count below exceeds three.
  const net::TSocketBaseArray all = {a.ours.get(), b.ours.get(), &event, nullptr};
  // An empty list is an error (-1), distinct from the 0 of a wait that ran out with nothing ready.
  EXPECT_EQ(TSocketBase::Select({}, 0, net::stRead), -1);
  EXPECT_EQ(net::PollHandles({}, 0, false, false), -1);
  EXPECT_EQ(TSocketBase::Select(all, 0, net::stRead), 0);
  EXPECT_EQ(TSocketBase::Select(all, 0, net::stWrite), 3) << "both sockets and the event";
  EXPECT_EQ(TSocketBase::Select(all, 0, net::stWriteExcept), 3);

  ASSERT_TRUE(nettest::SendBytes(b.theirs.get(), "x"));
  EXPECT_EQ(TSocketBase::Select(all, 1000, net::stRead), 1);
  event.SetEvent();
  // Nobody has read the byte on b, so it still counts, and the event makes two.
  EXPECT_EQ(TSocketBase::Select(all, 1000, net::stRead), 2);
  EXPECT_TRUE(a.ours->WaitForData(0) == false && b.ours->WaitForData(0));
  b.theirs.reset();  // a closed peer reads as ready too
  EXPECT_EQ(TSocketBase::Select({b.ours.get()}, 0, net::stRead), 1);
}

TEST(SocketEventThreaded, SetEventFromAnotherThreadWakesWaitForAndSelect) {
  TSocketEvent event;
  SocketPair quiet;
  // The first round wakes WaitFor and the second wakes Select, both waiting without a time-out, so
  // a lost wake-up would hang the test.
  for (int round = 0; round < 2; ++round) {
    const auto start = Clock::now();
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      event.SetEvent();
    });
    if (round == 0) {
      EXPECT_EQ(event.WaitFor(-1), sys::wrSignaled);
    } else {
      EXPECT_EQ(TSocketBase::Select({quiet.ours.get(), &event}, -1, net::stRead), 1);
    }
    setter.join();
    EXPECT_LT(MsSince(start), 10000);
    // Reset only after the join, when SetEvent has surely finished; a signal left over would let
    // the second round return before its thread has set anything.
    EXPECT_TRUE(event.ResetEvent());
  }
}

// A TLS record larger than one read leaves decrypted bytes in the session
// that a poll of the descriptor cannot see.
TEST(SocketSelect, TLSDataWaitingAboveTheDescriptorIsReadyWithoutPolling) {
  const quilltest::TestPki* pki = quilltest::TestPki::Get();
  if (pki == nullptr) {
    if (quilltest::TestPki::ToolMissing()) GTEST_SKIP() << quilltest::TestPki::Problem();
    FAIL() << quilltest::TestPki::Problem();
  }
  quilltest::TempDir dir;
  // With -rev the server sends each line back reversed, so the text sent below has to end in a
  // newline before anything returns.
  QUILL_START_OPENSSL_SERVER(server, ({"-cert", pki->ServerChain, "-key", pki->LeafKey, "-rev"}),
                             dir.path());
  auto client =
      crypto::TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
  ASSERT_TRUE(client);
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server->Port()), 0);
  ASSERT_GT(socket.StartTLS(client->GetHandle()), 0);
  ASSERT_TRUE(socket.SendText(std::string(3000, 'a') + "\n"));  // comes back as one record
  char piece[100];
  ASSERT_TRUE(socket.WaitForData(10000));
  // Takes 100 of the 3001 bytes that came back; the rest is already decrypted and waits inside the
  // session.
  ASSERT_EQ(socket.ReceiveBuf(piece, sizeof(piece)), int32_t(sizeof(piece)));
  ASSERT_TRUE(socket.HasBufferedData());
  TSocketEvent quiet;
  const auto start = Clock::now();
  // The descriptor has nothing more to offer and the event is quiet, so a Select that only polled
  // would sit out the 30 s.
  EXPECT_EQ(TSocketBase::Select({&socket, &quiet}, 30000, net::stRead), 1);
  EXPECT_LT(MsSince(start), 1000);
}

TEST(ConnectFirst, TheListeningHostWinsAndRefusedOnesAreDropped) {
  nettest::TcpServer listening(nettest::NeverAnswer);
  nettest::RefusedPort refused;
  const std::string open = "127.0.0.1:" + std::to_string(listening.port());
  const std::string closed = "127.0.0.1:" + std::to_string(refused.port());
  struct Case {
    std::vector<std::string> hosts;
    int index;  // -1: none
  };
  // The index is the position in the list given, refused hosts included: closed before open gives
  // 1.
  const std::vector<Case> cases = {
      {{closed, open}, 1},
      {{open, closed}, 0},
      {{closed, closed}, -1},
      {{"127.0.0.1"}, -1},  // no port: port 0, refused
      {{}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.hosts));
    // A value no case can produce, so a failed call is seen to leave the caller's index alone.
    int index = 77;
    const auto start = Clock::now();
    std::unique_ptr<TCustomWinSocket> socket = net::ConnectFirst(c.hosts, 10000, index);
    EXPECT_LT(MsSince(start), 5000) << "a refused host ends its wait at once";
    if (c.index < 0) {
      EXPECT_TRUE(socket == nullptr);
      EXPECT_EQ(index, 77);
      continue;
    }
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(index, c.index);
    EXPECT_TRUE(socket->Connected());
    // The winner is handed over in blocking mode, with no connect error left on it.
    EXPECT_TRUE(socket->Blocking());
    EXPECT_EQ(socket->GetConnectError(), 0);
    EXPECT_EQ(socket->GetRemotePort(), listening.port());
  }
}

TEST(ConnectFirst, GivesUpAfterTheTimeOut) {
  // Stands for a host that neither accepts nor refuses, so only the time-out can end the attempt.
  nettest::FullBacklog silent;
  if (!silent.full()) GTEST_SKIP() << "the listen queue did not fill";
  int index = 5;
  const auto start = Clock::now();
  EXPECT_TRUE(net::ConnectFirst({"127.0.0.1:" + std::to_string(silent.port())}, 300, index) ==
              nullptr);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ(index, 5);
}

// One wait reports at most 64 descriptors, so 100 ready ones show both that cap and how the set
// forgets the results of earlier waits.
TEST(SocketSet, ManyWaitsOverOneHundredBusyDescriptors) {
  std::vector<SocketPair> pairs(100);
  net::TSocketSet set;
  ASSERT_TRUE(net::SocketSetCreate(set));
  EXPECT_FALSE(net::SocketSetAdd(-1, set));
  EXPECT_FALSE(net::SocketSetIsReady(-1, set));
  for (auto& pair : pairs) ASSERT_TRUE(net::SocketSetAdd(pair.ours->GetHandle(), set));
  EXPECT_EQ(net::SocketSetWait(set, 0), 0);

  for (auto& pair : pairs) ASSERT_TRUE(nettest::SendBytes(pair.theirs.get(), "!"));
  for (int wait = 0; wait < 50; ++wait) {  // nothing is read: every wait reports again
    const int count = net::SocketSetWait(set, 1000);
    ASSERT_EQ(count, 64) << "wait " << wait;
    int ready = 0;
    for (auto& pair : pairs) ready += net::SocketSetIsReady(pair.ours->GetHandle(), set);
    // The descriptors marked ready must match the count of this wait alone; marks kept from
    // earlier waits would push the sum above 64.
    ASSERT_EQ(ready, count) << "wait " << wait;
  }

  // Drain all but one: the earlier readiness is not reported again.
  char byte;
  // Every socket got exactly one byte, so a single read of one byte empties it. Pair 0 is skipped
  // and stays readable.
  for (size_t i = 1; i < pairs.size(); ++i)
    ASSERT_EQ(::read(pairs[i].ours->GetHandle(), &byte, 1), 1);
  ASSERT_EQ(net::SocketSetWait(set, 1000), 1);
  for (size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(net::SocketSetIsReady(pairs[i].ours->GetHandle(), set), i == 0) << i;
  net::SocketSetClose(set);
  EXPECT_EQ(set.Handle, -1);
}

}  // namespace
