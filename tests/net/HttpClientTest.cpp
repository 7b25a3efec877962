// The HTTP client against scripted responders (request heads, framing,
// errors, reuse) and the pure text routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestPeers.h"
#include "core/Base64.h"
#include "core/Streams.h"
#include "net/HTTPClientUnit.h"
#include "streams/Zlibex.h"
#include "tests/support/Exceptions.h"

namespace {

using httptest::HeaderOf;
using httptest::Reply;
using httptest::RequestLine;
using httptest::Response;
using httptest::ScriptedHttp;
using httptest::Send;

std::string Chunked(const std::string& Body) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Body;
}

TEST(HttpTextTest, ResolveLocation) {
  struct Case {
    const char* url;
    const char* location;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h:81/a/x", "/b", "http://h:81/b"},
      {"http://h:81/a/x", "c", "http://h:81/a/c"},
      {"http://h:81/a/x", "../c?q=1", "http://h:81/c?q=1"},
      {"http://h/a/x?old=1", "c", "http://h/a/c"},
      {"https://h/a/x", "c", "https://h/a/c"},
      {"http://h", "c", "http://h/c"},
      {"http://u:p@h/a/x", "c", "http://h/a/c"},
      {"http://h/a/x", "//other/y", "http://other/y"},
      {"https://h/a/x", "http://other/z", "http://other/z"},
      {"http://h/a/b/x", "../../../../c", "http://h/c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::ResolveLocation(c.url, c.location), c.expected) << c.url << " " << c.location;
}

TEST(HttpTextTest, ChunkSizeLines) {
  struct Case {
    const char* line;
    bool ok;
    int64_t size;
  };
  const Case cases[] = {
      {"5", true, 5},
      {"1a", true, 26},
      {"FF;name=value", true, 255},
      {"10 ", true, 16},
      {"3\t;x", true, 3},
      {"0", true, 0},
      {"fffffffffffffff", true, 0xfffffffffffffffLL},
      {"1000000000000000", false, 0},  // 16 digits
      {"", false, 0},
      {";x", false, 0},
      {"zz", false, 0},
      {"5x", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
  };
  for (const Case& c : cases) {
    int64_t size = -1;
    EXPECT_EQ(net::ParseChunkSize(c.line, size), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

TEST(HttpTextTest, BodyFraming) {
  struct Case {
    const char* headers;
    int status;
    const char* method;
    bool ok;
    net::THTTPFraming framing;
    int64_t length;
    bool reusable;
  };
  const Case cases[] = {
      {"Content-Length: 10\r\n", 200, "GET", true, net::hfLength, 10, true},
      {"Content-Length: 10\r\nContent-Length: 10\r\n", 200, "GET", true, net::hfLength, 10, true},
      {"Content-Length: 10\r\nContent-Length: 11\r\n", 200, "GET", false, net::hfNone, 0, true},
      {"Content-Length: -1\r\n", 200, "GET", false, net::hfNone, 0, true},
      {"Content-Length: 1x\r\n", 200, "GET", false, net::hfNone, 0, true},
      {"Content-Length: 99999999999999999999\r\n", 200, "GET", false, net::hfNone, 0, true},
      {"", 200, "GET", true, net::hfToClose, 0, true},
      {"Transfer-Encoding: chunked\r\n", 200, "GET", true, net::hfChunked, 0, true},
      {"Transfer-Encoding: gzip, Chunked\r\n", 200, "GET", true, net::hfChunked, 0, true},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 200, "GET", true, net::hfChunked, 0,
       false},
      {"Transfer-Encoding: gzip\r\n", 200, "GET", true, net::hfToClose, 0, true},
      {"Content-Length: 10\r\n", 200, "HEAD", true, net::hfNone, 0, true},
      {"Content-Length: 10\r\n", 204, "GET", true, net::hfNone, 0, true},
      {"Content-Length: 10\r\n", 304, "GET", true, net::hfNone, 0, true},
      {"", 103, "GET", true, net::hfNone, 0, true},
  };
  for (const Case& c : cases) {
    const std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.headers + "\r\n";
    net::THTTPFraming framing = net::hfNone;
    int64_t length = 0;
    bool reusable = true;
    ASSERT_EQ(net::ParseBodyFraming(head, c.status, c.method, framing, length, reusable), c.ok)
        << c.headers;
    if (!c.ok) continue;
    EXPECT_EQ(framing, c.framing) << c.headers;
    EXPECT_EQ(length, c.length) << c.headers;
    EXPECT_EQ(reusable, c.reusable) << c.headers;
  }
}

TEST(HttpTextTest, CookiesKeepNameValuePairsOnly) {
  EXPECT_EQ(net::CookiesFromHead("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\n"
                                 "X: y\r\nset-cookie: b=2\r\n\r\n"),
            "a=1; b=2");
  EXPECT_EQ(net::CookiesFromHead("HTTP/1.1 200 OK\r\nX: y\r\n\r\n"), "");
}

TEST(HttpTextTest, OptionsWord) {
  net::THTTPClient defaults(-1);
  EXPECT_TRUE(defaults.DecodeGZip);
  EXPECT_FALSE(defaults.IncludeHeaders || defaults.DecodeCharset || defaults.Reconnect ||
               defaults.NoProxy || defaults.AcceptAnyStatus || defaults.RaiseErrors);
  EXPECT_TRUE(defaults.VerifyPeer);
  EXPECT_EQ(defaults.MaxRedirects, 32);
  EXPECT_EQ(defaults.TimeOut, 60000);
  net::THTTPClient none(0);
  EXPECT_FALSE(none.DecodeGZip);
  net::THTTPClient all(1 | 8 | 16 | 32 | 64 | 128 | 256 | 512);
  EXPECT_TRUE(all.IncludeHeaders && all.DecodeGZip && all.DecodeCharset && all.Reconnect &&
              all.NoProxy && all.AcceptAnyStatus && all.RaiseErrors);
  EXPECT_FALSE(all.VerifyPeer);
}

TEST(HttpTextTest, AddHeaderRefusesLineBreaks) {
  net::THTTPClient client;
  EXPECT_TRUE(client.AddHeader("X-A", "1"));
  EXPECT_TRUE(client.AddHeader("X-B: ", "2"));
  EXPECT_FALSE(client.AddHeader("X-C", "3\r\nInjected: yes"));
  EXPECT_FALSE(client.AddHeader("X\nD", "4"));
  EXPECT_FALSE(client.AddHeader("X-E", std::string("5\0", 2)));
  ASSERT_EQ(client.RequestHeaders->Count(), 2);
  EXPECT_EQ(client.RequestHeaders->Strings(0), "X-A: 1");
  EXPECT_EQ(client.RequestHeaders->Strings(1), "X-B: 2");
  client.ClearHeaders();
  EXPECT_EQ(client.RequestHeaders->Count(), 0);
}

TEST(HttpTextTest, DefaultSettings) {
  EXPECT_EQ(net::DefaultHTTPTimeOut(), 60000);
  net::SetDefaultHTTPTimeOut(1234);
  EXPECT_EQ(net::THTTPClient().TimeOut, 1234);
  net::SetDefaultHTTPTimeOut(0);
  EXPECT_EQ(net::DefaultHTTPTimeOut(), 60000);
  EXPECT_EQ(net::DefaultHTTPProxy(), "");
  net::SetDefaultHTTPProxy("http://127.0.0.1:1");
  EXPECT_EQ(net::DefaultHTTPProxy(), "http://127.0.0.1:1");
  net::SetDefaultHTTPProxy("");
}

// ---------------------------------------------------------------------------
// Request heads

TEST(HttpRequestTest, HeadOfAPlainGetAndAPost) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) { return Send(Response(200, "ok")); });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(client.RequestString("http://" + authority), "ok");
  EXPECT_EQ(client.StatusCode, 200);
  EXPECT_TRUE(client.IsSuccess());
  EXPECT_EQ(client.ErrorText, "");

  EXPECT_EQ(client.RequestString("http://" + authority + "/p", "0123456789"), "ok");
  client.AddHeader("User-Agent", "mine");
  client.RequestString("http://" + authority + "/a b?c=d#frag");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].head,
            "GET / HTTP/1.1\r\nHost: " + authority +
                "\r\nUser-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.1.3) "
                "Gecko/20090824 Firefox/3.5.3\r\n\r\n");
  EXPECT_EQ(RequestLine(requests[1].head), "POST /p HTTP/1.1");
  EXPECT_EQ(HeaderOf(requests[1].head, "Content-Length"), "10");
  EXPECT_EQ(requests[1].body, "0123456789");
  EXPECT_EQ(RequestLine(requests[2].head), "GET /a%20b?c=d HTTP/1.1");
  EXPECT_EQ(HeaderOf(requests[2].head, "User-Agent"), "mine");
  EXPECT_EQ(requests[2].head.find("Mozilla"), std::string::npos);
  // One connection served all three.
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpRequestTest, BasicCredentialsFromTheURL) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) { return Send(Response(200, "ok")); });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.RequestString("http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(server.port()) + "/");
  client.RequestString(server.url("/"));
  client.AddHeader("Authorization", "Bearer token");
  client.RequestString("http://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(HeaderOf(requests[0].head, "Authorization"),
            "Basic " + core::EncodeBase64("us@er:p:ss"));
  EXPECT_EQ(requests[1].head.find("Authorization"), std::string::npos);
  // The caller's own line stands alone.
  EXPECT_EQ(HeaderOf(requests[2].head, "Authorization"), "Bearer token");
  EXPECT_EQ(requests[2].head.find("Basic"), std::string::npos);
}

TEST(HttpRequestTest, InjectionIsRefusedBeforeSending) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) { return Send(Response(200, "ok")); });
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string url;
    std::string method;
  };
  const std::vector<Case> cases = {
      {server.url("/x\r\nInjected: 1"), ""},     {server.url("/x\n"), ""},
      {server.url(std::string("/x\0y", 4)), ""}, {server.url("/x"), "GET\r\nInjected: 1"},
      {server.url("/x"), "GET / HTTP/1.1\r\n"},  {server.url("/x"), "GET X"},
  };
  for (const Case& c : cases) {
    net::THTTPClient client;
    EXPECT_EQ(client.Request(c.url, nullptr, nullptr, c.method), 0);
    EXPECT_EQ(client.ErrorCode, net::hecResponseError);
    EXPECT_NE(client.ErrorText.find("Response error: invalid character"), std::string::npos);
  }
  EXPECT_EQ(server.connections(), 0);
}

// ---------------------------------------------------------------------------
// Framing

TEST(HttpFramingTest, ChunkBoundariesAnywhere) {
  const std::string response = Chunked("5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n");
  for (size_t split = 1; split < response.size(); split += 3) {
    ScriptedHttp server([&](int, const httptest::SeenRequest&) {
      return Reply{{response.substr(0, split), response.substr(split)}, false, false};
    });
    ASSERT_TRUE(server.ok());
    net::THTTPClient client;
    EXPECT_EQ(client.RequestString(server.url("/")), "helloabc") << split;
    EXPECT_EQ(client.ErrorCode, 0) << split;
    // Extensions and trailers were read: the connection serves the next one.
    EXPECT_EQ(client.RequestString(server.url("/")), "helloabc") << split;
    EXPECT_EQ(server.connections(), 1) << split;
  }
}

TEST(HttpFramingTest, BrokenBodiesAreErrors) {
  struct Case {
    const char* name;
    std::string response;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"shorter than announced",
       Response(200, std::string(100, 'x')).substr(0, Response(200, "").size() + 2 + 60), 4},
      {"close inside a chunk", Chunked("a\r\nhello"), 4},
      {"close before the last chunk", Chunked("5\r\nhello\r\n"), 4},
      {"invalid chunk size", Chunked("zz\r\nhello\r\n0\r\n\r\n"), 4},
      {"huge chunk size", Chunked("10000000000000000\r\nhello\r\n0\r\n\r\n"), 4},
      {"chunk without its line break", Chunked("5\r\nhelloX\r\n0\r\n\r\n"), 4},
      {"conflicting lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 5},
      {"length no number", "HTTP/1.1 200 OK\r\nContent-Length: 5 5\r\n\r\nhello", 5},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 5},
      {"head over the cap", "HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'h') + "\r\n\r\n", 5},
      {"closed before the head", "HTTP/1.1 200 OK\r\n", 3},
  };
  for (const Case& c : cases) {
    ScriptedHttp server([&](int, const httptest::SeenRequest&) { return Send(c.response, true); });
    ASSERT_TRUE(server.ok());
    net::THTTPClient client;
    client.TimeOut = 5000;
    EXPECT_EQ(client.RequestString(server.url("/")), "") << c.name;
    EXPECT_EQ(client.ErrorCode, c.error) << c.name;
    EXPECT_FALSE(client.Socket->Connected()) << c.name;
  }
}

TEST(HttpFramingTest, ShortBodyText) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) {
    return Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(60, 'x'), true);
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  std::string error_body;
  EXPECT_EQ(client.RequestString(server.url("/"), {}, {}, &error_body), "");
  EXPECT_EQ(client.ErrorCode, 4);
  EXPECT_EQ(client.ErrorText, "Received data size incorrect");
  EXPECT_EQ(error_body, std::string(60, 'x'));
}

TEST(HttpFramingTest, BodiesWithoutLengthAndWithoutBody) {
  // A body to the close, then answers that have none although they announce
  // one: the client must not wait for it.
  ScriptedHttp server([](int Index, const httptest::SeenRequest&) {
    switch (Index) {
      case 0:
        return Send("HTTP/1.1 200 OK\r\n\r\nall of it", true);
      case 1:
        return Send("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n");
      case 2:
        return Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");  // to HEAD
      case 3:
        return Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n");
      default:
        return Send(Response(200, "last"));
    }
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.TimeOut = 20000;
  EXPECT_EQ(client.RequestString(server.url("/")), "all of it");
  EXPECT_EQ(client.ErrorCode, 0);
  EXPECT_FALSE(client.Socket->Connected());
  EXPECT_EQ(client.RequestString(server.url("/")), "");
  EXPECT_EQ(client.StatusCode, 204);
  EXPECT_TRUE(client.IsSuccess());
  EXPECT_EQ(client.Request(server.url("/"), nullptr, nullptr, "HEAD"), 200);
  EXPECT_TRUE(client.IsSuccess());
  client.AcceptAnyStatus = true;
  core::TMemoryStream output;
  EXPECT_EQ(client.Request(server.url("/"), &output), 304);
  EXPECT_EQ(client.ErrorCode, 0);
  EXPECT_EQ(output.GetSize(), 0);
  EXPECT_EQ(client.RequestString(server.url("/")), "last");
  // The first connection ended with its body; the rest went over one more.
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpFramingTest, InterimAnswersAreSkipped) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) {
    return Reply{{"HTTP/1.1 100 Continue\r\n\r\n",
                  "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + Response(200, "final")},
                 false,
                 false};
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  EXPECT_EQ(client.RequestString(server.url("/"), "body"), "final");
  EXPECT_EQ(client.StatusCode, 200);
  EXPECT_EQ(client.ResponseHeaders.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(HttpFramingTest, SilentServerTimesOut) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) { return Reply{{}, false, true}; });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.TimeOut = 200;
  EXPECT_EQ(client.RequestString(server.url("/")), "");
  EXPECT_EQ(client.ErrorCode, 1);
  EXPECT_EQ(client.ErrorText, "Socket timeout 200 ms");
  EXPECT_FALSE(client.Socket->Connected());
}

TEST(HttpFramingTest, StalledBodies) {
  struct Case {
    const char* name;
    std::string sent;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"to the close", "HTTP/1.1 200 OK\r\n\r\npart", 1},
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart", 4},
      {"chunked", Chunked("a\r\npart"), 4},
  };
  for (const Case& c : cases) {
    ScriptedHttp server([&](int, const httptest::SeenRequest&) {
      return Reply{{c.sent}, false, true};
    });
    ASSERT_TRUE(server.ok());
    net::THTTPClient client;
    client.TimeOut = 200;
    EXPECT_EQ(client.RequestString(server.url("/")), "") << c.name;
    EXPECT_EQ(client.ErrorCode, c.error) << c.name;
    EXPECT_FALSE(client.Socket->Connected()) << c.name;
  }
}

TEST(HttpFramingTest, MaxSizeStopsTheBody) {
  const std::string big(100000, 'b');
  ScriptedHttp server([&](int Index, const httptest::SeenRequest&) {
    if (Index == 0) return Send("HTTP/1.1 200 OK\r\n\r\n" + big, true);
    return Send(Response(200, big));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.MaxSize = 1000;
  core::TMemoryStream output;
  client.Request(server.url("/"), &output);
  EXPECT_EQ(client.ErrorCode, 0);
  EXPECT_GT(output.GetSize(), 1000);
  EXPECT_LT(output.GetSize(), int64_t(big.size()));
  // A known length that was not reached is a short body.
  core::TMemoryStream second;
  client.Request(server.url("/"), &second);
  EXPECT_EQ(client.ErrorCode, 4);
}

// ---------------------------------------------------------------------------
// Keep-alive after bodies the caller does not get

TEST(HttpReuseTest, UnreadBodiesDoNotDesynchroniseTheConnection) {
  ScriptedHttp server([](int, const httptest::SeenRequest& Request) {
    const std::string line = RequestLine(Request.head);
    if (line.find("/redirect") != std::string::npos)
      return Send(Response(302, "redirect body", "Location: /target\r\n", "Found"));
    if (line.find("/missing") != std::string::npos)
      return Send(Response(404, "missing body", "", "Not Found"));
    if (line.find("/chunked404") != std::string::npos)
      return Send(
          "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nnope\r\n0\r\n\r\n");
    return Send(Response(200, "target body"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  EXPECT_EQ(client.RequestString(server.url("/missing")), "");
  EXPECT_EQ(client.ErrorCode, 5);
  EXPECT_EQ(client.ErrorText, "Response error: HTTP/1.1 404 Not Found");
  EXPECT_EQ(client.RequestString(server.url("/chunked404")), "");
  EXPECT_EQ(client.RequestString(server.url("/redirect")), "target body");
  client.HeadersOnly = true;
  EXPECT_EQ(client.RequestString(server.url("/plain")), "");
  EXPECT_TRUE(client.IsSuccess());
  client.HeadersOnly = false;
  EXPECT_EQ(client.RequestString(server.url("/plain")), "target body");
  EXPECT_EQ(server.request_count(), 6);
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpReuseTest, ConnectionHeaderDecides) {
  struct Case {
    const char* connection;  // "" for none
    bool http10;
    bool kept;
  };
  const Case cases[] = {
      {"close", false, false}, {"", false, true},          {"keep-alive", false, true},
      {"", true, false},       {"keep-alive", true, true}, {"Close", true, false},
  };
  for (const Case& c : cases) {
    const std::string header =
        *c.connection ? std::string("Connection: ") + c.connection + "\r\n" : "";
    ScriptedHttp server(
        [&](int, const httptest::SeenRequest&) { return Send(Response(200, "ok", header)); });
    ASSERT_TRUE(server.ok());
    net::THTTPClient client;
    client.UseHTTP10 = c.http10;
    EXPECT_EQ(client.RequestString(server.url("/")), "ok");
    EXPECT_EQ(client.Socket->Connected(), c.kept) << c.connection << " " << c.http10;
    if (c.http10) {
      EXPECT_EQ(RequestLine(server.requests()[0].head), "GET / HTTP/1.0");
    }
  }
}

TEST(HttpReuseTest, ReconnectSendsOnceMoreWhenNoAnswerCame) {
  for (const bool reconnect : {false, true}) {
    // The second request finds its connection closed without an answer.
    ScriptedHttp server([](int Index, const httptest::SeenRequest&) {
      if (Index == 1) return Reply{{}, true, false};
      return Send(Response(200, "n" + std::to_string(Index)));
    });
    ASSERT_TRUE(server.ok());
    net::THTTPClient client;
    client.Reconnect = reconnect;
    EXPECT_EQ(client.RequestString(server.url("/")), "n0");
    EXPECT_EQ(client.RequestString(server.url("/")), reconnect ? "n2" : "") << reconnect;
    EXPECT_EQ(client.ErrorCode, reconnect ? 0 : 3) << reconnect;
    EXPECT_EQ(server.connections(), reconnect ? 2 : 1) << reconnect;
  }
}

// ---------------------------------------------------------------------------
// Redirects, Digest, cookies

TEST(HttpRedirectTest, ThirtyTwoRedirectsAreFollowed) {
  ScriptedHttp server([](int Index, const httptest::SeenRequest&) {
    return Send(Response(302, "", "Location: /loop" + std::to_string(Index + 1) + "\r\n", "Found"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  EXPECT_EQ(client.Request(server.url("/loop0"), nullptr), 302);
  EXPECT_EQ(client.ErrorCode, 5);
  EXPECT_EQ(client.Depth, 0);
  EXPECT_EQ(server.request_count(), 33);
  EXPECT_EQ(client.URL, server.url("/loop32"));
}

TEST(HttpRedirectTest, OnlyHttpSchemesAreFollowed) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) {
    return Send(Response(301, "", "Location: file:///etc/passwd\r\n", "Moved"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  EXPECT_EQ(client.Request(server.url("/"), nullptr), 301);
  EXPECT_EQ(client.ErrorCode, 5);
  EXPECT_EQ(server.request_count(), 1);
}

TEST(HttpRedirectTest, CrossOriginRedirectDropsCredentialsAndCookies) {
  ScriptedHttp other(
      [](int, const httptest::SeenRequest&) { return Send(Response(200, "other")); });
  ASSERT_TRUE(other.ok());
  const std::string other_url = other.url("/landing", "localhost");
  ScriptedHttp first([&](int Index, const httptest::SeenRequest&) {
    if (Index == 0)
      return Send(
          Response(302, "", "Set-Cookie: sid=1; Path=/; HttpOnly\r\nLocation: /same\r\n", "Found"));
    if (Index == 1) return Send(Response(302, "", "Location: " + other_url + "\r\n", "Found"));
    return Send(Response(200, "first again"));
  });
  ASSERT_TRUE(first.ok());
  net::THTTPClient client;
  client.AddHeader("Authorization", "Bearer secret");
  client.AddHeader("Cookie", "mine=1");
  client.AddHeader("X-Other", "kept");
  EXPECT_EQ(client.RequestString(first.url("/start")), "other");
  EXPECT_EQ(client.RequestString(first.url("/again")), "first again");
  const auto seen = first.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Same origin: the caller's lines and the new cookie go along.
  EXPECT_EQ(HeaderOf(seen[1].head, "Authorization"), "Bearer secret");
  EXPECT_NE(seen[1].head.find("Cookie: sid=1\r\n"), std::string::npos);
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].head.find("Authorization"), std::string::npos);
  EXPECT_EQ(landed[0].head.find("Cookie"), std::string::npos);
  EXPECT_EQ(HeaderOf(landed[0].head, "X-Other"), "kept");
  // The cookie of the first host goes back to it only.
  EXPECT_NE(seen[2].head.find("Cookie: sid=1\r\n"), std::string::npos);
  EXPECT_EQ(HeaderOf(seen[2].head, "Authorization"), "Bearer secret");
}

TEST(HttpRedirectTest, RelativeRedirectThroughAProxyKeepsTheTarget) {
  ScriptedHttp proxy([](int Index, const httptest::SeenRequest&) {
    if (Index == 0) return Send(Response(302, "", "Location: c?q=1\r\n", "Found"));
    return Send(Response(200, "via proxy"));
  });
  ASSERT_TRUE(proxy.ok());
  net::THTTPClient client;
  client.Proxy = "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(client.RequestString("http://target.test:81/a/x"), "via proxy");
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(RequestLine(seen[0].head), "GET http://target.test:81/a/x HTTP/1.1");
  EXPECT_EQ(RequestLine(seen[1].head), "GET http://target.test:81/a/c?q=1 HTTP/1.1");
  EXPECT_EQ(HeaderOf(seen[0].head, "Host"), "target.test:81");
  EXPECT_EQ(HeaderOf(seen[0].head, "Proxy-Authorization"), "Basic " + core::EncodeBase64("pu:pp"));
}

TEST(HttpRedirectTest, DigestIsResentOnce) {
  const std::string challenge =
      "WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"\r\n";
  ScriptedHttp server([&](int, const httptest::SeenRequest&) {
    return Send(Response(401, "no", challenge, "Unauthorized"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.Request("http://user:wrong@127.0.0.1:" + std::to_string(server.port()) + "/d?x=1",
                 nullptr);
  EXPECT_EQ(client.StatusCode, 401);
  EXPECT_EQ(client.ErrorCode, 5);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].head.find("Authorization: Basic"), std::string::npos);
  // The resend's first header line is the Digest line, with the target as
  // sent and no Basic line beside it.
  const std::string second_line = seen[1].head.substr(
      seen[1].head.find("\r\n") + 2,
      seen[1].head.find("\r\n", seen[1].head.find("\r\n") + 2) - seen[1].head.find("\r\n") - 2);
  EXPECT_EQ(second_line.rfind("Authorization: Digest ", 0), 0u) << second_line;
  EXPECT_NE(second_line.find("uri=\"/d?x=1\""), std::string::npos);
  EXPECT_NE(second_line.find("username=\"user\""), std::string::npos);
  EXPECT_EQ(seen[1].head.find("Basic"), std::string::npos);
  EXPECT_EQ(server.connections(), 1);
}

// ---------------------------------------------------------------------------
// Decoding

TEST(HttpDecodeTest, GzipAndCharsetTouchOnlyTheBody) {
  const std::string body = streams::GZipCompressString(httptest::Latin1Text());
  ScriptedHttp server([&](int, const httptest::SeenRequest&) {
    return Send(Response(200, body,
                         "Content-Encoding: gzip\r\nContent-Type: text/plain; "
                         "charset=\"ISO-8859-1\"\r\n"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.DecodeCharset = true;
  client.IncludeHeaders = true;
  core::TMemoryStream output;
  output.WriteString("earlier content|");
  client.Request(server.url("/"), &output);
  ASSERT_TRUE(client.IsSuccess());
  EXPECT_EQ(output.DataString(),
            "earlier content|" + client.ResponseHeaders + httptest::Latin1AsUTF8());
}

TEST(HttpDecodeTest, DecompressionIsBounded) {
  const std::string bomb = streams::GZipCompressString(std::string(8 << 20, '\0'));
  ScriptedHttp server([&](int, const httptest::SeenRequest&) {
    return Send(Response(200, bomb, "Content-Encoding: gzip\r\n"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  client.MaxSize = 1 << 20;
  // The undecoded body stays.
  EXPECT_EQ(client.RequestString(server.url("/")), bomb);
  client.RaiseErrors = true;
  EXPECT_EQ(quilltest::MessageOf([&] { client.RequestString(server.url("/")); }),
            "EZDecompressionError: output limit exceeded");
  EXPECT_EQ(client.Depth, 0);
}

TEST(HttpDecodeTest, RaiseErrorsRaisesTheErrorText) {
  ScriptedHttp server([](int, const httptest::SeenRequest&) {
    return Send(Response(500, "broken", "", "Internal Server Error"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client(net::hoRaiseErrors);
  EXPECT_EQ(quilltest::MessageOf([&] { client.RequestString(server.url("/")); }),
            "EHTTPClientException: Response error: HTTP/1.1 500 Internal Server Error");
  client.RaiseErrors = false;
  EXPECT_EQ(client.RequestStringKeepError(server.url("/")), "");
  EXPECT_EQ(client.ErrorBody, "");  // ErrorCode 5: the body is not read
  client.AcceptAnyStatus = true;
  EXPECT_EQ(client.RequestStringKeepError(server.url("/")), "");
  EXPECT_EQ(client.ErrorBody, "broken");
}

TEST(HttpFileTest, DownloadToFile) {
  ScriptedHttp server([](int Index, const httptest::SeenRequest&) {
    if (Index == 0) return Send(Response(200, "file body"));
    return Send(Response(404, "gone", "", "Not Found"));
  });
  ASSERT_TRUE(server.ok());
  net::THTTPClient client;
  std::string name;
  EXPECT_EQ(client.DownloadToFile(name, server.url("/")), 200);
  ASSERT_FALSE(name.empty());
  struct stat info {};
  ASSERT_EQ(::lstat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(quilltest::ReadFileBytes(name), "file body");
  ::unlink(name.c_str());
  std::string failed = "x";
  EXPECT_EQ(client.DownloadToFile(failed, server.url("/")), 404);
  EXPECT_EQ(failed, "");
}

TEST(HttpFileTest, UnitRoutines) {
  ScriptedHttp server([](int, const httptest::SeenRequest& Request) {
    return Send(Response(
        200, RequestLine(Request.head) + "|" + Request.body + "|" + HeaderOf(Request.head, "X-H")));
  });
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(net::HTTPGetString(server.url("/g")), "GET /g HTTP/1.1||");
  int32_t error = -1;
  std::string head;
  EXPECT_EQ(net::HTTPRequest(server.url("/p"), false, "PUT\r\nthe body", "X-H: 1", 0, "", true,
                             &error, false, 0, &head),
            "PUT /p HTTP/1.1|the body|1");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  const std::string file = net::HTTPRequest(server.url("/f"), false, {}, {}, 0, "", false);
  EXPECT_EQ(quilltest::ReadFileBytes(file), "GET /f HTTP/1.1||");
  ::unlink(file.c_str());
  EXPECT_EQ(net::THTTPClient::Fetch(server.url("/x"), "b", "", "X-H: 2\r\n"),
            "POST /x HTTP/1.1|b|2");
}

}  // namespace
