/*
 * Runs one TCP, UDP or Unix-domain socket, with or without TLS, so that one thread can drive it
 * while another closes it. Connect and TryListen create the descriptor, set it up and mark it
 * connected at the end; StartTLS or AcceptTLS may then attach a session, which SendBufEx and
 * ReceiveBuf use once it is there. Transfers and waits hold a TInFlight, and a close takes the
 * descriptor away at once but leaves its number allocated until the last such call ends. Failures
 * come back as return values, which Open and Listen turn into ESocketError.
 */
#include "net/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/StringFormat.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLSessions.h"
#include "net/SocketAddressText.h"

namespace net {

// The two sizes also guarantee that a Unix address fits when it is copied into a sockaddr_storage
// for connect or bind.
static_assert(sizeof(sockaddr_storage) == 128, "PeerAddress holds 128 bytes");
static_assert(sizeof(sockaddr_un) == 110, "UnixAddress holds 110 bytes");

namespace {

// One less than the 108 bytes of sun_path, which leaves room for the terminating zero.
constexpr size_t kMaxUnixPath = 107;
// Pieces in which ReceiveSizedString grows its string.
constexpr int32_t kSizedStringPiece = 65536;
// The largest piece one TLS write takes (its count is 32-bit).
constexpr int64_t kTLSWritePiece = int64_t(1) << 30;
// What ReceiveText reads over TLS when the descriptor shows nothing pending.
constexpr int kTLSReceiveTextSize = 2048;

// Process-wide defaults. A socket copies them when it is constructed, so a later change does not
// reach existing sockets.
std::atomic<bool> g_default_ipv6{false};
std::atomic<int32_t> g_default_time_out{60000};

std::string ErrorText(int Error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(Error, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}

// Splits milliseconds into seconds and microseconds, as 1500 becomes 1 s and 500000 us. Zero or a
// negative value leaves the structure at zero, which the system takes as no time limit.
void SetTimeOption(int Fd, int Option, int Ms) {
  timeval value{};
  if (Ms > 0) {
    value.tv_sec = Ms / 1000;
    value.tv_usec = (Ms % 1000) * 1000;
  }
  setsockopt(Fd, SOL_SOCKET, Option, &value, sizeof(value));
}

// The length has to fit the family the descriptor was created with, so callers pass the same ipv6_
// that CreateHandle used.
socklen_t AddressLength(bool IPv6) {
  return IPv6 ? socklen_t(sizeof(sockaddr_in6)) : socklen_t(sizeof(sockaddr_in));
}

}  // namespace

ESocketError::ESocketError(int Error, std::string_view Api, core::TExceptionFrames Frames)
    : core::Exception(
          core::Format("Socket error: %s (%d), on API '%s'", {ErrorText(Error), Error, Api}),
          Frames),
      ErrorCode(Error) {}

ESocketError::ESocketError(std::string_view Message, core::TExceptionFrames Frames)
    : core::Exception(std::string(Message), Frames), ErrorCode(0) {}

void SetDefaultIPv6(bool Value) {
  g_default_ipv6.store(Value);
}

bool GetDefaultIPv6() {
  return g_default_ipv6.load();
}

void SetDefaultTimeOut(int32_t Ms) {
  g_default_time_out.store(Ms);
}

int32_t GetDefaultTimeOut() {
  return g_default_time_out.load();
}

// Has to be called right after the failed call, before anything else can change errno.
int LastSocketError(bool Failed) {
  return Failed ? errno : 0;
}

namespace {
// A positive result does not promise that the requested event happened: poll also reports errors
// and hang-ups that were not asked for. The transfer that follows has to find out.
int PollOne(int Handle, short Events, int TimeoutMs) {
  pollfd record{};
  record.fd = Handle;
  record.events = Events;
  return sys::SafePoll(&record, 1, TimeoutMs);
}
}  // namespace

int PollReadable(int Handle, int TimeoutMs, bool Infinite) {
  return PollOne(Handle, POLLIN, Infinite ? -1 : TimeoutMs);
}

int PollWritable(int Handle, int TimeoutMs) {
  return PollOne(Handle, POLLOUT, TimeoutMs);
}

int PollException(int Handle, int TimeoutMs) {
  return PollOne(Handle, POLLERR, TimeoutMs);
}

// ---------------------------------------------------------------------------
// Calls in flight and the deferred release of the descriptor

TCustomWinSocket::TInFlight::TInFlight(TCustomWinSocket& Socket) : socket_(Socket) {
  // Counted first, read second: a close that no longer sees this call has
  // already taken the descriptor away, so fd_ is -1 then.
  socket_.in_flight_.fetch_add(1);
  fd_ = socket_.handle_.load();
}

// The old count of 1 means this was the last call in flight. Calls nest, as when SendAll waits for
// room, and the outermost one does the release. ReleasePending takes lock_, so a method that holds
// both must let go of lock_ before its TInFlight ends.
TCustomWinSocket::TInFlight::~TInFlight() {
  if (socket_.in_flight_.fetch_sub(1) == 1) socket_.ReleasePending();
}

void TCustomWinSocket::ReleasePending() {
  std::lock_guard guard(lock_);
  // Looked at again under the lock, because a new call may have started since the count reached
  // zero. The descriptors then wait for the end of that call, which comes here again.
  if (in_flight_.load() != 0) return;
  for (int fd : pending_close_) sys::SafeClose(fd);
  pending_close_.clear();
}

// ---------------------------------------------------------------------------
// Construction and life

TCustomWinSocket::TCustomWinSocket(int Handle) {
  // Both defaults are copied before ApplyOptions, which reads time_out_. A descriptor handed in
  // counts as connected from the start and is closed by this object unless it is detached.
  ipv6_allowed_ = GetDefaultIPv6();
  time_out_ = GetDefaultTimeOut();
  handle_.store(Handle);
  connected_.store(Handle != -1);
  if (Handle != -1) ApplyOptions(Handle, true);
}

// The close comes first: it sends the TLS alert while the descriptor is still open and marks the
// session shut down, so that FreeTLS then has just the memory to release. No other thread may
// still be inside a method.
TCustomWinSocket::~TCustomWinSocket() {
  const int fd = handle_.load();
  if (fd != -1) TCustomWinSocket::CloseHandle(fd, false);
  ReleasePending();
  FreeTLS(true);
}

// Bytes that TLS has already decrypted no longer show on the descriptor, so a poll would miss
// them.
bool TCustomWinSocket::HasBufferedData() {
  try {
    TInFlight call(*this);
    SSL* ssl = tls_connection_.load();
    return call.Fd() != -1 && ssl != nullptr && SSL_pending(ssl) > 0;
  } catch (...) {
    return false;
  }
}

// The accepted descriptor belongs to the caller. On failure the result is -1 and Error holds
// errno.
int TCustomWinSocket::AcceptConnection(int ListenHandle, int& Error) {
  const int fd = sys::SafeAccept(ListenHandle, nullptr, nullptr);
  if (fd < 0) {
    Error = errno;
    return -1;
  }
  Error = 0;
  return fd;
}

void TCustomWinSocket::ConnectedHook() {}

// A Handle that is not the current descriptor is ignored, so closing twice or with an old number
// does nothing. The result is true in each case, even when an exception was swallowed.
bool TCustomWinSocket::CloseHandle(int Handle, bool Reserved) {
  (void)Reserved;
  try {
    std::lock_guard guard(lock_);
    if (Handle == -1 || Handle != handle_.load()) return true;
    // Marked closed first: a call that starts from now on sees no descriptor
    // and leaves the TLS session alone.
    handle_.store(-1);
    connected_.store(false);
    SSL* ssl = tls_connection_.load();
    if (ssl != nullptr && !tls_shut_down_.load()) {
      // With a call of the driving thread in flight the session is that
      // call's: the peer then sees the connection end without close_notify.
      // Otherwise the alert goes out on the still-open descriptor, dropped
      // rather than waited for when the send buffer is full.
      if (in_flight_.load() == 0) {
        crypto::SSLSetSendNoWait(ssl, true);
        crypto::SSLShutdownSession(ssl);
        crypto::SSLSetSendNoWait(ssl, false);
        crypto::ClearOpenSSLErrors();  // a close has nobody to report to
      }
      tls_shut_down_.store(true);
    }
    // Wakes a call blocked on the descriptor in another thread; the number
    // stays allocated until that call has returned.
    ::shutdown(Handle, SHUT_RDWR);
    pending_close_.push_back(Handle);
    // The same work as ReleasePending, done in place because lock_ is already held. With a call in
    // flight the number must stay taken: the system could give it to a new socket, and the call
    // would then read or write there.
    if (in_flight_.load() == 0) {
      for (int fd : pending_close_) sys::SafeClose(fd);
      pending_close_.clear();
    }
  } catch (...) {
  }
  return true;
}

// Gives the descriptor up without closing it; from here on it is the caller's to close. An
// attached TLS session stays with this object, and FreeTLS sends no alert for it because the
// descriptor is gone.
void TCustomWinSocket::DetachHandle(int Handle) {
  std::lock_guard guard(lock_);
  if (Handle == -1 || Handle != handle_.load()) return;
  handle_.store(-1);
  connected_.store(false);
}

void TCustomWinSocket::DropOwnHandle(int Fd) {
  std::lock_guard guard(lock_);
  // When another thread has closed it, CloseHandle has already queued Fd in pending_close_, and
  // closing it here too would release the number twice.
  if (Fd == -1 || Fd != handle_.load()) return;  // closed by another thread
  handle_.store(-1);
  connected_.store(false);
  // Only the driving thread uses the descriptor outside the lock, and that
  // is this thread: it can go at once.
  sys::SafeClose(Fd);
}

// The descriptor is read without the lock, but CloseHandle compares it again under the lock, so
// losing a race with another close does no harm.
void TCustomWinSocket::Close() {
  CloseHandle(handle_.load(), false);
}

// ---------------------------------------------------------------------------
// TLS

int TCustomWinSocket::StartTLS(SSL_CTX* Ctx, std::string* Trace, std::string_view CipherList,
                               std::string_view ServerName) {
  return AttachTLS(Ctx, true, Trace, CipherList, ServerName);
}

int TCustomWinSocket::AcceptTLS(SSL_CTX* Ctx, std::string* Trace) {
  return AttachTLS(Ctx, false, Trace, {}, {});
}

// Returns the handshake's result, or 0 when it fails earlier or throws. A failed handshake leaves
// the session attached, so later transfers still go through TLS until FreeTLS or the next attach
// removes it.
int TCustomWinSocket::AttachTLS(SSL_CTX* Ctx, bool IsClient, std::string* Trace,
                                std::string_view CipherList, std::string_view ServerName) {
  try {
    if (Trace != nullptr) Trace->clear();
    FreeTLS(true);
    // Held through the handshake, so a close from another thread can end the wait but cannot
    // release the descriptor under it.
    TInFlight call(*this);
    if (call.Fd() == -1 || Ctx == nullptr) return 0;
    SSL* ssl = crypto::SSLNewSession(Ctx);
    if (ssl == nullptr) return 0;
    if (!crypto::SSLSetDescriptor(ssl, call.Fd())) {
      SSL_free(ssl);
      return 0;
    }
    if (IsClient) {
      // A cipher list the library refuses leaves its default.
      if (!CipherList.empty() && SSL_set_cipher_list(ssl, std::string(CipherList).c_str()) != 1)
        crypto::ClearOpenSSLErrors();
      // Without a name from the caller the one ConnectOnce noted is used: the host, or the address
      // text when there was no host.
      crypto::SSLSetServerName(ssl, ServerName.empty() ? remote_host_ : std::string(ServerName));
    }
    {
      // CloseHandle works under the same lock. Either it came first and the unused session is
      // freed here, or it comes later and finds the session to shut down.
      std::lock_guard guard(lock_);
      if (handle_.load() != call.Fd()) {  // closed meanwhile
        SSL_free(ssl);
        return 0;
      }
      tls_shut_down_.store(false);
      tls_connection_.store(ssl);
    }
    return IsClient ? crypto::SSLClientHandshake(ssl, Trace)
                    : crypto::SSLServerHandshake(ssl, Trace);
  } catch (...) {
    return 0;
  }
}

// With Release the session is shut down, detached and freed; without it the peer gets the alert
// and the session stays attached. The tls_shut_down_ flag keeps a second alert from being sent.
void TCustomWinSocket::FreeTLS(bool Release) {
  try {
    SSL* ssl = tls_connection_.load();
    if (ssl == nullptr) return;
    if (Release) {
      // Taken out under the lock so that CloseHandle, which reads the pointer under it, cannot
      // pick up a session that is about to be freed.
      std::lock_guard guard(lock_);
      tls_connection_.store(nullptr);
    }
    if (!tls_shut_down_.load()) {
      TInFlight call(*this);
      // A descriptor that is gone gets nothing; the close has marked the
      // session shut down then.
      if (call.Fd() != -1) {
        crypto::SSLShutdownSession(ssl);
        crypto::ClearOpenSSLErrors();
      }
      tls_shut_down_.store(true);
    }
    if (Release) SSL_free(ssl);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Descriptors and options

void TCustomWinSocket::ApplyOptions(int Fd, bool WithTimeOuts) {
  // Blocking mode and time limits are set for TCP type sockets; UDP ones keep the system's
  // defaults. Results are not checked, so an option the system refuses does not stop the connect
  // or listen.
  if (socket_type_ == stTCP) {
    const int flags = fcntl(Fd, F_GETFL);
    // Changes the one flag and keeps the others the descriptor has.
    if (flags != -1) fcntl(Fd, F_SETFL, blocking_ ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    if (WithTimeOuts) {
      SetTimeOption(Fd, SO_RCVTIMEO, time_out_);
      SetTimeOption(Fd, SO_SNDTIMEO, time_out_);
    }
  }
  const int one = 1;
  // Lets a listener bind its port again while old connections on it are still in TIME_WAIT.
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Keeps an IPv6 socket from taking IPv4 traffic as well. The system accepts this option before
  // bind, which is why options are set right after creation.
  if (ipv6_) setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
}

// The family is fixed here, so ipv6_ must be settled before the call. The descriptor goes into
// handle_ at once, where a close from another thread can find it, while connected_ stays false
// until the caller has finished.
int TCustomWinSocket::CreateHandle(bool WithTimeOuts) {
  last_error_ = 0;
  int family, type;
  if (is_unix_socket_) {
    family = AF_UNIX;
    type = SOCK_STREAM;
  } else {
    family = ipv6_ ? AF_INET6 : AF_INET;
    type = socket_type_ == stUDP ? SOCK_DGRAM : SOCK_STREAM;
  }
  // Close-on-exec is set in the same call, so a program started by another thread at this moment
  // cannot inherit the descriptor.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_error_ = errno;
    return -1;
  }
  ApplyOptions(fd, WithTimeOuts);
  std::lock_guard guard(lock_);
  handle_.store(fd);
  return fd;
}

// Sets ipv6_ from the address text, or else from a lookup of the host, whose result then replaces
// Host by Address. With both empty, or IPv6 not allowed, ipv6_ stays as it was.
void TCustomWinSocket::ChooseAddressFamily(std::string& Host, std::string& Address) {
  if (!ipv6_allowed_) return;
  if (!Address.empty()) {
    ipv6_ = IsIPv6Text(Address);
  } else if (!Host.empty()) {
    // An IPv6 address from the system's own resolver, when IPv6DnsServers
    // names a server for it; otherwise the name goes over IPv4.
    std::string resolved = ResolveIPv6Address(Host);
    ipv6_ = !resolved.empty();
    if (ipv6_) {
      Address = std::move(resolved);
      Host.clear();
    }
  }
}

// The value is kept even without a descriptor, and CreateHandle applies it to the next one.
void TCustomWinSocket::SetBlocking(bool Value) {
  if (Value == blocking_) return;
  blocking_ = Value;
  TInFlight call(*this);
  if (call.Fd() != -1) ApplyOptions(call.Fd(), true);
}

// Affects the present descriptor alone: time_out_ is unchanged, and a later connect starts with
// that again.
void TCustomWinSocket::SetReceiveTimeout(int Ms) {
  TInFlight call(*this);
  if (call.Fd() != -1) SetTimeOption(call.Fd(), SO_RCVTIMEO, Ms);
}

void TCustomWinSocket::SetSendTimeout(int Ms) {
  TInFlight call(*this);
  if (call.Fd() != -1) SetTimeOption(call.Fd(), SO_SNDTIMEO, Ms);
}

void TCustomWinSocket::SetBandwidth(int64_t Rate) {
  send_bandwidth_.Rate = Rate;
  receive_bandwidth_.Rate = Rate;
}

// Makes this a Unix-domain socket from now on. A path over 107 bytes is remembered but not put
// into the address, and Connect and TryListen then return ENAMETOOLONG. The structure is zeroed
// first, so a path of full length still ends in a zero.
void TCustomWinSocket::SetUnixPath(std::string_view Path) {
  std::lock_guard guard(lock_);
  unix_path_ = std::string(Path);
  is_unix_socket_ = true;
  std::memset(&unix_address_, 0, sizeof(unix_address_));
  unix_address_.sun_family = AF_UNIX;
  unix_path_valid_ = Path.size() <= kMaxUnixPath;
  if (unix_path_valid_) std::memcpy(unix_address_.sun_path, Path.data(), Path.size());
}

void TCustomWinSocket::SetLocalAddress(std::string_view Text) {
  local_address_ = std::string(Text);
  // An IPv6 text switches the family on, but an IPv4 text does not switch it off.
  if (IsIPv6Text(Text)) ipv6_ = true;
}

sockaddr_storage TCustomWinSocket::PeerAddress() {
  std::lock_guard guard(lock_);
  return peer_address_;
}

// ---------------------------------------------------------------------------
// Connecting and listening

int TCustomWinSocket::Connect(std::string_view Host, std::string_view Address, uint16_t Port,
                              bool Reserved) {
  (void)Reserved;
  last_error_ = -1;
  if (connected_.load()) return -1;
  // Leftovers of an earlier connection go first, so that the new one starts without a TLS session.
  ReleasePending();
  FreeTLS(true);
  return ConnectOnce(std::string(Host), std::string(Address), Port);
}

int TCustomWinSocket::ConnectDescriptor(int Fd, const sockaddr_storage& Target, socklen_t Length) {
  const auto* target = reinterpret_cast<const sockaddr*>(&Target);
  const bool stream = socket_type_ == stTCP || is_unix_socket_;
  // Datagram and non-blocking sockets get the plain call, so a non-blocking one reports
  // EINPROGRESS to ConnectOnce.
  if (!stream || !blocking_) return sys::SafeConnect(Fd, target, Length) == 0 ? 0 : errno;
  // A blocking connect is made as a non-blocking one and a wait for the
  // outcome: the wait ends after TimeOut with ETIMEDOUT, and a close from
  // another thread, whether it comes before or during the wait, ends it at
  // once. The descriptor is blocking again afterwards.
  const int flags = fcntl(Fd, F_GETFL);
  if (flags == -1 || fcntl(Fd, F_SETFL, flags | O_NONBLOCK) == -1)
    return sys::SafeConnect(Fd, target, Length) == 0 ? 0 : errno;
  int error = sys::SafeConnect(Fd, target, Length) == 0 ? 0 : errno;
  if (error == EINPROGRESS || error == EALREADY) {
    if (handle_.load() != Fd) {
      error = ECONNABORTED;  // closed before the connect began
    } else {
      pollfd record{};
      record.fd = Fd;
      record.events = POLLOUT;
      // A time_out_ of zero or less waits without limit.
      const int ready = sys::SafePoll(&record, 1, time_out_ > 0 ? time_out_ : -1);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        // Becoming writable says just that the attempt is over; SO_ERROR tells whether it
        // succeeded. A close by another thread can also end the wait without an error, so the
        // descriptor is compared once more.
        socklen_t size = sizeof(error);
        if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0 && handle_.load() != Fd) error = ECONNABORTED;
      }
    }
  }
  const int saved = errno;
  fcntl(Fd, F_SETFL, flags);
  errno = saved;
  return error;
}

int TCustomWinSocket::ConnectOnce(const std::string& CallerHost, const std::string& CallerAddress,
                                  uint16_t Port) {
  // Counted before the descriptor exists, so that a close from another
  // thread during the connect leaves the descriptor to this call.
  TInFlight call(*this);
  std::string host = CallerHost;
  std::string address = CallerAddress;
  sockaddr_storage target{};
  socklen_t target_length = 0;
  int fd = -1;

  if (is_unix_socket_) {
    if (!unix_path_valid_) {
      last_error_ = ENAMETOOLONG;
      return ENAMETOOLONG;
    }
    fd = CreateHandle(true);
    if (fd < 0) return -1;
    std::memcpy(&target, &unix_address_, sizeof(unix_address_));
    // The whole structure is passed, as in TryListen. For an abstract name, one that starts with a
    // zero byte, the trailing zeros are part of the name, so both ends need the same length.
    target_length = socklen_t(sizeof(unix_address_));
  } else {
    // The local address suggests the family first and the remote one, when given, overrides it. A
    // copy is passed so that local_address_ stays as set.
    std::string no_host;
    std::string local = local_address_;
    ChooseAddressFamily(no_host, local);
    ChooseAddressFamily(host, address);
    fd = CreateHandle(true);
    if (fd < 0) return -1;
    remote_host_ = !host.empty() ? host : address;

    sockaddr_storage local_address{};
    bool ok = false;
    const int length =
        MakeSockAddr("", local_address_, local_port_, false, ipv6_, local_address, ok);
    if (!ok) {
      DropOwnHandle(fd);
      return -1;
    }
    sockaddr_storage peer{};
    MakeSockAddr(host, address, Port, true, ipv6_, peer, ok);
    if (!ok) {
      DropOwnHandle(fd);
      return -1;
    }
    {
      // The getters read peer_address_ from other threads, so it is replaced as a whole under the
      // lock.
      std::lock_guard guard(lock_);
      peer_address_ = peer;
    }
    // The system refuses to send to the broadcast address unless this option is set.
    if (socket_type_ == stUDP && address == "255.255.255.255") {
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local_address), socklen_t(length)) != 0) {
      const int error = errno;
      DropOwnHandle(fd);
      last_error_ = error;
      return error;
    }
    target = peer;
    target_length = AddressLength(ipv6_);
  }

  // A UDP socket is otherwise left unconnected, and SendBufEx names the peer with each datagram.
  const bool system_connect = socket_type_ == stTCP || is_unix_socket_ || system_connect_;
  int error = system_connect ? ConnectDescriptor(fd, target, target_length) : 0;
  if (error != 0) {
    const bool stream = socket_type_ == stTCP || is_unix_socket_;
    if (stream && !blocking_ && (error == EINPROGRESS || error == EALREADY)) {
      // A non-blocking connect under way: the caller waits for the
      // descriptor to become writable and reads GetConnectError.
      std::lock_guard guard(lock_);
      if (handle_.load() == fd) {
        connected_.store(true);
        last_error_ = EINPROGRESS;
        return 0;
      }
      last_error_ = ECONNABORTED;
      return ECONNABORTED;
    }
    // Must be read before DropOwnHandle, which sets handle_ to -1 and would make each failure look
    // like a close by another thread.
    const bool cancelled = handle_.load() != fd;
    DropOwnHandle(fd);
    if (ipv6_ && !is_unix_socket_ && !cancelled && !CallerHost.empty()) {
      // Once more over IPv4; a literal IPv6 address has no IPv4 form, so its
      // failure stands as it is.
      const bool allowed = ipv6_allowed_;
      ipv6_ = false;
      ipv6_allowed_ = false;
      const int result = ConnectOnce(CallerHost, address, Port);
      ipv6_allowed_ = allowed;
      return result;
    }
    last_error_ = error;
    return error;
  }

  // Check and mark are one step under the lock, so a close cannot fall between them and leave
  // connected_ true without a descriptor.
  std::lock_guard guard(lock_);
  if (handle_.load() != fd) {  // closed by another thread meanwhile
    last_error_ = ECONNABORTED;
    return ECONNABORTED;
  }
  connected_.store(true);
  last_error_ = 0;
  return 0;
}

void TCustomWinSocket::Open(std::string_view Host, std::string_view Address, uint16_t Port) {
  const int result = Connect(Host, Address, Port);
  if (result != 0) throw ESocketError(result, "open");
}

int TCustomWinSocket::ConnectHostPort(std::string_view Text, uint16_t DefaultPort) {
  std::string address, host;
  uint16_t port = 0;
  ParseHostAddress(Text, DefaultPort, address, host, port, false);
  return Connect(host, address, port);
}

int TCustomWinSocket::TryListen(std::string_view Host, std::string_view Address, uint16_t Port,
                                int Backlog) {
  last_error_ = -1;
  if (connected_.load()) return -1;
  ReleasePending();
  FreeTLS(true);
  TInFlight call(*this);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (is_unix_socket_) {
    if (!unix_path_valid_) {
      last_error_ = ENAMETOOLONG;
      return ENAMETOOLONG;
    }
    std::memcpy(&address, &unix_address_, sizeof(unix_address_));
    length = socklen_t(sizeof(unix_address_));
    // Only an old socket is removed; any other file at the path stays and
    // the bind fails on it.
    struct stat info {};
    // A socket file left by an earlier run would make the bind fail. A path with a zero byte in it
    // is skipped here, and lstat does not follow links, so a symbolic link at the path is not
    // removed.
    if (!unix_path_.empty() && unix_path_.find('\0') == std::string::npos &&
        lstat(unix_path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
      unlink(unix_path_.c_str());
  } else {
    std::string host(Host), text(Address);
    ChooseAddressFamily(host, text);
    bool ok = false;
    length = socklen_t(MakeSockAddr(host, text, Port, false, ipv6_, address, ok));
    {
      std::lock_guard guard(lock_);
      peer_address_ = address;
    }
    if (!ok) return -1;
  }
  // No time limits here, because a receive limit on a listening socket would also end a waiting
  // accept.
  const int fd = CreateHandle(false);
  if (fd < 0) return -1;
  int result = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Datagram sockets are ready after the bind; the others also need listen, with a backlog of
    // 128 at most.
    result = errno;
  } else if (socket_type_ != stUDP || is_unix_socket_) {
    if (::listen(fd, std::min(Backlog, 128)) != 0) result = errno;
  }
  if (result != 0) {
    DropOwnHandle(fd);
    last_error_ = result;
    return result;
  }
  std::lock_guard guard(lock_);
  if (handle_.load() != fd) {
    last_error_ = ECONNABORTED;
    return ECONNABORTED;
  }
  connected_.store(true);
  last_error_ = 0;
  return 0;
}

void TCustomWinSocket::Listen(std::string_view Host, std::string_view Address, uint16_t Port,
                              int Backlog) {
  const int result = TryListen(Host, Address, Port, Backlog);
  if (result != 0) throw ESocketError(result, "listen");
}

// Gives the outcome of a non-blocking connect: 0 for success, an errno value, or -1 without a
// descriptor. Reading SO_ERROR also clears it, so a second call does not repeat the error.
int TCustomWinSocket::GetConnectError() {
  TInFlight call(*this);
  if (call.Fd() == -1) return -1;
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(call.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// ---------------------------------------------------------------------------
// Transfer

int64_t TCustomWinSocket::SendBufEx(const void* Buffer, int64_t Count, bool& Failed) {
  // Failed tells a failure from a send of nothing, as both return 0. Over TLS the result is the
  // full Count or a failure; a plain socket may take less, and the caller has to send the rest.
  Failed = false;
  if (Count <= 0) return 0;
  // Waits before the call counts as in flight, so a throttled sender does not delay the release of
  // a closed descriptor.
  if (send_bandwidth_.Rate > 0) sys::ThrottleBandwidth(Count, send_bandwidth_);
  TInFlight call(*this);
  if (call.Fd() == -1) {
    Failed = true;
    return 0;
  }
  if (SSL* ssl = tls_connection_.load()) {
    const auto* bytes = static_cast<const char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
      const auto piece = int32_t(std::min(Count - done, kTLSWritePiece));
      const int32_t written = crypto::SSLWrite(ssl, bytes + done, piece);
      if (written <= 0) {
        // Earlier pieces may have gone out already, so the caller cannot resume from the returned
        // 0.
        Failed = true;
        return 0;
      }
      done += written;
    }
    return done;
  }
  int64_t sent;
  if (socket_type_ == stUDP && !is_unix_socket_ && !system_connect_) {
    sent = sys::SafeSendTo(call.Fd(), Buffer, size_t(Count), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&peer_address_), AddressLength(ipv6_));
  } else {
    // MSG_NOSIGNAL turns a write to a broken connection into an error; without it SIGPIPE could
    // end the process.
    sent = sys::SafeSend(call.Fd(), Buffer, size_t(Count), MSG_NOSIGNAL);
  }
  if (sent < 0) {
    Failed = true;
    return 0;
  }
  return sent;
}

int64_t TCustomWinSocket::SendBuf(const void* Buffer, int64_t Count) {
  bool failed = false;
  return SendBufEx(Buffer, Count, failed);
}

int64_t TCustomWinSocket::SendBuf(std::string_view Data) {
  return SendBuf(Data.data(), int64_t(Data.size()));
}

int64_t TCustomWinSocket::SendTo(const void* Buffer, int64_t Count, std::string_view Host,
                                 std::string_view Address, uint16_t Port) {
  sockaddr_storage peer{};
  bool ok = false;
  MakeSockAddr(Host, Address, Port, true, ipv6_, peer, ok);
  if (!ok) return 0;
  {
    // The new peer stays in place, so later SendBuf calls on an unconnected UDP socket go to it as
    // well.
    std::lock_guard guard(lock_);
    peer_address_ = peer;
  }
  return SendBuf(Buffer, Count);
}

bool TCustomWinSocket::SendAll(const void* Data, int64_t Count, int64_t ChunkSize,
                               int WriteWaitMs) {
  if (!connected_.load()) return false;
  const auto* bytes = static_cast<const char*>(Data);
  int64_t sent = 0;
  while (sent < Count) {
    if (!connected_.load()) return false;
    int64_t chunk = Count - sent;
    // Full chunks come first and the remainder last: a Count of 10 with a ChunkSize of 4 is
    // offered as 4, 4 and 2.
    if (ChunkSize > 0 && sent + ChunkSize <= Count) chunk = ChunkSize;
    bool failed = false;
    const int64_t done = SendBufEx(bytes + sent, chunk, failed);
    // No progress counts as failure, which keeps the loop from spinning.
    if (failed || done == 0) return false;
    sent += done;
    // A short send means the buffer was full, so it waits for room and gives up on a timeout. With
    // WriteWaitMs 0 it tries again at once.
    if (done < chunk && WriteWaitMs != 0 && WaitWritable(WriteWaitMs) == 0) return false;
  }
  return true;
}

bool TCustomWinSocket::SendText(std::string_view Text) {
  return SendAll(Text.data(), int64_t(Text.size()), 0, 0);
}

// The result 0 covers the peer's close, a timeout, an error and a missing descriptor alike. A
// caller that must tell them apart needs IsAlive or a wait.
int32_t TCustomWinSocket::ReceiveBuf(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (receive_bandwidth_.Rate > 0) sys::ThrottleBandwidth(Count, receive_bandwidth_);
  TInFlight call(*this);
  if (call.Fd() == -1) return 0;
  int64_t received;
  if (SSL* ssl = tls_connection_.load()) {
    received = crypto::SSLRead(ssl, Buffer, Count);
  } else if (socket_type_ == stUDP && !is_unix_socket_ && !system_connect_) {
    sockaddr_storage sender{};
    socklen_t length = sizeof(sender);
    received = sys::SafeRecvFrom(call.Fd(), Buffer, size_t(Count), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    // The sender becomes the peer, so a SendBuf that follows answers it.
    if (received >= 0 && length > 0) {
      std::lock_guard guard(lock_);
      peer_address_ = sender;
    }
  } else {
    received = sys::SafeRecv(call.Fd(), Buffer, size_t(Count), 0);
  }
  return received < 0 ? 0 : int32_t(received);
}

// Delivers what one read yields, which on a stream need not be a whole message. A negative timeout
// stands for time_out_.
bool TCustomWinSocket::ReceiveText(std::string& Text, int TimeoutMs) {
  Text.clear();
  if (TimeoutMs < 0) TimeoutMs = time_out_;
  if (!WaitForData(TimeoutMs)) return false;
  TInFlight call(*this);
  if (call.Fd() == -1) return false;
  int count = 0;
  if (ioctl(call.Fd(), FIONREAD, &count) != 0 || count < 0) return false;
  const bool stream = socket_type_ == stTCP || is_unix_socket_;
  if (tls_connection_.load() != nullptr) {
    // Encrypted bytes pending say little about the decrypted ones.
    if (count == 0) count = kTLSReceiveTextSize;
  } else if (stream && count == 0) {
    // Readable with nothing pending: the peer has closed, or an error.
    char probe = 0;
    // The peek leaves the byte in place. If data arrived since the first count, the size is asked
    // again, and one byte is the least to read.
    if (sys::SafeRecv(call.Fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    if (ioctl(call.Fd(), FIONREAD, &count) != 0 || count < 1) count = 1;
  }
  // Sized for the expected amount, then cut to what came in.
  Text.resize(size_t(count));
  const int32_t received = ReceiveBuf(Text.data(), count);
  Text.resize(size_t(received));
  return !(stream && received == 0);
}

// True also when the peer has closed, since the end of a stream is readable too. Over TLS the
// session is asked, because decrypted bytes may wait there while the descriptor is idle.
bool TCustomWinSocket::WaitForData(int TimeoutMs) {
  TInFlight call(*this);
  if (call.Fd() == -1) return false;
  if (SSL* ssl = tls_connection_.load()) return crypto::SSLWaitReadable(ssl, TimeoutMs);
  return PollReadable(call.Fd(), TimeoutMs, TimeoutMs < 0) > 0;
}

// Looks at the descriptor alone and not at bytes held by a TLS session. A missing descriptor sets
// errno to EBADF, so it reads like a failed poll.
int TCustomWinSocket::WaitReadable(int TimeoutMs) {
  TInFlight call(*this);
  if (call.Fd() == -1) {
    errno = EBADF;
    return -1;
  }
  return PollReadable(call.Fd(), TimeoutMs, false);
}

int TCustomWinSocket::WaitWritable(int TimeoutMs) {
  TInFlight call(*this);
  if (call.Fd() == -1) {
    errno = EBADF;
    return -1;
  }
  return PollWritable(call.Fd(), TimeoutMs);
}

// Checks without waiting or consuming data. Once the peer has shut down its sending side the
// answer is false, even if unread data remains. UDP has no connection to lose and gives true.
bool TCustomWinSocket::IsAlive() {
  if (socket_type_ == stUDP && !is_unix_socket_) return true;
  TInFlight call(*this);
  if (call.Fd() == -1 || !connected_.load()) return false;
  pollfd record{};
  record.fd = call.Fd();
  record.events = POLLIN | POLLRDHUP;
  if (sys::SafePoll(&record, 1, 0) < 0) return false;
  if (record.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(call.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  if (record.revents & POLLIN) {
    char probe = 0;
    // A peek of 0 bytes is the orderly end of the stream. EAGAIN means merely that nothing is
    // there to read now.
    const int64_t peeked = sys::SafeRecv(call.Fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return false;
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  }
  return true;
}

// Without Received it loops until Count bytes are in; with it the first read that brings data is
// enough. If 6 of 10 bytes arrive first, the former reads on and the latter returns with 6. A
// timeout or failed read closes the socket, as the stream's position is lost. The timeout applies
// to each wait, not to the whole.
bool TCustomWinSocket::ReceiveAll(void* Buffer, int32_t Count, TCustomWinSocket& Socket,
                                  int TimeoutMs, int32_t* Received) {
  if (Received) *Received = 0;
  if (Count == 0) return true;
  if (Count < 0) return false;
  auto* bytes = static_cast<char*>(Buffer);
  int32_t got = 0;
  while (Socket.Connected()) {
    if (!Socket.WaitForData(TimeoutMs)) {
      Socket.Close();
      return false;
    }
    const int32_t n = Socket.ReceiveBuf(bytes + got, Count - got);
    if (n <= 0) {
      Socket.Close();
      return false;
    }
    got += n;
    if (got == Count || Received) {
      if (Received) *Received = got;
      return true;
    }
  }
  return false;
}

bool TCustomWinSocket::ReceiveInt32(int32_t& Value, TCustomWinSocket& Socket, int TimeoutMs) {
  char bytes[4];
  if (!ReceiveAll(bytes, 4, Socket, TimeoutMs)) return false;
  // The bytes are taken in the machine's own order, as SendInt32 writes them, so both ends must
  // agree on it.
  std::memcpy(&Value, bytes, 4);
  return true;
}

bool TCustomWinSocket::ReceiveSizedString(std::string& S, TCustomWinSocket& Socket, int TimeoutMs,
                                          int32_t MaxLen) {
  S.clear();
  int32_t length = 0;
  if (!ReceiveInt32(length, Socket, TimeoutMs)) return false;
  // A negative MaxLen acts as 0, which lets just the empty string through.
  if (length < 0 || length > std::max(MaxLen, 0)) {
    // The stream cannot be read on past a length that is refused.
    Socket.Close();
    return false;
  }
  int32_t got = 0;
  while (got < length) {
    // Memory grows with the data that has arrived, not with the length announced: 150000 bytes are
    // read as 65536, 65536 and 18928.
    const int32_t piece = std::min(kSizedStringPiece, length - got);
    S.resize(size_t(got) + size_t(piece));
    if (!ReceiveAll(S.data() + got, piece, Socket, TimeoutMs)) {
      S.clear();
      return false;
    }
    got += piece;
  }
  return true;
}

bool TCustomWinSocket::SendInt32(int32_t Value, TCustomWinSocket& Socket) {
  char bytes[4];
  std::memcpy(bytes, &Value, 4);
  return Socket.SendAll(bytes, 4);
}

bool TCustomWinSocket::SendSizedString(std::string_view S, TCustomWinSocket& Socket) {
  // Keeps the length within the signed 32-bit prefix. An empty string is sent as the prefix alone.
  if (S.size() >= 2147483647u) return false;
  if (!SendInt32(int32_t(S.size()), Socket)) return false;
  return S.empty() || Socket.SendAll(S.data(), int64_t(S.size()));
}

// Reverses the byte order, for values exchanged with a side that uses the other one: 1 becomes
// 0x0100000000000000.
int64_t TCustomWinSocket::SwapInt64(int64_t Value) {
  return int64_t(__builtin_bswap64(uint64_t(Value)));
}

// ---------------------------------------------------------------------------
// Addresses

std::string TCustomWinSocket::GetLocalAddress() {
  try {
    // Descriptors are closed under this lock, so holding it keeps the number valid during the
    // query without a TInFlight.
    std::lock_guard guard(lock_);
    const int fd = handle_.load();
    if (fd == -1) return {};
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return SockAddrToText(address);
  } catch (...) {
    return {};
  }
}

int TCustomWinSocket::GetLocalPort() {
  try {
    std::lock_guard guard(lock_);
    const int fd = handle_.load();
    if (fd == -1) return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return SockAddrPort(address);
  } catch (...) {
    return -1;
  }
}

std::string TCustomWinSocket::GetLocalHostName() {
  char name[256] = {};
  if (gethostname(name, 255) != 0) return {};
  // A name cut to fit may come back without its terminating zero.
  name[255] = 0;
  return name;
}

std::string TCustomWinSocket::GetRemoteAddress() {
  try {
    std::lock_guard guard(lock_);
    const int fd = handle_.load();
    if (fd == -1 || !connected_.load()) return {};
    if (is_unix_socket_) {
      sockaddr_un peer{};
      socklen_t length = sizeof(peer);
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
      // The returned length includes the family field. An unnamed peer has nothing after it and
      // gives an empty path.
      const size_t size = length > sizeof(sa_family_t) ? length - sizeof(sa_family_t) : 0;
      std::string path(peer.sun_path, std::min(size, kMaxUnixPath));
      const size_t zero = path.find('\0');
      // A path ends at its first zero byte, but a zero at the very start marks an abstract name,
      // which is kept whole.
      if (zero != std::string::npos && zero != 0) path.resize(zero);
      return path;
    }
    // An unconnected UDP socket has no peer in the system, so the address last set or received
    // from is shown.
    if (socket_type_ == stUDP) return SockAddrToText(peer_address_);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    return SockAddrToText(peer);
  } catch (...) {
    return {};
  }
}

int TCustomWinSocket::GetRemotePort() {
  try {
    std::lock_guard guard(lock_);
    const int fd = handle_.load();
    if (fd == -1 || !connected_.load() || is_unix_socket_) return 0;
    if (socket_type_ == stUDP) return SockAddrPort(peer_address_);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    return SockAddrPort(peer);
  } catch (...) {
    return 0;
  }
}

// Reads the stored address and needs no open descriptor, so it still answers after a close.
std::string TCustomWinSocket::GetPeerAddress() {
  try {
    std::lock_guard guard(lock_);
    if (peer_address_.ss_family == AF_INET6) return SockAddrToText(peer_address_);
    char text[INET_ADDRSTRLEN] = {};
    const auto& sin = reinterpret_cast<const sockaddr_in&>(peer_address_);
    if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text))) return {};
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace net
