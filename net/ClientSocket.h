// The socket object of the socket layer: a TCP or UDP endpoint over IPv4 or
// IPv6, or a Unix-domain stream socket, with time-outs, a bandwidth limit per
// direction, length-prefixed transfers and a close that another thread may
// call to abort a blocked transfer. Sockets and network clients (part of
// SocketsUnit).
//
// Threads: one thread drives a socket (connect, transfers, options). Any
// other thread may call Close (or CloseHandle) and the address getters at any
// time: Close shuts the connection down, which wakes a blocked call at once,
// and marks the socket closed (Handle -1, Connected false); the descriptor
// itself is released only once no call of the driving thread is using it,
// so its number is never reused under a blocked reader.
//
// TLS: StartTLS (client) or AcceptTLS (server) layers a TLS session of the
// cryptography subsystem on the descriptor; transfers and waits then go
// through it until the next Connect or TryListen, or destruction, frees it.
// The session is used only by calls of the driving thread while the
// descriptor is open; a close from another thread sends the close_notify
// (without waiting) only when no such call is in flight.
#pragma once

#include <openssl/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"
#include "core/Object.h"
#include "system/SafeCalls.h"
#include "system/SyncObjs.h"

namespace core {
class TStream;
}

namespace net {

enum TSocketType { stTCP, stUDP };

// What TSocketBase::Select waits for: data to read, room to write, or room
// to write and error conditions.
enum TSelectType { stRead, stWrite, stWriteExcept };

class TSocketBase;
// Sockets and events to poll together (not owned; nullptr entries are
// skipped).
using TSocketBaseArray = std::vector<TSocketBase*>;

// "Socket error: %s (%d), on API '%s'": the system's text for ErrorCode, the
// number and the operation ("open" or "listen").
class ESocketError : public core::Exception {
 public:
  static constexpr std::string_view StaticClassName{"ESocketError"};
  ESocketError(int Error, std::string_view Api,
               core::TExceptionFrames Frames = core::TExceptionFrames::Capture());
  // A failure with its own message; ErrorCode 0.
  explicit ESocketError(std::string_view Message,
                        core::TExceptionFrames Frames = core::TExceptionFrames::Capture());
  std::string_view ClassName() const override { return StaticClassName; }

  int ErrorCode;
};

// The common base of sockets and the socket layer's wake-up events, so that
// both can be polled together.
class TSocketBase : public core::TObject {
 public:
  QUILL_CLASS_NAME(TSocketBase)
  // The descriptor to poll; -1 for none.
  virtual int GetHandle() const = 0;
  // True when data waits in a buffer above the descriptor, where a poll of
  // the descriptor would not show it.
  virtual bool HasBufferedData() = 0;

  // Waits up to TimeoutMs (-1: without limit) until at least one element is
  // ready for SelectType: the number of ready descriptors (above 0), 0 on
  // time-out, below 0 on error. With stRead, elements holding buffered data
  // (HasBufferedData) are counted and returned at once, without a poll. -1 at
  // once for an empty array and for one that holds a dead TSocketEvent. The
  // count says how many are ready, not which: ask each element afterwards.
  static int Select(const TSocketBaseArray& Sockets, int TimeoutMs, TSelectType SelectType);
};

// Unit defaults, read when a socket is created.
// IPv6Allowed of sockets created later (false at start).
void SetDefaultIPv6(bool Value);
bool GetDefaultIPv6();
// TimeOut of sockets created later, in ms (60000 at start): the send and
// receive time-outs of their descriptors, so also how long a blocking
// connect may take. Tests shorten it; 0 or less means no time-out.
void SetDefaultTimeOut(int32_t Ms);
int32_t GetDefaultTimeOut();

// The calling thread's error number when Failed, else 0.
int LastSocketError(bool Failed);

// Single-descriptor polls: the result of poll() (above 0 ready, 0 time-out,
// below 0 error), interrupted polls repeated.
// Waits for POLLIN; Infinite waits without limit.
int PollReadable(int Handle, int TimeoutMs, bool Infinite = false);
// Waits for POLLOUT.
int PollWritable(int Handle, int TimeoutMs);
// Waits for POLLERR.
int PollException(int Handle, int TimeoutMs);

// The largest string ReceiveSizedString accepts unless told otherwise.
inline constexpr int32_t DefaultMaxSizedString = 16 * 1024 * 1024;

class TCustomWinSocket : public TSocketBase {
 public:
  QUILL_CLASS_NAME(TCustomWinSocket)

  // Handle -1 makes a socket without a descriptor; another value adopts an
  // open descriptor, which counts as connected and gets the socket options.
  explicit TCustomWinSocket(int Handle = -1);
  // Closes the descriptor.
  ~TCustomWinSocket() override;

  int GetHandle() const override { return handle_.load(); }
  // True when the TLS connection holds decrypted bytes (SSL_pending above 0),
  // which a poll of the descriptor does not show; false without a TLS
  // connection, without a descriptor and on any failure.
  bool HasBufferedData() override;

  // accept() on ListenHandle without the peer address: the new descriptor
  // (close-on-exec), or -1 with Error set to the error number (0 on success).
  virtual int AcceptConnection(int ListenHandle, int& Error);
  // Does nothing here; TClientWinSocket marks the socket connected.
  virtual void ConnectedHook();
  // When Handle is this socket's descriptor: shuts it down (waking any blocked
  // call), marks the socket closed (Handle -1, Connected false) and releases
  // the descriptor, at once or, while a call of the driving thread still
  // uses it, when that call returns. Safe from any thread; always true.
  virtual bool CloseHandle(int Handle, bool Reserved);
  // Waits up to TimeoutMs (below 0: TimeOut) for data and reads all bytes
  // pending into Text. False when nothing came, on failure and when a stream
  // peer has closed the connection; a UDP socket gives true with an empty
  // Text for an empty datagram.
  virtual bool ReceiveText(std::string& Text, int TimeoutMs);

  // ---- TLS (Ctx is an OpenSSL context, as crypto::TSSLCtx::GetHandle gives it)

  // Client side: a new TLS session on the descriptor, with CipherList (when
  // not empty) and the server name, then the handshake. The server name is
  // ServerName when not empty, else RemoteHost: a host name is sent for SNI
  // and must be named by the certificate, an address must be one of its
  // addresses (whether a mismatch fails the handshake is the context's
  // verify setting). Above 0 when the handshake finished; 0 or less on
  // failure (0 without a descriptor or when no session could be made). With
  // Trace given it receives the handshake trace. An earlier TLS connection is
  // freed first.
  int StartTLS(SSL_CTX* Ctx, std::string* Trace = nullptr, std::string_view CipherList = {},
               std::string_view ServerName = {});
  // Server side, for an accepted descriptor: the same without cipher list
  // and server name.
  int AcceptTLS(SSL_CTX* Ctx, std::string* Trace = nullptr);
  // Sends the close_notify of the TLS connection once (while the descriptor
  // is open) and, with Release, frees the connection. Nothing without one.
  void FreeTLS(bool Release);
  // The TLS connection (owned by the socket) or nullptr.
  SSL* TLSConnection() const { return tls_connection_.load(); }
  // True once the close_notify was sent for the TLS connection, or can no
  // longer be sent.
  bool TLSShutDown() const { return tls_shut_down_.load(); }

  // ---- connecting and listening (results: 0 success, else an error number;
  // -1 when already connected, no descriptor could be made or no address
  // could be built)

  // Connects to Host (a name, resolved) or Address (a literal); an IPv4
  // socket uses Host when both are given. A TCP connect that does not finish
  // within TimeOut gives ETIMEDOUT, and a close from another thread ends it at
  // once (its error number, or ECONNABORTED); a non-blocking socket gives 0 at once
  // with LastError EINPROGRESS, and the caller checks GetConnectError once
  // the descriptor is writable. A failed IPv6 connect to a host name is tried
  // once more over IPv4. A UDP socket sends nothing and is connected at the
  // system level only with SetSystemConnect(true). Reserved is not used.
  int Connect(std::string_view Host, std::string_view Address, uint16_t Port,
              bool Reserved = false);
  // Connect; raises ESocketError (API "open") on a non-zero result.
  void Open(std::string_view Host, std::string_view Address, uint16_t Port);
  // Connect to "host[:port]", "[v6]:port" or an address text; DefaultPort
  // when the text has none.
  int ConnectHostPort(std::string_view Text, uint16_t DefaultPort);
  // Binds and (not for UDP) listens; Backlog at most 128. A Unix-domain
  // socket first removes an old socket file at UnixPath (nothing else).
  int TryListen(std::string_view Host, std::string_view Address, uint16_t Port, int Backlog);
  // TryListen; raises ESocketError (API "listen") on a non-zero result.
  void Listen(std::string_view Host, std::string_view Address, uint16_t Port, int Backlog);
  // CloseHandle(GetHandle(), false).
  void Close();
  // SO_ERROR of the descriptor: 0 once a non-blocking connect has finished
  // well, the error number when it failed; -1 without a descriptor.
  int GetConnectError();

  // ---- transfer (never raises)

  // Sends Count bytes (all of them, or fails): Count on success, 0 on
  // failure and for a Count of 0 or less. A peer that has gone gives a
  // failure, never SIGPIPE. UDP sends go to PeerAddress. With TLS the bytes
  // go through the session in pieces of at most 1 GiB.
  int64_t SendBuf(const void* Buffer, int64_t Count);
  int64_t SendBuf(std::string_view Data);
  // SendBuf telling failure (Failed true) apart from a zero count.
  int64_t SendBufEx(const void* Buffer, int64_t Count, bool& Failed);
  // Sets PeerAddress from Host, Address and Port (as a connect would) and
  // sends; 0 when the address cannot be built. For UDP sockets not connected
  // at the system level.
  int64_t SendTo(const void* Buffer, int64_t Count, std::string_view Host, std::string_view Address,
                 uint16_t Port);
  // Sends Count bytes in chunks of ChunkSize (0: one chunk). False when the
  // socket is not connected at the start or closes before all bytes went
  // out, and on any failure.
  bool SendAll(const void* Data, int64_t Count, int64_t ChunkSize = 0, int WriteWaitMs = 0);
  // SendAll of the whole text.
  bool SendText(std::string_view Text);
  // One receive of at most Count bytes: the byte count; 0 on failure, on a
  // time-out and when the peer has closed. A UDP socket not connected at the
  // system level takes a datagram from any sender and makes that sender
  // PeerAddress (the generic "reply to the sender" rule).
  int32_t ReceiveBuf(void* Buffer, int32_t Count);
  // True when data (or the peer's close) can be read within TimeoutMs
  // (below 0: without limit); false at once without a descriptor.
  bool WaitForData(int TimeoutMs);
  // poll() for POLLIN / POLLOUT: above 0 ready, 0 time-out, below 0 error
  // (also without a descriptor).
  int WaitReadable(int TimeoutMs);
  int WaitWritable(int TimeoutMs);
  // UDP: always true. Stream sockets: false without a descriptor, when the
  // peer has closed or reset its side, or on a pending socket error.
  bool IsAlive();

  // Reads exactly Count bytes into Buffer, each read waiting up to TimeoutMs
  // for data. With Received given, returns after the first read with the
  // bytes it brought (Received := their count). False, and the socket
  // closed, when data stops coming, the peer closes or the socket fails.
  static bool ReceiveAll(void* Buffer, int32_t Count, TCustomWinSocket& Socket, int TimeoutMs,
                         int32_t* Received = nullptr);
  // Four bytes in the machine's order.
  static bool ReceiveInt32(int32_t& Value, TCustomWinSocket& Socket, int TimeoutMs);
  // A length (ReceiveInt32) and that many bytes. A negative length or one
  // above MaxLen is refused (false, socket closed); the bytes are read in
  // bounded pieces as they arrive, never allocated up front.
  static bool ReceiveSizedString(std::string& S, TCustomWinSocket& Socket, int TimeoutMs,
                                 int32_t MaxLen = DefaultMaxSizedString);
  static bool SendInt32(int32_t Value, TCustomWinSocket& Socket);
  // The length and the bytes; refuses strings of 2147483647 bytes or more.
  static bool SendSizedString(std::string_view S, TCustomWinSocket& Socket);
  // Value with its eight bytes in reverse order.
  static int64_t SwapInt64(int64_t Value);

  // ---- whole streams (net/SocketStream.cpp)

  // Sends Size bytes of Stream (0: everything up to its end) from StartPos
  // (0 or -1: its current position), deflated into one zlib stream when
  // Compress. True only when every byte asked for was read from Stream and
  // sent; Sent (when given) receives the count of Stream's bytes handed to
  // the socket (before compression), less the piece whose send failed.
  // Exceptions of Stream pass out.
  bool SendStream(core::TStream* Stream, int64_t StartPos, int64_t Size, int64_t* Sent = nullptr,
                  bool Compress = false);
  // SendStream of the file FileName, opened for reading without locking it.
  // ConvertName changes nothing: names are bytes on this system. Never
  // raises: any failure gives false with Sent 0.
  bool SendFile(const std::string& FileName, int64_t StartPos, int64_t Size,
                int64_t* Sent = nullptr, bool Compress = false, bool ConvertName = false);

  // ---- options

  // Blocking or non-blocking descriptor (stream sockets); re-applied to an
  // existing descriptor when it changes.
  void SetBlocking(bool Value);
  // SO_RCVTIMEO / SO_SNDTIMEO of the current descriptor; TimeOut stays.
  void SetReceiveTimeout(int Ms);
  void SetSendTimeout(int Ms);
  // The rate (bytes per second, 0 or less: unlimited) of both directions.
  void SetBandwidth(int64_t Rate);
  // Makes this a Unix-domain stream socket at Path. A path of more than 107
  // bytes is kept in UnixPath but marked invalid: connect and listen then
  // fail with ENAMETOOLONG.
  void SetUnixPath(std::string_view Path);
  // The address to bind before connecting or to listen on (empty: any); IPv6
  // text selects IPv6.
  void SetLocalAddress(std::string_view Text);
  void SetLocalPort(uint16_t Port) { local_port_ = Port; }
  void SetSocketType(TSocketType Value) { socket_type_ = Value; }
  void SetIPv6Allowed(bool Value) { ipv6_allowed_ = Value; }
  // The time-out given to descriptors made from now on (see
  // SetDefaultTimeOut).
  void SetTimeOut(int32_t Ms) { time_out_ = Ms; }
  // UDP: connect at the system level in Connect, so that only datagrams from
  // the peer are received (and ReceiveBuf keeps PeerAddress).
  void SetSystemConnect(bool Value) { system_connect_ = Value; }

  // ---- addresses (empty or default results on any failure)

  // getsockname as numeric text; "" without a descriptor.
  std::string GetLocalAddress();
  // The local port; -1 without a descriptor or on failure.
  int GetLocalPort();
  // The machine's host name; "" on failure.
  static std::string GetLocalHostName();
  // The peer: its path for a Unix-domain socket, its address for TCP,
  // PeerAddress for UDP; "" without a descriptor or when not connected.
  std::string GetRemoteAddress();
  // The peer's port; 0 without a descriptor, when not connected and for
  // Unix-domain sockets.
  int GetRemotePort();
  // PeerAddress as text (IPv6 numeric text or dotted IPv4).
  std::string GetPeerAddress();
  // Always "".
  std::string GetRemoteHostName() { return {}; }

  // ---- state

  bool Connected() const { return connected_.load(); }
  TSocketType SocketType() const { return socket_type_; }
  const std::string& LocalAddress() const { return local_address_; }
  uint16_t LocalPort() const { return local_port_; }
  bool IPv6Allowed() const { return ipv6_allowed_; }
  bool IPv6() const { return ipv6_; }
  sys::TBandWidthInfo& SendBandwidth() { return send_bandwidth_; }
  sys::TBandWidthInfo& ReceiveBandwidth() { return receive_bandwidth_; }
  int32_t TimeOut() const { return time_out_; }
  int32_t LastError() const { return last_error_; }
  bool Blocking() const { return blocking_; }
  bool SystemConnect() const { return system_connect_; }
  const std::string& RemoteHost() const { return remote_host_; }
  bool IsUnixSocket() const { return is_unix_socket_; }
  const std::string& UnixPath() const { return unix_path_; }
  bool UnixPathValid() const { return unix_path_valid_; }
  sockaddr_storage PeerAddress();

 protected:
  // The lock of CloseHandle, SetUnixPath and the address getters.
  sys::TCriticalSection& Lock() { return lock_; }
  void SetConnected(bool Value) { connected_.store(Value); }
  void SetIPv6(bool Value) { ipv6_ = Value; }
  // When Handle is this socket's descriptor: marks the socket closed
  // (Handle -1, Connected false) without shutting the descriptor down or
  // closing it, for a descriptor the socket uses but does not own.
  void DetachHandle(int Handle);

 private:
  // Marks one call of the driving thread as using the descriptor; the
  // descriptor is not released before the last such call has ended.
  class TInFlight {
   public:
    explicit TInFlight(TCustomWinSocket& Socket);
    ~TInFlight();
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;
    int Fd() const { return fd_; }

   private:
    TCustomWinSocket& socket_;
    int fd_;
  };

  void ApplyOptions(int Fd, bool WithTimeOuts);
  void ChooseAddressFamily(std::string& Host, std::string& Address);
  int CreateHandle(bool WithTimeOuts);
  // Closes a descriptor this thread made (a failed connect or listen) unless
  // another thread has closed it already.
  void DropOwnHandle(int Fd);
  // Releases descriptors whose close waited for the calls using them.
  void ReleasePending();
  int ConnectOnce(const std::string& Host, const std::string& Address, uint16_t Port);
  // connect() of Fd to Target: 0 or the error number.
  int ConnectDescriptor(int Fd, const sockaddr_storage& Target, socklen_t Length);
  // The shared body of StartTLS and AcceptTLS.
  int AttachTLS(SSL_CTX* Ctx, bool IsClient, std::string* Trace, std::string_view CipherList,
                std::string_view ServerName);

  std::atomic<int> handle_{-1};
  TSocketType socket_type_ = stTCP;
  std::atomic<bool> connected_{false};
  sys::TCriticalSection lock_;
  std::string local_address_;
  uint16_t local_port_ = 0;
  bool ipv6_allowed_ = false;
  bool ipv6_ = false;
  sys::TBandWidthInfo send_bandwidth_;
  sys::TBandWidthInfo receive_bandwidth_;
  int32_t time_out_ = 60000;
  int32_t last_error_ = 0;
  bool blocking_ = true;
  bool system_connect_ = false;
  std::string remote_host_;
  bool is_unix_socket_ = false;
  bool unix_path_valid_ = false;
  sockaddr_storage peer_address_{};
  sockaddr_un unix_address_{};
  std::string unix_path_;

  std::atomic<int> in_flight_{0};
  std::vector<int> pending_close_;  // under lock_

  // Set and cleared by the driving thread under lock_; the session is used
  // only inside a call in flight whose descriptor is open, or by a close
  // under lock_ when no call is in flight.
  std::atomic<SSL*> tls_connection_{nullptr};
  std::atomic<bool> tls_shut_down_{false};
};

// The client socket: ConnectedHook marks it connected.
class TClientWinSocket : public TCustomWinSocket {
 public:
  QUILL_CLASS_NAME(TClientWinSocket)
  using TCustomWinSocket::TCustomWinSocket;
  void ConnectedHook() override { SetConnected(true); }
};

}  // namespace net
