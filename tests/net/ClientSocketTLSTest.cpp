// The socket's TLS layer: client and server handshakes on the socket, reads
// and writes, buffered data, the server name, closes from the driving
// thread and from another thread, a peer that resets, client certificates
// asked for after the handshake, and one context shared by many threads.
// Peers: the openssl tool's s_server and s_client, in-process servers made
// with OpenSSL directly, and the socket's own server side.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/SSLContexts.h"
#include "crypto/SSLSessions.h"
#include "net/ClientSocket.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenSSLPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsTestPeers.h"
#include "tests/support/Wait.h"

namespace {

using crypto::TSSLCtx;
using net::TCustomWinSocket;
using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes of the wall clock, so a span can't come out negative.
// The cast drops fractions: 1.9 ms counts as 1.
int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// An in-process TLS server on 127.0.0.1: every connection is accepted with
// OpenSSL directly on a thread of its own and handed to Body (nullptr when
// its handshake failed).
class TlsServer {
 public:
  using TBody = std::function<void(SSL* Ssl, int Fd, const std::atomic<bool>& Stopping)>;
  // Ctx and Body are captured by value, since the handler runs on connection threads long after
  // this constructor has returned. Ctx is a bare pointer, though, so the context itself has to
  // outlive the server.
  TlsServer(SSL_CTX* Ctx, TBody Body)
      : server_([Ctx, Body](int fd, const std::atomic<bool>& stopping) {
          // Must come before the handshake. OpenSSL writes to the descriptor with a plain write,
          // and a client that has gone would raise SIGPIPE in this thread; with the signal blocked
          // the write fails with an error that the body can see.
          quilltest::BlockSigPipeInThisThread();
          quilltest::SslPtr ssl = quilltest::AcceptOn(Ctx, fd);
          // The session belongs to a local of this handler, so Body may use the pointer only until
          // it returns. Each Body tests for null first, because it is called after a failed
          // handshake too.
          Body(ssl.get(), fd, stopping);
        }) {}
  uint16_t Port() const { return server_.port(); }
  void Stop() { server_.Stop(); }

 private:
  nettest::TcpServer server_;
};

class ClientSocketTLS : public testing::Test {
 protected:
  // Fatal assertions here keep the test body from running, so tests can use pki, server_ctx and
  // client without checking them again.
  void SetUp() override {
    pki = quilltest::TestPki::Get();
    if (pki == nullptr) {
      // A machine without the openssl tool skips these tests, while any other trouble with the
      // test certificates counts as a failure.
      if (quilltest::TestPki::ToolMissing()) GTEST_SKIP() << quilltest::TestPki::Problem();
      FAIL() << quilltest::TestPki::Problem();
    }
    server_ctx = quilltest::MakeServerContext(pki->ServerChain, pki->LeafKey);
    ASSERT_TRUE(server_ctx);
    // The third argument is false here and true for the verifying context in
    // ServerNameAndHostCheck. Tests using this client set no SSL_CERT_FILE, so only that one
    // depends on the trusted root.
    client = TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
    ASSERT_TRUE(client);
  }
  // The default time-out is shared by the whole process, so it is put back after each test, also
  // after one that failed or was skipped in SetUp.
  void TearDown() override { net::SetDefaultTimeOut(60000); }

  // A socket connected to 127.0.0.1:Port with a finished TLS handshake.
  void ConnectTLS(TCustomWinSocket& Socket, uint16_t Port) {
    // The ASSERT macros return from the enclosing function, which is why this helper returns void.
    // A failure here marks the test as failed but leaves only the helper, and the caller carries
    // on.
    ASSERT_EQ(Socket.Connect("", "127.0.0.1", Port), 0);
    ASSERT_GT(Socket.StartTLS(client->GetHandle()), 0);
    ASSERT_NE(Socket.TLSConnection(), nullptr);
  }

  const quilltest::TestPki* pki = nullptr;
  quilltest::SslCtxPtr server_ctx;
  core::Ref<TSSLCtx> client;
  quilltest::TempDir dir;
};

TEST_F(ClientSocketTLS, ReadAndWriteAgainstTheReversingServer) {
  // With -rev the tool answers each line with its characters in reverse order and the newline
  // still last.
  QUILL_START_OPENSSL_SERVER(server, ({"-cert", pki->ServerChain, "-key", pki->LeafKey, "-rev"}),
                             dir.path());
  TCustomWinSocket socket;
  ConnectTLS(socket, server->Port());
  for (const std::string line : {"hello world", "second line"}) {
    ASSERT_TRUE(socket.SendText(line + "\n"));
    std::string answer, piece;
    // One answer may arrive in several pieces, so they are joined until the newline is seen. A
    // wait of 5 s without data, or a close, ends the loop, and the comparison below then fails
    // instead of the test hanging.
    while (answer.find('\n') == std::string::npos && socket.ReceiveText(piece, 5000))
      answer += piece;
    // For "hello world" the expected answer is "dlrow olleh" and a newline.
    EXPECT_EQ(answer, std::string(line.rbegin(), line.rend()) + "\n");
  }
  EXPECT_FALSE(socket.HasBufferedData());
}

TEST_F(ClientSocketTLS, BufferedDataOfAPartlyReadRecord) {
  // Holds the server's end open until every check is through. An earlier close would make the
  // descriptor readable, and the checks that expect nothing pending would fail.
  std::atomic<bool> done{false};
  // 16384 bytes is the most plaintext a TLS record can carry, so the data fills one record exactly
  // and a single read from the descriptor side decrypts all of it.
  const std::string record(16384, 'r');
  TlsServer server(server_ctx.get(), [&](SSL* ssl, int, const std::atomic<bool>& stopping) {
    if (ssl == nullptr) return;
    SSL_write(ssl, record.data(), int(record.size()));  // one full record
    while (!done && !stopping) quilltest::SleepMs(2);
  });
  TCustomWinSocket socket;
  ConnectTLS(socket, server.Port());
  EXPECT_FALSE(socket.HasBufferedData());
  ASSERT_TRUE(socket.WaitForData(5000));
  std::string data(100, 0);
  ASSERT_EQ(socket.ReceiveBuf(data.data(), 100), 100);
  // OpenSSL had to take the whole record off the descriptor to decrypt the first 100 bytes. The
  // other 16284 wait inside the session, where poll can't see them, so a wait that looked at the
  // descriptor alone would stall here.
  EXPECT_EQ(net::PollReadable(socket.GetHandle(), 0), 0) << "the descriptor has nothing left";
  EXPECT_TRUE(socket.HasBufferedData());
  EXPECT_TRUE(socket.WaitForData(0));
  std::string rest(record.size(), 0);
  int32_t got = 0;
  // Ends at 16384 - 100 = 16284 bytes. The buffer is 100 bytes larger than that, so the last read
  // asks for more than is left and must return what there is without waiting for the rest.
  while (got < int32_t(record.size()) - 100) {
    const int32_t n = socket.ReceiveBuf(rest.data() + got, int32_t(rest.size()) - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(data + rest.substr(0, size_t(got)), record);
  EXPECT_FALSE(socket.HasBufferedData());
  EXPECT_FALSE(socket.WaitForData(0));
  done = true;
  socket.Close();
  EXPECT_FALSE(socket.HasBufferedData()) << "no descriptor";
}

TEST_F(ClientSocketTLS, ReceiveTextAndThePeersClose) {
  TlsServer server(server_ctx.get(), [](SSL* ssl, int, const std::atomic<bool>&) {
    if (ssl == nullptr) return;
    quilltest::SslWriteAll(ssl, "abc");
    // The pause gives the client time to take "abc" on its own, so that the second ReceiveText is
    // the call that waits and then meets the close.
    quilltest::SleepMs(100);
    SSL_shutdown(ssl);
  });
  TCustomWinSocket socket;
  ConnectTLS(socket, server.Port());
  std::string text;
  ASSERT_TRUE(socket.ReceiveText(text, 5000));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(socket.ReceiveText(text, 5000)) << "closed by the peer";
  // A failed receive empties the text, so the "abc" of the call before can't be taken for new
  // data.
  EXPECT_EQ(text, "");
}

TEST_F(ClientSocketTLS, ServerNameAndHostCheck) {
  // The name each client hello carried, seen while the server handshakes
  // (also when the client then gives up).
  struct TNames {
    std::mutex Lock;
    std::vector<std::string> Sent;
  } names;
  // Connection threads reach names through this raw pointer. It is declared ahead of the server
  // and is therefore destroyed after it.
  SSL_CTX_set_tlsext_servername_arg(server_ctx.get(), &names);
  SSL_CTX_set_tlsext_servername_callback(
      server_ctx.get(), +[](SSL* ssl, int*, void* arg) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        auto* seen = static_cast<TNames*>(arg);
        // The callback runs on the server's connection threads while the test thread reads and
        // clears the same vector.
        std::lock_guard hold(seen->Lock);
        seen->Sent.push_back(name != nullptr ? name : "(none)");
        // The server accepts whatever name it is sent, so the failure expected for other.example
        // can only come from the client's own check of the certificate.
        return SSL_TLSEXT_ERR_OK;
      });
  TlsServer server(server_ctx.get(), [&](SSL* ssl, int, const std::atomic<bool>&) {
    if (ssl != nullptr) quilltest::SslReadSome(ssl, 1);
  });
  // OpenSSL takes its default trusted roots from this variable. It has to be set before the
  // context is created and is removed right after, so that later contexts don't pick up the test
  // root.
  setenv("SSL_CERT_FILE", pki->RootCert.c_str(), 1);
  auto verifying =
      TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", true, nullptr, nullptr);
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(verifying);
  const struct {
    const char* Host;
    const char* Address;
    const char* ServerName;
    bool Works;
    const char* Sent;
  } cases[] = {
      {"", "127.0.0.1", "", true, "(none)"},  // an address: no name sent, the address checked
      {"localhost", "", "", true, "localhost"},
      {"", "127.0.0.1", "localhost", true, "localhost"},
      {"", "127.0.0.1", "other.example", false, "other.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + c.Address + " " + c.ServerName);
    TCustomWinSocket socket;
    ASSERT_EQ(socket.Connect(c.Host, c.Address, server.Port()), 0);
    EXPECT_EQ(socket.StartTLS(verifying->GetHandle(), nullptr, "", c.ServerName) > 0, c.Works);
    socket.Close();
    // SSL_get_error also looks at the calling thread's error queue, so an entry left by the
    // refused handshake could make a later, healthy call on this thread look like a failure.
    EXPECT_EQ(ERR_peek_error(), 0u) << "nothing stale is left in the error queue";
    // The name is recorded on another thread, perhaps after the client has given up, so the test
    // waits for it before calling back(). The lock taken in the condition is released again before
    // the one below is taken.
    ASSERT_TRUE(quilltest::Eventually([&] {
      std::lock_guard hold(names.Lock);
      return !names.Sent.empty();
    }));
    std::lock_guard hold(names.Lock);
    EXPECT_EQ(names.Sent.back(), c.Sent);
    // Without this the next case's wait would end at once on the old entry.
    names.Sent.clear();
  }
}

TEST_F(ClientSocketTLS, CipherListAndTrace) {
  QUILL_START_OPENSSL_SERVER(server, ({"-cert", pki->ServerChain, "-key", pki->LeafKey, "-tls1_2"}),
                             dir.path());
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server->Port()), 0);
  std::string trace;
  // The server is held to TLS 1.2 because this cipher exists only there: TLS 1.3 suites are not
  // chosen through a cipher list, and the name check below would then see a different one.
  ASSERT_GT(socket.StartTLS(client->GetHandle(), &trace, "ECDHE-RSA-AES128-GCM-SHA256"), 0);
  EXPECT_STREQ(SSL_get_cipher_name(socket.TLSConnection()), "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(trace.substr(0, 8), "0\r\n>>> (");
  EXPECT_GT(crypto::SSLSecureRenegotiationSupported(socket.TLSConnection()), 0);
}

TEST_F(ClientSocketTLS, ConnectListenAndDestructionFreeTheConnection) {
  TlsServer server(server_ctx.get(), [](SSL* ssl, int, const std::atomic<bool>&) {
    if (ssl != nullptr) quilltest::SslReadSome(ssl, 1);
  });
  TCustomWinSocket socket;
  // Without a descriptor StartTLS returns 0 and creates no connection object. A null context gives
  // the same result further down.
  EXPECT_EQ(socket.StartTLS(client->GetHandle()), 0) << "no descriptor";
  EXPECT_EQ(socket.TLSConnection(), nullptr);
  ConnectTLS(socket, server.Port());
  EXPECT_FALSE(socket.TLSShutDown());
  socket.Close();
  EXPECT_TRUE(socket.TLSShutDown());
  EXPECT_NE(socket.TLSConnection(), nullptr) << "a close keeps the connection object";
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server.Port()), 0);
  EXPECT_EQ(socket.TLSConnection(), nullptr) << "freed by the next connect";
  EXPECT_EQ(socket.StartTLS(nullptr), 0);
  // Succeeds on the descriptor that the null context was just tried on, which shows that the
  // refused call left the connection usable.
  ASSERT_GT(socket.StartTLS(client->GetHandle()), 0);
  socket.Close();
  ASSERT_EQ(socket.TryListen("", "127.0.0.1", 0, 1), 0);
  EXPECT_EQ(socket.TLSConnection(), nullptr) << "freed by a listen";
  socket.Close();

  // Destruction frees a live connection (the leak checker watches).
  TCustomWinSocket other;
  ConnectTLS(other, server.Port());
}

// A close from the driving thread, with no call in flight, sends the
// close_notify; FreeTLS sends it once.
TEST_F(ClientSocketTLS, CloseSendsCloseNotify) {
  // -1 stands for a connection that has not ended yet, since the codes from SSL_get_error are zero
  // or above.
  std::atomic<int> ends[2] = {-1, -1};
  std::atomic<int> connection{0};
  TlsServer server(server_ctx.get(), [&](SSL* ssl, int, const std::atomic<bool>&) {
    // The first connection is seen to end before the second is opened, so index 0 belongs to the
    // Close case and index 1 to the FreeTLS case.
    const int index = connection.fetch_add(1);
    if (ssl == nullptr) return;
    char byte;
    const int n = SSL_read(ssl, &byte, 1);
    ends[index] = SSL_get_error(ssl, n);
    ERR_clear_error();
  });
  {
    TCustomWinSocket socket;
    ConnectTLS(socket, server.Port());
    socket.Close();
  }
  ASSERT_TRUE(quilltest::Eventually([&] { return ends[0] != -1; }));
  // OpenSSL reports this code only when a close_notify has arrived. A connection that merely ends
  // at the TCP level gives another error.
  EXPECT_EQ(ends[0], SSL_ERROR_ZERO_RETURN);
  {
    TCustomWinSocket socket;
    ConnectTLS(socket, server.Port());
    socket.FreeTLS(false);
    EXPECT_TRUE(socket.TLSShutDown());
    EXPECT_EQ(socket.SendBuf("x", 1), 0) << "nothing goes through a shut-down session";
    // This second call finds the session already shut down, and after it no connection object may
    // remain.
    socket.FreeTLS(true);
    EXPECT_EQ(socket.TLSConnection(), nullptr);
  }
  ASSERT_TRUE(quilltest::Eventually([&] { return ends[1] != -1; }));
  EXPECT_EQ(ends[1], SSL_ERROR_ZERO_RETURN);
}

// The peer resets the connection during a 64 MiB send: the send fails and
// the process lives (SIGPIPE keeps its default disposition here).
TEST_F(ClientSocketTLS, PeerResetDuringALargeSend) {
  TlsServer server(server_ctx.get(), [](SSL* ssl, int fd, const std::atomic<bool>&) {
    if (ssl == nullptr) return;
    quilltest::SslReadSome(ssl, 1 << 20);
    // A linger time of zero turns the close that follows into a reset. The peer has read only
    // about 1 MiB of the 64 by then, so the client is still in the middle of its send.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  });
  TCustomWinSocket socket;
  ConnectTLS(socket, server.Port());
  const std::string data(64 << 20, 'z');
  bool failed = false;
  // A failed send reports 0, not the number of bytes that went out before the reset, so the caller
  // can't resume from the result.
  EXPECT_EQ(socket.SendBufEx(data.data(), int64_t(data.size()), failed), 0);
  EXPECT_TRUE(failed);
}

// A count above the 32-bit range goes out whole, in pieces.
TEST_F(ClientSocketTLS, SendOfMoreThan2GiB) {
  // 2147483664 bytes, 17 more than the largest int32_t. A count cut to 32 bits anywhere on the way
  // would turn negative.
  const int64_t count = (int64_t(1) << 31) + 16;
  std::atomic<int64_t> received{0};
  TlsServer server(server_ctx.get(), [&](SSL* ssl, int, const std::atomic<bool>&) {
    if (ssl == nullptr) return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
      if (n <= 0) break;
      received += n;
    }
    ERR_clear_error();
  });
  // Zero pages, mapped lazily: the data costs no memory.
  void* data = mmap(nullptr, size_t(count), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(data, MAP_FAILED);
  TCustomWinSocket socket;
  ConnectTLS(socket, server.Port());
  // Starts as true so that the check below proves the call itself sets it to false on success.
  bool failed = true;
  EXPECT_EQ(socket.SendBufEx(data, count, failed), count);
  EXPECT_FALSE(failed);
  // Closed only once everything arrived: the session tickets the client never
  // read would make the close a reset that drops data still in flight.
  EXPECT_TRUE(quilltest::Eventually([&] { return received.load() == count; }, 60000))
      << received.load();
  socket.Close();
  munmap(data, size_t(count));
}

// Our own server side: a listening socket, an accepted descriptor adopted by
// a socket, and AcceptTLS on it.
class TLSServerSide : public ClientSocketTLS {
 protected:
  // Port 0 lets the system pick a free port, which can be read back only once the socket is
  // listening.
  void Listen() {
    ASSERT_EQ(listener.TryListen("", "127.0.0.1", 0, 16), 0);
    port = uint16_t(listener.GetLocalPort());
  }
  // Accepts one connection into a new socket.
  std::unique_ptr<TCustomWinSocket> Accept() {
    // Returns null after 10 s without a client or when the accept fails. It doesn't assert, since
    // the threaded test also calls it off the main thread, where the caller just stops.
    if (listener.WaitForData(10000) == false) return nullptr;
    int error = 0;
    const int fd = listener.AcceptConnection(listener.GetHandle(), error);
    if (fd < 0) return nullptr;
    return std::make_unique<TCustomWinSocket>(fd);
  }
  TCustomWinSocket listener;
  uint16_t port = 0;
};

TEST_F(TLSServerSide, RequestClientCertificate) {
  const struct {
    const char* Name;
    std::vector<std::string> ClientArgs;
    int Version;
    bool Works;
  } cases[] = {
      {"renegotiation under TLS 1.2",
       {"-tls1_2", "-cert", pki->ClientCert, "-cert_chain", pki->IntermediateCert, "-key",
        pki->LeafKey},
       TLS1_2_VERSION,
       true},
      {"post-handshake under TLS 1.3",
       {"-enable_pha", "-cert", pki->ClientCert, "-cert_chain", pki->IntermediateCert, "-key",
        pki->LeafKey},
       TLS1_3_VERSION,
       true},
      {"TLS 1.3 client without post-handshake authentication",
       {"-cert", pki->ClientCert, "-cert_chain", pki->IntermediateCert, "-key", pki->LeafKey},
       TLS1_3_VERSION,
       false},
  };
  // Client certificates verify against the PKI's root.
  ASSERT_EQ(X509_STORE_load_file(SSL_CTX_get_cert_store(server_ctx.get()), pki->RootCert.c_str()),
            1);
  Listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The client may connect before Accept is called; the listen queue holds it until then.
    QUILL_START_OPENSSL_CLIENT(peer, port, (c.ClientArgs), dir.path());
    std::unique_ptr<TCustomWinSocket> accepted = Accept();
    ASSERT_TRUE(accepted);
    ASSERT_GT(accepted->AcceptTLS(server_ctx.get()), 0);
    SSL* ssl = accepted->TLSConnection();
    // The version decides how a certificate can be asked for later: by renegotiation in TLS 1.2,
    // by post-handshake authentication in 1.3. A different version would test the wrong path.
    ASSERT_EQ(SSL_version(ssl), c.Version);
    X509* before = SSL_get0_peer_certificate(ssl);
    EXPECT_EQ(before, nullptr) << "no certificate asked for yet";
    // Started after the handshake, so the counts below cover only what the certificate request
    // logs: nothing on success, one line on refusal.
    quilltest::LogCapture log;
    // A TLS 1.3 server may ask only a client that offered post-handshake authentication in its
    // hello. The third client lacks -enable_pha, so the request is refused.
    EXPECT_EQ(crypto::SSLRequestClientCertificate(ssl), c.Works);
    if (c.Works) {
      X509* cert = SSL_get0_peer_certificate(ssl);
      ASSERT_NE(cert, nullptr);
      char name[256];
      X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
      EXPECT_NE(std::string(name).find("CN=Quill Test Client"), std::string::npos) << name;
      // The session still carries data both ways.
      ASSERT_TRUE(accepted->SendText("from server\n"));
      EXPECT_TRUE(peer->WaitForOutput("from server"));
      ASSERT_TRUE(peer->Write("from client\n"));
      std::string text, piece;
      while (text.find('\n') == std::string::npos && accepted->ReceiveText(piece, 5000))
        text += piece;
      EXPECT_EQ(text, "from client\n");
      EXPECT_TRUE(log.Texts().empty());
    } else {
      ASSERT_EQ(log.Texts().size(), 1u);
      // rfind with position 0 can match only at the very start, so this tests the prefix and
      // leaves the rest of the line free.
      EXPECT_EQ(log.Texts()[0].rfind("Client does not support secure renegotiation (note: TLSv1.3 "
                                     "does not support renegotation). ",
                                     0),
                0u)
          << log.Texts()[0];
    }
  }
}

// ---------------------------------------------------------------------------
// Threads

class ClientSocketTLSThreaded : public TLSServerSide {};

// A close from another thread while the driving thread is blocked in a TLS
// read: the read ends at once, nothing touches the session from the closing
// thread, and the peer sees the connection end without close_notify.
TEST_F(ClientSocketTLSThreaded, CloseDuringABlockedRead) {
  std::atomic<int> end{-1};
  TlsServer server(server_ctx.get(), [&](SSL* ssl, int, const std::atomic<bool>&) {
    if (ssl == nullptr) return;
    char byte;
    const int n = SSL_read(ssl, &byte, 1);
    end = SSL_get_error(ssl, n);
    ERR_clear_error();
  });
  TCustomWinSocket socket;
  ConnectTLS(socket, server.Port());
  std::atomic<bool> reading{false};
  int32_t result = -1;
  int64_t after_close = 0;
  std::atomic<int64_t> closed_at{0};
  const auto start = Clock::now();
  std::thread reader([&] {
    char buffer[16];
    reading = true;
    result = socket.ReceiveBuf(buffer, sizeof(buffer));
    after_close = MsSince(start) - closed_at.load();
  });
  ASSERT_TRUE(quilltest::Eventually([&] { return reading.load(); }));
  // The flag is raised just before ReceiveBuf is called, so the pause gives the reader time to be
  // really blocked inside it.
  quilltest::SleepMs(100);
  // Stored before the close, because the reader subtracts it as soon as its call returns. result
  // and after_close are plain variables and are read only after the join.
  closed_at = MsSince(start);
  socket.Close();
  reader.join();
  EXPECT_EQ(result, 0);
  // Far below the 60 s default time-out, so a read that ended by timing out instead of being woken
  // would fail here.
  EXPECT_LT(after_close, 2000);
  EXPECT_TRUE(socket.TLSShutDown());
  EXPECT_FALSE(socket.Connected());
  ASSERT_TRUE(quilltest::Eventually([&] { return end != -1; }));
  EXPECT_NE(end, SSL_ERROR_ZERO_RETURN) << "no close_notify while a read was in flight";
}

// One client context and one server context, eight connections at once,
// both sides on the socket's TLS layer.
TEST_F(ClientSocketTLSThreaded, EightThreadsShareOneContext) {
  constexpr int kClients = 8;
  const std::string payload(64 * 1024, 'p');
  Listen();
  std::vector<std::thread> servers;
  std::thread acceptor([&] {
    for (int i = 0; i < kClients; ++i) {
      // The thread's lambda holds a copy of this pointer, which keeps the socket alive after the
      // loop has moved on to the next client.
      std::shared_ptr<TCustomWinSocket> accepted = Accept();
      if (!accepted) return;
      servers.emplace_back([this, accepted, &payload] {
        if (accepted->AcceptTLS(server_ctx.get()) <= 0) return;
        std::string data(payload.size(), 0);
        if (TCustomWinSocket::ReceiveAll(data.data(), int32_t(data.size()), *accepted, 10000))
          accepted->SendBuf(data);
      });
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      TCustomWinSocket socket;
      if (socket.Connect("", "127.0.0.1", port) != 0) return;
      if (socket.StartTLS(client->GetHandle()) <= 0) return;
      // Sending everything before reading can't deadlock, because the server gathers the whole 64
      // KiB before it starts to echo.
      if (socket.SendBuf(payload) != int64_t(payload.size())) return;
      std::string echo(payload.size(), 0);
      if (!TCustomWinSocket::ReceiveAll(echo.data(), int32_t(echo.size()), socket, 10000)) return;
      if (echo == payload) ++good;
    });
  }
  for (auto& t : clients) t.join();
  // The acceptor fills the servers vector, so it must have finished before the loop below walks
  // it. Its accepts and the transfers have time limits, so a failed client can't keep these joins
  // waiting for ever.
  acceptor.join();
  for (auto& t : servers) t.join();
  EXPECT_EQ(good.load(), kClients);
}

}  // namespace
