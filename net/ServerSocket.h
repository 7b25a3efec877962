// The listening side of the socket layer: a server socket on a TCP or UDP
// endpoint, the thread that accepts its connections, the socket of each
// accepted client and the threads that serve them, kept in a cache between
// clients. The server can pause, limit its connections and records their
// count in realtime statistics. Sockets and network clients (part of
// SocketsUnit).
//
// Threads: the caller's thread listens, closes and changes settings; one
// accept thread per listening server; any number of client threads. The
// server lock guards the client and thread lists; each client thread's lock
// guards its client against closes from other threads. Lock order: the
// server lock before a client thread's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/ClientSocket.h"
#include "system/RealtimeStatisticsUnit.h"
#include "system/SyncObjs.h"
#include "system/ThreadTools.h"

namespace net {

class TServerWinSocket;
class TServerClientThread;
class TServerAcceptThread;

// The socket of one accepted client. It enters its server's client list when
// made and leaves it when freed.
class TServerClientWinSocket : public TCustomWinSocket {
 public:
  QUILL_CLASS_NAME(TServerClientWinSocket)

  // Adopts Handle (which gets the socket options with time-outs) and joins
  // Server's client list when Server is given.
  TServerClientWinSocket(int Handle, TServerWinSocket* Server);
  // Leaves the server's client list, then closes the descriptor (when it
  // owns it).
  ~TServerClientWinSocket() override;

  // A socket that does not own its descriptor (a UDP server's client, which
  // shares the server's) only marks itself closed: the descriptor is never
  // shut down or closed.
  bool CloseHandle(int Handle, bool Reserved) override;

  // The address family of the server it came from.
  using TCustomWinSocket::SetIPv6;
  TServerWinSocket* ServerWinSocket() const { return server_; }
  bool OwnsHandle() const { return owns_handle_.load(); }
  void SetOwnsHandle(bool Value) { owns_handle_.store(Value); }

 private:
  TServerWinSocket* server_;
  std::atomic<bool> owns_handle_{true};
};

// Supplies a thread for an accepted client when the cache has no idle one:
// SocketThread receives a TServerClientThread made with core::New (the
// server then assigns the client to it) or stays nullptr.
using TGetThreadEvent =
    std::function<void(core::TObject* Sender, TServerClientWinSocket* ClientSocket,
                       TServerClientThread*& SocketThread)>;

// A thread that serves one client per wake-up. Users derive from it and
// override ClientExecute. It frees itself when it ends (FreeOnTerminate),
// which it does after its client unless the server keeps it in its cache.
class TServerClientThread : public sys::TSafeThread {
 public:
  QUILL_CLASS_NAME(TServerClientThread)
  static constexpr size_t StackSize = 4194304;

  // FreeOnTerminate is set; the thread starts unless CreateSuspended.
  explicit TServerClientThread(bool CreateSuspended);

  // Under the thread's lock: closes the client when it is assigned and
  // connected.
  void CloseClient();
  // Under the thread's lock: closes the client when its remote address is
  // Address.
  void CloseClientIfAddress(const std::string& Address);
  // Makes Client this thread's client, joins the client's server's thread
  // list and wakes the thread.
  virtual void AssignClient(TServerClientWinSocket* Client);

  // The client being served, or nullptr (only for the thread itself and
  // under its lock elsewhere).
  TServerClientWinSocket* ClientSocket() const { return client_socket_; }
  TServerWinSocket* ServerSocket() const { return server_socket_.load(); }
  bool KeepInCache() const { return keep_in_cache_.load(); }
  void SetKeepInCache(bool Value) { keep_in_cache_.store(Value); }
  // True while the thread waits for a client and may be handed one.
  bool Idle();
  // True when a client is assigned.
  bool HasClient();
  sys::TSimpleEvent& WakeEvent() { return wake_event_; }

 protected:
  ~TServerClientThread() override;

  // Leaves the server's thread list.
  void DoTerminate() override;
  // Serves clients until ReleaseClient says the thread is to end; an
  // exception ends the loop and keeps the thread out of the cache.
  void Execute() override;
  // Serves ClientSocket; does nothing here.
  virtual void ClientExecute();
  // Waits until the thread is woken; true unless it was terminated. While it
  // waits the thread is idle.
  virtual bool WaitForClient();
  // Frees the client (outside the thread's lock); true when the thread is
  // to end: terminated, or not kept in the cache.
  virtual bool ReleaseClient();

 private:
  friend class TServerWinSocket;
  // Under the thread's lock: when idle, without client and not terminated,
  // leaves the idle state and answers true (the caller assigns a client).
  bool TakeIdle();

  TServerClientWinSocket* client_socket_ = nullptr;  // under client_lock_
  std::atomic<TServerWinSocket*> server_socket_{nullptr};
  sys::TSimpleEvent wake_event_;
  std::atomic<bool> keep_in_cache_{false};
  sys::TCriticalSection client_lock_;
  bool idle_ = false;  // under client_lock_
};

// The listening socket. Listen starts an accept thread, which accepts
// connections (TCP) or takes datagrams (UDP), makes a client socket for each
// and hands it to a thread of the cache or one OnGetThread supplies; a
// client no thread takes is closed at once.
class TServerWinSocket : public TCustomWinSocket {
 public:
  QUILL_CLASS_NAME(TServerWinSocket)

  explicit TServerWinSocket(int Handle = -1);
  // Closes the server (see CloseHandle) when it is listening; a derived
  // class closes it in its own destructor (see TServerSocket).
  ~TServerWinSocket() override;

  // When not listening: binds and listens (raises ESocketError "listen" on
  // failure); then, when listening, starts the accept thread (one at most).
  void Listen(std::string_view Host, std::string_view Address, uint16_t Port, int Backlog);
  // Accepts one connection on ListenHandle (UDP: waits for a datagram, whose
  // client adopts the listening descriptor without owning it) and hands it
  // to a thread. The accepted descriptor, or -1 with Error the error number
  // (0 when the server is closing). For UDP it returns once the datagram's
  // client has been released, so one datagram makes one client; a datagram
  // no thread takes is dropped.
  int AcceptConnection(int ListenHandle, int& Error) override;
  // For the server's own descriptor while listening: wakes and ends the
  // accept thread, releases the descriptor, closes every client and ends
  // every client thread (cached ones included) before it returns; the thread
  // cache size is kept. Safe from any thread but the server's own threads.
  // Always true.
  bool CloseHandle(int Handle, bool Reserved) override;

  // A client socket for an accepted descriptor of this server.
  virtual TServerClientWinSocket* CreateClientSocket(int Handle);
  // A thread now serving ClientSocket: an idle cached thread, else one from
  // OnGetThread; nullptr while deactivating or closing and when neither
  // gives one.
  virtual TServerClientThread* GetClientThread(TServerClientWinSocket* ClientSocket);
  virtual void Lock();
  virtual void Unlock();

  // List upkeep (under the server lock, exceptions swallowed). Adding and
  // removing a client records the new count in the statistics; a removal
  // wakes an accept thread waiting at the connection limit.
  void AddClient(TServerClientWinSocket* Client);
  void RemoveClient(TServerClientWinSocket* Client);
  // A new thread is kept in the cache while the thread count stays within
  // ThreadCacheSize.
  void AddThread(TServerClientThread* Thread);
  void RemoveThread(TServerClientThread* Thread);

  int ClientCount();
  // The client at Index, or nullptr outside the list.
  TServerClientWinSocket* GetClient(int Index);
  // The number of client threads (busy and idle).
  int ThreadCount();
  // The number of client threads that hold a client.
  int ActiveThreadCount();
  // The number of client threads waiting idle for a client.
  int IdleThreadCount();
  // A snapshot of the connection count's statistics (owned by the caller).
  core::Ref<sys::TStatList> GetStatistics();
  // When listening: closes every client whose remote address is Address.
  void DisconnectAddress(const std::string& Address);

  int GetThreadCacheSize();
  // The first Value threads of the list stay cached, the others end after
  // their current client.
  void SetThreadCacheSize(int Value);
  bool GetPaused();
  // While paused the accept thread takes no connection; resuming wakes it.
  void SetPaused(bool Value);
  int GetMaxConnections() const { return max_connections_.load(); }
  // 0: no limit. Read by the accept thread when it starts (the next Listen).
  void SetMaxConnections(int Value) { max_connections_.store(Value); }
  // True while the accept thread waits at the connection limit.
  bool GetLimitReached();
  int GetBacklog() const { return backlog_; }
  void SetBacklog(int Value) { backlog_ = Value; }
  void SetOnGetThread(TGetThreadEvent Event);
  bool GetDeactivating() const { return deactivating_.load(); }
  void SetDeactivating(bool Value) { deactivating_.store(Value); }
  // True while an accept thread runs.
  bool Accepting();

 protected:
  // Starts the accept thread unless one runs; a finished one is freed first.
  void StartAcceptThread();

 private:
  friend class TServerAcceptThread;

  // The accept thread's wait: true once the server is neither paused nor at
  // MaxConns clients, false when it closes or Thread is terminated.
  bool WaitForSlot(int MaxConns, TServerAcceptThread& Thread);
  // The accept thread's pause after a shortage of descriptors or memory;
  // ends early when the server closes.
  void BackOff(uint32_t Ms);
  bool Closing() const { return closing_.load(); }

  int backlog_ = 0;
  int thread_cache_size_ = 10;                           // under server_lock_
  std::vector<TServerClientWinSocket*> client_sockets_;  // under server_lock_
  std::vector<TServerClientThread*> client_threads_;     // under server_lock_
  sys::TCriticalSection server_lock_;
  TServerAcceptThread* accept_thread_ = nullptr;  // the caller's thread only
  TGetThreadEvent on_get_thread_;                 // under server_lock_
  std::atomic<int> max_connections_{0};
  // Waited on by the accept thread with server_lock_ held once; notified under
  // server_lock_ by RemoveClient, SetPaused(false) and CloseHandle.
  std::condition_variable_any slot_changed_;
  bool limit_reached_ = false;  // under server_lock_
  bool paused_ = false;         // under server_lock_
  std::unique_ptr<sys::TRealtimeStatistics> statistics_;
  std::atomic<bool> deactivating_{false};
  std::atomic<bool> closing_{false};
  std::mutex close_mutex_;  // one close at a time
};

// The thread that accepts the connections of one server.
class TServerAcceptThread : public sys::TSafeThread {
 public:
  QUILL_CLASS_NAME(TServerAcceptThread)
  static constexpr size_t StackSize = 4194304;

  // Starts unless CreateSuspended.
  TServerAcceptThread(bool CreateSuspended, TServerWinSocket* Server);
  TServerWinSocket* ServerSocket() const { return server_; }

 protected:
  // The accept loop. Shortages of descriptors or memory (EMFILE, ENFILE,
  // ENOBUFS, ENOMEM) back off from 10 ms up to 1 s; aborted handshakes
  // (ECONNABORTED, EPROTO) and interruptions are retried at once; 101 other
  // failures in a row end the thread.
  void Execute() override;

 private:
  TServerWinSocket* server_;
};

// The server with an Active switch.
class TCustomServerSocket : public TServerWinSocket {
 public:
  QUILL_CLASS_NAME(TCustomServerSocket)
  using TServerWinSocket::TServerWinSocket;
  // Closes the server before the object's class changes under its threads.
  ~TCustomServerSocket() override;

  // Nothing when Value equals Connected. Off: deactivates and closes the
  // server. On: listens on LocalAddress and LocalPort with Backlog (raises
  // ESocketError "listen" on failure).
  void SetActive(bool Value);
  bool GetActive() const { return Connected(); }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TServerWinSocket* GetSocket() { return this; }
  // For a listening descriptor adopted at construction: starts the accept
  // thread without listening again. Nothing otherwise.
  void StartAccepting();
};

// A class derived from a server closes it (SetActive(false)) in its own
// destructor: the accept thread calls the server's virtual operations until
// the close has ended it.
class TServerSocket : public TCustomServerSocket {
 public:
  QUILL_CLASS_NAME(TServerSocket)
  using TCustomServerSocket::TCustomServerSocket;
  ~TServerSocket() override;
};

}  // namespace net
