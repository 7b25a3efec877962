// libFuzzer target: any bytes as a server's answer, read from a socket pair
// the way the HTTP client reads it (the first byte chooses HEAD and a
// MaxSize). Heads must end at their first blank line within the cap, bodies
// must be as long as their framing says when read to their end, and a
// relative Location must stay on the requested host.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Streams.h"
#include "mail/MimeHeaderLines.h"
#include "net/HTTPClientUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

bool HasLineBreakOrNul(const std::string& Text) {
  return Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 150000) return 0;
  const bool head_request = (Data[0] & 1) != 0;
  const int64_t max_size = (Data[0] & 2) != 0 ? 100 : 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int buffer_size = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size));
  size_t sent = 1;
  while (sent < Size) {
    const ssize_t n = ::send(fds[1], Data + sent, Size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  {
    net::TClientWinSocket socket(fds[0]);
    net::THTTPReader reader(socket, 200);
    size_t budget = net::HTTPMaxHeadSize;
    bool received = false;
    std::string head;
    int32_t error = 0;
    int32_t status = 0;
    do {
      head.clear();
      error = reader.ReadHead(head, budget, received);
      status = net::HTTPStatusOfHead(head);
    } while (error == 0 && status / 100 == 1 && status != 101);
    if (error == 0) {
      Check(head.size() >= 4 && head.size() <= net::HTTPMaxHeadSize);
      Check(head.find("\r\n\r\n") == head.size() - 4);
      net::THTTPFraming framing = net::hfNone;
      int64_t length = 0;
      bool reusable = true;
      if (net::ParseBodyFraming(head, status, head_request ? "HEAD" : "GET", framing, length,
                                reusable)) {
        Check(length >= 0);
        core::TMemoryStream body;
        bool complete = false;
        int64_t written = 0;
        error = reader.ReadBody(framing, length, &body, max_size, complete, written, budget);
        Check(written == body.GetSize());
        if (error == 0 && complete && framing == net::hfLength) Check(written == length);
        if (framing == net::hfNone) Check(written == 0 && complete);
        if (error == 0 && max_size == 0) Check(complete);
      }
      const std::string location = mail::GetLineValue(head, "Location: ");
      if (!location.empty() && location.find("://") == std::string::npos &&
          location.compare(0, 2, "//") != 0) {
        const std::string next = net::ResolveLocation("http://h.test:81/a/b?q=1", location);
        Check(next.compare(0, 17, "http://h.test:81/") == 0);
      }
      Check(!HasLineBreakOrNul(net::CookiesFromHead(head)));
    }
  }
  ::close(fds[1]);
  return 0;
}
