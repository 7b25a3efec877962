// Peers of the HTTP client tests: Debian's nginx (static files, gzip,
// redirects, Basic, keep-alive, charset, TLS), lighttpd (Digest) and squid
// (proxy, Proxy-Authorization, CONNECT), each started for one test in its
// temporary folder on a private 127.0.0.1 port; a scripted responder for
// what real servers do not send; and curl as the reference client.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace httptest {

// The files every nginx serves under /files/.
inline std::string SmallText() {
  return "hello from the static file\n";
}
// ISO-8859-1 bytes of "Grüße, café" and their UTF-8 form.
inline std::string Latin1Text() {
  // The literal is split because a hex escape takes as many hex digits as follow: "\xDFe" would be
  // read as one escape that is too large for a char.
  return "Gr\xFC\xDF"
         "e, caf\xE9\n";
}
inline std::string Latin1AsUTF8() {
  return "Gr\xC3\xBC\xC3\x9F"
         "e, caf\xC3\xA9\n";
}
// A text that gzip shrinks well (for the chunked gzip answers).
inline std::string RepetitiveText(size_t Size) {
  std::string text;
  // Whole lines are added until Size is reached, then the excess is cut off. The result has
  // exactly Size bytes, its last line may be incomplete, and Size 0 gives an empty text.
  for (int i = 0; text.size() < Size; ++i)
    text += "line " + std::to_string(i) + " of a compressible text\n";
  text.resize(Size);
  return text;
}

// One nginx: plain HTTP on port(), TLS on tls_port() with the test PKI's
// server certificate (localhost, 127.0.0.1).
class Nginx {
 public:
  // Returns an empty string on success, otherwise the reason, which START_HTTP_PEER turns into a
  // skip. ExtraServer is pasted into the server block as it stands, so it must consist of complete
  // nginx directives.
  std::string Start(const quilltest::TempDir& Dir, const quilltest::TestPki* Pki,
                    const std::string& ExtraServer = "") {
    // The configuration, pid file, logs and temporary paths all lie in this folder, so nginx needs
    // no write access to system directories and tests do not share state.
    const std::string dir = Dir.path();
    const std::string www = dir + "/www";
    ::mkdir(www.c_str(), 0755);
    ::mkdir((www + "/files").c_str(), 0755);
    ::mkdir((www + "/gz").c_str(), 0755);
    ::mkdir((www + "/basic").c_str(), 0755);
    ::mkdir((www + "/latin1").c_str(), 0755);
    quilltest::WriteFileBytes(www + "/files/a.txt", SmallText());
    // The target of /found. Its text differs from a.txt, so a body shows which redirect was
    // followed.
    quilltest::WriteFileBytes(www + "/files/b.txt", "second file\n");
    quilltest::WriteFileBytes(www + "/basic/secret.txt", "basic secret\n");
    quilltest::WriteFileBytes(www + "/latin1/text.txt", Latin1Text());
    quilltest::WriteFileBytes(www + "/gz/text.txt", RepetitiveText(200000));
    quilltest::WriteFileBytes(www + "/gz/latin1.txt", Latin1Text() + Latin1Text());
    // {PLAIN} tells nginx that the password follows unhashed.
    quilltest::WriteFileBytes(dir + "/htpasswd", "user:{PLAIN}pass\n");
    port_ = quilltest::FreePort("127.0.0.1");
    // Nothing listens on port_ yet, so a second search may find the same port. The loop below
    // repeats until the two differ, because both listeners share one address.
    tls_port_ = quilltest::FreePort("127.0.0.1");
    while (tls_port_ == port_) tls_port_ = quilltest::FreePort("127.0.0.1");
    const std::string p = std::to_string(port_);
    // Stays empty without a PKI, and the server then has no TLS listener although tls_port() still
    // returns a number. One PEM file serves as both certificate chain and key.
    std::string tls;
    if (Pki != nullptr) {
      tls = "    listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl;\n" +
            "    ssl_certificate " + Pki->ServerKeyAndChain + ";\n" + "    ssl_certificate_key " +
            Pki->ServerKeyAndChain + ";\n";
    }
    // X-Conn carries "always" so that error answers have it too. /cookie has an add_header of its
    // own, which stops nginx from inheriting X-Conn there. /gz/latin1.txt is a longer prefix than
    // /gz/ and wins, so it has to repeat the gzip settings. The redirects differ on purpose:
    // /found names a full URL, while /relative/x keeps "../files/a.txt" relative, and resolving
    // that against /relative/x gives /files/a.txt.
    const std::string conf =
        "pid " + dir +
        "/nginx.pid;\n"
        "error_log " +
        dir +
        "/nginx-error.log;\n"
        "events { worker_connections 128; }\n"
        "http {\n"
        "  access_log " +
        dir +
        "/nginx-access.log;\n"
        "  client_body_temp_path " +
        dir +
        "/client_body;\n"
        "  proxy_temp_path " +
        dir +
        "/proxy;\n"
        "  fastcgi_temp_path " +
        dir +
        "/fastcgi;\n"
        "  uwsgi_temp_path " +
        dir +
        "/uwsgi;\n"
        "  scgi_temp_path " +
        dir +
        "/scgi;\n"
        "  keepalive_requests 1000000;\n"
        "  keepalive_timeout 120s;\n"
        "  types { text/plain txt; }\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:" +
        p + ";\n" + tls +
        "    server_name localhost;\n"
        "    root " +
        www +
        ";\n"
        "    add_header X-Conn \"$connection $connection_requests\" always;\n"
        "    location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 1; }\n"
        "    location /latin1/ { charset iso-8859-1; }\n"
        "    location /gz/latin1.txt { gzip on; gzip_types text/plain; gzip_min_length 1;"
        " charset iso-8859-1; }\n"
        "    location /basic/ { auth_basic \"quill\"; auth_basic_user_file " +
        dir +
        "/htpasswd; }\n"
        "    location = /moved { return 301 /files/a.txt; }\n"
        "    location = /found { return 302 http://127.0.0.1:" +
        p +
        "/files/b.txt; }\n"
        "    location = /relative/x { absolute_redirect off; return 302 ../files/a.txt; }\n"
        "    location = /empty { return 204; }\n"
        "    location = /cookie { add_header Set-Cookie \"sid=abc; Path=/; HttpOnly\";"
        " return 200 \"cookie set\\n\"; }\n"
        "    location = /missing { return 404 \"not here\\n\"; }\n" +
        ExtraServer +
        "  }\n"
        "}\n";
    quilltest::WriteFileBytes(dir + "/nginx.conf", conf);
    quilltest::PeerOptions options;
    options.program = "nginx";
    options.package = "nginx";
    options.port = port_;
    options.attempts = 1;
    // Without daemon and master mode the started process is itself the server, so there are no
    // detached processes to track.
    options.args = {"-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off; master_process off;"};
    return peer_.Start(options, dir);
  }

  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }
  // Path is appended directly and must begin with a slash.
  std::string url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Path;
  }
  std::string tls_url(const std::string& Path, const std::string& Host = "localhost") const {
    return "https://" + Host + ":" + std::to_string(tls_port_) + Path;
  }

 private:
  quilltest::PeerProcess peer_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
};

// lighttpd with Digest authentication (realm "quill", user "user", password
// "pass") over /secret/.
class Lighttpd {
 public:
  // HA1 is the MD5 of "user:quill:pass" in hex, computed by the caller. It goes into the htdigest
  // file as the third field, after user and realm. The result is empty on success or the reason
  // for a skip, as with Nginx.
  std::string Start(const quilltest::TempDir& Dir, const std::string& HA1) {
    const std::string dir = Dir.path();
    ::mkdir((dir + "/lwww").c_str(), 0755);
    ::mkdir((dir + "/lwww/secret").c_str(), 0755);
    quilltest::WriteFileBytes(dir + "/lwww/secret/file.txt", "digest secret\n");
    quilltest::WriteFileBytes(dir + "/htdigest", "user:quill:" + HA1 + "\n");
    port_ = quilltest::FreePort("127.0.0.1");
    // The realm in auth.require has to equal the one in the htdigest line and inside HA1; if one
    // is changed alone, correct credentials are refused.
    const std::string conf =
        "server.document-root = \"" + dir +
        "/lwww\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " +
        std::to_string(port_) +
        "\n"
        "server.pid-file = \"" +
        dir +
        "/lighttpd.pid\"\n"
        "server.errorlog = \"" +
        dir +
        "/lighttpd-error.log\"\n"
        "server.modules = ( \"mod_auth\", \"mod_authn_file\" )\n"
        "mimetype.assign = ( \".txt\" => \"text/plain\" )\n"
        "auth.backend = \"htdigest\"\n"
        "auth.backend.htdigest.userfile = \"" +
        dir +
        "/htdigest\"\n"
        "auth.require = ( \"/secret/\" => ( \"method\" => \"digest\", \"realm\" => \"quill\","
        " \"require\" => \"valid-user\" ) )\n";
    quilltest::WriteFileBytes(dir + "/lighttpd.conf", conf);
    quilltest::PeerOptions options;
    options.program = "lighttpd";
    options.package = "lighttpd";
    options.port = port_;
    options.attempts = 1;
    // -D keeps lighttpd in the foreground, so the process started here is the server.
    options.args = {"-D", "-f", dir + "/lighttpd.conf"};
    return peer_.Start(options, dir);
  }
  uint16_t port() const { return port_; }

 private:
  quilltest::PeerProcess peer_;
  uint16_t port_ = 0;
};

// squid as a forward proxy that wants Basic proxy credentials (user "puser",
// password "ppass") and allows CONNECT only to TunnelPort.
class Squid {
 public:
  std::string Start(const quilltest::TempDir& Dir, uint16_t TunnelPort) {
    // The record lies in static storage that a later getpwnam or getpwuid call may overwrite, so
    // such calls must not come between here and the last chown.
    const passwd* proxy = ::getpwnam("proxy");
    if (proxy == nullptr) return "squid needs the user proxy";
    // squid drops to the user proxy: it must get into the test's folder and
    // own its own one.
    ::chmod(Dir.path().c_str(), 0711);
    const std::string dir = Dir.path() + "/squid";
    ::mkdir(dir.c_str(), 0700);
    // Giving a folder to another user takes root rights. A run without them ends here with a
    // reason, and the test is skipped instead of failing.
    if (::chown(dir.c_str(), proxy->pw_uid, proxy->pw_gid) != 0)
      return "cannot chown the squid folder";
    // The -apr1 form is one that basic_ncsa_auth can check. The salt is random, so the hash
    // differs from run to run.
    const quilltest::ToolResult hash = quilltest::RunOpenSSL({"passwd", "-apr1", "ppass"});
    if (hash.ExitCode != 0) return "openssl passwd failed";
    const std::string passwd_file = dir + "/passwd";
    // The openssl output already ends with a newline, so this forms a complete line of the
    // password file.
    quilltest::WriteFileBytes(passwd_file, "puser:" + hash.Out);
    ::chown(passwd_file.c_str(), proxy->pw_uid, proxy->pw_gid);
    port_ = quilltest::FreePort("127.0.0.1");
    // squid takes the first http_access rule that matches. A CONNECT to another port is denied
    // before credentials matter and gives 403; with the right port, missing or wrong credentials
    // give 407. Swapping the first two rules would let an authenticated client tunnel anywhere.
    // Caching is denied so that answers come from nginx and not from an earlier request.
    const std::string conf = "http_port 127.0.0.1:" + std::to_string(port_) +
                             "\n"
                             "visible_hostname quilltest\n"
                             "pid_filename " +
                             dir +
                             "/squid.pid\n"
                             "cache_log " +
                             dir +
                             "/cache.log\n"
                             "access_log " +
                             dir +
                             "/access.log\n"
                             "coredump_dir " +
                             dir +
                             "\n"
                             "cache deny all\n"
                             "cache_mem 4 MB\n"
                             "pinger_enable off\n"
                             "shutdown_lifetime 0 seconds\n"
                             "netdb_filename none\n"
                             "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
                             passwd_file +
                             "\n"
                             "auth_param basic children 1\n"
                             "auth_param basic realm quill\n"
                             "acl authed proxy_auth REQUIRED\n"
                             "acl tunnel_port port " +
                             std::to_string(TunnelPort) +
                             "\n"
                             "acl CONNECT method CONNECT\n"
                             "http_access deny CONNECT !tunnel_port\n"
                             "http_access allow authed\n"
                             "http_access deny all\n";
    quilltest::WriteFileBytes(dir + "/squid.conf", conf);
    ::chown((dir + "/squid.conf").c_str(), proxy->pw_uid, proxy->pw_gid);
    quilltest::PeerOptions options;
    options.program = "squid";
    options.package = "squid";
    options.port = port_;
    options.attempts = 1;
    options.ready_ms = 20000;
    // -N keeps squid in the foreground as a single process.
    options.args = {"-N", "-f", dir + "/squid.conf"};
    return peer_.Start(options, Dir.path());
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& UserInfo = "puser:ppass@") const {
    return "http://" + UserInfo + "127.0.0.1:" + std::to_string(port_);
  }

 private:
  quilltest::PeerProcess peer_;
  uint16_t port_ = 0;
};

// Starts a peer and skips the test with the reason if Start returns one. GTEST_SKIP contains a
// return, so the macro fits only functions returning void, and when it is used in a helper the
// caller must check IsSkipped(). The do/while makes it one statement that is usable after an if.
#define START_HTTP_PEER(Peer, ...)                           \
  do {                                                       \
    const std::string http_why_ = (Peer).Start(__VA_ARGS__); \
    if (!http_why_.empty()) GTEST_SKIP() << http_why_;       \
  } while (0)

// What curl gets for URL: the body and the status (its -w output).
struct CurlResult {
  // The process's exit code, not a verdict on the HTTP status: a 404 still leaves 0.
  int exit_code = -1;
  std::string body;
  int status = 0;
};
// The body goes to a file, so standard output holds nothing but the status from -w. Calls with the
// same Dir share that file and must not overlap. --noproxy "*" keeps proxy variables of the
// environment from changing the reference.
inline CurlResult Curl(const quilltest::TempDir& Dir, std::vector<std::string> Args) {
  const std::string out = Dir.file("curl.out");
  std::vector<std::string> args = {"curl", "--noproxy", "*", "-s", "-o", out, "-w", "%{http_code}"};
  args.insert(args.end(), Args.begin(), Args.end());
  const quilltest::ToolResult run = quilltest::RunTool(args);
  CurlResult result;
  result.exit_code = run.ExitCode;
  // With -L this is the status of the last answer. curl prints 000 when there was none, which
  // becomes 0.
  result.status = std::atoi(run.Out.c_str());
  result.body = quilltest::ReadFileBytes(out);
  return result;
}

// ---------------------------------------------------------------------------
// The scripted responder

// One request as the responder saw it: the head and the body (by its
// Content-Length).
struct SeenRequest {
  // Includes the empty line that ends it, so every header line in it is closed by CRLF; HeaderOf
  // relies on that.
  std::string head;
  std::string body;
  int connection = 0;  // 1 for the first accepted connection
};

// What the responder does for one request.
struct Reply {
  // Sent in these pieces, with a short pause between them.
  std::vector<std::string> pieces;
  bool close_after = false;  // close the connection after sending
  bool silent = false;       // after the pieces, wait until the server stops
};

// The common case: the whole answer as one piece, with the connection left open unless CloseAfter
// is set.
inline Reply Send(std::string Data, bool CloseAfter = false) {
  return Reply{{std::move(Data)}, CloseAfter, false};
}

// The reply of request Index (0-based over the responder's life) to Request.
using HttpScript = std::function<Reply(int Index, const SeenRequest& Request)>;

// Reads requests on each connection and answers each with Script.
class ScriptedHttp {
 public:
  explicit ScriptedHttp(HttpScript Script)
      : script_(std::move(Script)),
        server_([this](int fd, const std::atomic<bool>& stopping) { Serve(fd, stopping); }) {}

  bool ok() const { return server_.ok(); }
  uint16_t port() const { return server_.port(); }
  std::string url(const std::string& Path, const std::string& Host = "127.0.0.1") const {
    return "http://" + Host + ":" + std::to_string(port()) + Path;
  }
  int connections() const { return server_.accepted(); }
  // Returns a copy made under the lock, so the caller can read it while connections go on adding
  // requests.
  std::vector<SeenRequest> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  int request_count() {
    std::lock_guard guard(mutex_);
    return int(requests_.size());
  }

 private:
  // Serves one connection until the client leaves, a reply ends it or the server stops. It does
  // not close fd itself; it just returns.
  void Serve(int fd, const std::atomic<bool>& stopping) {
    const int connection = ++connection_count_;
    // With Nagle's algorithm off, a small piece is sent at once instead of waiting for the
    // acknowledgement of the one before.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Lives across requests: bytes received beyond the current request are the start of the next
    // one and must be kept.
    std::string buffer;
    while (!stopping) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        pollfd record{fd, POLLIN, 0};
        if (stopping) return;
        // The 20 ms timeout lets an idle connection notice that the server is stopping. A plain
        // recv could block the shutdown for as long as the client stays connected.
        const int ready = ::poll(&record, 1, 20);
        if (ready == 0) continue;
        char chunk[65536];
        // A poll error is treated like a failed recv. Both end the connection, as does 0, which
        // means the client has closed its side.
        const ssize_t n = ready > 0 ? ::recv(fd, chunk, sizeof(chunk), 0) : -1;
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
      }
      SeenRequest request;
      request.connection = connection;
      request.head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      size_t length = 0;
      // Lowering does not change the length, so the position found in the copy also holds in the
      // original. The 18 skipped characters are the CRLF, the name, the colon and one space.
      // Without this header the length stays 0 and the request counts as having no body.
      const size_t at = Lower(request.head).find("\r\ncontent-length: ");
      if (at != std::string::npos)
        length = std::strtoul(request.head.c_str() + at + 18, nullptr, 10);
      // Part of the body may have arrived with the head. With a length of 10 and 4 bytes in the
      // buffer, 6 more are read.
      if (buffer.size() < length) buffer += nettest::ReadBytes(fd, length - buffer.size());
      request.body = buffer.substr(0, length);
      buffer.erase(0, std::min(length, buffer.size()));
      int index;
      {
        // Index and entry are made under one lock, so Index is the request's position in
        // requests() even with several connections. The entry is stored before the reply is sent,
        // so a client that has its answer will find its request recorded.
        std::lock_guard guard(mutex_);
        index = int(requests_.size());
        requests_.push_back(request);
      }
      // Called without the lock, so a script may call requests() or request_count() without a
      // deadlock.
      const Reply reply = script_(index, request);
      for (size_t i = 0; i < reply.pieces.size(); ++i) {
        // The pause makes it likely that the client reads the pieces separately, for instance a
        // head cut in the middle of a line. There is none before the first piece.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (!nettest::SendBytes(fd, reply.pieces[i])) return;
      }
      // Checked before close_after, so a silent reply holds the connection open even if both are
      // set. This is the case for testing timeouts.
      if (reply.silent) {
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      if (reply.close_after) return;
    }
  }

  static std::string Lower(std::string S) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 0x7F can have.
    for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
    return S;
  }

  HttpScript script_;
  std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::atomic<int> connection_count_{0};
  // Declared last on purpose: its handler uses the members above, so they must exist before the
  // server starts and outlive it when the object is destroyed.
  nettest::TcpServer server_;
};

// A complete response with a Content-Length.
inline std::string Response(int Status, const std::string& Body, const std::string& Headers = "",
                            const std::string& Reason = "OK") {
  // Each line in Headers must bring its own CRLF. Response(200, "hi") gives the status line,
  // "Content-Length: 2", an empty line and "hi". Reason stays "OK" for other statuses unless it is
  // passed.
  return "HTTP/1.1 " + std::to_string(Status) + " " + Reason + "\r\n" + Headers +
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// The value of header Name in a request head; "" when missing.
inline std::string HeaderOf(const std::string& Head, const std::string& Name) {
  // The leading CRLF ties the match to the start of a line, so "Host" is not found inside
  // "X-Host". Name must match in case, and the first occurrence counts.
  const std::string key = "\r\n" + Name + ": ";
  const size_t at = Head.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return Head.substr(start, Head.find("\r\n", start) - start);
}

inline std::string RequestLine(const std::string& Head) {
  // Without a CRLF, find returns npos and the whole text is returned.
  return Head.substr(0, Head.find("\r\n"));
}

}  // namespace httptest
