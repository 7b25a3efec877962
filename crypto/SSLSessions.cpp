/*
 * Runs TLS over a caller's socket through a custom OpenSSL BIO. SSLSetDescriptor ties the socket
 * to a session, the handshake and transfer loops call the library, and the BIO's read and write
 * functions do the socket calls and set the retry flags from which SSL_get_error derives its want
 * codes. In non-blocking mode the loops answer those codes by polling until the deadline.
 * Verification combines OpenSSL's result with a process-wide rule list, replaced as a whole under
 * a lock. Timeouts and rules are shared by all threads, while the alert flag belongs to each
 * thread.
 */
#include "crypto/SSLSessions.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/KXStringBuilder.h"
#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLCertInfo.h"
#include "crypto/SSLContexts.h"
#include "net/ClientSocket.h"
#include "net/SocketAddressText.h"
#include "system/ErrorLogUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace crypto {

namespace {

// Both are atomic because SetSSLTimeOuts may run while other threads are inside a loop. A loop
// reads the deadline once at its start, but each WaitForWant reads the wait time afresh, so a
// change affects running loops only through the wait.
std::atomic<uint32_t> g_deadline_ms{300000};
std::atomic<uint32_t> g_wait_ms{10000};

// Set by TransferInfoCallback during the thread's reads and writes.
thread_local bool t_protocol_alert_seen = false;

// The verify result given when there is no session
// (X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE).
constexpr int64_t kNoSessionVerifyResult = 6;
// Rule fields and one-line names hold at most this many bytes.
constexpr size_t kRuleFieldLength = 255;

// ---------------------------------------------------------------------------
// The socket BIO

// A private control command of the socket BIO: send without waiting.
constexpr int kCtrlSetSendNoWait = 0x5153'0001;

// State of one socket BIO, allocated by SSLSetDescriptor and deleted by SocketBioDestroy. Fd is
// borrowed: nothing here closes it.
struct TSocketBioData {
  int Fd = -1;
  bool NoWait = false;
  bool Eof = false;
};

// Null from the BIO's creation until SSLSetDescriptor attaches the record, so callers that use the
// record test for null first.
TSocketBioData* BioData(BIO* Bio) {
  return static_cast<TSocketBioData*>(BIO_get_data(Bio));
}

bool WouldBlock(int Error) {
  return Error == EAGAIN || Error == EWOULDBLOCK;
}

// Returns the bytes sent or -1. The retry flag is what makes SSL_get_error report
// SSL_ERROR_WANT_WRITE; a failure without it counts as final, which is how a send in no-wait mode
// ends at once when the buffer is full.
int SocketBioWrite(BIO* Bio, const char* Data, int Length) {
  BIO_clear_retry_flags(Bio);
  TSocketBioData* data = BioData(Bio);
  if (data == nullptr || Data == nullptr || Length < 0) return -1;
  const int flags = MSG_NOSIGNAL | (data->NoWait ? MSG_DONTWAIT : 0);
  ssize_t sent;
  // One send (OpenSSL completes short writes itself); a signal repeats it.
  do {
    sent = ::send(data->Fd, Data, size_t(Length), flags);
  } while (sent < 0 && errno == EINTR);
  // Without waiting, what does not fit is dropped, not retried.
  if (sent < 0 && WouldBlock(errno) && !data->NoWait) BIO_set_retry_write(Bio);
  return int(sent);
}

int SocketBioRead(BIO* Bio, char* Buffer, int Length) {
  BIO_clear_retry_flags(Bio);
  TSocketBioData* data = BioData(Bio);
  if (data == nullptr || Buffer == nullptr || Length < 0) return -1;
  const int64_t received = sys::SafeRecv(data->Fd, Buffer, size_t(Length), 0);
  if (received < 0 && WouldBlock(errno)) BIO_set_retry_read(Bio);
  // Only a zero result for a non-empty request means that the peer closed its side; a request for
  // 0 bytes also gives 0 and must not mark the end.
  if (received == 0 && Length > 0) data->Eof = true;
  return int(received);
}

int SocketBioPuts(BIO* Bio, const char* Text) {
  return Text == nullptr ? -1 : SocketBioWrite(Bio, Text, int(std::strlen(Text)));
}

// Answers the control commands that the library sends to a BIO, plus the private no-wait switch.
// Unknown commands give 0, the usual answer for an unsupported one.
long SocketBioCtrl(BIO* Bio, int Command, long Number, void* Pointer) {
  TSocketBioData* data = BioData(Bio);
  switch (Command) {
    case BIO_C_GET_FD:
      if (data == nullptr) return -1;
      if (Pointer != nullptr) *static_cast<int*>(Pointer) = data->Fd;
      return data->Fd;
    case BIO_CTRL_GET_CLOSE:
      return BIO_NOCLOSE;  // the descriptor stays the caller's
    case BIO_CTRL_SET_CLOSE:
    // Nothing is buffered here, so a flush has no work, but it must report success: the library
    // flushes during the handshake and takes 0 or less as a failure.
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    // Lets the library tell the end of the stream from a read that failed for another reason.
    case BIO_CTRL_EOF:
      return data != nullptr && data->Eof ? 1 : 0;
    case kCtrlSetSendNoWait:
      if (data == nullptr) return 0;
      data->NoWait = Number != 0;
      return 1;
    default:
      return 0;
  }
}

// The BIO starts uninitialised, and OpenSSL refuses reads and writes on it until SSLSetDescriptor
// has attached the record and set init to 1.
int SocketBioCreate(BIO* Bio) {
  BIO_set_data(Bio, nullptr);
  BIO_set_init(Bio, 0);
  return 1;
}

// Frees the record but leaves the descriptor open. Deleting a null record is harmless, which
// covers a BIO freed before SSLSetDescriptor attached one.
int SocketBioDestroy(BIO* Bio) {
  if (Bio == nullptr) return 0;
  delete BioData(Bio);
  BIO_set_data(Bio, nullptr);
  BIO_set_init(Bio, 0);
  return 1;
}

// Made once and kept for the life of the process.
const BIO_METHOD* SocketBioMethod() {
  // Initialisation of a function-local static is thread-safe, so sessions starting at the same
  // time share one method table.
  static BIO_METHOD* const method = [] {
    // BIO_TYPE_SOCKET includes the descriptor bit by which SSL_get_fd finds a BIO. With a type
    // lacking it, SSL_get_fd would give -1, and the waits and address lookup built on it would
    // stop working.
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "quill socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_puts(m, SocketBioPuts);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, SocketBioCreate);
    BIO_meth_set_destroy(m, SocketBioDestroy);
    return m;
  }();
  return method;
}

// ---------------------------------------------------------------------------
// Waits and errors

// Waits up to the wait time for what the library asked for (Code is
// SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE); false when the descriptor
// cannot be polled.
bool WaitForWant(int Fd, int Code) {
  // The setting is unsigned but the poll takes an int. A value of 4294967295 becomes 2147483647
  // instead of turning negative.
  const int wait = int(std::min<uint32_t>(g_wait_ms.load(), INT32_MAX));
  const int ready =
      Code == SSL_ERROR_WANT_WRITE ? net::PollWritable(Fd, wait) : net::PollReadable(Fd, wait);
  // A wait that ran out gives 0 and still counts as true: the caller tries the library again and
  // its own deadline decides when to stop.
  return ready >= 0;
}

// The descriptor to wait on in non-blocking mode, -1 in blocking mode.
int WaitDescriptor(SSL* Ssl) {
  // The loops use this result as their mode switch too: 0 or more means wait and retry, -1 means
  // that the first want code ends the call.
  return SSLNonBlocking() ? SSL_get_fd(Ssl) : -1;
}

// ERR_print_errors into text; the queue is empty afterwards.
std::string PrintErrors() {
  BioPtr bio = NewMemoryBio();
  if (!bio) {
    ClearOpenSSLErrors();
    return {};
  }
  ERR_print_errors(bio.get());
  return BioPendingText(bio.get());
}

// Text on one line: line breaks become blanks, the ends are trimmed.
std::string OneLine(std::string Text) {
  for (char& c : Text)
    if (c == '\r' || c == '\n') c = ' ';
  return core::TrimFast(std::move(Text));
}

std::string AsciiLower(std::string Text) {
  for (char& c : Text) c = core::LowerChar(c);
  return Text;
}

std::string CutField(std::string Text) {
  if (Text.size() > kRuleFieldLength) Text.resize(kRuleFieldLength);
  return Text;
}

// ---------------------------------------------------------------------------
// Rules

struct TRuleState {
  // Lock guards the pointer, not the rules behind it. The array is const and is swapped as a
  // whole, so a reader holding its own shared_ptr can go through it without the lock.
  std::mutex Lock;
  std::shared_ptr<const TRequiredVerificationArray> Rules =
      std::make_shared<const TRequiredVerificationArray>();
};

// Made on first use; its end at unit finalisation empties the rules.
TRuleState& Rules() {
  static TRuleState state;
  return state;
}

// The one-line form of Name, at most 254 characters, trimmed, matched
// case-sensitively.
bool NameMatchesMask(const X509_NAME* Name, const std::string& Mask) {
  if (Name == nullptr) return false;
  char buffer[kRuleFieldLength] = {};
  if (X509_NAME_oneline(Name, buffer, int(sizeof(buffer))) == nullptr) return false;
  return core::MatchesMask(core::TrimFast(std::string(buffer)), Mask, true);
}

// Conditions are checked in the order subject, issuer, fingerprint, and the first mismatch settles
// the result. Without a certificate only a rule with no such masks passes.
bool CheckVerificationRule(const TRequiredVerification& Rule, const X509* Peer) {
  const bool any_mask =
      !Rule.SubjectMask.empty() || !Rule.IssuerMask.empty() || !Rule.FingerprintMask.empty();
  if (Peer == nullptr) return !any_mask;
  bool passed = true;
  if (!Rule.SubjectMask.empty())
    passed = NameMatchesMask(X509_get_subject_name(Peer), Rule.SubjectMask);
  if (passed && !Rule.IssuerMask.empty())
    passed = NameMatchesMask(X509_get_issuer_name(Peer), Rule.IssuerMask);
  if (passed && !Rule.FingerprintMask.empty()) {
    const std::string& mask = Rule.FingerprintMask;
    // The mask's form selects the digest. A complete fingerprint of 95 characters (32 pairs and 31
    // colons) is compared with SHA-256; everything else, wildcard masks included, is compared with
    // SHA-1, whose text has 59 characters.
    const bool sha256 = mask.size() == 32 * 3 - 1 && IsCompleteFingerprint(mask);
    passed = core::MatchesMask(CertificateFingerprint(Peer, sha256), mask, true);
  }
  return passed;
}

// Whether Peer names Host (SAN, then the common name; an address text as an
// address).
bool CertificateNamesHost(X509* Peer, const std::string& Host) {
  if (net::IsIPv4OrIPv6Address(Host)) return X509_check_ip_asc(Peer, Host.c_str(), 0) == 1;
  return X509_check_host(Peer, Host.data(), Host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                         nullptr) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Deadlines

void SetSSLTimeOuts(uint32_t DeadlineMs, uint32_t WaitMs) {
  g_deadline_ms.store(DeadlineMs);
  g_wait_ms.store(WaitMs);
}

uint32_t SSLDeadlineMs() {
  return g_deadline_ms.load();
}

uint32_t SSLWaitMs() {
  return g_wait_ms.load();
}

// ---------------------------------------------------------------------------
// Sessions

SSL* SSLNewSession(SSL_CTX* Ctx) {
  try {
    if (Ctx == nullptr) return nullptr;
    SSL* ssl = SSL_new(Ctx);
    if (ssl == nullptr) ClearOpenSSLErrors();
    return ssl;
  } catch (...) {
    return nullptr;
  }
}

// Each step that can fail comes before SSL_set_bio, so on failure the session keeps the BIOs it
// had and the new one is freed here.
bool SSLSetDescriptor(SSL* Ssl, int Fd) {
  if (Ssl == nullptr || Fd < 0) return false;
  const BIO_METHOD* method = SocketBioMethod();
  if (method == nullptr) return false;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) {
    ClearOpenSSLErrors();
    return false;
  }
  auto* data = new (std::nothrow) TSocketBioData;
  if (data == nullptr) {
    BIO_free(bio);
    return false;
  }
  data->Fd = Fd;
  // From here on the BIO owns the record and deletes it when it is freed. Init is set last, once
  // Fd is in place.
  BIO_set_data(bio, data);
  BIO_set_init(bio, 1);
  // The session takes over the one reference for both directions.
  SSL_set_bio(Ssl, bio, bio);
  return true;
}

void SSLSetSendNoWait(SSL* Ssl, bool Value) {
  if (Ssl == nullptr) return;
  BIO* bio = SSL_get_wbio(Ssl);
  if (bio != nullptr) BIO_ctrl(bio, kCtrlSetSendNoWait, Value ? 1 : 0, nullptr);
}

// Drives SSL_connect or SSL_accept until success, a final error or the deadline. When the deadline
// passes, result keeps the value of the last attempt, which is 0 or less.
int32_t SSLHandshake(SSL* Ssl, bool IsClient, std::string* Trace) {
  std::unique_ptr<core::StringBuilder> builder;
  int32_t result = 0;
  // This start value is what a trace shows when no attempt was made, as for a null session: "1",
  // CR LF and no message lines.
  int code = SSL_ERROR_SSL;
  try {
    if (Ssl == nullptr) {
      if (Trace != nullptr) *Trace = core::SafeFormat("%d\r\n%s", {code, ""});
      return 0;
    }
    if (Trace != nullptr) {
      // The session holds only a raw pointer to this builder, so the callback has to be taken off
      // again before the builder goes out of scope at the end of the function.
      builder = std::make_unique<core::StringBuilder>();
      SSL_set_msg_callback(Ssl, HandshakeMessageCallback);
      SSL_set_msg_callback_arg(Ssl, builder.get());
    }
    const int wait_fd = WaitDescriptor(Ssl);
    if (wait_fd >= 0) {
      // Stays non-blocking until SSLShutdownSession.
      int on = 1;
      ioctl(wait_fd, FIONBIO, &on);
    }
    const sys::TTimeOut deadline = sys::InitTimeOut(SSLDeadlineMs());
    while (!sys::IsTimedOut(deadline)) {
      // SSL_get_error reads the queue: nothing stale may be in it.
      ERR_clear_error();
      result = IsClient ? SSL_connect(Ssl) : SSL_accept(Ssl);
      if (result > 0) {
        code = 0;
        break;
      }
      code = SSL_get_error(Ssl, result);
      // PrintErrors empties the queue, so the error text is available only here. SSLStuckRestart
      // decides just whether alert 51 is logged; the handshake ends either way.
      if (code == SSL_ERROR_SSL) {
        const std::string errors = PrintErrors();
        if (SSLStuckRestart() && core::PosText("SSL alert number 51", errors) > 0)
          sys::LogError("Stucked SSL detected: " + OneLine(errors));
        break;
      }
      if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) && wait_fd >= 0) {
        if (WaitForWant(wait_fd, code)) continue;
      }
      // Reached in blocking mode, after a failed poll and for the remaining error codes. The
      // library's value, often -1, is reported as 0.
      result = 0;
      break;
    }
  } catch (...) {
  }
  // Runs after an exception as well, because a callback left in place would write through a
  // dangling pointer during later reads and writes.
  if (builder) {
    try {
      *Trace = core::SafeFormat("%d\r\n%s", {code, builder->ToString()});
    } catch (...) {
    }
    SSL_set_msg_callback(Ssl, nullptr);
    SSL_set_msg_callback_arg(Ssl, nullptr);
  }
  return result;
}

int32_t SSLServerHandshake(SSL* Ssl, std::string* Trace) {
  return SSLHandshake(Ssl, false, Trace);
}

int32_t SSLClientHandshake(SSL* Ssl, std::string* Trace) {
  return SSLHandshake(Ssl, true, Trace);
}

// Direction 1 reads and every other value writes. The alert flag is cleared before the arguments
// are checked, so a refused call does not leave an earlier call's alert visible. The result 0 does
// not tell a closed connection from an error or a passed deadline; SSLProtocolAlertSeen adds the
// one detail kept.
int32_t SSLTransfer(SSL* Ssl, void* Buffer, int32_t Count, uint8_t Direction) {
  t_protocol_alert_seen = false;
  if (Ssl == nullptr || Buffer == nullptr || Count <= 0) return 0;
  int32_t result = 0;
  SSL_set_info_callback(Ssl, TransferInfoCallback);
  try {
    const int wait_fd = WaitDescriptor(Ssl);
    const sys::TTimeOut deadline = sys::InitTimeOut(SSLDeadlineMs());
    while (!sys::IsTimedOut(deadline)) {
      ERR_clear_error();
      // OpenSSL expects an unfinished SSL_write to be repeated with the same buffer and length, so
      // the loop passes unchanged arguments each time.
      const int moved =
          Direction == 1 ? SSL_read(Ssl, Buffer, Count) : SSL_write(Ssl, Buffer, Count);
      if (moved > 0) {
        result = moved;
        break;
      }
      const int code = SSL_get_error(Ssl, moved);
      if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) && wait_fd >= 0 &&
          WaitForWant(wait_fd, code))
        continue;
      break;
    }
  } catch (...) {
  }
  SSL_set_info_callback(Ssl, nullptr);
  return result;
}

int32_t SSLRead(SSL* Ssl, void* Buffer, int32_t Count) {
  return SSLTransfer(Ssl, Buffer, Count, 1);
}

int32_t SSLWrite(SSL* Ssl, const void* Buffer, int32_t Count) {
  // The cast is sound because Direction 0 leads to SSL_write, which only reads the buffer.
  return SSLTransfer(Ssl, const_cast<void*>(Buffer), Count, 0);
}

bool SSLWaitReadable(SSL* Ssl, int32_t TimeoutMs) {
  try {
    if (Ssl == nullptr) return false;
    // Must come before the poll. If a record of 16384 bytes arrived and the caller took 4096, the
    // other 12288 are already in the session, and the socket may stay quiet while data is waiting.
    if (SSL_pending(Ssl) > 0) return true;
    const int fd = SSL_get_fd(Ssl);
    if (fd < 0) return false;
    return net::PollReadable(fd, TimeoutMs, TimeoutMs < 0) > 0;
  } catch (...) {
    return false;
  }
}

void SSLShutdownSession(SSL* Ssl) {
  try {
    if (Ssl == nullptr) return;
    // Undoes the non-blocking switch made by SSLHandshake. The close_notify is tried only once, so
    // on a blocking descriptor it can wait for buffer space, unless SSLSetSendNoWait is on.
    if (SSLNonBlocking()) {
      const int fd = SSL_get_fd(Ssl);
      int off = 0;
      if (fd >= 0) ioctl(fd, FIONBIO, &off);
    }
    ERR_clear_error();
    SSL_shutdown(Ssl);
  } catch (...) {
  }
}

// Call it before the handshake: the server name travels in the client's first message, and the
// expected name or address is checked while the certificate is verified.
void SSLSetServerName(SSL* Ssl, const std::string& HostName) {
  // The library takes a C string, so a name with a zero byte inside would be cut there and a
  // shorter name would be sent and checked.
  if (Ssl == nullptr || HostName.empty() || HostName.find('\0') != std::string::npos) return;
  if (net::IsIPv4OrIPv6Address(HostName)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl), HostName.c_str()) != 1)
      ClearOpenSSLErrors();
    return;
  }
  SSL_set_hostflags(Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set_tlsext_host_name(Ssl, HostName.c_str()) != 1) ClearOpenSSLErrors();
  if (SSL_set1_host(Ssl, HostName.c_str()) != 1) ClearOpenSSLErrors();
}

int32_t SSLSecureRenegotiationSupported(SSL* Ssl) {
  if (Ssl == nullptr) return 0;
  return int32_t(SSL_get_secure_renegotiation_support(Ssl));
}

bool SSLRequestClientCertificate(SSL* Ssl) {
  static constexpr const char* kNoRenegotiation =
      "Client does not support secure renegotiation (note: TLSv1.3 does not support "
      "renegotation). ";
  if (Ssl == nullptr) return false;
  try {
    char none = 0;
    // Remembered so that the mode is switched back on only if the session had it before.
    const bool auto_retry = (SSL_get_mode(Ssl) & SSL_MODE_AUTO_RETRY) != 0;
    if (SSL_version(Ssl) == TLS1_3_VERSION) {
      // Has to be set before the request, because OpenSSL refuses to ask for a certificate while
      // SSL_VERIFY_PEER is off.
      SSL_set_verify(Ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      ERR_clear_error();
      if (SSL_verify_client_post_handshake(Ssl) != 1) {
        sys::LogError(std::string(kNoRenegotiation) + GetSSLErrorText());
        return false;
      }
      ERR_clear_error();
      // The call before only schedules the certificate request; this one sends it.
      if (SSL_do_handshake(Ssl) <= 0) {
        ClearOpenSSLErrors();
        return false;
      }
      // The client's answer is handled while reading; a read of nothing
      // takes it in without waiting for application data.
      SSL_clear_mode(Ssl, SSL_MODE_AUTO_RETRY);
      ERR_clear_error();
      SSL_peek(Ssl, &none, 0);
      if (auto_retry) SSL_set_mode(Ssl, SSL_MODE_AUTO_RETRY);
      // Takes its own reference, released by X509Ptr. The peek's result is not used: the presence
      // of a certificate decides.
      X509Ptr peer(SSL_get1_peer_certificate(Ssl));
      ClearOpenSSLErrors();
      return peer != nullptr;
    }
    if (SSLSecureRenegotiationSupported(Ssl) <= 0) {
      sys::LogError(std::string(kNoRenegotiation) + GetSSLErrorText());
      return false;
    }
    // A resumed session would skip the certificate exchange, so the renegotiation is made a full
    // handshake.
    SSL_set_options(Ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_set_verify(Ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    ERR_clear_error();
    // Marks the renegotiation as due; SSL_do_handshake then sends the request to the client, whose
    // answer is taken in by the peek below.
    SSL_renegotiate(Ssl);
    SSL_do_handshake(Ssl);
    if (!SSL_is_init_finished(Ssl)) {
      ClearOpenSSLErrors();
      return false;
    }
    SSL_clear_mode(Ssl, SSL_MODE_AUTO_RETRY);
    ERR_clear_error();
    SSL_peek(Ssl, &none, 0);
    if (auto_retry) SSL_set_mode(Ssl, SSL_MODE_AUTO_RETRY);
    // Asked again after the peek, since the new handshake runs inside it.
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT makes that handshake fail when the client sends no
    // certificate.
    const bool finished = SSL_is_init_finished(Ssl) != 0;
    ClearOpenSSLErrors();
    return finished;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Rules and the verdict

bool IsCompleteFingerprint(std::string_view Mask) {
  // 20 pairs with 19 colons make 59 characters, 32 pairs with 31 colons make 95.
  if (Mask.size() != 20 * 3 - 1 && Mask.size() != 32 * 3 - 1) return false;
  for (size_t i = 0; i < Mask.size(); ++i) {
    const char c = Mask[i];
    // Each group is two digits and a colon: in "AB:CD" the indexes 0, 1, 3 and 4 are digits and
    // index 2 is the colon. The permitted lengths end on a digit, so no colon trails.
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Keeps the order of the lines, which matters because SSLVerifyPeer applies only the first rule
// whose host mask matches.
TRequiredVerificationArray ParseRequiredVerification(std::string_view Text) {
  TRequiredVerificationArray rules;
  const std::string text = core::TrimFast(std::string(Text));
  if (text.empty()) return rules;
  core::TAnsiStringArray lines;
  core::SplitToArray(text, '\n', lines);
  for (const std::string& raw : lines) {
    const std::string line = core::TrimFast(raw);
    if (line.empty()) continue;
    TRequiredVerification rule;
    // Lower-cased because SSLVerifyPeer lower-cases the host and then matches case-sensitively.
    // The other masks keep their case.
    rule.HostMask = CutField(AsciiLower(core::GetToken(line, 0, '|')));
    rule.SubjectMask = CutField(core::GetToken(line, 1, '|'));
    rule.IssuerMask = CutField(core::GetToken(line, 2, '|'));
    rule.FingerprintMask = CutField(core::GetToken(line, 3, '|'));
    rules.push_back(std::move(rule));
  }
  return rules;
}

// A file that cannot be read counts as empty text, so the rules in force are dropped rather than
// kept. Reading, parsing and logging happen before the lock is taken, which is held just for the
// swap.
void LoadRequiredVerification(const std::string& FileName) {
  std::string text;
  try {
    text = sys::LoadFileToString(FileName);
  } catch (...) {
    text.clear();
  }
  auto rules = std::make_shared<const TRequiredVerificationArray>(ParseRequiredVerification(text));
  for (const TRequiredVerification& rule : *rules) {
    if (core::HasWildcards(rule.FingerprintMask))
      sys::LogError("Required verification: fingerprint mask " + rule.FingerprintMask +
                    " only narrows, it admits no certificate");
  }
  TRuleState& state = Rules();
  std::lock_guard hold(state.Lock);
  state.Rules = std::move(rules);
}

// The caller gets a snapshot that stays valid and unchanged even if LoadRequiredVerification
// replaces the rules meanwhile.
std::shared_ptr<const TRequiredVerificationArray> RequiredVerificationRules() {
  TRuleState& state = Rules();
  std::lock_guard hold(state.Lock);
  return state.Rules;
}

bool SSLVerifyPeer(const std::string& Host, SSL* Ssl, int32_t VerifyMode, int64_t& VerifyResult,
                   bool& RulesPassed, bool* RuleFound) {
  RulesPassed = true;
  if (RuleFound != nullptr) *RuleFound = false;
  VerifyResult = Ssl != nullptr ? int64_t(SSL_get_verify_result(Ssl)) : kNoSessionVerifyResult;
  X509Ptr peer(Ssl != nullptr ? SSL_get1_peer_certificate(Ssl) : nullptr);
  // The certificate test is needed because OpenSSL also reports 0 when the peer sent no
  // certificate at all.
  bool ok = VerifyMode > 0 && VerifyResult == 0 && peer != nullptr;
  if (ok && !Host.empty() && !SSL_is_server(Ssl)) ok = CertificateNamesHost(peer.get(), Host);
  ClearOpenSSLErrors();

  const std::string host = AsciiLower(Host);
  const std::shared_ptr<const TRequiredVerificationArray> rules = RequiredVerificationRules();
  const TRequiredVerification* rule = nullptr;
  for (const TRequiredVerification& candidate : *rules) {
    if (core::MatchesMask(host, candidate.HostMask, true)) {
      rule = &candidate;
      break;
    }
  }
  // Without a matching rule the library's verdict stands and RulesPassed stays true, even when
  // that verdict is false.
  if (rule == nullptr) return ok;
  if (RuleFound != nullptr) *RuleFound = true;
  // Matching masks keep a good verdict, but turn a bad one good only with a complete fingerprint.
  // A self-signed certificate with verify result 18 is admitted by its full 59-character SHA-1
  // mask, while "AB:*" leaves it refused even if it matches. The same admission covers a host name
  // mismatch and VerifyMode 0.
  if (Ssl != nullptr && CheckVerificationRule(*rule, peer.get()))
    ok = ok || (peer != nullptr && IsCompleteFingerprint(rule->FingerprintMask));
  else
    ok = false;
  RulesPassed = ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Addresses, errors and callbacks

void SSLGetLocalAddress(std::string& Address, SSL* Ssl, uint16_t& Port) {
  Address.clear();
  Port = 0;
  try {
    if (Ssl == nullptr) return;
    const int fd = SSL_get_fd(Ssl);
    if (fd < 0) return;
    // This type is large enough for IPv4 and IPv6 addresses alike.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    Address = net::SockAddrToText(address);
    Port = net::SockAddrPort(address);
  } catch (...) {
    Address.clear();
    Port = 0;
  }
}

std::string GetSSLErrorText() {
  std::string text;
  const char* file = nullptr;
  int line = 0;
  for (;;) {
    // Each call removes the oldest entry and gives 0 once the queue is empty, which ends the loop.
    const unsigned long code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr);
    if (code == 0) break;
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof(buffer));
    text += buffer;
    text += " (";
    text += file != nullptr ? file : "";
    text += ':';
    text += core::CardinalToStr(uint32_t(line));
    text += ")\r\n";
  }
  return text;
}

bool SSLProtocolAlertSeen() {
  return t_protocol_alert_seen;
}

// Combined values give several names: SSL_CB_READ_ALERT is 0x4004 and yields
// "SSL_CB_READ;SSL_CB_ALERT;".
std::string InfoWhereToText(int32_t Where) {
  static constexpr struct {
    int32_t Bit;
    const char* Name;
  } kBits[] = {
      {SSL_CB_LOOP, "SSL_CB_LOOP"},
      {SSL_CB_EXIT, "SSL_CB_EXIT"},
      {SSL_CB_READ, "SSL_CB_READ"},
      {SSL_CB_WRITE, "SSL_CB_WRITE"},
      {SSL_CB_ALERT, "SSL_CB_ALERT"},
      {SSL_CB_HANDSHAKE_START, "SSL_CB_HANDSHAKE_START"},
      {SSL_CB_HANDSHAKE_DONE, "SSL_CB_HANDSHAKE_DONE"},
  };
  std::string text;
  for (const auto& bit : kBits) {
    if ((Where & bit.Bit) != 0) {
      text += bit.Name;
      text += ';';
    }
  }
  return text;
}

void HandshakeMessageCallback(int WriteP, int Version, int ContentType, const void* Buf, size_t Len,
                              SSL* Ssl, void* Arg) {
  try {
    auto* builder = static_cast<core::StringBuilder*>(Arg);
    if (builder == nullptr) return;
    constexpr size_t kShown = 100;
    const std::string_view bytes(static_cast<const char*>(Buf), Buf != nullptr ? Len : 0);
    std::string hex = core::BinToHexStr(bytes.substr(0, kShown), false);
    // The length is added from 100 bytes on: 99 bytes show plain hex, 100 bytes show all their hex
    // and " (100)", and 300 bytes show the first 100 and " (300)".
    if (bytes.size() >= kShown) hex = core::SafeFormat("%s (%d)", {hex, int64_t(bytes.size())});
    const char* state = Ssl != nullptr ? SSL_state_string_long(Ssl) : "";
    builder->Append(WriteP != 0 ? ">>> " : "<<< ");
    builder->Append(core::SafeFormat("(%s ,%d,%d) %s", {state, Version, ContentType, hex}));
    builder->Append("\r\n");
  } catch (...) {
  }
}

void TransferInfoCallback(const SSL* /*Ssl*/, int Where, int Value) {
  // For alerts Value holds the level in the high byte and the description in the low one. A fatal
  // protocol-version alert is 0x0246, and 0x46 is 70. The callback runs on the thread inside
  // SSLTransfer, so the flag reaches the right caller.
  if ((Where & SSL_CB_ALERT) != 0 && (Value & 0xff) == 70) t_protocol_alert_seen = true;
}

}  // namespace crypto
