/*
 * Drives a socket object against loopback servers, UDP peers and Unix socket files, and checks its
 * return values, error numbers and state after each step. Most cases connect to a server whose
 * handler runs on another thread, exchange a few bytes and then look at what a success, a time-out
 * or a close left behind. The default time-out and the IPv6 switch are shared by the process, so
 * tests set them before making the socket concerned and the fixture restores them afterwards. The
 * last group closes a socket from a second thread while its owner is blocked in a call, and
 * expects that call to end early. Time limits are loose on purpose: lower bounds sit a little
 * under the nominal time, upper bounds far above it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "LoopbackServer.h"
#include "net/ClientSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace net {
namespace {

using nettest::TcpServer;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time can't upset the limits the tests
// compare it with.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The letters a to z over and over: Pattern(28) ends in "zab". A lost, doubled or misplaced byte
// changes the text, which a run of equal bytes would hide.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char('a' + i % 26);
  return data;
}

// Keeps the unit defaults of each test to itself.
class ClientSocket : public ::testing::Test {
 protected:
  // Runs after failed tests as well, so a short time-out or an enabled IPv6 can't leak into the
  // next one.
  void TearDown() override {
    SetDefaultIPv6(false);
    SetDefaultTimeOut(60000);
  }
};

// Answers each request line with Reply, one byte per send with a pause now
// and then, so that every answer arrives in many pieces.
TcpServer::THandler OneByteAtATime(std::string Reply) {
  // Reply is captured by value because the handler runs on the server's thread after this function
  // has returned.
  return [Reply](int fd, const std::atomic<bool>&) {
    if (nettest::ReadBytes(fd, 1).empty()) return;
    for (size_t i = 0; i < Reply.size(); ++i) {
      if (!nettest::SendBytes(fd, Reply.substr(i, 1))) return;
      // Pauses at bytes 0, 64, 128 and so on, which makes 47 pauses for an answer of 3000 bytes.
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closing right after the last byte would make the socket readable again, and the check that
    // nothing more is pending would fail.
    nettest::ReadBytes(fd, 1, 2000);  // until the client closes
  };
}

TEST_F(ClientSocket, ConnectTransferCloseAndReconnect) {
  TcpServer server([](int fd, const std::atomic<bool>&) {
    const std::string request = nettest::ReadBytes(fd, 4);
    // The answer repeats the request, so the client's check covers both directions at once.
    nettest::SendBytes(fd, "OKAY" + request);
    nettest::ReadBytes(fd, 1, 2000);
  });
  ASSERT_TRUE(server.ok());
  TCustomWinSocket socket;
  EXPECT_EQ(socket.GetHandle(), -1);
  EXPECT_EQ(socket.GetLocalPort(), -1);
  EXPECT_EQ(socket.GetRemotePort(), 0);
  EXPECT_EQ(socket.GetRemoteAddress(), "");
  EXPECT_FALSE(socket.WaitForData(10000));  // at once without a descriptor

  // The second round shows that a closed socket object can be connected again and starts with
  // clean state.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0) << round;
    EXPECT_TRUE(socket.Connected());
    EXPECT_NE(socket.GetHandle(), -1);
    EXPECT_EQ(socket.LastError(), 0);
    // The refused second connect must leave the first connection alone; the transfer below still
    // runs over it.
    EXPECT_EQ(socket.Connect("", "127.0.0.1", server.port()), -1);  // still connected
    EXPECT_EQ(socket.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(socket.GetRemotePort(), server.port());
    EXPECT_EQ(socket.GetLocalAddress(), "127.0.0.1");
    EXPECT_GT(socket.GetLocalPort(), 0);
    EXPECT_EQ(socket.GetPeerAddress(), "127.0.0.1");
    EXPECT_TRUE(socket.IsAlive());

    EXPECT_TRUE(socket.SendText("ping"));
    char reply[8] = {};
    ASSERT_TRUE(TCustomWinSocket::ReceiveAll(reply, 8, socket, 2000));
    EXPECT_EQ(std::string(reply, 8), "OKAYping");

    socket.Close();
    EXPECT_FALSE(socket.Connected());
    EXPECT_EQ(socket.GetHandle(), -1);
  }
  EXPECT_FALSE(TCustomWinSocket::GetLocalHostName().empty());
}

TEST(ClientSocketPolls, OneDescriptorEachCondition) {
  int pair[2];
  // A connected pair gives two descriptors with no server or thread, so each condition can be set
  // up exactly.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(PollReadable(pair[0], 0), 0) << "nothing to read yet";
  EXPECT_GT(PollWritable(pair[0], 0), 0);
  EXPECT_EQ(PollException(pair[0], 0), 0);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  // Polling takes nothing from the descriptor. The one byte is still there for the next call,
  // which would otherwise wait without end.
  EXPECT_GT(PollReadable(pair[0], 0), 0);
  EXPECT_GT(PollReadable(pair[0], 0, true), 0) << "Infinite returns once readable";
  close(pair[0]);
  close(pair[1]);
}

TEST_F(ClientSocket, HostNamesResolveThroughTheSystem) {
  TcpServer server(nettest::NeverAnswer);
  TCustomWinSocket socket;
  // With an empty address the host name is looked up. IPv6 is off by default, so localhost has to
  // give the IPv4 address.
  ASSERT_EQ(socket.Connect("localhost", "", server.port()), 0);
  EXPECT_EQ(socket.RemoteHost(), "localhost");
  EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");
  socket.Close();
  // The port inside the text wins over the argument, here 1. The last call has no port in its text
  // and so uses the argument.
  ASSERT_EQ(socket.ConnectHostPort("localhost:" + std::to_string(server.port()), 1), 0);
  socket.Close();
  ASSERT_EQ(socket.ConnectHostPort("127.0.0.1", server.port()), 0);
}

TEST_F(ClientSocket, FailuresReportTheirErrorNumber) {
  // Nothing listens on this port, so loopback connects are refused at once and the test needs no
  // time-out.
  nettest::RefusedPort refused;
  TCustomWinSocket socket;
  EXPECT_EQ(socket.Connect("", "127.0.0.1", refused.port()), ECONNREFUSED);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.GetHandle(), -1);
  EXPECT_EQ(socket.LastError(), ECONNREFUSED);

  // An address that cannot be built: -1, no descriptor left behind.
  EXPECT_EQ(socket.Connect("", "", refused.port()), -1);
  EXPECT_EQ(socket.Connect("", "127.1", refused.port()), -1);
  EXPECT_EQ(socket.Connect("", "300.1.1.1", refused.port()), -1);
  EXPECT_EQ(socket.GetHandle(), -1);
  // The earlier ECONNREFUSED is gone by now, so an address that can't be built shows only in the
  // -1 result and not in LastError.
  EXPECT_EQ(socket.LastError(), 0);  // a descriptor had been made

  try {
    // Open reports by exception what Connect returns as a number. The line after it is reached
    // only if nothing was thrown.
    socket.Open("", "127.0.0.1", refused.port());
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, ECONNREFUSED);
    // 111, like 98 further down, is the Linux number of the error, so these texts are tied to that
    // platform.
    EXPECT_EQ(error.Message(), "Socket error: Connection refused (111), on API 'open'");
  }

  TcpServer server(nettest::NeverAnswer);
  TCustomWinSocket listener;
  listener.SetLocalAddress("127.0.0.1");
  try {
    // The server already holds this port, which makes the listen fail. The failed call must leave
    // no descriptor behind.
    listener.Listen("", "127.0.0.1", server.port(), 5);
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_EQ(std::string(error.ClassName()), "ESocketError");
    EXPECT_EQ(error.Message(), "Socket error: Address already in use (98), on API 'listen'");
  }
  EXPECT_FALSE(listener.Connected());
  EXPECT_EQ(listener.GetHandle(), -1);
}

TEST_F(ClientSocket, ReceiveAllGathersExactlyTheBytesAskedFor) {
  const std::string reply = Pattern(3000);
  TcpServer server(OneByteAtATime(reply));
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(socket.SendText("?"));

  // Pieces of odd sizes, each gathered whole from many small arrivals; the
  // last ends exactly where the answer ends.
  std::string got;
  // 1 + 4 + 1000 + 1995 = 3000, the whole answer. A call that read even one byte too many would
  // leave the next one short.
  for (int32_t size : {1, 4, 1000, 1995}) {
    std::string piece(size_t(size), '\0');
    ASSERT_TRUE(TCustomWinSocket::ReceiveAll(piece.data(), size, socket, 2000)) << size;
    got += piece;
  }
  EXPECT_EQ(got, reply);
  EXPECT_TRUE(socket.Connected());
  // Nothing more is pending.
  EXPECT_FALSE(socket.WaitForData(50));
}

TEST_F(ClientSocket, ReceiveBufStaysOneReceive) {
  TcpServer server([](int fd, const std::atomic<bool>&) {
    nettest::ReadBytes(fd, 1);
    nettest::SendBytes(fd, "abc");
    // Keeps the two sends apart, so that the first receive finds "abc" alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    nettest::SendBytes(fd, "defgh");
    nettest::ReadBytes(fd, 1, 2000);
  });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(socket.SendText("?"));
  char buffer[64];
  ASSERT_TRUE(socket.WaitForData(2000));
  EXPECT_EQ(socket.ReceiveBuf(buffer, sizeof(buffer)), 3);  // does not wait for more
  int32_t received = 0;
  // 64 bytes are asked for but only 5 come. Given a place for the count, ReceiveAll succeeds after
  // its first read; without one it would wait for all 64 and fail.
  ASSERT_TRUE(TCustomWinSocket::ReceiveAll(buffer, 64, socket, 2000, &received));
  EXPECT_EQ(received, 5);  // with Received: the first read's bytes
  EXPECT_EQ(std::string(buffer, 5), "defgh");
  // A size of zero or less returns 0 without touching the connection.
  EXPECT_EQ(socket.ReceiveBuf(buffer, 0), 0);
  EXPECT_EQ(socket.ReceiveBuf(buffer, -5), 0);
}

TEST_F(ClientSocket, PeerThatClosesEarly) {
  TcpServer server([](int fd, const std::atomic<bool>&) {
    nettest::ReadBytes(fd, 1);
    nettest::SendBytes(fd, "short");
  });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(socket.SendText("?"));
  char buffer[10];
  int32_t received = -1;
  // Only 5 of the 10 bytes arrive before the peer closes, so the call fails and the part already
  // received is not reported.
  EXPECT_FALSE(TCustomWinSocket::ReceiveAll(buffer, 10, socket, 2000));
  EXPECT_FALSE(socket.Connected());  // ReceiveAll closes on failure
  EXPECT_EQ(socket.GetHandle(), -1);
  // The socket is closed by now. The count must still be written, from -1 to 0, so a caller never
  // reads an old value.
  EXPECT_FALSE(TCustomWinSocket::ReceiveAll(buffer, 10, socket, 2000, &received));
  EXPECT_EQ(received, 0);

  // Seen step by step: data, then the close.
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(socket.SendText("?"));
  std::string text;
  ASSERT_TRUE(socket.ReceiveText(text, 2000));
  while (text.size() < 5) {  // the text may come in pieces
    std::string more;
    ASSERT_TRUE(socket.ReceiveText(more, 2000));
    text += more;
  }
  EXPECT_EQ(text, "short");
  // Waits until the peer's close has reached this side, so that the calls below meet it for
  // certain.
  ASSERT_TRUE(quilltest::Eventually([&] { return !socket.IsAlive(); }, 3000));
  EXPECT_TRUE(socket.WaitForData(2000));         // the close reads as readable
  // Here readable doesn't mean that data is there: the wait succeeds, and only the receive tells
  // that the peer has gone.
  EXPECT_FALSE(socket.ReceiveText(text, 2000));  // and is no success
  EXPECT_EQ(text, "");
  EXPECT_EQ(socket.ReceiveBuf(buffer, 10), 0);
}

TEST_F(ClientSocket, PeerThatNeverAnswers) {
  // Set before the socket is made, which then reports 200 as its own time-out.
  SetDefaultTimeOut(200);
  TcpServer server(nettest::NeverAnswer);
  TCustomWinSocket socket;
  EXPECT_EQ(socket.TimeOut(), 200);
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);

  char buffer[4];
  auto start = Clock::now();
  // 0 stands for a time-out as well as for a closed peer. After a time-out the socket stays
  // connected, which is what the check below tells apart.
  EXPECT_EQ(socket.ReceiveBuf(buffer, 4), 0);  // the receive time-out
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(socket.Connected());

  start = Clock::now();
  std::string text;
  EXPECT_FALSE(socket.ReceiveText(text, 100));
  EXPECT_GE(MsSince(start), 80);

  start = Clock::now();
  // ReceiveAll closes the socket when it runs out of time, unlike the two receives above. Part of
  // a message may have been taken by then, so the stream could no longer be followed.
  EXPECT_FALSE(TCustomWinSocket::ReceiveAll(buffer, 4, socket, 100));
  EXPECT_GE(MsSince(start), 80);
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_FALSE(socket.Connected());
}

TEST_F(ClientSocket, ConnectThatNeverFinishesTimesOut) {
  // A listener whose queue is full leaves new connects unanswered, neither accepted nor refused,
  // so only the time-out can end them.
  nettest::FullBacklog backlog;
  ASSERT_TRUE(backlog.full());
  SetDefaultTimeOut(300);
  TCustomWinSocket socket;
  const auto start = Clock::now();
  EXPECT_EQ(socket.Connect("", "127.0.0.1", backlog.port()), ETIMEDOUT);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_LT(MsSince(start), 10000);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.GetHandle(), -1);
  // The descriptor is gone, but the error stays readable for the caller.
  EXPECT_EQ(socket.LastError(), ETIMEDOUT);
  EXPECT_FALSE(socket.SendText("x"));
}

TEST_F(ClientSocket, NonBlockingConnectStaysInProgress) {
  TcpServer server(nettest::NeverAnswer);
  nettest::RefusedPort refused;
  struct Case {
    uint16_t Port;
    int Outcome;
  };
  for (const Case& c : {Case{server.port(), 0}, Case{refused.port(), ECONNREFUSED}}) {
    TCustomWinSocket socket;
    // Must come before Connect, which then returns 0 while the connection is still being made.
    socket.SetBlocking(false);
    const int result = socket.Connect("", "127.0.0.1", c.Port);
    // On loopback the refusal may be known before Connect returns. The error then comes back
    // directly and nothing is left to wait for.
    if (result == c.Outcome && c.Outcome != 0) continue;  // refused at once
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(socket.Connected());
    // The socket counts as connected though the handshake may still be running, and LastError is
    // what tells. It becomes writable once the attempt has ended, whether well or badly.
    if (socket.LastError() == EINPROGRESS) {
      EXPECT_GT(socket.WaitWritable(2000), 0);
    }
    // This is where a refusal shows up in the end; being writable alone doesn't prove success.
    EXPECT_EQ(socket.GetConnectError(), c.Outcome) << c.Port;
  }
  TCustomWinSocket idle;
  // Without a descriptor the answers are negative, so they can't be mistaken for 0, which means no
  // error here and a time-out in the waits.
  EXPECT_EQ(idle.GetConnectError(), -1);
  EXPECT_LT(idle.WaitWritable(0), 0);
  EXPECT_LT(idle.WaitReadable(0), 0);
}

TEST_F(ClientSocket, SendAllNeedsAConnection) {
  TCustomWinSocket socket;
  EXPECT_FALSE(socket.SendAll("abc", 3));
  // An empty text needs no bytes sent, yet it fails without a connection.
  EXPECT_FALSE(socket.SendText(""));
  EXPECT_EQ(socket.SendBuf("abc"), 0);
  bool failed = false;
  EXPECT_EQ(socket.SendBufEx("abc", 3, failed), 0);
  EXPECT_TRUE(failed);
  // Sending nothing is no failure even on a closed socket. The flag was true from the call before,
  // so this also shows that each call sets it anew.
  EXPECT_EQ(socket.SendBufEx("abc", 0, failed), 0);
  EXPECT_FALSE(failed);

  // A peer that goes away: the send fails (no SIGPIPE ends the process).
  TcpServer server([](int, const std::atomic<bool>&) {});
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(quilltest::Eventually([&] { return !socket.IsAlive(); }, 3000));
  const std::string big = Pattern(1 << 20);
  bool sent_all = true;
  // The first chunks may still be taken by the kernel before the peer's reset comes back, so the
  // send is repeated, up to 64 MiB in all, until one fails.
  for (int i = 0; i < 64 && sent_all; ++i)
    sent_all = socket.SendAll(big.data(), int64_t(big.size()), 4096);
  EXPECT_FALSE(sent_all);
}

TEST_F(ClientSocket, SendAllInChunks) {
  const std::string data = Pattern(100000);
  std::string seen;
  TcpServer server(
      [&](int fd, const std::atomic<bool>&) { seen = nettest::ReadBytes(fd, 100000); });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  // 100000 bytes in chunks of 777 make 128 full chunks and a last one of 544, so the uneven end is
  // covered too.
  EXPECT_TRUE(socket.SendAll(data.data(), int64_t(data.size()), 777, 1000));
  EXPECT_EQ(socket.SendBuf(data.data(), 0), 0);
  // The send can succeed from kernel buffers before the server has accepted anything. Stopping it
  // then could lose the data.
  ASSERT_TRUE(quilltest::Eventually([&] { return server.accepted() == 1; }));
  // The handler's thread writes seen, so the server is stopped before the test reads it.
  server.Stop();
  EXPECT_EQ(seen, data);
}

TEST_F(ClientSocket, BandwidthSpacesTransfers) {
  TcpServer server([](int fd, const std::atomic<bool>&) {
    nettest::SendBytes(fd, Pattern(2000));
    nettest::ReadBytes(fd, 2000, 3000);
  });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  socket.SetBandwidth(10000);  // 1000 bytes take 100 ms
  EXPECT_EQ(socket.ReceiveBandwidth().Rate, 10000);
  char buffer[1000];
  ASSERT_TRUE(TCustomWinSocket::ReceiveAll(buffer, 1000, socket, 2000));
  // Timing starts only with the second receive: the first may go through at once, and the one
  // after it has to wait for the time the first used up. Sending is measured in the same way
  // below.
  auto start = Clock::now();
  ASSERT_TRUE(TCustomWinSocket::ReceiveAll(buffer, 1000, socket, 2000));
  EXPECT_GE(MsSince(start), 90);
  EXPECT_TRUE(socket.SendAll(buffer, 1000));
  start = Clock::now();
  EXPECT_TRUE(socket.SendAll(buffer, 1000));
  EXPECT_GE(MsSince(start), 90);
}

TEST_F(ClientSocket, LengthPrefixedValues) {
  // Echoes everything back.
  TcpServer server([](int fd, const std::atomic<bool>& stopping) {
    char buffer[65536];
    while (!stopping) {
      pollfd record{fd, POLLIN, 0};
      // The short poll lets the handler look at the stop flag every 20 ms instead of blocking in
      // recv for good.
      if (::poll(&record, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      // The test for n <= 0 comes first, so a negative result is never converted to a size.
      if (n <= 0 || !nettest::SendBytes(fd, std::string(buffer, size_t(n)))) return;
    }
  });
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  int32_t value = 0;
  ASSERT_TRUE(TCustomWinSocket::SendInt32(-123456, socket));
  ASSERT_TRUE(TCustomWinSocket::ReceiveInt32(value, socket, 2000));
  EXPECT_EQ(value, -123456);
  // Covers a length of zero, a single byte, and a text larger than the server's 65536-byte buffer,
  // which therefore comes back in several pieces.
  for (const std::string& text : {std::string(), std::string("x"), Pattern(200000)}) {
    std::string back = "old";
    ASSERT_TRUE(TCustomWinSocket::SendSizedString(text, socket));
    // back starts as "old" each time, so the empty text passes only if the call really replaces
    // the content.
    ASSERT_TRUE(TCustomWinSocket::ReceiveSizedString(back, socket, 2000));
    EXPECT_EQ(back, text);
  }
  // Four bytes in the machine's order.
  ASSERT_TRUE(
      socket.SendText(std::string("\x03\x00\x00\x00"
                                  "abc",
                                  7)));
  std::string back;
  // The bytes 03 00 00 00 read as 3 on a little-endian machine, and the three that follow are the
  // text. The literal needs its explicit length of 7 because it contains zero bytes.
  ASSERT_TRUE(TCustomWinSocket::ReceiveSizedString(back, socket, 2000));
  EXPECT_EQ(back, "abc");
  EXPECT_EQ(TCustomWinSocket::SwapInt64(0x0102030405060708), 0x0807060504030201);
}

TEST_F(ClientSocket, UntrustedLengthsAreRefused) {
  struct Case {
    std::string Sent;
    int32_t MaxLen;
  };
  const int32_t minus_five = -5, huge = 1 << 30, promised = 100000;
  // Builds the length exactly as it lies in memory, the form that ReceiveSizedString reads.
  auto prefix = [](int32_t length) {
    return std::string(reinterpret_cast<const char*>(&length), 4);
  };
  const Case cases[] = {
      {prefix(minus_five) + "abc", 1000},
      {prefix(huge), DefaultMaxSizedString},  // above the default cap
      {prefix(2000) + Pattern(2000), 1000},
      {prefix(promised) + "only a few bytes", DefaultMaxSizedString},  // then the peer closes
      {"ab", 1000},                                                    // no whole length
  };
  for (const Case& c : cases) {
    TcpServer server([&](int fd, const std::atomic<bool>&) { nettest::SendBytes(fd, c.Sent); });
    TCustomWinSocket socket;
    ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
    std::string text = "old";
    // Each case breaks the format in its own way: a negative length, one above a limit, a promise
    // of 100000 bytes that ends after 16, or only 2 of the 4 length bytes.
    EXPECT_FALSE(TCustomWinSocket::ReceiveSizedString(text, socket, 2000, c.MaxLen))
        << c.Sent.size();
    EXPECT_EQ(text, "");
    // Once a length has been refused, nothing tells where the next value starts, so the connection
    // is given up.
    EXPECT_FALSE(socket.Connected());
  }
  TCustomWinSocket socket;
  EXPECT_FALSE(TCustomWinSocket::SendSizedString("x", socket));
}

TEST_F(ClientSocket, UdpRepliesGoToTheLastSender) {
  nettest::UdpPeer server, other;
  TCustomWinSocket socket;
  // The type has to be chosen before Connect makes the descriptor.
  socket.SetSocketType(stUDP);
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  EXPECT_TRUE(socket.Connected());
  EXPECT_TRUE(socket.IsAlive());
  uint16_t from = 0;
  EXPECT_EQ(server.Receive(from, 50), "");  // connecting sent nothing
  EXPECT_EQ(socket.GetRemotePort(), server.port());
  EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");

  ASSERT_EQ(socket.SendBuf("ping"), 4);
  EXPECT_EQ(server.Receive(from), "ping");
  // Kept apart because from is overwritten by the next Receive, while the client's port is needed
  // for the datagrams that follow.
  const uint16_t client_port = from;
  EXPECT_EQ(socket.GetLocalPort(), client_port);

  // A datagram from another sender is taken and makes it the peer.
  ASSERT_TRUE(other.SendToPort("hello", client_port));
  std::string text;
  ASSERT_TRUE(socket.ReceiveText(text, 2000));
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(socket.GetRemotePort(), other.port());
  ASSERT_EQ(socket.SendBuf("again"), 5);
  EXPECT_EQ(other.Receive(from), "again");
  // The reply went to the other peer alone; the first one must see nothing of it.
  EXPECT_EQ(server.Receive(from, 50), "");

  // An empty datagram is an empty text, not a failure.
  ASSERT_TRUE(other.SendToPort("", client_port));
  ASSERT_TRUE(socket.ReceiveText(text, 2000));
  // For a stream an empty result means that the peer closed. For UDP it is a valid message, so the
  // return value has to make the difference.
  EXPECT_EQ(text, "");

  // SendTo picks the peer itself.
  ASSERT_EQ(socket.SendTo("to", 2, "", "127.0.0.1", server.port()), 2);
  EXPECT_EQ(server.Receive(from), "to");
  // An address that can't be parsed sends nothing and returns 0.
  EXPECT_EQ(socket.SendTo("to", 2, "", "not an address", server.port()), 0);
}

TEST_F(ClientSocket, UdpConnectedAtTheSystemLevel) {
  nettest::UdpPeer server, stranger;
  TCustomWinSocket socket;
  socket.SetSocketType(stUDP);
  // The system itself now ties the socket to one peer and drops datagrams from others, whereas in
  // the test above any sender could become the peer.
  socket.SetSystemConnect(true);
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  ASSERT_EQ(socket.SendBuf("query"), 5);
  uint16_t from = 0;
  EXPECT_EQ(server.Receive(from), "query");
  // Only the peer's datagrams arrive.
  ASSERT_TRUE(stranger.SendToPort("forged", from));
  EXPECT_FALSE(socket.WaitForData(100));
  ASSERT_TRUE(server.SendToPort("answer", from));
  char buffer[64];
  ASSERT_TRUE(socket.WaitForData(2000));
  EXPECT_EQ(socket.ReceiveBuf(buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 6), "answer");
  EXPECT_EQ(socket.GetRemotePort(), server.port());

  // A UDP listener answers the sender of what it received.
  TCustomWinSocket listener;
  listener.SetSocketType(stUDP);
  ASSERT_EQ(listener.TryListen("", "127.0.0.1", 0, 5), 0);
  const int port = listener.GetLocalPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(stranger.SendToPort("hi", uint16_t(port)));
  ASSERT_TRUE(listener.WaitForData(2000));
  EXPECT_EQ(listener.ReceiveBuf(buffer, sizeof(buffer)), 2);
  // The listener was given no peer, so this works only after the receive above has recorded who
  // sent "hi".
  EXPECT_EQ(listener.SendBuf("ho"), 2);
  EXPECT_EQ(stranger.Receive(from), "ho");
  EXPECT_EQ(from, port);
}

TEST_F(ClientSocket, UnixDomainSockets) {
  quilltest::TempDir dir;
  const std::string path = dir.file("adb.sock");
  TCustomWinSocket listener;
  listener.SetUnixPath(path);
  // With a path set, the address and port arguments play no part and can stay empty.
  ASSERT_EQ(listener.TryListen("", "", 0, 1000), 0);
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  TCustomWinSocket client;
  client.SetUnixPath(path);
  EXPECT_TRUE(client.IsUnixSocket());
  ASSERT_EQ(client.Connect("", "", 0), 0);
  int error = -1;
  // The connect above completed without an accept, because the system queues the client at the
  // listener. That is why one thread can play both sides here.
  const int accepted = listener.AcceptConnection(listener.GetHandle(), error);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(error, 0);
  // Close-on-exec keeps the accepted descriptor from leaking into programs that the process
  // starts.
  EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
  // The new object takes over the raw descriptor; closing it below is what the client then sees as
  // the end.
  TCustomWinSocket served(accepted);
  EXPECT_TRUE(served.Connected());
  ASSERT_TRUE(client.SendText("unix"));
  char buffer[4];
  ASSERT_TRUE(TCustomWinSocket::ReceiveAll(buffer, 4, served, 2000));
  EXPECT_EQ(std::string(buffer, 4), "unix");
  EXPECT_EQ(client.GetRemoteAddress(), path);
  EXPECT_EQ(client.GetRemotePort(), 0);
  served.Close();
  EXPECT_TRUE(quilltest::Eventually([&] { return !client.IsAlive(); }, 3000));
  std::string text;
  EXPECT_FALSE(client.ReceiveText(text, 1000));
  client.Close();
  listener.Close();

  // A second listener replaces the old socket file...
  TCustomWinSocket again;
  again.SetUnixPath(path);
  // Binding to a path that already exists fails with EADDRINUSE, so this succeeds only if the file
  // of an earlier listener is out of the way.
  EXPECT_EQ(again.TryListen("", "", 0, 5), 0);
  again.Close();
  // ...but never a file of another kind.
  const std::string plain = dir.file("plain");
  quilltest::WriteFileBytes(plain, "keep me");
  TCustomWinSocket refused;
  refused.SetUnixPath(plain);
  EXPECT_EQ(refused.TryListen("", "", 0, 5), EADDRINUSE);
  EXPECT_EQ(refused.GetHandle(), -1);
  // The file's content shows that the refused listen neither removed nor rewrote it.
  EXPECT_EQ(quilltest::ReadFileBytes(plain), "keep me");
}

TEST_F(ClientSocket, OverlongUnixPathsAreRefused) {
  quilltest::TempDir dir;
  std::string path = dir.path() + "/";
  // Fills the path up to exactly 107 bytes: a directory part of 20 gets 87 letters. Linux has 108
  // bytes for the path, one of them for the closing zero.
  path += std::string(107 - path.size(), 's');
  ASSERT_EQ(path.size(), 107u);
  {  // the longest path that fits works
    TCustomWinSocket listener;
    listener.SetUnixPath(path);
    EXPECT_TRUE(listener.UnixPathValid());
    EXPECT_EQ(listener.TryListen("", "", 0, 5), 0);
    TCustomWinSocket client;
    client.SetUnixPath(path);
    EXPECT_EQ(client.Connect("", "", 0), 0);
  }
  // One byte more would be cut to the path above: refused instead.
  const std::string longer = path + "x";
  TCustomWinSocket socket;
  socket.SetUnixPath(longer);
  // The path is kept in full so that the caller can see what was refused; only UnixPathValid says
  // that it can't be used.
  EXPECT_EQ(socket.UnixPath(), longer);
  EXPECT_FALSE(socket.UnixPathValid());
  // A path cut to fit would reach the socket file left by the block above. The error is returned
  // before any such attempt, and the listen must refuse it likewise.
  EXPECT_EQ(socket.Connect("", "", 0), ENAMETOOLONG);
  EXPECT_EQ(socket.LastError(), ENAMETOOLONG);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.TryListen("", "", 0, 5), ENAMETOOLONG);
  EXPECT_EQ(socket.GetHandle(), -1);
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);  // the shorter path's socket was left alone
}

TEST_F(ClientSocket, IPv6Loopback) {
  // Must precede the sockets below, as it is the default they start from.
  SetDefaultIPv6(true);
  TcpServer server(OneByteAtATime("v6 answer"), true);
  ASSERT_TRUE(server.ok());
  TCustomWinSocket socket;
  EXPECT_TRUE(socket.IPv6Allowed());
  ASSERT_EQ(socket.Connect("", "::1", server.port()), 0);
  EXPECT_TRUE(socket.IPv6());
  EXPECT_EQ(socket.GetRemoteAddress(), "::1");
  EXPECT_EQ(socket.GetLocalAddress(), "::1");
  EXPECT_EQ(socket.GetRemotePort(), server.port());
  EXPECT_EQ(socket.GetPeerAddress(), "::1");
  ASSERT_TRUE(socket.SendText("?"));
  char buffer[9];
  ASSERT_TRUE(TCustomWinSocket::ReceiveAll(buffer, 9, socket, 2000));
  EXPECT_EQ(std::string(buffer, 9), "v6 answer");
  socket.Close();

  // The same socket goes back to IPv4 for an IPv4 address.
  TcpServer v4(nettest::NeverAnswer);
  // The address of each connect decides the family, so one object can serve both in turn.
  ASSERT_EQ(socket.Connect("", "127.0.0.1", v4.port()), 0);
  EXPECT_FALSE(socket.IPv6());
  socket.Close();

  // A refused IPv6 literal keeps its own error: it has no IPv4 form.
  nettest::RefusedPort refused(true);
  EXPECT_EQ(socket.Connect("", "::1", refused.port()), ECONNREFUSED);
  EXPECT_EQ(socket.LastError(), ECONNREFUSED);
  // One failed IPv6 connect doesn't switch IPv6 off for the socket.
  EXPECT_TRUE(socket.IPv6Allowed());

  // A UDP socket over IPv6.
  nettest::UdpPeer peer(true);
  TCustomWinSocket udp;
  udp.SetSocketType(stUDP);
  ASSERT_EQ(udp.Connect("", "::1", peer.port()), 0);
  ASSERT_EQ(udp.SendBuf("six"), 3);
  uint16_t from = 0;
  EXPECT_EQ(peer.Receive(from), "six");
  ASSERT_TRUE(peer.SendToPort("back", from));
  std::string text;
  ASSERT_TRUE(udp.ReceiveText(text, 2000));
  EXPECT_EQ(text, "back");
  EXPECT_EQ(udp.GetPeerAddress(), "::1");
}

TEST_F(ClientSocket, IPv6ConnectTimeOut) {
  SetDefaultIPv6(true);
  // The same full queue as in the IPv4 test, now on ::1. There is no IPv4 address to fall back on,
  // so the time-out itself must be the result.
  nettest::FullBacklog backlog(true);
  ASSERT_TRUE(backlog.full());
  SetDefaultTimeOut(300);
  TCustomWinSocket socket;
  const auto start = Clock::now();
  EXPECT_EQ(socket.Connect("", "::1", backlog.port()), ETIMEDOUT);
  EXPECT_GE(MsSince(start), 250);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.GetHandle(), -1);
}

TEST_F(ClientSocket, IPv6ListenAndLocalAddress) {
  SetDefaultIPv6(true);
  TCustomWinSocket listener;
  ASSERT_EQ(listener.TryListen("", "::1", 0, 5), 0);
  EXPECT_TRUE(listener.IPv6());
  const int port = listener.GetLocalPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(listener.GetLocalAddress(), "::1");

  // Switched off again before the client is made, so that only its bind address can be the reason
  // for using IPv6.
  SetDefaultIPv6(false);
  TCustomWinSocket client;
  client.SetLocalAddress("::1");  // an IPv6 bind address selects IPv6
  EXPECT_TRUE(client.IPv6());
  ASSERT_EQ(client.Connect("", "::1", uint16_t(port)), 0);
  int error = 0;
  const int accepted = listener.AcceptConnection(listener.GetHandle(), error);
  ASSERT_GE(accepted, 0);
  close(accepted);
}

// ---------------------------------------------------------------------------
// Another thread closes the socket to cancel what the owner is doing.

class ClientSocketThreaded : public ClientSocket {};

TEST_F(ClientSocketThreaded, CloseCancelsABlockedReceive) {
  TcpServer server(nettest::NeverAnswer);
  for (int round = 0; round < 20; ++round) {
    auto socket = std::make_unique<TCustomWinSocket>();
    ASSERT_EQ(socket->Connect("", "127.0.0.1", server.port()), 0);
    // The server makes no descriptor of its own while the numbers are checked.
    ASSERT_TRUE(quilltest::Eventually([&] { return server.accepted() == round + 1; }));
    // Saved now because GetHandle gives -1 after the close, while the number is needed to check
    // that the system has released it.
    const int fd = socket->GetHandle();
    std::atomic<bool> started{false};
    bool received = true;
    int64_t took = 0;
    std::thread owner([&] {
      char buffer[16];
      started = true;
      const auto start = Clock::now();
      received = TCustomWinSocket::ReceiveAll(buffer, 16, *socket, 20000);
      took = MsSince(start);
    });
    ASSERT_TRUE(quilltest::Eventually([&] { return started.load(); }));
    // Rounds 0, 4, 8, 12 and 16 close without a pause and may hit the owner before it blocks; the
    // others most likely find it waiting. Both orders have to cancel the receive.
    quilltest::SleepMs(round % 4 == 0 ? 0 : 20);
    socket->Close();
    EXPECT_EQ(socket->GetHandle(), -1);
    EXPECT_FALSE(socket->Connected());
    owner.join();
    EXPECT_FALSE(received);
    // Well below the 20 s that the receive was given, so it must have been woken and not timed
    // out.
    EXPECT_LT(took, 5000);
    // The descriptor is gone once the owner's call has returned.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    socket.reset();
  }
}

TEST_F(ClientSocketThreaded, CloseCancelsAConnect) {
  nettest::FullBacklog backlog;
  ASSERT_TRUE(backlog.full());
  TCustomWinSocket socket;  // the full 60 s time-out
  std::atomic<bool> started{false};
  std::atomic<int> result{0};
  std::atomic<int64_t> took{0};
  std::thread owner([&] {
    started = true;
    const auto start = Clock::now();
    result = socket.Connect("", "127.0.0.1", backlog.port());
    took = MsSince(start);
  });
  ASSERT_TRUE(quilltest::Eventually([&] { return started.load(); }));
  // Close until the connect has made its descriptor and been woken.
  ASSERT_TRUE(quilltest::Eventually(
      [&] {
        // A close that comes before the connect has a descriptor cancels nothing, so a single call
        // could miss. Repeating it is harmless.
        socket.Close();
        return took.load() != 0 || result.load() != 0;
      },
      10000));
  owner.join();
  // Which error a cancelled connect gives is left open; it only must not look like a success.
  EXPECT_NE(result, 0);
  EXPECT_LT(took, 10000);
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.GetHandle(), -1);
}

TEST_F(ClientSocketThreaded, CloseWhileSendingAndPolling) {
  TcpServer server(nettest::NeverAnswer);  // never reads: the send blocks
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  const std::string big = Pattern(1 << 20);
  std::atomic<bool> done{false};
  bool sent = true;
  std::thread owner([&] {
    // Up to 256 MiB, far more than the kernel buffers hold when nobody reads, so the loop is sure
    // to block in one of the sends.
    for (int i = 0; i < 256 && sent; ++i) sent = socket.SendAll(big.data(), int64_t(big.size()));
    done = true;
  });
  quilltest::SleepMs(100);
  socket.Close();
  owner.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(sent);

  // A wait for data is woken as well.
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.port()), 0);
  // -1 waits without a limit. Only the close can end it, and if it didn't, the join would hang.
  std::thread waiter([&] { socket.WaitForData(-1); });
  quilltest::SleepMs(50);
  socket.Close();
  waiter.join();
  EXPECT_FALSE(socket.Connected());
}

TEST_F(ClientSocketThreaded, InterruptedConnectStillTimesOut) {
  nettest::FullBacklog backlog;
  ASSERT_TRUE(backlog.full());
  struct sigaction action {
  }, old{};
  // The handler does nothing, but it has to exist: the default action of SIGUSR1 would end the
  // process. No restart flag is set, so a blocked system call returns early with EINTR.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  SetDefaultTimeOut(400);
  TCustomWinSocket socket;
  std::atomic<bool> finished{false};
  int result = 0;
  std::thread owner([&] {
    result = socket.Connect("", "127.0.0.1", backlog.port());
    finished = true;
  });
  // Taken before the join, after which the handle no longer names a thread.
  const pthread_t target = owner.native_handle();
  quilltest::SleepMs(100);
  if (!finished) pthread_kill(target, SIGUSR1);
  owner.join();
  // Put back only after the owner has finished, so that the signal can't arrive under the old
  // disposition.
  sigaction(SIGUSR1, &old, nullptr);
  // The interruption at about 100 ms must neither end the connect with EINTR nor count as success;
  // it goes on waiting until its 400 ms are over.
  EXPECT_EQ(result, ETIMEDOUT);
  EXPECT_FALSE(socket.Connected());
}

}  // namespace
}  // namespace net
