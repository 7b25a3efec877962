// TLS sessions: handshakes with trace, transfers in blocking and
// non-blocking mode, the error queue, the peer verdict with the
// required-verification rules, the callbacks and the small helpers. The peer
// is a session made with OpenSSL directly on the other end of a socket pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/KXStringBuilder.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLSessions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsTestPeers.h"
#include "tests/support/Wait.h"

namespace {

using crypto::TSSLCtx;
using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 1.9 ms reads as 1. The steady clock keeps a change of the system
// time from bending the limits the tests set on waits.
int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// Restores the unit's modes and deadlines after each test.
class SSLSessions : public testing::Test {
 protected:
  // The setters are free functions that act beyond a single session, so a mode left on by one test
  // would change how the next one's handshakes and reads end.
  void TearDown() override {
    crypto::SetSSLNonBlocking(false);
    crypto::SetSSLStuckRestart(false);
    crypto::SetSSLTimeOuts(300000, 10000);
    // The name belongs to a file that was never written, in a directory made just for this call,
    // so there is no rule text to load.
    quilltest::TempDir empty;
    crypto::LoadRequiredVerification(empty.file("none"));
  }
};

// One TLS connection over a socket pair. The server side, made with OpenSSL
// directly, runs Server on a thread with the accepted session (nullptr when
// its handshake failed) or, without a server context, with the raw
// descriptor. The client side is a session of the code under test, bound
// with SSLSetDescriptor and handed to Client before any handshake.
struct TPairRun {
  SSL_CTX* ClientCtx = nullptr;
  SSL_CTX* ServerCtx = nullptr;
  std::function<void(SSL*)> Server;
  std::function<void(int)> RawServer;
  std::function<void(SSL*)> Client;

  // The client callback runs in the calling thread and the server in its own. Both are finished
  // when this returns, so a test may read the variables its callbacks filled without a lock. It
  // also means per-thread state, such as OpenSSL's error queue, can be checked after the run.
  void Run() {
    int fds[2];
    ASSERT_TRUE(quilltest::SocketPair(fds));
    std::thread server([&] {
      // Writing to a peer that has gone raises SIGPIPE, which by default ends the whole process.
      quilltest::BlockSigPipeInThisThread();
      // A raw server takes precedence over Server and ServerCtx, so a test can start from Pair(),
      // which always sets a context, and assign only this callback.
      if (RawServer) {
        RawServer(fds[1]);
        // Shutting down shows the client the end of the stream while the descriptor stays valid.
        // Both descriptors are closed once, after the join.
        shutdown(fds[1], SHUT_RDWR);
        return;
      }
      quilltest::SslPtr ssl = quilltest::AcceptOn(ServerCtx, fds[1]);
      if (Server) Server(ssl.get());
      // This sends close_notify, which the client reads as an orderly end. Without it the shutdown
      // below would look like a connection cut off in the middle.
      if (ssl) SSL_shutdown(ssl.get());
      shutdown(fds[1], SHUT_RDWR);
    });
    SSL* client = crypto::SSLNewSession(ClientCtx);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(crypto::SSLSetDescriptor(client, fds[0]));
    Client(client);
    // Wakes a server thread that still blocks in a read. It must come before the join, or a server
    // that waits for the client to leave would never finish.
    shutdown(fds[0], SHUT_RDWR);
    server.join();
    SSL_free(client);
    // F_GETFD fails with -1 on a closed descriptor, so any other answer shows that the session did
    // not own it. The close calls below rely on that to avoid closing twice.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1) << "freeing the session keeps the descriptor";
    close(fds[0]);
    close(fds[1]);
  }
};

class SSLSessionsWithPki : public SSLSessions {
 protected:
  // A missing tool skips the test, while any other problem with the PKI fails it. Both macros
  // return from here, and the framework then does not run the test body, so tests may use pki,
  // server_ctx and client unchecked.
  void SetUp() override {
    pki = quilltest::TestPki::Get();
    if (pki == nullptr) {
      if (quilltest::TestPki::ToolMissing()) GTEST_SKIP() << quilltest::TestPki::Problem();
      FAIL() << quilltest::TestPki::Problem();
    }
    server_ctx = quilltest::MakeServerContext(pki->ServerChain, pki->LeafKey);
    ASSERT_TRUE(server_ctx);
    client = TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
    ASSERT_TRUE(client);
  }

  // The run borrows raw handles whose owners are the fixture's members, so it must not outlive the
  // test. Each call gives a fresh value with no callbacks set, so one test can make several
  // independent runs.
  TPairRun Pair() {
    TPairRun run;
    run.ClientCtx = client->GetHandle();
    run.ServerCtx = server_ctx.get();
    return run;
  }

  const quilltest::TestPki* pki = nullptr;
  quilltest::SslCtxPtr server_ctx;
  core::Ref<TSSLCtx> client;
};

TEST_F(SSLSessionsWithPki, TracedHandshake) {
  TPairRun run = Pair();
  std::string trace;
  int result = 0;
  run.Client = [&](SSL* ssl) { result = crypto::SSLClientHandshake(ssl, &trace); };
  run.Run();
  ASSERT_GT(result, 0);
  // The trace opens with the handshake's error code, and SSL_ERROR_NONE is 0.
  ASSERT_EQ(trace.substr(0, 3), "0\r\n");
  ASSERT_GE(trace.size(), 5u);
  ASSERT_EQ(trace.substr(trace.size() - 2), "\r\n");
  size_t lines = 0;
  // Starts at 3 to step over \"0\\r\\n\". Each pass takes the text up to the next CR LF and moves
  // on by two more characters, so the loop ends exactly at the end of the trace only if its last
  // line is complete.
  for (size_t at = 3; at < trace.size(); ++lines) {
    const size_t end = trace.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = trace.substr(at, end - at);
    EXPECT_TRUE(line.rfind(">>> (", 0) == 0 || line.rfind("<<< (", 0) == 0) << line;
    at = end + 2;
  }
  // A lower bound only, because the number of messages depends on the protocol version the two
  // sides agree on.
  EXPECT_GE(lines, 4u);

  // A failed handshake traces its error code first (an unexpected end of
  // the connection is SSL_ERROR_SSL).
  TPairRun failing = Pair();
  // Waiting for the hello lets the client start sending before Run shuts the socket down, so the
  // client meets the end of the stream while it waits for an answer.
  failing.RawServer = [](int fd) {
    char hello[2048];
    recv(fd, hello, sizeof(hello), 0);
  };
  // The trace still holds the text of the first handshake, so the check on its first three
  // characters also requires the call to replace old text, not append to it.
  failing.Client = [&](SSL* ssl) { result = crypto::SSLClientHandshake(ssl, &trace); };
  failing.Run();
  EXPECT_LE(result, 0);
  EXPECT_EQ(trace.substr(0, 3), std::to_string(SSL_ERROR_SSL) + "\r\n") << trace;
}

TEST(SSLSessionCallbacks, MessageForms) {
  auto ctx = TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
  ASSERT_TRUE(ctx);
  SSL* ssl = crypto::SSLNewSession(ctx->GetHandle());
  ASSERT_NE(ssl, nullptr);
  // The callback prints the session's state, so the expected lines are built from the same call.
  // No handshake is ever started, so the state stays the same for the whole table.
  const std::string state = SSL_state_string_long(ssl);
  // Each byte prints as two hex digits, and at most 100 bytes are shown. 99 bytes give 198 digits
  // and no length; 100 give 200 digits and already the \"(100)\", although nothing is cut; 250
  // give the same 200 digits and \"(250)\". The version prints in decimal: 0x0303 is 771.
  const struct {
    size_t Length;
    int WriteP;
    std::string Expected;
  } cases[] = {
      {99, 1, ">>> (" + state + " ,771,22) " + std::string(198, 'a') + "\r\n"},
      {100, 0, "<<< (" + state + " ,771,22) " + std::string(200, 'a') + " (100)\r\n"},
      {250, 1, ">>> (" + state + " ,771,22) " + std::string(200, 'a') + " (250)\r\n"},
      {0, 1, ">>> (" + state + " ,771,22) \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    const std::string message(c.Length, '\xaa');
    core::StringBuilder builder;
    crypto::HandshakeMessageCallback(c.WriteP, 0x0303, 22, message.data(), message.size(), ssl,
                                     &builder);
    EXPECT_EQ(builder.ToString(), c.Expected);
  }
  SSL_free(ssl);
}

TEST(SSLSessionCallbacks, InfoWhereToText) {
  // The names come in a fixed order, not by bit value: in the last row SSL_CB_ALERT (0x4000)
  // stands before SSL_CB_HANDSHAKE_START (0x10). Each name ends in a semicolon, the last one too,
  // and 0 gives an empty text.
  const struct {
    int32_t Where;
    const char* Text;
  } cases[] = {
      {0x4004, "SSL_CB_READ;SSL_CB_ALERT;"},
      {0, ""},
      {0x01 | 0x02 | 0x20, "SSL_CB_LOOP;SSL_CB_EXIT;SSL_CB_HANDSHAKE_DONE;"},
      {0x10 | 0x08 | 0x4000, "SSL_CB_WRITE;SSL_CB_ALERT;SSL_CB_HANDSHAKE_START;"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::InfoWhereToText(c.Where), c.Text) << c.Where;
}

TEST_F(SSLSessionsWithPki, ProtocolAlertSeenLastsUntilTheNextTransfer) {
  EXPECT_FALSE(crypto::SSLProtocolAlertSeen());
  // The value packs the level into the high byte and the alert number into the low one. With
  // SSL3_AL_FATAL being 2, this is 512 + 40 = 552, and the one that sets the flag below is 512 +
  // 70 = 582.
  crypto::TransferInfoCallback(nullptr, SSL_CB_READ_ALERT, (SSL3_AL_FATAL << 8) | 40);
  EXPECT_FALSE(crypto::SSLProtocolAlertSeen()) << "another alert";
  // The same 70 without the alert bit in the first number is an ordinary read event and must not
  // count.
  crypto::TransferInfoCallback(nullptr, SSL_CB_READ, 70);
  EXPECT_FALSE(crypto::SSLProtocolAlertSeen()) << "not an alert";
  crypto::TransferInfoCallback(nullptr, SSL_CB_READ_ALERT, (SSL3_AL_FATAL << 8) | 70);
  EXPECT_TRUE(crypto::SSLProtocolAlertSeen());
  // Starts as true, so the check passes only if the new thread really read false while this
  // thread's flag is set.
  bool other_thread = true;
  std::thread([&] { other_thread = crypto::SSLProtocolAlertSeen(); }).join();
  EXPECT_FALSE(other_thread) << "the flag is the thread's own";

  // The flag is still set at this point. The handshake and the read run in this same thread and
  // meet no alert, so they have to clear it.
  TPairRun run = Pair();
  run.Server = [](SSL* ssl) { quilltest::SslWriteAll(ssl, "x"); };
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    char byte = 0;
    EXPECT_EQ(crypto::SSLRead(ssl, &byte, 1), 1);
  };
  run.Run();
  EXPECT_FALSE(crypto::SSLProtocolAlertSeen());
}

TEST_F(SSLSessionsWithPki, ReadsAndWrites) {
  // A TLS record carries at most 16384 bytes, so this request needs at least seven of them. One
  // SSLWrite call must still send it all and return the full 100000.
  const std::string request(100000, 'q');
  std::string received;
  TPairRun run = Pair();
  run.Server = [&](SSL* ssl) {
    received = quilltest::SslReadSome(ssl, request.size());
    quilltest::SslWriteAll(ssl, "answer");
  };
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    EXPECT_EQ(crypto::SSLWrite(ssl, request.data(), int32_t(request.size())),
              int32_t(request.size()));
    char buffer[16] = {};
    // The buffer has room for 16 bytes but the read returns with the 6 that came; it does not wait
    // to fill the buffer.
    EXPECT_EQ(crypto::SSLRead(ssl, buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    EXPECT_EQ(crypto::SSLRead(ssl, buffer, 0), 0);
    // The server's close_notify reads as the end.
    EXPECT_EQ(crypto::SSLRead(ssl, buffer, sizeof(buffer)), 0);
  };
  run.Run();
  EXPECT_EQ(received, request);
  // A null session answers 0, the same value as the end of the connection.
  EXPECT_EQ(crypto::SSLRead(nullptr, nullptr, 1), 0);
}

TEST_F(SSLSessionsWithPki, BlockingHandshakeEndsWhenTheReceiveTimeOutFires) {
  TPairRun run = Pair();
  // The server stays silent and keeps the socket open for longer than the client's limit, so only
  // the receive time-out can end the handshake early.
  run.RawServer = [](int) { quilltest::SleepMs(1000); };
  int result = 1;
  int64_t elapsed = 0;
  run.Client = [&](SSL* ssl) {
    // When this limit of 200 ms passes, the socket read fails as if no data were there, and
    // OpenSSL reports want-read. Blocking mode must end there with 0 and not try again. The bound
    // of 900 ms below lies between this limit and the server's 1000 ms.
    timeval limit{0, 200 * 1000};
    setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const auto start = Clock::now();
    result = crypto::SSLClientHandshake(ssl);
    elapsed = MsSince(start);
  };
  run.Run();
  EXPECT_EQ(result, 0);
  EXPECT_LT(elapsed, 900) << "ended at the first want-read";
}

TEST_F(SSLSessionsWithPki, NonBlockingReadEndsAtTheDeadline) {
  crypto::SetSSLNonBlocking(true);
  TPairRun run = Pair();
  // The sleep has to outlast the deadline by far: when it ends, Run sends close_notify, and a read
  // that returned 0 because of that would look like one that timed out. The upper bound of 1900 ms
  // tells the two apart.
  run.Server = [](SSL*) { quilltest::SleepMs(2000); };
  int32_t result = 1;
  int64_t elapsed = 0;
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    EXPECT_NE(fcntl(SSL_get_fd(ssl), F_GETFL) & O_NONBLOCK, 0);
    // Set only after the handshake, so that the handshake itself is not held to 300 ms. The first
    // value is the one measured below; 290 leaves a little room for rounding.
    crypto::SetSSLTimeOuts(300, 50);
    char byte = 0;
    const auto start = Clock::now();
    result = crypto::SSLRead(ssl, &byte, 1);
    elapsed = MsSince(start);
    crypto::SSLShutdownSession(ssl);
    EXPECT_EQ(fcntl(SSL_get_fd(ssl), F_GETFL) & O_NONBLOCK, 0) << "blocking again after shutdown";
  };
  run.Run();
  EXPECT_EQ(result, 0);
  EXPECT_GE(elapsed, 290);
  EXPECT_LT(elapsed, 1900);
}

TEST_F(SSLSessionsWithPki, NonBlockingReadWaitsForLateData) {
  crypto::SetSSLNonBlocking(true);
  TPairRun run = Pair();
  run.Server = [](SSL* ssl) {
    // The delay makes the client's read find no application data at first, so it has to wait and
    // try again.
    quilltest::SleepMs(200);
    quilltest::SslWriteAll(ssl, "late");
  };
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    // A stale entry in the thread's error queue must not turn the first
    // want-read into a failure.
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    char buffer[8] = {};
    // SSL_get_error looks at the thread's error queue before anything else, so an old entry there
    // makes a read that merely lacks data look like SSL_ERROR_SSL. The read has to start with an
    // empty queue to get its four bytes.
    EXPECT_EQ(crypto::SSLRead(ssl, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
  };
  run.Run();
}

TEST_F(SSLSessionsWithPki, NonBlockingHandshakeEndsAtOnceOnAFatalError) {
  crypto::SetSSLNonBlocking(true);
  // The deadlines are far above the 2000 ms allowed below, so a handshake that waited for more
  // data after the error would fail the test.
  crypto::SetSSLTimeOuts(20000, 3000);
  TPairRun run = Pair();
  // Answers the hello with text that is no TLS, then stays silent until the
  // client is gone: a retry would wait for readability in vain.
  run.RawServer = [](int fd) {
    char buffer[2048];
    recv(fd, buffer, sizeof(buffer), 0);
    // Five bytes are exactly the length of a TLS record header, so the client can judge the answer
    // at once. With fewer it would rightly go on waiting for the rest.
    send(fd, "HTTP/", 5, MSG_NOSIGNAL);  // a record header no TLS peer sends
    // Ends when Run shuts down the client's side and recv returns 0. Leaving earlier would close
    // the stream and wake a client that was wrongly waiting.
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
  };
  int result = 1;
  int64_t elapsed = 0;
  run.Client = [&](SSL* ssl) {
    const auto start = Clock::now();
    result = crypto::SSLClientHandshake(ssl);
    elapsed = MsSince(start);
  };
  run.Run();
  EXPECT_LE(result, 0);
  EXPECT_LT(elapsed, 2000);
}

// Client-initiated renegotiation under TLS 1.2: the client's next write
// sends its hello and must read the server's answer, so the write meets
// want-read. It waits for readability: the thread stays idle until the
// server answers instead of spinning.
TEST_F(SSLSessionsWithPki, NonBlockingWriteThatNeedsToReadWaitsForReadability) {
  crypto::SetSSLNonBlocking(true);
  // Renegotiation does not exist in TLS 1.3, so the server is held to 1.2, and the client checks
  // the version before it relies on it.
  quilltest::SslCtxPtr server12 =
      quilltest::MakeServerContext(pki->ServerChain, pki->LeafKey, TLS1_2_VERSION);
  ASSERT_TRUE(server12);
  // Without this option a current OpenSSL server turns down a renegotiation that the client
  // starts.
  SSL_CTX_set_options(server12.get(), SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
  TPairRun run = Pair();
  run.ServerCtx = server12.get();
  std::string received;
  run.Server = [&](SSL* ssl) {
    // For this long the new hello stays unanswered, which is the time the client's write has to
    // spend waiting.
    quilltest::SleepMs(400);
    received = quilltest::SslReadSome(ssl, 5);
  };
  double cpu_ms = 0;
  int64_t wall_ms = 0;
  int32_t written = 0;
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    ASSERT_EQ(SSL_version(ssl), TLS1_2_VERSION);
    // This only marks the session. The hello goes out with the next transfer, which is the
    // SSLWrite measured below.
    ASSERT_EQ(SSL_renegotiate(ssl), 1);
    timespec cpu_start{}, cpu_end{};
    // Counts the processor time of the calling thread alone, so the server thread's share of the
    // handshake does not enter the result.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    const auto start = Clock::now();
    written = crypto::SSLWrite(ssl, "hello", 5);
    wall_ms = MsSince(start);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    // The difference of the nanoseconds may be negative and the sum is still right: from 1 s
    // 900000000 ns to 2 s 100000000 ns gives 1000 - 800 = 200 ms.
    cpu_ms = double(cpu_end.tv_sec - cpu_start.tv_sec) * 1000 +
             double(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6;
  };
  run.Run();
  EXPECT_EQ(written, 5);
  EXPECT_EQ(received, "hello");
  // Less than the server's 400 ms, because that sleep may begin before the client starts its
  // clock.
  EXPECT_GE(wall_ms, 300);
  // For a wait of 400 ms the limit is 100 ms of processor time, while a loop that kept retrying
  // would use nearly all 400.
  EXPECT_LT(cpu_ms, double(wall_ms) / 4) << "the write spun instead of waiting";
}

TEST_F(SSLSessionsWithPki, StuckAlertIsLoggedWhenAskedFor) {
  // A peer that answers the hello with a fatal decrypt_error alert (51).
  const auto alert_server = [](int fd) {
    char hello[2048];
    recv(fd, hello, sizeof(hello), 0);
    // One complete record: the type, two version bytes, a two-byte length of 2, then the level and
    // the alert number, 0x33 = 51.
    const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x33};
    send(fd, alert, sizeof(alert), MSG_NOSIGNAL);
    quilltest::SleepMs(200);
  };
  for (bool stuck_restart : {false, true}) {
    SCOPED_TRACE(stuck_restart);
    crypto::SetSSLStuckRestart(stuck_restart);
    // Made anew in each pass, so the counts below cover only the messages of that pass.
    quilltest::LogCapture log;
    TPairRun run = Pair();
    run.RawServer = alert_server;
    int result = 1;
    run.Client = [&](SSL* ssl) { result = crypto::SSLClientHandshake(ssl); };
    run.Run();
    EXPECT_LE(result, 0);
    // The queue belongs to the thread, and Run calls the client in this one, so entries left by
    // the handshake would show here. It must be empty in both modes, also when nothing is logged.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the printed queue is empty";
    const std::vector<std::string> texts = log.Texts();
    if (!stuck_restart) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Stucked SSL detected", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("SSL alert number 51"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find('\n'), std::string::npos) << "one line";
  }
}

TEST_F(SSLSessionsWithPki, WaitReadableAndLocalAddress) {
  TPairRun run = Pair();
  run.Server = [](SSL* ssl) {
    // 1000 bytes fit into one TLS record. Reading the first 10 decrypts the whole record, which
    // leaves 990 bytes in the session and none in the socket, so a wait that asked only the
    // descriptor would miss them.
    quilltest::SslWriteAll(ssl, std::string(1000, 'd'));
    // Holds back the close_notify, which would also make the socket readable, until the 50 ms wait
    // below has found nothing.
    quilltest::SleepMs(300);
  };
  run.Client = [&](SSL* ssl) {
    ASSERT_GT(crypto::SSLClientHandshake(ssl), 0);
    ASSERT_TRUE(crypto::SSLWaitReadable(ssl, 5000));
    char buffer[10];
    ASSERT_EQ(crypto::SSLRead(ssl, buffer, sizeof(buffer)), 10);
    EXPECT_TRUE(crypto::SSLWaitReadable(ssl, 0)) << "decrypted bytes wait in the session";
    std::string rest(990, 0);
    ASSERT_EQ(crypto::SSLRead(ssl, rest.data(), 990), 990);
    EXPECT_FALSE(crypto::SSLWaitReadable(ssl, 50));

    // A socket pair has no address.
    std::string address = "x";
    uint16_t port = 1;
    crypto::SSLGetLocalAddress(address, ssl, port);
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, 0);
  };
  run.Run();
  EXPECT_FALSE(crypto::SSLWaitReadable(nullptr, 0));
}

TEST(SSLSessionHelpers, LocalAddressOfATcpDescriptor) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one at bind, and getsockname below reads it back
  // for the connect.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection into the listen queue, so one thread can connect without
  // anyone calling accept.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  sockaddr_in local{};
  length = sizeof(local);
  // The kernel's own answer for the client end is what the helper has to match. Its port is in
  // network byte order, while the helper returns host order, hence the ntohs.
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);

  auto ctx = TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
  SSL* ssl = crypto::SSLNewSession(ctx->GetHandle());
  std::string text;
  uint16_t port = 0;
  crypto::SSLGetLocalAddress(text, ssl, port);
  EXPECT_EQ(text, "") << "no descriptor yet";
  ASSERT_TRUE(crypto::SSLSetDescriptor(ssl, fd));
  EXPECT_EQ(SSL_get_fd(ssl), fd);
  crypto::SSLGetLocalAddress(text, ssl, port);
  EXPECT_EQ(text, "127.0.0.1");
  EXPECT_EQ(port, ntohs(local.sin_port));
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
  SSL_free(ssl);
  // Freeing the session must leave the descriptor open as well, since the caller closes it on the
  // next line.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
  close(listener);
  EXPECT_EQ(crypto::SSLNewSession(nullptr), nullptr);
  EXPECT_FALSE(crypto::SSLSetDescriptor(nullptr, 0));
}

TEST(SSLSessionHelpers, ErrorText) {
  // The queue is per thread and may hold entries from earlier work, which would spoil the check
  // for an empty text.
  ERR_clear_error();
  EXPECT_EQ(crypto::GetSSLErrorText(), "");
  auto ctx = TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
  // Fails on purpose: the file does not exist, and the failed call leaves its errors in the queue.
  ASSERT_EQ(
      SSL_CTX_use_certificate_file(ctx->GetHandle(), "/nonexistent/cert.pem", SSL_FILETYPE_PEM), 0);
  const std::string text = crypto::GetSSLErrorText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 3), ")\r\n");
  EXPECT_NE(text.find("error:"), std::string::npos) << text;
  EXPECT_NE(text.find(".c:"), std::string::npos) << "the source file and line: " << text;
  EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is emptied";
}

// ---------------------------------------------------------------------------
// Rules

TEST(RequiredVerification, Parse) {
  using crypto::TRequiredVerification;
  const std::string long_field(300, 'x');
  // A line holds host, subject, issuer and fingerprint masks, split at '|'. Fields that are
  // missing stay empty, so \"h2|s2\" gives {h2, s2, \"\", \"\"}. Only the host is lower-cased, as
  // hosts are matched ignoring case and the other masks are not.
  const struct {
    const char* Name;
    std::string Text;
    std::vector<TRequiredVerification> Rules;
  } cases[] = {
      {"empty", "", {}},
      {"blanks", " \r\n\t\n", {}},
      {"all fields",
       "host.example|/CN=a|/CN=b|AB:CD",
       {{"host.example", "/CN=a", "/CN=b", "AB:CD"}}},
      {"host lower-cased, masks kept", "Host.Example|/CN=A||", {{"host.example", "/CN=A", "", ""}}},
      {"missing fields", "h1\nh2|s2", {{"h1", "", "", ""}, {"h2", "s2", "", ""}}},
      {"CR LF and trimmed fields",
       "  a | s | i | f \r\n b|||F2\r\n",
       {{"a", "s", "i", "f"}, {"b", "", "", "F2"}}},
      {"blank lines hold no rule", "a\n\n  \nb", {{"a", "", "", ""}, {"b", "", "", ""}}},
      {"fields cut to 255 bytes",
       long_field + "|" + long_field,
       {{long_field.substr(0, 255), long_field.substr(0, 255), "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto rules = crypto::ParseRequiredVerification(c.Text);
    // Must stop the test on a mismatch, as the loop uses one index for both lists.
    ASSERT_EQ(rules.size(), c.Rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
      EXPECT_EQ(rules[i].HostMask, c.Rules[i].HostMask);
      EXPECT_EQ(rules[i].SubjectMask, c.Rules[i].SubjectMask);
      EXPECT_EQ(rules[i].IssuerMask, c.Rules[i].IssuerMask);
      EXPECT_EQ(rules[i].FingerprintMask, c.Rules[i].FingerprintMask);
    }
  }
}

TEST(RequiredVerification, LoadReplacesTheRulesAndFlagsWildcardPins) {
  quilltest::TempDir dir;
  const std::string file = dir.file("rules.txt");
  quilltest::WriteFileBytes(file, "a|||AB:CD:*\nb|||*\nc|/CN=x||\n");
  quilltest::LogCapture log;
  crypto::LoadRequiredVerification(file);
  // The two rules with wildcard pins are reported but still kept. The third has no pin and causes
  // no message.
  EXPECT_EQ(crypto::RequiredVerificationRules()->size(), 3u);
  EXPECT_EQ(
      log.Texts(),
      (std::vector<std::string>{
          "Required verification: fingerprint mask AB:CD:* only narrows, it admits no "
          "certificate",
          "Required verification: fingerprint mask * only narrows, it admits no certificate"}));
  quilltest::WriteFileBytes(file, "");
  crypto::LoadRequiredVerification(file);
  EXPECT_TRUE(crypto::RequiredVerificationRules()->empty()) << "an empty file clears the rules";
  // This test has no fixture to reset the rules, so it leaves none loaded for the tests after it.
  crypto::LoadRequiredVerification(file + ".missing");
  EXPECT_TRUE(crypto::RequiredVerificationRules()->empty());
}

TEST(RequiredVerification, CompleteFingerprints) {
  // 20 bytes are 20 digit pairs and 19 colons, 59 characters. SHA-256 has 32 bytes, 64 + 31 = 95,
  // built here as 59 + 1 + 35.
  const std::string sha1 = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01";
  const std::string sha256 = sha1 + ":" + sha1.substr(0, 35);
  ASSERT_EQ(sha256.size(), 95u);
  EXPECT_TRUE(crypto::IsCompleteFingerprint(sha1));
  EXPECT_TRUE(crypto::IsCompleteFingerprint(sha256));
  // 56 characters are 19 whole pairs, one too few for SHA-1.
  EXPECT_FALSE(crypto::IsCompleteFingerprint(sha1.substr(0, 56)));
  EXPECT_FALSE(crypto::IsCompleteFingerprint(sha1.substr(0, 56) + ":*"));
  // This has the right length of 59, but one digit is a wildcard, so the length alone must not
  // decide. The same goes for the last check, which has 59 digits and no colons.
  EXPECT_FALSE(crypto::IsCompleteFingerprint(sha1.substr(0, 57) + "?1"));
  EXPECT_FALSE(crypto::IsCompleteFingerprint("*"));
  EXPECT_FALSE(crypto::IsCompleteFingerprint(std::string(59, 'A')));
}

// The verdict against real sessions: a server of the PKI (verified, names
// localhost), a self-signed server (refused by the library), a server
// session whose client sent no certificate, and no session at all.
class SSLVerifyPeerRules : public SSLSessionsWithPki {
 protected:
  // The tool prints a label, '=', the fingerprint and a line end, and the part between '=' and the
  // line end is returned. For \"F=AB\\n\" that is two characters from position 2. Output without
  // '=' gives an empty string, which the length checks in the test catch.
  std::string Fingerprint(const std::string& CertFile, const char* Digest) {
    const quilltest::ToolResult r =
        quilltest::RunOpenSSL({"x509", "-noout", "-fingerprint", Digest, "-in", CertFile});
    const size_t eq = r.Out.find('=');
    return eq == std::string::npos ? "" : r.Out.substr(eq + 1, r.Out.find('\n') - eq - 1);
  }
};

TEST_F(SSLVerifyPeerRules, Table) {
  const std::string self_sha1 = Fingerprint(pki->SelfSignedCert, "-sha1");
  const std::string self_sha256 = Fingerprint(pki->SelfSignedCert, "-sha256");
  const std::string server_sha1 = Fingerprint(pki->ServerCert, "-sha1");
  ASSERT_EQ(self_sha1.size(), 59u);
  ASSERT_EQ(self_sha256.size(), 95u);
  std::string lower_self_sha1 = self_sha1;
  for (char& ch : lower_self_sha1) ch = char(std::tolower(static_cast<unsigned char>(ch)));

  // The sessions, kept open while the table runs.
  X509_STORE_load_file(SSL_CTX_get_cert_store(client->GetHandle()), pki->RootCert.c_str());
  quilltest::SslCtxPtr self_ctx =
      quilltest::MakeServerContext(pki->SelfSignedCert, pki->SelfSignedKey);
  ASSERT_TRUE(self_ctx);
  // The first three values double as indexes into sessions. NoSession is 3, past the end of that
  // array, and is turned into a null pointer before any lookup.
  enum TPeer { Verified, SelfSigned, NoCertificate, NoSession };
  // Ok is the final verdict. RulesPassed stays true when no rule applies, even if the certificate
  // is refused, and RuleFound tells whether a rule's host mask matched.
  struct TCase {
    const char* Name;
    TPeer Peer;
    std::string Host;
    int32_t VerifyMode;
    std::string Rules;
    bool Ok, RulesPassed, RuleFound;
  };
  // Without a matching rule the library's verdict, the host name and the verify mode decide.
  // Subject and issuer masks can only refuse. A complete pin that matches admits even a refused
  // certificate or verify mode 0, while a pin with wildcards merely has to match: \"AB:CD:*\" fits
  // the self-signed certificate but does not admit it. The pin with '?' is the self-signed
  // fingerprint with its first colon replaced, so it does not fit the server's.
  const TCase cases[] = {
      {"no rule: the library's verdict", Verified, "localhost", 1, "", true, true, false},
      {"no rule, verify mode 0", Verified, "localhost", 0, "", false, true, false},
      {"no rule, certificate names another host", Verified, "other.example", 1, "", false, true,
       false},
      {"no rule, refused certificate", SelfSigned, "device", 1, "", false, true, false},
      {"rule for another host", Verified, "localhost", 1, "*.example|/CN=nobody||", true, true,
       false},
      {"rule without masks", Verified, "localhost", 1, "localhost|||", true, true, true},
      {"host matched ignoring case", Verified, "LocalHost", 1, "LOCALHOST|*CN=other*||", false,
       false, true},
      {"subject mask matches", Verified, "localhost", 1, "local*|/C=CZ/O=Quill Test/CN=localhost||",
       true, true, true},
      {"subject mask is case-sensitive", Verified, "localhost", 1,
       "localhost|/c=cz/o=quill test/cn=localhost||", false, false, true},
      {"issuer mask matches", Verified, "localhost", 1, "localhost||*CN=Quill Test Intermediate|",
       true, true, true},
      {"issuer mask fails", Verified, "localhost", 1, "localhost||*CN=Quill Test Root|", false,
       false, true},
      {"first matching rule decides", Verified, "localhost", 1,
       "localhost|*CN=nobody||\nlocalhost|||", false, false, true},
      {"SHA-1 pin admits a refused certificate", SelfSigned, "device", 1, "device|||" + self_sha1,
       true, true, true},
      {"SHA-256 pin admits a refused certificate", SelfSigned, "device", 1,
       "device|||" + self_sha256, true, true, true},
      {"pin with verify mode 0", SelfSigned, "device", 0, "device|||" + self_sha1, true, true,
       true},
      {"pin of another certificate", SelfSigned, "device", 1, "device|||" + server_sha1, false,
       false, true},
      {"pin compared case-sensitively", SelfSigned, "device", 1, "device|||" + lower_self_sha1,
       false, false, true},
      {"wildcard pin only narrows", SelfSigned, "device", 1,
       "device|||" + self_sha1.substr(0, 5) + ":*", false, false, true},
      {"star pin admits nothing", SelfSigned, "device", 1, "device|||*", false, false, true},
      {"wildcard pin keeps a verified certificate", Verified, "localhost", 1,
       "localhost|||" + server_sha1.substr(0, 5) + ":*", true, true, true},
      {"wildcard pin refuses a verified certificate", Verified, "localhost", 1,
       "localhost|||" + self_sha1.substr(0, 2) + "?" + self_sha1.substr(3), false, false, true},
      {"pin ignores the names", Verified, "other.example", 1, "other.example|||" + server_sha1,
       true, true, true},
      {"pin and a failing subject mask", SelfSigned, "device", 1, "device|/CN=nobody||" + self_sha1,
       false, false, true},
      {"no certificate, no rule", NoCertificate, "", 1, "", false, true, false},
      {"no certificate, subject mask", NoCertificate, "", 1, "|*||", false, false, true},
      {"no certificate, issuer mask", NoCertificate, "", 1, "||*|", false, false, true},
      {"no certificate, pin", NoCertificate, "", 1, "|||" + self_sha1, false, false, true},
      {"no session, rule found", NoSession, "device", 1, "device|||" + self_sha1, false, false,
       true},
  };

  int fds[3][2];
  std::vector<std::thread> servers;
  SSL* sessions[3] = {};
  // Each thread fills its own element, and all are joined before use. The peers are kept alive
  // here so that the connections stay up while the table runs.
  quilltest::SslPtr server_side[3];
  quilltest::SslCtxPtr client_ctx = quilltest::MakeClientContext();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(quilltest::SocketPair(fds[i]));
  // Verified and self-signed: our client, an OpenSSL server.
  for (int i = 0; i < 2; ++i) {
    SSL_CTX* ctx = i == 0 ? server_ctx.get() : self_ctx.get();
    // i and ctx change with each pass, so the thread needs its own copies; everything else
    // outlives the join and is taken by reference.
    servers.emplace_back([&, i, ctx] {
      quilltest::BlockSigPipeInThisThread();
      server_side[i] = quilltest::AcceptOn(ctx, fds[i][1]);
    });
    sessions[i] = crypto::SSLNewSession(client->GetHandle());
    crypto::SSLSetDescriptor(sessions[i], fds[i][0]);
    crypto::SSLSetServerName(sessions[i], i == 0 ? "localhost" : "device");
    // This succeeds for the self-signed server too: a refused certificate does not stop the
    // handshake, it only shows in the verify result that SSLVerifyPeer judges later.
    ASSERT_GT(crypto::SSLClientHandshake(sessions[i]), 0);
  }
  // No certificate: our server session asks for one, an OpenSSL client
  // sends none.
  {
    // A session copies the verify mode when it is made, so changing it here leaves the first
    // connection as it was. SSL_VERIFY_PEER alone asks for a certificate but accepts a client that
    // has none.
    SSL_CTX_set_verify(server_ctx.get(), SSL_VERIFY_PEER, nullptr);
    servers.emplace_back([&] {
      quilltest::BlockSigPipeInThisThread();
      server_side[2] = quilltest::ConnectOn(client_ctx.get(), fds[2][1]);
    });
    sessions[2] = crypto::SSLNewSession(server_ctx.get());
    crypto::SSLSetDescriptor(sessions[2], fds[2][0]);
    ASSERT_GT(crypto::SSLServerHandshake(sessions[2]), 0);
  }
  for (auto& t : servers) t.join();
  ASSERT_EQ(SSL_get_verify_result(sessions[0]), X509_V_OK);
  ASSERT_NE(SSL_get_verify_result(sessions[1]), X509_V_OK);
  // OpenSSL reports X509_V_OK when the peer sent no certificate at all. The rows without a
  // certificate therefore expect a refusal that this value alone would not give.
  ASSERT_EQ(SSL_get_verify_result(sessions[2]), X509_V_OK) << "OK although nothing was sent";

  quilltest::TempDir dir;
  const std::string file = dir.file("rules.txt");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    quilltest::WriteFileBytes(file, c.Rules);
    // Loading replaces the rules of the previous row, so the rows do not affect each other.
    crypto::LoadRequiredVerification(file);
    int64_t verify_result = -1;
    // rule_found starts as the opposite of the expected value, so a call that never writes it
    // fails the row.
    bool rules_passed = false, rule_found = !c.RuleFound;
    SSL* ssl = c.Peer == NoSession ? nullptr : sessions[c.Peer];
    EXPECT_EQ(
        crypto::SSLVerifyPeer(c.Host, ssl, c.VerifyMode, verify_result, rules_passed, &rule_found),
        c.Ok);
    EXPECT_EQ(rules_passed, c.RulesPassed);
    EXPECT_EQ(rule_found, c.RuleFound);
    // The library's result is passed on unchanged, even where a pin overrides it. Without a
    // session the expected value is the fixed 6.
    EXPECT_EQ(verify_result, ssl != nullptr ? int64_t(SSL_get_verify_result(ssl)) : 6);
  }
  for (int i = 0; i < 3; ++i) {
    SSL_free(sessions[i]);
    server_side[i].reset();
    close(fds[i][0]);
    close(fds[i][1]);
  }
}

}  // namespace
