// TLS sessions over one socket descriptor: making a session from a context,
// binding it to a descriptor, the handshakes under a deadline (with an
// optional message trace), reads and writes with retries, waiting for data,
// shut-down, the server name, a client certificate asked for after the
// handshake, the peer verdict with the required-verification rules, the
// local address and the library's error text. The session role of
// SSLUseUnit. Cryptography and TLS.
//
// The caller owns each session (SSL_free); a session is used by one thread at
// a time. Nothing here raises: handshakes give a value of 0 or less on
// failure, reads and writes 0.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

// ---------------------------------------------------------------------------
// Deadlines

// The deadline of each handshake, read and write (300000 ms at start) and
// the longest single wait for the descriptor inside one (10000 ms). Tests
// shorten them and restore the defaults; waits happen only in non-blocking
// mode (SSLNonBlocking).
void SetSSLTimeOuts(uint32_t DeadlineMs, uint32_t WaitMs);
uint32_t SSLDeadlineMs();
uint32_t SSLWaitMs();

// ---------------------------------------------------------------------------
// Sessions

// SSL_new on Ctx; null when that fails. Never raises.
SSL* SSLNewSession(SSL_CTX* Ctx);

// Binds Ssl to the socket Fd for both directions through a socket BIO that
// receives with recv and sends with send and MSG_NOSIGNAL, so a peer that
// resets never raises SIGPIPE. The descriptor stays the caller's: freeing
// the session never closes it. SSL_get_fd gives Fd. False when no BIO could
// be made.
bool SSLSetDescriptor(SSL* Ssl, int Fd);
// Makes the socket BIO of Ssl send without waiting (MSG_DONTWAIT): what the
// send buffer cannot take at once is dropped. For the close_notify of a
// connection that is being closed. Does nothing for another BIO.
void SSLSetSendNoWait(SSL* Ssl, bool Value);

// The handshake, as client (SSL_connect) or server (SSL_accept), under the
// deadline: above 0 on success, 0 or less on failure. Blocking mode ends at
// the first want-read or want-write (a time-out of the socket); non-blocking
// mode waits for what the library asks for and tries again. A fatal error
// ends it at once in both modes. With Trace given, Trace := the last error
// code (0 on success), CR LF and one line per protocol message (see
// HandshakeMessageCallback).
int32_t SSLHandshake(SSL* Ssl, bool IsClient, std::string* Trace = nullptr);
int32_t SSLServerHandshake(SSL* Ssl, std::string* Trace = nullptr);
int32_t SSLClientHandshake(SSL* Ssl, std::string* Trace = nullptr);

// One read (Direction 1) or write (0) of Count bytes under the deadline: the
// bytes moved (a write moves all of them), or 0 when the connection closed,
// failed or the deadline passed. Clears the thread's ProtocolAlertSeen first.
int32_t SSLTransfer(SSL* Ssl, void* Buffer, int32_t Count, uint8_t Direction);
int32_t SSLRead(SSL* Ssl, void* Buffer, int32_t Count);
int32_t SSLWrite(SSL* Ssl, const void* Buffer, int32_t Count);

// True when the session holds decrypted bytes (SSL_pending above 0) or its
// descriptor becomes readable within TimeoutMs (below 0: without limit);
// false otherwise and on any failure.
bool SSLWaitReadable(SSL* Ssl, int32_t TimeoutMs);

// Sends the close_notify (SSL_shutdown once) after switching the descriptor
// back to blocking in non-blocking mode. The session is not freed. Never
// raises.
void SSLShutdownSession(SSL* Ssl);

// Names the server: for a host name, the server-name indication and the name
// the certificate must carry (no partial wildcards); for an address text,
// only the address the certificate must carry (no server-name indication,
// which allows no addresses). Nothing for an empty HostName.
void SSLSetServerName(SSL* Ssl, const std::string& HostName);

// Above 0 when the peer supports secure renegotiation.
int32_t SSLSecureRenegotiationSupported(SSL* Ssl);

// Asks the connected client for its certificate: under TLS 1.3 by
// post-handshake authentication, below by renegotiation. True when the
// session then holds the client's certificate (below TLS 1.3: when the
// renegotiation finished). A client that cannot be asked is logged (error
// log) and gives false.
bool SSLRequestClientCertificate(SSL* Ssl);

// ---------------------------------------------------------------------------
// The peer verdict and the required-verification rules

// One rule: the masks use '*' and '?'; an empty mask sets no condition.
// HostMask is lower case; each field holds at most 255 bytes.
struct TRequiredVerification {
  std::string HostMask;
  std::string SubjectMask;      // against the one-line subject name
  std::string IssuerMask;       // against the one-line issuer name
  std::string FingerprintMask;  // against the SHA-1 (or complete SHA-256) fingerprint
};
using TRequiredVerificationArray = std::vector<TRequiredVerification>;

// The rules of a rule text: one rule per line (LF or CR LF, blank lines
// skipped), fields separated by '|' and trimmed: host mask (lower-cased),
// subject, issuer and fingerprint mask; missing fields are empty.
TRequiredVerificationArray ParseRequiredVerification(std::string_view Text);
// Replaces the process's rules with those of the file FileName (none for a
// missing or empty file). Each rule whose fingerprint mask has wildcards is
// logged as one that only narrows.
void LoadRequiredVerification(const std::string& FileName);
// The rules now in force.
std::shared_ptr<const TRequiredVerificationArray> RequiredVerificationRules();

// Whether a fingerprint mask is a complete fingerprint (20 or 32
// colon-joined pairs, no wildcards): only such a mask admits a certificate
// the library refused.
bool IsCompleteFingerprint(std::string_view Mask);

// The verdict on the peer of Ssl for Host. VerifyResult := the library's
// verify result (6 without a session). The library's verdict holds when
// VerifyMode is above 0, the result is 0, the peer sent a certificate and,
// on a client session with a Host, the certificate names Host. The first
// rule whose host mask matches Host (ignoring ASCII case) then decides:
// its subject, issuer and fingerprint masks must match (a peer without a
// certificate fails a subject or issuer mask), and it admits a certificate
// the library refused only with a complete fingerprint. RulesPassed := the
// result when a rule applied, else true; *RuleFound := whether one applied.
bool SSLVerifyPeer(const std::string& Host, SSL* Ssl, int32_t VerifyMode, int64_t& VerifyResult,
                   bool& RulesPassed, bool* RuleFound = nullptr);

// ---------------------------------------------------------------------------
// Addresses, errors and callbacks

// The local address (numeric text) and port of the session's descriptor;
// Address empty and Port 0 on failure. The descriptor is left as it is.
void SSLGetLocalAddress(std::string& Address, SSL* Ssl, uint16_t& Port);

// Empties the calling thread's error queue into text: for each entry its
// error string, " (", the source file, ":", the line, ")" and CR LF.
std::string GetSSLErrorText();

// Whether the calling thread's last read or write saw a protocol-version
// alert (description 70).
bool SSLProtocolAlertSeen();

// The names of the info-callback bits set in Where, each followed by ";":
// SSL_CB_LOOP, SSL_CB_EXIT, SSL_CB_READ, SSL_CB_WRITE, SSL_CB_ALERT,
// SSL_CB_HANDSHAKE_START, SSL_CB_HANDSHAKE_DONE, in that order.
std::string InfoWhereToText(int32_t Where);

// The message callback of traced handshakes; Arg is the core::StringBuilder
// of the trace. Appends ">>> " (sent) or "<<< " (received),
// "(state ,version,content type) hex" and CR LF; a message of 100 bytes or
// more shows the hex of its first 100 bytes and " (length)".
void HandshakeMessageCallback(int WriteP, int Version, int ContentType, const void* Buf, size_t Len,
                              SSL* Ssl, void* Arg);
// The info callback of reads and writes: an alert whose description is 70
// sets the thread's ProtocolAlertSeen.
void TransferInfoCallback(const SSL* Ssl, int Where, int Value);

}  // namespace crypto
