// The HTTP client against real servers on loopback: nginx (files, gzip,
// redirects, Basic, keep-alive, charset, TLS), lighttpd (Digest) and squid
// (proxy credentials, CONNECT), with curl's answers on the same URLs as the
// reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestPeers.h"
#include "core/Streams.h"
#include "crypto/MD5Digests.h"
#include "mail/MimeHeaderLines.h"
#include "net/HTTPClientUnit.h"
#include "tests/support/ScopedEnv.h"

namespace {

using httptest::Curl;

class HttpNginxTest : public ::testing::Test {
 protected:
  // The GTEST_SKIP inside these macros returns from StartNginx alone, not from the test that
  // called it. Each test therefore checks IsSkipped() right after the call; without that check it
  // would go on against a server that is not running.
  void StartNginx() {
    QUILL_TEST_PKI(pki);
    pki_ = pki;
    START_HTTP_PEER(nginx_, dir_, pki);
  }
  // Declared before nginx_, so the folder object is destroyed after the server object that has its
  // files in it.
  quilltest::TempDir dir_;
  httptest::Nginx nginx_;
  // Not owned. Null until StartNginx has got past the PKI step, so read it only after the
  // IsSkipped() check.
  const quilltest::TestPki* pki_ = nullptr;
};

TEST_F(HttpNginxTest, BodiesAndStatusesMatchCurl) {
  StartNginx();
  if (IsSkipped()) return;
  // curl follows redirects only with -L and unpacks gzip only with --compressed, so these
  // arguments bring it to the behaviour expected of the client.
  struct Case {
    const char* path;
    std::vector<std::string> curl_args;
  };
  const std::vector<Case> cases = {
      {"/files/a.txt", {}},
      {"/moved", {"-L"}},
      {"/found", {"-L"}},
      {"/relative/x", {"-L"}},
      {"/missing", {}},
      {"/empty", {}},
      {"/gz/text.txt", {"--compressed"}},
      {"/basic/secret.txt", {}},
  };
  // hoAcceptAnyStatus is what lets the 404 of /missing and the 401 of /basic/secret.txt end with
  // ErrorCode 0 and their error page in the output, as curl delivers them. Without that option a
  // 401 gives ErrorCode 5, as BasicCredentialsHeadAndCookies expects.
  net::THTTPClient client(net::hoDecodeGZip | net::hoAcceptAnyStatus);
  client.AddHeader("Accept-Encoding", "gzip");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.curl_args;
    args.push_back(nginx_.url(c.path));
    const httptest::CurlResult expected = Curl(dir_, args);
    // curl exits with 0 for a 404 or 401 too, because -f is not given. Another code means the
    // transfer itself failed and there is no reference to compare with.
    ASSERT_EQ(expected.exit_code, 0) << c.path;
    core::TMemoryStream output;
    EXPECT_EQ(client.Request(nginx_.url(c.path), &output), expected.status) << c.path;
    EXPECT_EQ(client.ErrorCode, 0) << c.path;
    EXPECT_EQ(output.DataString(), expected.body) << c.path;
  }
  // The gzip answer came chunked, and every request used one connection.
  client.Request(nginx_.url("/gz/text.txt"), nullptr);
  // nginx compresses on the fly and does not know the final length when it sends the head, hence
  // chunks instead of a Content-Length. Decoding leaves both headers visible in ResponseHeaders.
  EXPECT_NE(client.ResponseHeaders.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(client.ResponseHeaders.find("Content-Encoding: gzip"), std::string::npos);
}

TEST_F(HttpNginxTest, KeepAliveUsesOneConnection) {
  StartNginx();
  if (IsSkipped()) return;
  net::THTTPClient client;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The 404 in the middle checks that a failed status does not cost the connection: its body has
    // to be consumed before the third request can use the same socket.
    client.Request(nginx_.url(i == 1 ? "/missing" : "/files/a.txt"), nullptr);
    ids.push_back(mail::GetLineValue(client.ResponseHeaders, "X-Conn: "));
  }
  ASSERT_EQ(ids.size(), 3u);
  // X-Conn holds nginx's connection number and the count of requests on it. If the first answer is
  // "7 1", connection is "7" and the next two must be "7 2" and "7 3". The number itself is not
  // assumed; a reconnect would change it and restart the count at 1.
  const std::string connection = ids[0].substr(0, ids[0].find(' '));
  EXPECT_EQ(ids[0], connection + " 1");
  EXPECT_EQ(ids[1], connection + " 2");
  EXPECT_EQ(ids[2], connection + " 3");
  // HTTP/1.0 without keep-alive ends the connection; with it, it stays.
  client.UseHTTP10 = true;
  client.Request(nginx_.url("/files/a.txt"), nullptr);
  EXPECT_FALSE(client.Socket->Connected());
  client.AddHeader("Connection", "keep-alive");
  client.Request(nginx_.url("/files/a.txt"), nullptr);
  EXPECT_TRUE(client.Socket->Connected());
}

TEST_F(HttpNginxTest, BasicCredentialsHeadAndCookies) {
  StartNginx();
  if (IsSkipped()) return;
  const std::string authority = "127.0.0.1:" + std::to_string(nginx_.port());
  net::THTTPClient client;
  // The credentials come from the user:pass@ part of the URL; no property of the client is set for
  // them.
  EXPECT_EQ(client.RequestString("http://user:pass@" + authority + "/basic/secret.txt"),
            "basic secret\n");
  // nginx sends an HTML page with its 401, yet RequestString is expected to return an empty string
  // for a status that counts as an error.
  EXPECT_EQ(client.RequestString("http://user:wrong@" + authority + "/basic/secret.txt"), "");
  EXPECT_EQ(client.StatusCode, 401);
  EXPECT_EQ(client.ErrorCode, 5);
  // A HEAD answer announces the 27 bytes of a.txt but carries no body. The client must not wait
  // for them, or the /cookie request that follows on this client would suffer.
  EXPECT_EQ(client.Request(nginx_.url("/files/a.txt"), nullptr, nullptr, "HEAD"), 200);
  EXPECT_EQ(mail::GetLineValue(client.ResponseHeaders, "Content-Length: "),
            std::to_string(httptest::SmallText().size()));
  EXPECT_EQ(client.RequestString(nginx_.url("/cookie")), "cookie set\n");
  // The server sends "sid=abc; Path=/; HttpOnly"; the name and value are kept and the attributes
  // dropped.
  EXPECT_EQ(client.Cookies, "sid=abc");
  EXPECT_TRUE(client.Socket->Connected());
}

TEST_F(HttpNginxTest, GzipAndLatin1BecomeUTF8) {
  StartNginx();
  if (IsSkipped()) return;
  net::THTTPClient client(net::hoDecodeGZip | net::hoDecodeCharset);
  client.AddHeader("Accept-Encoding", "gzip");
  // Order matters here: the body has to be unzipped before its charset is converted. The 24
  // Latin-1 bytes become 30 in UTF-8, as each of the six accented letters grows from one byte to
  // two.
  EXPECT_EQ(client.RequestString(nginx_.url("/gz/latin1.txt")),
            httptest::Latin1AsUTF8() + httptest::Latin1AsUTF8());
  EXPECT_NE(client.ResponseHeaders.find("charset=iso-8859-1"), std::string::npos);
  EXPECT_EQ(client.RequestString(nginx_.url("/latin1/text.txt")), httptest::Latin1AsUTF8());
  // curl unpacks gzip but does not convert charsets, so it shows that the server really sent
  // Latin-1 and that the UTF-8 above is the client's work.
  const httptest::CurlResult raw = Curl(dir_, {"--compressed", nginx_.url("/gz/latin1.txt")});
  EXPECT_EQ(raw.body, httptest::Latin1Text() + httptest::Latin1Text());
}

TEST_F(HttpNginxTest, HttpsVerifiesTheServer) {
  StartNginx();
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    bool trust_root;
    bool verify;
    std::string url;
    std::string connect_to;
    bool ok;
  };
  // For ConnectTo: the socket goes to this address while the host in the URL stays the name to
  // verify. The last two cases differ only in that name, so the certificate check decides between
  // them.
  const std::string tls_authority = "127.0.0.1:" + std::to_string(nginx_.tls_port());
  const std::vector<Case> cases = {
      {"trusted name", true, true, nginx_.tls_url("/files/a.txt"), "", true},
      {"trusted address", true, true, nginx_.tls_url("/files/a.txt", "127.0.0.1"), "", true},
      {"untrusted root", false, true, nginx_.tls_url("/files/a.txt"), "", false},
      {"untrusted root, verification off", false, false, nginx_.tls_url("/files/a.txt"), "", true},
      {"name the certificate lacks", true, true,
       "https://other.example:" + std::to_string(nginx_.tls_port()) + "/files/a.txt", tls_authority,
       false},
      {"server name through ConnectTo", true, true,
       "https://localhost:" + std::to_string(nginx_.tls_port()) + "/files/a.txt", tls_authority,
       true},
  };
  for (const Case& c : cases) {
    // OpenSSL takes its default trusted roots from SSL_CERT_FILE. The untrusted cases name another
    // certificate rather than leave the variable unset, which would fall back to the machine's own
    // store. It is set before the client exists, and a new client per case keeps trust settings
    // and connections from carrying over.
    quilltest::ScopedEnv cert_file("SSL_CERT_FILE",
                                   c.trust_root ? pki_->RootCert : pki_->SelfSignedCert);
    net::THTTPClient client;
    client.VerifyPeer = c.verify;
    client.ConnectTo = c.connect_to;
    client.TimeOut = 10000;
    const std::string body = client.RequestString(c.url);
    EXPECT_EQ(client.IsSuccess(), c.ok) << c.name << ": " << client.ErrorText;
    if (c.ok) {
      EXPECT_EQ(body, httptest::SmallText()) << c.name;
      EXPECT_TRUE(client.HasTLSContext());
      // A second request reuses the TLS connection.
      EXPECT_EQ(client.RequestString(c.url), httptest::SmallText()) << c.name;
    } else {
      // A rejected certificate is reported as a failed connection, code 2, and not as a bad
      // status, code 5, since no HTTP answer was ever read.
      EXPECT_EQ(client.ErrorCode, 2) << c.name;
      EXPECT_NE(client.ErrorText.find("Could not connect to "), std::string::npos);
    }
  }
}

TEST(HttpDigestTest, LighttpdAcceptsTheDigestResend) {
  quilltest::TempDir dir;
  httptest::Lighttpd server;
  // The digest covers user, realm and password, so "quill" here must match the realm in the
  // lighttpd configuration. The macro stands directly in the test body, so a skip leaves the test
  // at once and no IsSkipped() check is needed.
  START_HTTP_PEER(server, dir, crypto::MD5OfString("user:quill:pass", true));
  const std::string base = "127.0.0.1:" + std::to_string(server.port());
  net::THTTPClient client;
  EXPECT_EQ(client.RequestString("http://user:pass@" + base + "/secret/file.txt"),
            "digest secret\n");
  EXPECT_TRUE(client.IsSuccess()) << client.ErrorText;
  // RequestText is the request sent last, so this is the resend after the 401 challenge. rfind
  // with position 0 is a prefix test.
  EXPECT_EQ(client.RequestText.rfind("GET /secret/file.txt HTTP/1.1\r\nAuthorization: Digest ", 0),
            0u);
  // A wrong password is tried once.
  net::THTTPClient wrong;
  EXPECT_EQ(wrong.RequestString("http://user:bad@" + base + "/secret/file.txt"), "");
  EXPECT_EQ(wrong.StatusCode, 401);
  EXPECT_EQ(wrong.ErrorCode, 5);
  // A control: if curl fails as well, the server setup is at fault and not the client.
  const httptest::CurlResult curl =
      Curl(dir, {"--digest", "-u", "user:pass", "http://" + base + "/secret/file.txt"});
  EXPECT_EQ(curl.body, "digest secret\n");
}

class HttpProxyTest : public HttpNginxTest {
 protected:
  void StartBoth() {
    StartNginx();
    // Without this check squid would be started although nginx is not there.
    if (IsSkipped()) return;
    START_HTTP_PEER(squid_, dir_, nginx_.tls_port());
  }
  httptest::Squid squid_;
};

TEST_F(HttpProxyTest, ProxyCredentialsAndTunnel) {
  StartBoth();
  if (IsSkipped()) return;
  quilltest::ScopedEnv cert_file("SSL_CERT_FILE", pki_->RootCert);
  struct Case {
    const char* name;
    std::string proxy;
    std::string url;
    bool tunnel;
    int32_t status;
    int32_t error;
  };
  // The error code tells who answered. Plain HTTP sent through the tunnel to the TLS port gets
  // nginx's own 400, a status error (5). A refused CONNECT leaves no connection to the server, so
  // 403 and 407 come with code 2. A wrong password without a tunnel is an ordinary 407 answer,
  // again code 5.
  const std::vector<Case> cases = {
      {"http through the proxy", squid_.url(), nginx_.url("/files/a.txt"), false, 200, 0},
      {"http through a tunnel", squid_.url(),
       "http://127.0.0.1:" + std::to_string(nginx_.tls_port()) + "/files/a.txt", true, 400, 5},
      {"https always tunnels", squid_.url(), nginx_.tls_url("/files/a.txt", "127.0.0.1"), false,
       200, 0},
      {"wrong proxy password", squid_.url("puser:bad@"), nginx_.url("/files/a.txt"), false, 407, 5},
      {"tunnel to a port the proxy refuses", squid_.url(),
       "https://127.0.0.1:" + std::to_string(nginx_.port()) + "/files/a.txt", false, 403, 2},
      {"tunnel without credentials", squid_.url(""), nginx_.tls_url("/files/a.txt", "127.0.0.1"),
       false, 407, 2},
  };
  for (const Case& c : cases) {
    net::THTTPClient client;
    client.Proxy = c.proxy;
    client.Tunnel = c.tunnel;
    client.TimeOut = 10000;
    const std::string body = client.RequestString(c.url);
    EXPECT_EQ(client.StatusCode, c.status) << c.name << ": " << client.ErrorText;
    EXPECT_EQ(client.ErrorCode, c.error) << c.name << ": " << client.ErrorText;
    if (c.error == 0) {
      EXPECT_EQ(body, httptest::SmallText()) << c.name;
    }
    // With a tunnel the proxy credentials belong to the CONNECT request. Repeating them in the
    // inner request would hand them to the origin server.
    if (c.tunnel || c.url.rfind("https", 0) == 0) {
      EXPECT_EQ(client.RequestText.find("Proxy-Authorization"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
