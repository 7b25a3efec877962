/*
 * Runs HTTP exchanges over a client socket and delivers the status, head and body. Request keeps
 * the nesting level and RequestLevel does one exchange: PrepareContext splits the URL and proxy,
 * OpenConnection reuses or builds the connection, BuildRequestText and SendAndReceiveHeaders
 * exchange the heads, and ReadResponse reads or drains the body. A redirect or digest retry enters
 * Request again one level deeper, with origin_, digest_sent_ and pending_digest_ carrying state
 * between levels. THTTPReader buffers socket data for one exchange, so bytes left in it at the end
 * rule out keeping the connection.
 */
#include "net/HTTPClientUnit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "crypto/DigestAuth.h"
#include "crypto/SSLContexts.h"
#include "mail/MimeHeaderLines.h"
#include "net/SocketAddressText.h"
#include "streams/StreamTools.h"
#include "streams/Zlibex.h"
#include "streams/iconvunit.h"
#include "system/ErrorLogUnit.h"
#include "system/FileMoveCopy.h"
#include "system/SystemPaths.h"

namespace net {

namespace {

constexpr std::string_view kUserAgent =
    "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.1.3) Gecko/20090824 "
    "Firefox/3.5.3";
constexpr size_t kReadSize = 64 * 1024;
// The longest chunk-size line (extensions included).
constexpr size_t kMaxChunkLine = 4096;

// The static inside the function is built on first use, so the setting is also ready for code that
// runs during static initialisation.
std::atomic<int32_t>& TimeOutSetting() {
  static std::atomic<int32_t> value{60000};
  return value;
}

// A string can't be swapped atomically, so the proxy text has a mutex beside it, and the accessors
// copy it while holding the lock.
struct TProxySetting {
  std::mutex lock;
  std::string value;
};
TProxySetting& ProxySetting() {
  static TProxySetting setting;
  return setting;
}

char LowerChar(char C) {
  return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C;
}

std::string Lower(std::string_view S) {
  std::string result(S);
  for (char& c : result) c = LowerChar(c);
  return result;
}

bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (LowerChar(S[i]) != LowerChar(Prefix[i])) return false;
  return true;
}

bool HasLineBreakOrNul(std::string_view S) {
  // The explicit length 3 makes the NUL part of the set. Built from the bare literal, the view
  // would end before it.
  return S.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Calls Visit(name, value) for each header line of Head after the status
// line (name without its colon, value trimmed); continuation lines are not
// joined.
template <typename F>
void ForEachHeader(std::string_view Head, F Visit) {
  // Starting at the first line feed passes over the status line. Each round then begins at the
  // line feed that ended the line before.
  size_t start = Head.find('\n');
  while (start != std::string_view::npos && start + 1 < Head.size()) {
    ++start;
    size_t end = Head.find('\n', start);
    std::string_view line =
        Head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // Lines without a name are passed over, which includes the blank line that ends the head.
    if (colon != std::string_view::npos && colon > 0)
      Visit(line.substr(0, colon), core::TrimFast(std::string(line.substr(colon + 1))));
    start = end;
  }
}

// The comma-separated tokens of Value, trimmed and lower-cased.
bool HasToken(std::string_view Value, std::string_view Token) {
  size_t start = 0;
  // The <= lets an empty last token be looked at. After it start is size + 1 and the loop ends.
  // Token itself must be given in lower case.
  while (start <= Value.size()) {
    size_t comma = Value.find(',', start);
    if (comma == std::string_view::npos) comma = Value.size();
    if (Lower(core::TrimFast(std::string(Value.substr(start, comma - start)))) == Token)
      return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// Takes the second word of the status line: "HTTP/1.1 200 OK" gives 200. The result is 0 when
// there is no such word or it isn't wholly a number, so 0 stands for no usable status.
int32_t HTTPStatusOfHead(std::string_view Head) {
  std::string_view line = Head.substr(0, Head.find('\n'));
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  line.remove_prefix(blank + 1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // The line was cut at the line feed, so without a reason phrase the carriage return directly
  // follows the number and has to end the word too.
  std::string_view word = line.substr(0, line.find_first_of(" \r"));
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character it can't use, so "20x" would give 20 without the test
  // for the end.
  if (ec != std::errc() || end != word.data() + word.size() || value < 0) return 0;
  return value;
}

namespace {

bool ParseDecimal64(std::string_view Text, int64_t& Value) {
  if (Text.empty()) return false;
  // from_chars would take a leading minus sign, so the digits are checked first. What it still can
  // refuse is a number beyond 64 bits.
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return ec == std::errc() && end == Text.data() + Text.size();
}

std::string FirstLine(std::string_view Text) {
  return core::TrimFast(std::string(Text.substr(0, Text.find('\n'))));
}

uint16_t DefaultPortOf(std::string_view Protocol) {
  return Protocol == "https://" ? 443 : 80;
}

// "scheme://host:port" of a parsed URL, host lower-cased, port explicit.
std::string OriginOf(const mail::TURLData& Data) {
  const uint16_t port = Data.Port ? Data.Port : DefaultPortOf(Data.Protocol);
  return Data.Protocol + Lower(Data.Host) + ":" + std::to_string(port);
}

// The request target of a parsed URL: its path and query, without the
// fragment, blanks as %20.
std::string TargetOf(std::string_view Path) {
  std::string_view path = Path.substr(0, Path.find('#'));
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    if (c == ' ')
      result += "%20";
    else
      result += c;
  }
  // The request line needs a target, so a URL without a path asks for "/".
  return result.empty() ? "/" : result;
}

std::string BasicCredentials(std::string_view User, std::string_view Password) {
  std::string plain(User);
  plain += ':';
  plain += Password;
  return core::EncodeBase64(plain);
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit settings

int32_t DefaultHTTPTimeOut() {
  return TimeOutSetting().load();
}

void SetDefaultHTTPTimeOut(int32_t Ms) {
  // Zero and negative values bring back the initial 60 seconds.
  TimeOutSetting().store(Ms > 0 ? Ms : 60000);
}

std::string DefaultHTTPProxy() {
  TProxySetting& setting = ProxySetting();
  std::lock_guard guard(setting.lock);
  return setting.value;
}

void SetDefaultHTTPProxy(std::string_view Value) {
  TProxySetting& setting = ProxySetting();
  std::lock_guard guard(setting.lock);
  setting.value.assign(Value);
}

// ---------------------------------------------------------------------------
// Text routines

std::string ResolveLocation(std::string_view URL, std::string_view Location) {
  if (Location.find("://") != std::string_view::npos) return std::string(Location);
  mail::TURLData base;
  mail::ParseURL(base, URL);
  const std::string scheme = base.Protocol == "https://" ? "https://" : "http://";
  // Dropping the two slashes from the scheme leaves "http:" or "https:", to which "//host/x" is
  // joined as it stands.
  if (Location.substr(0, 2) == "//")
    return scheme.substr(0, scheme.size() - 2) + std::string(Location);
  // The query is set aside before dot segments are removed and joined again afterwards, so a
  // "/../" inside it survives.
  const size_t question = Location.find('?');
  const std::string_view value_path = Location.substr(0, question);
  std::string path;
  if (!value_path.empty() && value_path.front() == '/') {
    path = value_path;
  } else {
    const std::string& base_path = base.PathOnly.empty() ? std::string("/") : base.PathOnly;
    // Keeps the base path up to and including its last slash: base "/a/b" with Location "c" gives
    // "/a/c".
    path = base_path.substr(0, base_path.rfind('/') + 1);
    path += value_path;
  }
  path = mail::RemoveDotSegments(path, '/');
  if (question != std::string_view::npos) path += Location.substr(question);
  // The slash is dropped here because the return line adds its own after the host.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return scheme + base.HostPort + "/" + path;
}

// Keeps the part of each Set-Cookie value before the first semicolon: "a=1; Path=/" and "b=2" give
// "a=1; b=2". The attributes are dropped, so the client's limit on where cookies go comes from
// CookieHost alone.
std::string CookiesFromHead(std::string_view Head) {
  std::string result;
  ForEachHeader(Head, [&](std::string_view Name, const std::string& Value) {
    if (Lower(Name) != "set-cookie") return;
    std::string pair = core::TrimFast(Value.substr(0, Value.find(';')));
    // The pairs are later written into a request header, so one with control characters is left
    // out whole.
    if (pair.empty() ||
        std::any_of(pair.begin(), pair.end(), [](char C) { return uint8_t(C) < 32 || C == 127; }))
      return;
    if (!result.empty()) result += "; ";
    result += pair;
  });
  return result;
}

// Decides how the end of the body is found. The order of the tests matters: answers that have no
// body come first, then chunked, which outranks Content-Length, then the length, and last reading
// until the connection closes. False is returned for an unusable Content-Length that would have
// been needed, and Framing and Length are then not set.
bool ParseBodyFraming(std::string_view Head, int32_t Status, std::string_view Method,
                      THTTPFraming& Framing, int64_t& Length, bool& Reusable) {
  Reusable = true;
  if (Lower(Method) == "head" || Status / 100 == 1 || Status == 204 || Status == 304) {
    Framing = hfNone;
    Length = 0;
    return true;
  }
  bool chunked = false, has_te = false, has_length = false, length_bad = false;
  int64_t length = 0;
  ForEachHeader(Head, [&](std::string_view Name, const std::string& Value) {
    const std::string name = Lower(Name);
    if (name == "transfer-encoding") {
      has_te = true;
      if (HasToken(Value, "chunked")) chunked = true;
    } else if (name == "content-length") {
      int64_t value = 0;
      // Repeated headers are accepted while they agree: 5 and 5 pass, 5 and 6 don't. A single
      // value "5, 5" isn't plain digits and is refused.
      if (!ParseDecimal64(Value, value) || (has_length && value != length)) length_bad = true;
      length = value;
      has_length = true;
    }
  });
  if (chunked) {
    Framing = hfChunked;
    Length = 0;
    // With both headers present the two sides may disagree on where the body ends, so the
    // connection isn't used for another request.
    Reusable = !has_length;
    return true;
  }
  if (length_bad) return false;
  // A transfer coding other than chunked doesn't mark its end, so the body runs to the close even
  // if a length was given.
  if (has_te) {
    Framing = hfToClose;
    Length = 0;
  } else if (has_length) {
    Framing = hfLength;
    Length = length;
  } else {
    Framing = hfToClose;
    Length = 0;
  }
  return true;
}

// Reads the hexadecimal size before any extension: "1A;x=y" gives 1 * 16 + 10 = 26. Size is left
// alone on failure.
bool ParseChunkSize(std::string_view Line, int64_t& Size) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < Line.size(); ++i) {
    const char c = Line[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // Fifteen digits reach at most 2^60 - 1, so value can't overflow an int64_t. Leading zeros
    // count as digits too.
    if (i >= 15) return false;
    value = value * 16 + digit;
  }
  // A line without a digit is an error rather than a size of 0, since 0 would end the body.
  if (i == 0) return false;
  if (i < Line.size() && Line[i] != ';' && Line[i] != ' ' && Line[i] != '\t') return false;
  Size = value;
  return true;
}

// ---------------------------------------------------------------------------
// THTTPReader

void THTTPReader::Compact() {
  // Used-up bytes are dropped when none are pending or when 64 KB of them have gathered, so small
  // reads don't move the buffer each time. pos_ may become 0 here, which makes positions taken
  // before a Fill stale.
  if (pos_ == data_.size()) {
    data_.clear();
    pos_ = 0;
  } else if (pos_ >= kReadSize) {
    data_.erase(0, pos_);
    pos_ = 0;
  }
}

// Waits for data and appends one piece of up to 64 KB behind the pending bytes. On any error the
// socket is closed, but bytes received earlier stay pending. Pointers and positions into data_
// must be taken again afterwards.
int32_t THTTPReader::Fill() {
  Compact();
  if (!socket_.Connected() || !socket_.WaitForData(time_out_)) {
    // Connected must be asked before Close: a socket still open at this point means that the wait
    // ran out.
    const bool timed_out = socket_.Connected();
    socket_.Close();
    return timed_out ? hecTimeOut : hecConnectionClosed;
  }
  const size_t old_size = data_.size();
  data_.resize(old_size + kReadSize);
  const int32_t n = socket_.ReceiveBuf(data_.data() + old_size, int32_t(kReadSize));
  // The buffer was grown for a full read, so the part that wasn't filled is cut off again, on an
  // error all of it.
  data_.resize(old_size + size_t(std::max(n, 0)));
  if (n <= 0) {
    socket_.Close();
    return hecConnectionClosed;
  }
  return 0;
}

// Reads up to and including the blank line and leaves what follows pending. Budget is reduced by
// the head's length, so several heads read with the same variable share one limit. Received tells
// the caller whether the server sent anything at all, which decides about a retry.
int32_t THTTPReader::ReadHead(std::string& Head, size_t& Budget, bool& Received) {
  Received = Received || Pending() > 0;
  size_t search_from = pos_;
  for (;;) {
    const size_t end = data_.find("\r\n\r\n", search_from);
    if (end != std::string::npos) {
      const size_t length = end + 4 - pos_;
      if (length > Budget) return hecResponseError;
      Head.assign(data_, pos_, length);
      pos_ += length;
      Budget -= length;
      return 0;
    }
    if (Pending() > Budget) return hecResponseError;
    // Only the bytes that come next, and the three before them, can complete
    // the blank line.
    const size_t pending_before = Pending();
    const int32_t error = Fill();
    if (error != 0) return error;
    Received = true;
    // Counted from pos_ because Fill may have moved it. With 10 bytes pending before, the search
    // starts at the 8th, which finds an end mark split over two reads.
    search_from = pos_ + (pending_before >= 3 ? pending_before - 3 : 0);
  }
}

// Gives a line without its line end and accepts a bare line feed as well. MaxLine limits the text
// alone, so with 0 just an empty line passes.
int32_t THTTPReader::ReadLine(std::string& Line, size_t MaxLine) {
  size_t search_from = pos_;
  for (;;) {
    const size_t lf = data_.find('\n', search_from);
    if (lf != std::string::npos) {
      size_t end = lf;
      if (end > pos_ && data_[end - 1] == '\r') --end;
      if (end - pos_ > MaxLine) return hecSizeIncorrect;
      Line.assign(data_, pos_, end - pos_);
      pos_ = lf + 1;
      return 0;
    }
    // The extra 1 leaves room for a carriage return whose line feed hasn't come yet.
    if (Pending() > MaxLine + 1) return hecSizeIncorrect;
    const size_t pending_before = Pending();
    const int32_t error = Fill();
    if (error != 0) return error;
    search_from = pos_ + pending_before;
  }
}

std::string THTTPReader::TakePending() {
  std::string result = data_.substr(pos_);
  data_.clear();
  pos_ = 0;
  return result;
}

// Without an Output the bytes are still counted, which lets DrainBody use the same reading code
// and size limit.
void THTTPReader::Deliver(core::TStream* Output, const char* Data, size_t Count, int64_t& Written) {
  if (Output != nullptr && Count > 0) Output->WriteBuffer(Data, int64_t(Count));
  Written += int64_t(Count);
}

// Returns 0 in two cases that Complete tells apart: the body was read to its end, or MaxSize
// stopped it early. The limit is tested before each piece, so Written can pass MaxSize by part of
// a piece.
int32_t THTTPReader::ReadBody(THTTPFraming Framing, int64_t Length, core::TStream* Output,
                              int64_t MaxSize, bool& Complete, int64_t& Written,
                              size_t TrailerBudget) {
  Complete = false;
  Written = 0;
  const auto over = [&] { return MaxSize > 0 && Written > MaxSize; };
  switch (Framing) {
    case hfNone:
      Complete = true;
      return 0;
    case hfLength: {
      int64_t left = Length;
      while (left > 0) {
        if (over()) return 0;
        if (Pending() == 0 && Fill() != 0) return hecSizeIncorrect;
        // Pending bytes may go beyond this body, so no more than the rest of it is taken.
        const size_t n = size_t(std::min<int64_t>(int64_t(Pending()), left));
        Deliver(Output, data_.data() + pos_, n, Written);
        pos_ += n;
        left -= int64_t(n);
      }
      Complete = true;
      return 0;
    }
    case hfToClose:
      for (;;) {
        if (over()) return 0;
        if (Pending() == 0) {
          const int32_t error = Fill();
          // For this framing the close is the regular end of the body, while a timeout is still an
          // error.
          if (error == hecConnectionClosed) {
            Complete = true;
            return 0;
          }
          if (error != 0) return error;
        }
        const size_t n = Pending();
        Deliver(Output, data_.data() + pos_, n, Written);
        pos_ += n;
      }
    case hfChunked: {
      std::string line;
      for (;;) {
        if (over()) return 0;
        int64_t size = 0;
        // After an unreadable chunk size the next boundary is unknown, so the connection is given
        // up.
        if (ReadLine(line, kMaxChunkLine) != 0 || !ParseChunkSize(line, size)) {
          socket_.Close();
          return hecSizeIncorrect;
        }
        if (size == 0) break;
        while (size > 0) {
          if (over()) return 0;
          if (Pending() == 0 && Fill() != 0) return hecSizeIncorrect;
          const size_t n = size_t(std::min<int64_t>(int64_t(Pending()), size));
          Deliver(Output, data_.data() + pos_, n, Written);
          pos_ += n;
          size -= int64_t(n);
        }
        // The chunk data must be followed directly by a line end. Anything else means that the
        // size and the data don't match.
        if (ReadLine(line, 0) != 0 || !line.empty()) {
          socket_.Close();
          return hecSizeIncorrect;
        }
      }
      // After the zero chunk, trailer lines are read and dropped up to an empty line. Left unread,
      // they would be taken for the start of the next answer.
      for (;;) {
        const int32_t error = ReadLine(line, TrailerBudget);
        if (error == hecSizeIncorrect) {
          socket_.Close();
          return hecResponseError;
        }
        if (error != 0) return hecSizeIncorrect;
        if (line.empty()) break;
        // The 2 stands for the line end. Taking the smaller value keeps the unsigned budget from
        // wrapping below zero.
        TrailerBudget -= std::min(TrailerBudget, line.size() + 2);
      }
      Complete = true;
      return 0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// THTTPClient

THTTPClient::THTTPClient(int32_t Options)
    : RequestHeaders(std::make_unique<core::TAnsiStringList>()),
      Socket(std::make_unique<TClientWinSocket>()),
      TimeOut(DefaultHTTPTimeOut()) {
  SetOptions(Options);
}

THTTPClient::~THTTPClient() {
  if (Socket && Socket->Connected()) Socket->Close();
}

void THTTPClient::SetOptions(int32_t Options) {
  // -1 leaves the flags as they are, while any other value sets all of them, so a flag missing
  // from Options is switched off.
  if (Options == -1) return;
  IncludeHeaders = (Options & hoIncludeHeaders) != 0;
  DecodeGZip = (Options & hoDecodeGZip) != 0;
  DecodeCharset = (Options & hoDecodeCharset) != 0;
  Reconnect = (Options & hoReconnect) != 0;
  NoProxy = (Options & hoNoProxy) != 0;
  AcceptAnyStatus = (Options & hoAcceptAnyStatus) != 0;
  RaiseErrors = (Options & hoRaiseErrors) != 0;
  // The option bit is the negative form: peers are verified unless it is given.
  VerifyPeer = (Options & hoNoVerifyPeer) == 0;
}

bool THTTPClient::HasTLSContext() const {
  return TLSContext != nullptr;
}

bool THTTPClient::AddHeader(std::string_view Name, std::string_view Value) {
  if (HasLineBreakOrNul(Name) || HasLineBreakOrNul(Value)) return false;
  std::string line(Name);
  // "Accept" and "x" give "Accept: x". A Name that holds a colon already is joined to Value
  // unchanged, and with an empty Name the Value is the whole line.
  if (!line.empty() && line.find(':') == std::string::npos) line += ": ";
  line += Value;
  RequestHeaders->Add(std::move(line));
  return true;
}

std::string THTTPClient::Receive(TRecBuf Mode, int32_t& ErrorOut, int32_t TimeOut) {
  THTTPReader reader(*Socket, TimeOut > 0 ? TimeOut : DefaultHTTPTimeOut());
  std::string data;
  if (Mode == rbCRLFCRLF) {
    size_t budget = HTTPMaxHeadSize;
    bool received = false;
    const int32_t error = reader.ReadHead(data, budget, received);
    if (error != 0) ErrorOut = error;
    if (error == hecResponseError) Socket->Close();
    // The reader ends with this call, so the bytes it took from the socket beyond the head are
    // handed over as well.
    return data + reader.TakePending();
  }
  const int32_t error = reader.Fill();
  if (error != 0) ErrorOut = error;
  return reader.TakePending();
}

// Entered by callers at Depth 0 and by RequestLevel for each follow-up. The origin and digest
// state is reset for a new request only, while the result fields are reset at each level, so they
// describe the last answer.
int32_t THTTPClient::Request(const std::string& URL, core::TStream* Output, core::TStream* Body,
                             const std::string& Method) {
  if (Depth == 0) {
    origin_.clear();
    digest_sent_ = false;
  }
  StatusCode = 0;
  ResponseHeaders.clear();
  ErrorCode = 0;
  ++Depth;
  int32_t status;
  try {
    status = RequestLevel(URL, Output, Body, Method);
  } catch (...) {
    // Depth must go back down at each level that the exception passes, or the next request would
    // be taken for a follow-up.
    --Depth;
    Socket->Close();
    throw;
  }
  --Depth;
  // Raised at the outermost level only, after the follow-ups have set their final result.
  if (RaiseErrors && Depth == 0 && ErrorCode != 0) throw EHTTPClientException(ErrorText);
  return status;
}

int32_t THTTPClient::RequestLevel(const std::string& URL, core::TStream* Output,
                                  core::TStream* Body, const std::string& Method) {
  THTTPContext context;
  reason_.clear();
  // NoProxy merely keeps the unit default from being taken: a Proxy set on the client is still
  // used. The default, once taken, stays in Proxy for later requests.
  if (!NoProxy && Proxy.empty()) Proxy = DefaultHTTPProxy();
  if (!PrepareContext(context, URL) || HasLineBreakOrNul(Method) ||
      Method.find_first_of(" \t") != std::string::npos) {
    if (reason_.empty()) reason_ = "invalid character in the method";
    sys::LogError("HTTP request refused: " + reason_);
    ErrorCode = hecResponseError;
    SetErrorText(context);
    return StatusCode;
  }
  if (!OpenConnection(context)) {
    ErrorCode = hecConnectFailed;
    SetErrorText(context);
    return StatusCode;
  }
  int64_t body_size = 0;
  if (Body != nullptr) body_size = std::max<int64_t>(Body->GetSize(), 0);
  BuildRequestText(context, body_size, Method);

  THTTPReader reader(*Socket, WaitMs());
  bool received = false;
  int32_t error = SendAndReceiveHeaders(context, Body, reader, received);
  // A kept connection may have been closed by the server while idle, which shows as a failure
  // before any byte came. The request is then sent once more on a new connection. Once something
  // was received there is no second try.
  if (error != 0 && !received && error != hecResponseError && Reconnect) {
    Socket->Close();
    if (!OpenConnection(context)) {
      ErrorCode = hecConnectFailed;
      SetErrorText(context);
      return StatusCode;
    }
    // A new connection gets its own reader, so nothing buffered from the old one can mix with its
    // answer.
    THTTPReader again(*Socket, WaitMs());
    received = false;
    error = SendAndReceiveHeaders(context, Body, again, received);
    if (error == 0) {
      ReadResponse(context, again, Output);
      // -1 marks an answer that ReadResponse has handled. It sets ErrorCode itself, so the error
      // branch below must not run.
      error = -1;
    }
  } else if (error == 0) {
    ReadResponse(context, reader, Output);
    error = -1;
  }
  if (error > 0) {
    ErrorCode = error;
    if (Socket->Connected()) Socket->Close();
    SetErrorText(context);
    return StatusCode;
  }
  if (!context.RedirectURL.empty()) {
    // The next level sets every result field.
    return Request(context.RedirectURL, Output, Body, Method);
  }
  SetErrorText(context);
  return StatusCode;
}

// Fills two address sets: Target is the server asked for, URLData is the one connected to. They
// are equal without a proxy.
bool THTTPClient::PrepareContext(THTTPContext& Context, const std::string& RequestURL) {
  if (HasLineBreakOrNul(RequestURL)) {
    reason_ = "invalid character in the URL";
    return false;
  }
  Context.URL = RequestURL;
  URL = RequestURL;
  mail::ParseURL(Context.Target, RequestURL);
  Context.IsHTTPS = Context.Target.Protocol == "https://";
  const std::string origin = OriginOf(Context.Target);
  // Depth is 1 for the caller's own URL. Its origin is what later levels are compared with, to
  // decide which of the caller's headers may go along.
  if (Depth == 1) origin_ = origin;
  Context.CrossOrigin = origin != origin_;
  // The line made for a digest retry is moved out here, so exactly the next exchange uses it.
  Context.DigestLine = std::move(pending_digest_);
  pending_digest_.clear();
  // A one-character Proxy connects directly. As it isn't empty, it also keeps the unit default
  // from being taken.
  if (Proxy.size() < 2) {
    Context.URLData = Context.Target;
    RequestTarget = TargetOf(Context.Target.Path);
    return true;
  }
  mail::ParseURL(Context.URLData, Proxy);
  // The proxy's credentials are moved out of the address, so they are at hand only for the
  // Proxy-Authorization line.
  Context.ProxyUser = std::move(Context.URLData.User);
  Context.ProxyPassword = std::move(Context.URLData.Password);
  Context.URLData.User.clear();
  Context.URLData.Password.clear();
  Context.UseTunnel = Tunnel || Context.IsHTTPS;
  Context.ViaProxy = !Context.UseTunnel;
  if (Context.UseTunnel) {
    RequestTarget = TargetOf(Context.Target.Path);
  } else {
    RequestTarget =
        Context.Target.Protocol + Context.Target.HostPort + TargetOf(Context.Target.Path);
  }
  return true;
}

bool THTTPClient::OpenConnection(THTTPContext& Context) {
  try {
    const bool proxy_tls =
        (Context.ViaProxy || Context.UseTunnel) && Context.URLData.Protocol == "https://";
    // This would take one TLS session inside another, which isn't supported here, so the request
    // ends before connecting.
    if (Context.UseTunnel && proxy_tls) {
      reason_ = "a tunnel through an https proxy";
      return false;
    }
    const bool tls =
        Context.UseTunnel ? Context.IsHTTPS : (Context.ViaProxy ? proxy_tls : Context.IsHTTPS);
    // ConnectTo replaces just the address dialled. The Host line and the TLS name still come from
    // the URL.
    const std::string host_text = ConnectTo.empty() ? Context.URLData.HostPort : ConnectTo;
    std::string address, host;
    uint16_t port = 0;
    ParseHostAddress(host_text, DefaultPortOf(Context.URLData.Protocol), address, host, port);
    // Two requests share a connection when address, host, port and TLS use all match.
    std::string key =
        address + "|" + Lower(host) + "|" + std::to_string(port) + "|" + (tls ? "1" : "0");
    // A tunnel leads to one server, so its key needs that server too. Otherwise a request for
    // another host through the same proxy would reuse it.
    if (Context.UseTunnel) key += "|" + OriginOf(Context.Target);
    if (Socket->Connected() && (key != ConnectionKey || !Socket->IsAlive())) Socket->Close();
    if (Socket->Connected()) return true;
    // Cleared before connecting, so a failed attempt doesn't leave the key of the connection that
    // was closed.
    ConnectionKey.clear();
    Socket->SetTimeOut(WaitMs());
    if (port == 0 || Socket->Connect(host, address, port) != 0) return false;
    // The tunnel must stand before TLS starts, since the handshake is meant for the server behind
    // the proxy.
    if (Context.UseTunnel && !OpenTunnel(Context)) {
      Socket->Close();
      return false;
    }
    if (tls) {
      // The context is kept between connections and built again when VerifyPeer has changed.
      if (!TLSContext || tls_verify_ != VerifyPeer) {
        TLSContext = crypto::TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method,
                                                   CertificateFile, VerifyPeer, nullptr, nullptr);
        tls_verify_ = VerifyPeer;
      }
      // The name sent and checked is the host of the URL asked for, also
      // through a tunnel or a ConnectTo address; an https proxy's own.
      const std::string server_name = Context.ViaProxy ? Context.URLData.Host : Context.Target.Host;
      if (!TLSContext || Socket->StartTLS(TLSContext->GetHandle(), nullptr, {}, server_name) <= 0) {
        Socket->Close();
        return false;
      }
    }
    ConnectionKey = key;
    return true;
  } catch (...) {
    Socket->Close();
    return false;
  }
}

bool THTTPClient::OpenTunnel(THTTPContext& Context) {
  const mail::TURLData& target = Context.Target;
  const uint16_t port = target.Port ? target.Port : DefaultPortOf(target.Protocol);
  std::string host = target.Host;
  // An IPv6 address has colons of its own and needs brackets, so that the port can be told apart:
  // "[::1]:443".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string authority = host + ":" + std::to_string(port);
  std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!Context.ProxyUser.empty())
    text += "Proxy-Authorization: Basic " +
            BasicCredentials(Context.ProxyUser, Context.ProxyPassword) + "\r\n";
  text += "\r\n";
  if (!Socket->SendText(text)) return false;
  THTTPReader reader(*Socket, WaitMs());
  std::string head;
  size_t budget = HTTPMaxHeadSize;
  bool received = false;
  if (reader.ReadHead(head, budget, received) != 0) return false;
  // Stored before the status is judged, so after a refusal the caller can see what the proxy
  // answered.
  ResponseHeaders = head;
  const int32_t status = HTTPStatusOfHead(head);
  // Pending bytes count as a refusal as well: they sit in this local reader and would be lost to
  // the TLS handshake that follows.
  if (status != 200 || reader.Pending() != 0 || !Socket->Connected()) {
    StatusCode = status;
    reason_ = "the proxy refused the tunnel";
    return false;
  }
  // The proxy's answer to CONNECT isn't the answer to the request, so it isn't left in the result.
  ResponseHeaders.clear();
  return true;
}

bool THTTPClient::CookiesGoTo(const THTTPContext& Context) const {
  // Cookies without a CookieHost go to any server. ReadResponse sets the host with the cookies it
  // stores, and from then on they go back to that host alone.
  return CookieHost.empty() || Lower(CookieHost) == Lower(Context.Target.Host);
}

void THTTPClient::BuildRequestText(THTTPContext& Context, int64_t ContentLength,
                                   const std::string& Method) {
  // Without a given method the body decides: POST when it has bytes, otherwise GET.
  Context.Method = !Method.empty() ? Method : (ContentLength > 0 ? "POST" : "GET");
  std::string text =
      Context.Method + " " + RequestTarget + " " + (UseHTTP10 ? "HTTP/1.0" : "HTTP/1.1") + "\r\n";
  if (!Context.DigestLine.empty()) text += Context.DigestLine + "\r\n";
  bool has_host = false, has_agent = false, has_length = false, has_authorization = false;
  for (int32_t i = 0; i < RequestHeaders->Count(); ++i) {
    const std::string line = RequestHeaders->Strings(i);
    // AddHeader checks its lines, but RequestHeaders can also be filled directly, so the test is
    // made again before sending.
    if (HasLineBreakOrNul(line)) continue;
    const bool authorization = StartsWithNoCase(line, "Authorization:");
    // The digest answers the server's challenge and takes the place of an Authorization line set
    // by the caller.
    if (authorization && !Context.DigestLine.empty()) continue;
    // After a redirect to another origin, the caller's credentials and cookies for the first
    // server are held back.
    if (Context.CrossOrigin && (authorization || StartsWithNoCase(line, "Cookie:"))) continue;
    // Without a forwarding proxy this line would reach the server itself, also inside a tunnel.
    if (!Context.ViaProxy && StartsWithNoCase(line, "Proxy-Authorization:")) continue;
    has_host = has_host || StartsWithNoCase(line, "Host:");
    has_agent = has_agent || StartsWithNoCase(line, "User-Agent:");
    has_length = has_length || StartsWithNoCase(line, "Content-Length:");
    has_authorization = has_authorization || authorization;
    text += line;
    text += "\r\n";
  }
  if (!has_host) text += "Host: " + Context.Target.HostPort + "\r\n";
  if (!has_agent) {
    text += kUserAgent;
    text += "\r\n";
  }
  if (!Cookies.empty() && CookiesGoTo(Context)) text += "Cookie: " + Cookies + "\r\n";
  if (ContentLength > 0 && !has_length)
    text += "Content-Length: " + std::to_string(ContentLength) + "\r\n";
  // Credentials in the URL are used last, when neither a digest nor a line of the caller has been
  // sent.
  if (!Context.Target.User.empty() && Context.DigestLine.empty() && !has_authorization)
    text += "Authorization: Basic " +
            BasicCredentials(Context.Target.User, Context.Target.Password) + "\r\n";
  if (Context.ViaProxy && !Context.ProxyUser.empty())
    text += "Proxy-Authorization: Basic " +
            BasicCredentials(Context.ProxyUser, Context.ProxyPassword) + "\r\n";
  text += "\r\n";
  RequestText = std::move(text);
}

int32_t THTTPClient::SendAndReceiveHeaders(THTTPContext& Context, core::TStream* Body,
                                           THTTPReader& Reader, bool& Received) {
  (void)Context;
  Received = false;
  if (!Socket->SendText(RequestText)) return hecConnectionClosed;
  if (Body != nullptr && Body->GetSize() > 0) {
    // The same body may be sent again after a reconnect or redirect, and the last sending left the
    // stream at its end.
    Body->Seek(0, core::soBeginning);
    if (!Socket->SendStream(Body, 0, 0)) return hecConnectionClosed;
  }
  size_t budget = HTTPMaxHeadSize;
  for (;;) {
    std::string head;
    const int32_t error = Reader.ReadHead(head, budget, Received);
    if (error == hecResponseError) reason_ = "the response head is too long";
    if (error != 0) return error;
    const int32_t status = HTTPStatusOfHead(head);
    // Interim answers such as 100 are dropped and the next head is read. They share one budget, so
    // an endless row of them ends with an error.
    if (status / 100 == 1 && status != 101) continue;  // interim answers
    ResponseHeaders = std::move(head);
    if (status == 101) {
      StatusCode = status;
      reason_ = "the server switched protocols";
      return hecResponseError;
    }
    // What the head left of the budget later limits the chunked trailer lines.
    head_budget_ = budget;
    return 0;
  }
}

// Reads away a body nobody wants, so that the connection can serve the next request. False means
// that this isn't possible or is too long to be worth it, and the caller then closes the socket.
bool THTTPClient::DrainBody(THTTPReader& Reader, THTTPFraming Framing, int64_t Length) {
  bool complete = false;
  int64_t written = 0;
  switch (Framing) {
    case hfNone:
      return true;
    case hfLength:
      if (Length > HTTPMaxDrainSize) return false;
      return Reader.ReadBody(hfLength, Length, nullptr, 0, complete, written, 0) == 0 && complete;
    case hfChunked:
      return Reader.ReadBody(hfChunked, 0, nullptr, HTTPMaxDrainSize, complete, written,
                             head_budget_) == 0 &&
             complete;
    case hfToClose:
      return false;
  }
  return false;
}

void THTTPClient::ReadResponse(THTTPContext& Context, THTTPReader& Reader, core::TStream* Output) {
  // A copy of the head, so the tests below don't depend on the member.
  const std::string head = ResponseHeaders;
  const std::string cookies = CookiesFromHead(head);
  if (!cookies.empty()) {
    Cookies = cookies;
    CookieHost = Context.Target.Host;
  }
  StatusCode = HTTPStatusOfHead(head);
  THTTPFraming framing = hfToClose;
  int64_t length = 0;
  bool keep = true;
  if (!ParseBodyFraming(head, StatusCode, Context.Method, framing, length, keep)) {
    reason_ = "invalid Content-Length";
    ErrorCode = hecResponseError;
    Socket->Close();
    return;
  }
  Context.Chunked = framing == hfChunked;
  Context.GZip = Lower(mail::GetLineValue(head, "Content-Encoding: ")) == "gzip";

  bool read_body = false;
  const std::string location = mail::GetLineValue(head, "Location: ");
  const std::string challenge = mail::GetLineValue(head, "WWW-Authenticate: ");
  if ((StatusCode == 301 || StatusCode == 302) && !location.empty()) {
    const std::string next = ResolveLocation(Context.URL, location);
    const std::string scheme = Lower(next.substr(0, next.find("://") + 3));
    if (scheme != "http://" && scheme != "https://") {
      // The scheme is checked after resolving, so a redirect can't lead to anything but http or
      // https.
      reason_ = FirstLine(head);
      ErrorCode = hecResponseError;
    } else if (MaxRedirects >= Depth) {
      Context.RedirectURL = next;
    } else {
      ErrorCode = hecResponseError;
    }
  } else if (StatusCode == 401 && challenge.substr(0, challenge.find(' ')) == "Digest" &&
             !Context.Target.User.empty() && !Context.Target.Password.empty()) {
    // One digest try per request: a second 401 means that the credentials were refused, and
    // repeating them would go round in circles.
    if (!digest_sent_ && MaxRedirects >= Depth) {
      digest_sent_ = true;
      // The method and target are part of what the digest covers, so they must be the ones sent in
      // the retry.
      const std::string text =
          challenge + ",method=" + Context.Method + ",uri=\"" + RequestTarget + "\"";
      pending_digest_ = "Authorization: " +
                        crypto::BuildDigestAuthorization(text, Context.Target.User,
                                                         Context.Target.Password, crypto::dfHTTP);
      Context.RedirectURL = Context.URL;
    } else {
      ErrorCode = hecResponseError;
    }
  } else if (StatusCode / 100 == 2 || AcceptAnyStatus) {
    read_body = true;
  } else {
    ErrorCode = hecResponseError;
  }

  if (read_body) {
    if (IncludeHeaders && Output != nullptr) Output->WriteString(head);
    int64_t body_start = -1;
    try {
      // The body may start behind earlier content or the head just written. A stream that can't
      // tell its position gives -1, and its body is then left undecoded.
      if (Output != nullptr) body_start = Output->GetPosition();
    } catch (const core::Exception&) {
      body_start = -1;
    }
    if (HeadersOnly) {
      keep = keep && DrainBody(Reader, framing, length);
    } else {
      bool complete = false;
      int64_t written = 0;
      const int32_t error =
          Reader.ReadBody(framing, length, Output, MaxSize, complete, written, head_budget_);
      if (error != 0) {
        ErrorCode = error;
        keep = false;
      } else if (!complete) {
        // Stopped by MaxSize.
        if (framing == hfLength) {
          ErrorCode = hecSizeIncorrect;
          keep = keep && DrainBody(Reader, hfLength, length - written);
        } else {
          keep = false;
        }
      }
      if (ErrorCode == 0 && body_start >= 0) DecodeBody(Context, Output, body_start);
    }
  } else {
    // Also done before a redirect or digest retry, which can then go out on the same connection.
    keep = keep && DrainBody(Reader, framing, length);
  }

  const std::string connection = Lower(mail::GetLineValue(head, "Connection: "));
  // HTTP/1.1 keeps connections open unless told otherwise, while HTTP/1.0 closes them unless
  // "keep-alive" is given. The next test does the same for the server's version.
  if (HasToken(connection, "close") || (UseHTTP10 && !HasToken(connection, "keep-alive")))
    keep = false;
  if (head.compare(0, 9, "HTTP/1.0 ") == 0 && !HasToken(connection, "keep-alive")) keep = false;
  // The reader ends with this exchange. Bytes still in it would be lost, and the next answer would
  // be read from the wrong place.
  if (framing == hfToClose || Reader.Pending() != 0) keep = false;
  if (!keep && Socket->Connected()) Socket->Close();
}

void THTTPClient::DecodeBody(THTTPContext& Context, core::TStream* Output, int64_t BodyStart) {
  const bool gzip = Context.GZip && DecodeGZip;
  std::string charset;
  if (DecodeCharset) {
    const std::string content_type = mail::GetHeaderValue(ResponseHeaders, "Content-Type: ");
    charset = mail::GetHeaderParameterUnescaped("charset", content_type, ';', true, false, '"');
  }
  if (!gzip && charset.empty()) return;
  try {
    const int64_t end = Output->GetSize();
    if (end <= BodyStart) return;
    std::string data(size_t(end - BodyStart), '\0');
    Output->Seek(BodyStart, core::soBeginning);
    Output->ReadBuffer(data.data(), int64_t(data.size()));
    // Decompression comes first, since the charset applies to the unpacked text. The output limit
    // keeps a small packed body from growing without bound.
    if (gzip)
      data = streams::GZipDecompressString(data, MaxSize > 0 ? MaxSize : HTTPMaxDecodedSize);
    if (!charset.empty()) data = streams::ConvertCharset(charset, "utf-8//ignore", data);
    // The stream is changed only after both conversions worked, so if one of them fails the body
    // stays as received.
    Output->SetSize(BodyStart);
    Output->Seek(BodyStart, core::soBeginning);
    Output->WriteString(data);
  } catch (const core::Exception&) {
    if (RaiseErrors) throw;
    try {
      // Reading moved the position, so it is put back to the end, where it stood after the body.
      Output->Seek(0, core::soEnd);
    } catch (const core::Exception&) {
    }
  }
}

void THTTPClient::SetErrorText(const THTTPContext& Context) {
  if (IsSuccess()) {
    ErrorText.clear();
    return;
  }
  switch (ErrorCode) {
    case hecTimeOut:
      ErrorText = "Socket timeout " + std::to_string(WaitMs()) + " ms";
      break;
    case hecConnectFailed:
      ErrorText =
          "Could not connect to " + (ConnectTo.empty() ? Context.URLData.HostPort : ConnectTo);
      break;
    case hecConnectionClosed:
      ErrorText = "Connection closed by remote party";
      break;
    case hecSizeIncorrect:
      ErrorText = "Received data size incorrect";
      break;
    case hecResponseError: {
      const std::string line = FirstLine(ResponseHeaders);
      // The server's status line says more when there is one. reason_ covers failures that came
      // before any head.
      ErrorText = "Response error: " + (line.empty() ? reason_ : line);
      break;
    }
    default:
      break;
  }
}

std::string THTTPClient::RequestString(const std::string& RequestURL, std::string_view Body,
                                       const std::string& Method, std::string* ErrorBodyOut) {
  core::TMemoryStream output;
  std::unique_ptr<core::TMemoryStream> body;
  if (!Body.empty()) body = streams::TStreamTools::StringToStream(Body);
  Request(RequestURL, &output, body.get(), Method);
  if (IsSuccess()) return output.DataString();
  // The text received with a failed request goes to ErrorBodyOut, so the empty return value isn't
  // the only trace of it.
  if (ErrorBodyOut != nullptr) *ErrorBodyOut = output.DataString();
  return {};
}

std::string THTTPClient::RequestStringKeepError(const std::string& RequestURL,
                                                std::string_view Body, const std::string& Method) {
  return RequestString(RequestURL, Body, Method, &ErrorBody);
}

int32_t THTTPClient::RequestToStream(const std::string& RequestURL, core::TStream* Output,
                                     core::TStream* Body, const std::string& Method) {
  ErrorBody.clear();
  const int32_t status = Request(RequestURL, Output, Body, Method);
  if (!IsSuccess()) ErrorBody = streams::TStreamTools::StreamToString(Output, 0, 0);
  return status;
}

int32_t THTTPClient::DownloadToFile(std::string& FileName, const std::string& RequestURL,
                                    std::string_view Body, const std::string& Method) {
  int handle = -1;
  FileName = sys::CreateUniqueTempFile({}, &handle);
  if (FileName.empty()) {
    StatusCode = 0;
    ErrorText = "Could not create a temporary file";
    return 0;
  }
  int32_t status = 0;
  {
    // Declared before output, so it is destroyed after it and the descriptor is closed once the
    // stream no longer uses it.
    struct TCloser {
      int fd;
      ~TCloser() { ::close(fd); }
    } closer{handle};
    core::THandleStream output(handle);
    std::unique_ptr<core::TMemoryStream> body;
    if (!Body.empty()) body = streams::TStreamTools::StringToStream(Body);
    try {
      status = Request(RequestURL, &output, body.get(), Method);
    } catch (...) {
      // The caller can't learn the name through an exception, so the file is removed before it
      // goes on.
      sys::DeleteFileEx(FileName);
      FileName.clear();
      throw;
    }
  }
  // Runs after the block has closed the file. FileName is thus either a complete download or
  // empty.
  if (!IsSuccess()) {
    sys::DeleteFileEx(FileName);
    FileName.clear();
  }
  return status;
}

std::string THTTPClient::GetHeadersOnly(const std::string& RequestURL, std::string_view Body,
                                        const std::string& Method, std::string* ErrorBodyOut) {
  HeadersOnly = true;
  return RequestString(RequestURL, Body, Method, ErrorBodyOut);
}

std::string THTTPClient::Fetch(const std::string& RequestURL, std::string_view Body,
                               const std::string& Method, std::string_view Headers,
                               int32_t Options) {
  THTTPClient client(Options);
  if (!Headers.empty()) client.RequestHeaders->SetTextStr(Headers);
  return client.RequestString(RequestURL, Body, Method);
}

// ---------------------------------------------------------------------------
// Unit routines

std::string HTTPRequest(const std::string& URL, bool IncludeHeaders, std::string_view MethodAndBody,
                        std::string_view Headers, int32_t MaxRedirects, const std::string& Proxy,
                        bool ToString, int32_t* ErrorCodeOut, bool Reconnect, int32_t TimeOut,
                        std::string* ResponseHeadersOut) {
  // -1 starts from the client's own defaults, and the arguments below change only what they name.
  THTTPClient client(-1);
  if (!Headers.empty()) client.RequestHeaders->SetTextStr(Headers);
  client.IncludeHeaders = IncludeHeaders;
  client.Proxy = Proxy;
  if (Reconnect) client.Reconnect = true;
  if (TimeOut != 0) client.TimeOut = TimeOut;
  // 0 or less keeps the client's own limit, so redirects can't be switched off through this
  // argument.
  if (MaxRedirects > 0) client.MaxRedirects = MaxRedirects;
  std::string method, body;
  if (!MethodAndBody.empty()) {
    // The first line is the method and the rest is the body: "POST\r\na=1" gives "POST" and "a=1".
    // Without a line feed the whole text is the method and the body is empty.
    const size_t lf = MethodAndBody.find('\n');
    method = MethodAndBody.substr(0, lf);
    if (!method.empty() && method.back() == '\r') method.pop_back();
    if (lf != std::string_view::npos) body = MethodAndBody.substr(lf + 1);
  }
  std::string result;
  // The result is the body itself or the name of the temporary file that holds it, which the
  // caller then has to delete. Both are empty after a failure.
  if (ToString)
    result = client.RequestString(URL, body, method);
  else
    client.DownloadToFile(result, URL, body, method);
  if (ErrorCodeOut != nullptr) *ErrorCodeOut = client.ErrorCode;
  if (ResponseHeadersOut != nullptr) *ResponseHeadersOut = client.ResponseHeaders;
  return result;
}

std::string HTTPGetString(const std::string& URL, bool IncludeHeaders,
                          std::string_view MethodAndBody, std::string_view Headers) {
  return HTTPRequest(URL, IncludeHeaders, MethodAndBody, Headers);
}

}  // namespace net
