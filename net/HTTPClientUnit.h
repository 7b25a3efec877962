// The HTTP/1.1 client: one kept-alive connection per client, TLS for
// "https://" addresses, redirects, Basic and Digest credentials, proxies and
// CONNECT tunnels, bodies by length, by chunks or up to the close, gzip and
// charset decoding. Sockets and network clients (unit HTTPClientUnit).
//
// What comes from the server is read under fixed bounds: a head of at most
// 64 KiB (interim 1xx heads included), strict Content-Length and chunk-size
// parsing, decoded bodies limited by MaxSize (1 GiB without one), and a
// connection is reused only when the last response was read to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/Exceptions.h"
#include "core/Object.h"
#include "core/TypesUnit.h"
#include "mail/MimeURL.h"
#include "net/ClientSocket.h"

namespace core {
class TStream;
}
namespace crypto {
class TSSLCtx;
}

namespace net {

using core::Exception;

// Raised by the outermost Request of a client with RaiseErrors, with its
// ErrorText.
QUILL_EXCEPTION(EHTTPClientException, Exception);

// Reading modes of THTTPClient::Receive: rbCRLFCRLF reads until the text
// holds "\r\n\r\n"; rbSocketClosure returns after one read.
enum TRecBuf { rbCRLFCRLF, rbSocketClosure };

// Bits of the options word of THTTPClient (-1 keeps the defaults).
enum : int32_t {
  hoIncludeHeaders = 1,
  hoDecodeGZip = 8,
  hoDecodeCharset = 16,
  hoReconnect = 32,
  hoNoProxy = 64,
  hoAcceptAnyStatus = 128,
  hoRaiseErrors = 256,
  // Accept any server certificate (no chain or name check) on https.
  hoNoVerifyPeer = 512,
};

// ErrorCode values.
enum : int32_t {
  hecNone = 0,
  hecTimeOut = 1,
  hecConnectFailed = 2,
  hecConnectionClosed = 3,
  hecSizeIncorrect = 4,
  hecResponseError = 5,
};

// The largest response head (with interim heads and chunked trailers) and
// the most body bytes read and dropped to keep a connection for reuse.
inline constexpr size_t HTTPMaxHeadSize = 64 * 1024;
inline constexpr int64_t HTTPMaxDrainSize = 64 * 1024;
// The limit of a decoded gzip body when MaxSize is 0.
inline constexpr int64_t HTTPMaxDecodedSize = int64_t(1) << 30;

// Milliseconds clients created later wait for data (60000 at start); 0 or
// less restores 60000. Safe from any thread.
int32_t DefaultHTTPTimeOut();
void SetDefaultHTTPTimeOut(int32_t Ms);
// The proxy URL clients without one of their own use ("" at start: none).
// Safe from any thread.
std::string DefaultHTTPProxy();
void SetDefaultHTTPProxy(std::string_view Value);

// The state of one request level (one exchange; redirects and Digest
// resends run a new one).
struct THTTPContext {
  mail::TURLData URLData;  // the connection target: the URL, or the proxy URL
  std::string ProxyUser, ProxyPassword;
  bool IsHTTPS = false;  // the URL asked for is "https://"
  bool GZip = false;     // "Content-Encoding: gzip"
  std::string Method;
  std::string RedirectURL;  // where the next level goes; "" = done
  std::string URL;          // the URL asked for
  bool Chunked = false;     // "Transfer-Encoding: chunked"
  // Set for this exchange:
  mail::TURLData Target;     // the URL asked for, parsed
  bool ViaProxy = false;     // the request goes to a proxy (without tunnel)
  bool UseTunnel = false;    // the connection goes through a CONNECT tunnel
  bool CrossOrigin = false;  // scheme, host or port differ from the first level's
  std::string DigestLine;    // "Authorization: Digest ..." for this request
};

// A location (the value of a "Location: " header) resolved against the URL
// asked for: a value holding "://" stays as it is; "//host/path" takes the
// URL's scheme; otherwise the path is resolved against the directory of the
// URL's path (a value with a leading "/" replaces it), dot segments removed,
// the value's query kept, and joined to the URL's scheme, host and port.
std::string ResolveLocation(std::string_view URL, std::string_view Location);

// The status of a response head: the second blank-separated word of its
// first line as a decimal number; 0 when it is none.
int32_t HTTPStatusOfHead(std::string_view Head);

// The name=value part of each Set-Cookie line of Head (attributes dropped;
// a pair holding a control byte is left out), joined by "; "; "" when there
// is none.
std::string CookiesFromHead(std::string_view Head);

// How a response body is delimited.
enum THTTPFraming { hfNone, hfLength, hfChunked, hfToClose };

// The framing of a response with head Head and status Status to a request
// with Method: none for HEAD, 1xx, 204 and 304; chunked when a
// Transfer-Encoding names "chunked"; the Content-Length (digits only,
// within 64 bits; repeated equal values allowed); else up to the close.
// False (Framing untouched) for a Content-Length that is no number or for
// differing values. Reusable is false when a chunked body also carried a
// Content-Length.
bool ParseBodyFraming(std::string_view Head, int32_t Status, std::string_view Method,
                      THTTPFraming& Framing, int64_t& Length, bool& Reusable);

// The size of a chunk-size line (without its line break): hexadecimal
// digits (1 to 15) ended by ";", a blank, a TAB or the end. False for
// anything else.
bool ParseChunkSize(std::string_view Line, int64_t& Size);

// Reads HTTP messages from a connected socket: a buffer of bytes that came
// but were not used yet, and reads of at most 64 KiB as needed.
class THTTPReader {
 public:
  THTTPReader(TCustomWinSocket& Socket, int32_t TimeOut) : socket_(Socket), time_out_(TimeOut) {}

  // One more read into the buffer: 0, or hecTimeOut / hecConnectionClosed
  // (the socket is then closed).
  int32_t Fill();
  // Reads one head up to and including its blank line into Head, taking it
  // from Budget (the bytes heads may still use): 0, hecTimeOut or
  // hecConnectionClosed (Received tells whether any byte came), or
  // hecResponseError when the head does not fit the budget.
  int32_t ReadHead(std::string& Head, size_t& Budget, bool& Received);
  // Reads the body of Framing and Length into Output (nullptr drops it),
  // stopping once more than MaxSize bytes were written (MaxSize above 0):
  // 0, or the ErrorCode. Complete tells whether the body was read to its
  // end; Written counts the bytes given to Output. TrailerBudget bounds the
  // trailer lines of a chunked body.
  int32_t ReadBody(THTTPFraming Framing, int64_t Length, core::TStream* Output, int64_t MaxSize,
                   bool& Complete, int64_t& Written, size_t TrailerBudget);
  // Bytes in the buffer not used yet.
  size_t Pending() const { return data_.size() - pos_; }
  // Adds bytes to what is read next.
  void Preload(std::string_view Data) { data_.append(Data); }
  // The bytes not used yet, taken out of the buffer.
  std::string TakePending();

 private:
  // Drops the used bytes from the buffer.
  void Compact();
  // Reads a line (without its LF and a CR before it) of at most MaxLine
  // bytes: 0, a read error, or hecSizeIncorrect for a longer line.
  int32_t ReadLine(std::string& Line, size_t MaxLine);
  void Deliver(core::TStream* Output, const char* Data, size_t Count, int64_t& Written);

  TCustomWinSocket& socket_;
  int32_t time_out_;
  std::string data_;
  size_t pos_ = 0;
};

class THTTPClient : public core::TObject {
 public:
  QUILL_CLASS_NAME(THTTPClient)

  // RequestHeaders and Socket made, TimeOut := DefaultHTTPTimeOut(),
  // MaxRedirects 32, DecodeGZip on, then SetOptions(Options).
  explicit THTTPClient(int32_t Options = -1);
  // Closes the connection.
  ~THTTPClient() override;

  // -1 keeps the options; any other value sets every option from its bit.
  void SetOptions(int32_t Options);

  // The whole exchange: the body goes into Output (from its position; what
  // it held before stays), Body (when given) is sent from its beginning
  // after the head. Returns StatusCode (that of the last response after
  // redirects). Failures are reported by ErrorCode and ErrorText; with
  // RaiseErrors the outermost call raises EHTTPClientException. Exceptions
  // of Output pass out (the connection is closed).
  int32_t Request(const std::string& URL, core::TStream* Output, core::TStream* Body = nullptr,
                  const std::string& Method = {});
  // Request into a memory stream: Result := its content on success;
  // otherwise *ErrorBodyOut (when given) receives it and Result is "".
  std::string RequestString(const std::string& URL, std::string_view Body = {},
                            const std::string& Method = {}, std::string* ErrorBodyOut = nullptr);
  // RequestString with ErrorBody as the error body's place.
  std::string RequestStringKeepError(const std::string& URL, std::string_view Body = {},
                                     const std::string& Method = {});
  // ErrorBody := "", Request; when not successful ErrorBody := Output's
  // content from its beginning.
  int32_t RequestToStream(const std::string& URL, core::TStream* Output, core::TStream* Body,
                          const std::string& Method = {});
  // The body in a new temporary file (created exclusively, mode 0600, in
  // the temporary folder): FileName := its name, or "" (the file deleted)
  // when the request did not succeed.
  int32_t DownloadToFile(std::string& FileName, const std::string& URL, std::string_view Body = {},
                         const std::string& Method = {});
  // HeadersOnly := true, then RequestString.
  std::string GetHeadersOnly(const std::string& URL, std::string_view Body = {},
                             const std::string& Method = {}, std::string* ErrorBodyOut = nullptr);
  // Adds Name + Value as one line (": " appended to a Name without colon).
  // False, and nothing added, when either holds CR, LF or NUL.
  bool AddHeader(std::string_view Name, std::string_view Value);
  void ClearHeaders() { RequestHeaders->Clear(); }
  // A client made with Options, Headers (when not empty) as its
  // RequestHeaders, RequestString; the client freed.
  static std::string Fetch(const std::string& URL, std::string_view Body = {},
                           const std::string& Method = {}, std::string_view Headers = {},
                           int32_t Options = -1);
  // StatusCode div 100 = 2 and ErrorCode 0.
  bool IsSuccess() const { return StatusCode / 100 == 2 && ErrorCode == 0; }
  bool HasTLSContext() const;

  // Reads from the open connection: rbCRLFCRLF until the data holds the end
  // of a head (at most 64 KiB, else ErrorOut hecResponseError),
  // rbSocketClosure one read. ErrorOut := hecTimeOut (nothing within
  // TimeOut; 0: DefaultHTTPTimeOut()) or hecConnectionClosed; the socket is
  // then closed. Returns what came.
  std::string Receive(TRecBuf Mode, int32_t& ErrorOut, int32_t TimeOut = 0);

  // ---- fields
  std::string ConnectTo;
  int32_t Depth = 0;
  std::string ConnectionKey;
  std::string Proxy;
  bool Tunnel = false;
  std::unique_ptr<core::TAnsiStringList> RequestHeaders;
  std::string Cookies;
  // The host whose response set Cookies; "" sends Cookies to every host.
  std::string CookieHost;
  std::string CertificateFile;
  std::unique_ptr<TClientWinSocket> Socket;
  core::Ref<crypto::TSSLCtx> TLSContext;
  bool UseHTTP10 = false;
  std::string RequestText;
  std::string ResponseHeaders;
  int32_t ErrorCode = 0;
  std::string ErrorText;
  std::string ErrorBody;
  int32_t StatusCode = 0;
  std::string RequestTarget;
  int32_t TimeOut = 60000;
  int32_t MaxRedirects = 32;
  bool HeadersOnly = false;
  bool DecodeCharset = false;
  bool DecodeGZip = true;
  bool IncludeHeaders = false;
  int64_t MaxSize = 0;
  bool NoProxy = false;
  bool Reconnect = false;
  bool AcceptAnyStatus = false;
  bool RaiseErrors = false;
  // Off: https servers are not verified (hoNoVerifyPeer).
  bool VerifyPeer = true;
  std::string URL;

 private:
  int32_t RequestLevel(const std::string& URL, core::TStream* Output, core::TStream* Body,
                       const std::string& Method);
  bool PrepareContext(THTTPContext& Context, const std::string& URL);
  bool OpenConnection(THTTPContext& Context);
  bool OpenTunnel(THTTPContext& Context);
  void BuildRequestText(THTTPContext& Context, int64_t ContentLength, const std::string& Method);
  // Sends the request and reads the final head: 0 or the ErrorCode; Reader
  // keeps the bytes after the head.
  int32_t SendAndReceiveHeaders(THTTPContext& Context, core::TStream* Body, THTTPReader& Reader,
                                bool& Received);
  void ReadResponse(THTTPContext& Context, THTTPReader& Reader, core::TStream* Output);
  // Reads and drops an unread body of at most HTTPMaxDrainSize bytes;
  // false when the connection cannot be kept.
  bool DrainBody(THTTPReader& Reader, THTTPFraming Framing, int64_t Length);
  void DecodeBody(THTTPContext& Context, core::TStream* Output, int64_t BodyStart);
  void SetErrorText(const THTTPContext& Context);
  bool CookiesGoTo(const THTTPContext& Context) const;
  // TimeOut, or DefaultHTTPTimeOut() when it is 0 or less.
  int32_t WaitMs() const { return TimeOut > 0 ? TimeOut : DefaultHTTPTimeOut(); }

  std::string origin_;                    // scheme, host and port of the first level
  std::string pending_digest_;            // the Digest line of the next level
  bool tls_verify_ = true;                // VerifyPeer when TLSContext was made
  size_t head_budget_ = HTTPMaxHeadSize;  // what the last head left for trailers
  bool digest_sent_ = false;              // a Digest resend happened in this request
  std::string reason_;                    // ErrorText detail of a request refused before sending
};

// One request with a temporary client (options -1): Headers (when not
// empty) as RequestHeaders; MethodAndBody holds the method on its first line
// and the body after the first LF. With ToString the body is the result
// (RequestString), else the name of a new temporary file holding it
// (DownloadToFile). ErrorCode and ResponseHeaders go to the given places.
std::string HTTPRequest(const std::string& URL, bool IncludeHeaders = false,
                        std::string_view MethodAndBody = {}, std::string_view Headers = {},
                        int32_t MaxRedirects = 0, const std::string& Proxy = {},
                        bool ToString = true, int32_t* ErrorCodeOut = nullptr,
                        bool Reconnect = false, int32_t TimeOut = 0,
                        std::string* ResponseHeadersOut = nullptr);
// HTTPRequest with ToString and every other option at its default.
std::string HTTPGetString(const std::string& URL, bool IncludeHeaders = false,
                          std::string_view MethodAndBody = {}, std::string_view Headers = {});

}  // namespace net
