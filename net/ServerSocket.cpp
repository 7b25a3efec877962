/*
 * Runs a listening socket with one accept thread and a thread per client. The accept thread waits
 * for a free slot, wraps what it accepts in a client socket that registers itself with the server,
 * and hands it to an idle cached thread or to one from the OnGetThread handler. That thread serves
 * the client and frees it, which unregisters it and wakes the accept thread. server_lock_ guards
 * the lists and is taken before a thread's client_lock_, never while holding it. It must be
 * recursive, since GetClientThread holds it while AssignClient calls AddThread.
 */
#include "net/ServerSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "core/Exceptions.h"
#include "core/TypesUnit.h"
#include "system/ErrorLogUnit.h"
#include "system/ExceptionText.h"
#include "system/ProcessEnvironment.h"

namespace net {

namespace {

// The running program's file name without its folder.
std::string ProgramFileName() {
  const std::string path = sys::ParamStrEx(0);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Failures that end when descriptors or memory free up again.
bool IsShortage(int Error) {
  return Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM;
}

// Failures of one connection (a handshake the peer aborted) or of the call.
bool IsTransient(int Error) {
  return Error == ECONNABORTED || Error == EPROTO || Error == EINTR;
}

// The wait doubles with each shortage in a row: 10, 20, 40 and so on to 640, then 1000 ms from
// there on. An accepted connection sets it back to 10.
constexpr uint32_t kFirstBackOffMs = 10;
constexpr uint32_t kLastBackOffMs = 1000;
// Counts failures that are neither transient nor a shortage since the last accepted connection.
// The 101st ends the accept thread.
constexpr int kMaxFailures = 100;

}  // namespace

// ---------------------------------------------------------------------------
// Client sockets

TServerClientWinSocket::TServerClientWinSocket(int Handle, TServerWinSocket* Server)
    : TCustomWinSocket(Handle), server_(Server) {
  if (server_ != nullptr) server_->AddClient(this);
}

TServerClientWinSocket::~TServerClientWinSocket() {
  // Frees the slot this client held. For a UDP server it also ends the wait in AcceptConnection,
  // which lasts until the client is off the list.
  if (server_ != nullptr) server_->RemoveClient(this);
  // Has to happen before the base class destructor runs, because a borrowed handle is the server's
  // own listening descriptor.
  if (!owns_handle_.load()) DetachHandle(GetHandle());
}

bool TServerClientWinSocket::CloseHandle(int Handle, bool Reserved) {
  if (owns_handle_.load()) return TCustomWinSocket::CloseHandle(Handle, Reserved);
  // Closing a borrowed handle only lets go of it. A real close would take the descriptor away from
  // the UDP server.
  DetachHandle(Handle);
  return true;
}

// ---------------------------------------------------------------------------
// Client threads

TServerClientThread::TServerClientThread(bool CreateSuspended)
    : sys::TSafeThread(CreateSuspended, StackSize) {
  // A thread that ends by itself also frees itself. TServerWinSocket::CloseHandle switches this
  // off for the threads it disposes of.
  SetFreeOnTerminate(true);
}

TServerClientThread::~TServerClientThread() {
  TServerClientWinSocket* client = nullptr;
  {
    std::lock_guard guard(client_lock_);
    // The client is taken out under the lock but freed outside it. Freeing calls RemoveClient,
    // which needs server_lock_, while GetClientThread takes client_lock_ with server_lock_ held;
    // holding both here in the opposite order could deadlock.
    client = std::exchange(client_socket_, nullptr);
  }
  core::DisposeAndNil(client);
}

void TServerClientThread::CloseClient() {
  std::lock_guard guard(client_lock_);
  // Only closes the socket. The lock keeps the serving thread from freeing it meanwhile, and that
  // thread still does the freeing in ReleaseClient.
  if (client_socket_ != nullptr && client_socket_->Connected()) client_socket_->Close();
}

void TServerClientThread::CloseClientIfAddress(const std::string& Address) {
  std::lock_guard guard(client_lock_);
  if (client_socket_ != nullptr && client_socket_->GetRemoteAddress() == Address)
    client_socket_->Close();
}

bool TServerClientThread::Idle() {
  std::lock_guard guard(client_lock_);
  return idle_;
}

bool TServerClientThread::HasClient() {
  std::lock_guard guard(client_lock_);
  return client_socket_ != nullptr;
}

bool TServerClientThread::TakeIdle() {
  std::lock_guard guard(client_lock_);
  // Test and claim happen under one lock, so two callers cannot get the same thread. After true
  // the caller has to follow with AssignClient, as the thread no longer counts as idle.
  if (!idle_ || client_socket_ != nullptr || IsTerminated()) return false;
  idle_ = false;
  return true;
}

void TServerClientThread::AssignClient(TServerClientWinSocket* Client) {
  {
    std::lock_guard guard(client_lock_);
    client_socket_ = Client;
    idle_ = false;
  }
  if (Client != nullptr) {
    TServerWinSocket* server = Client->ServerWinSocket();
    server_socket_.store(server);
    if (server != nullptr) server->AddThread(this);
  }
  // The wake-up comes last. A thread woken earlier could finish and call RemoveThread before
  // AddThread ran, which would leave a dead pointer in the server's list.
  wake_event_.SetEvent();
}

void TServerClientThread::DoTerminate() {
  // The server is null for a thread that never got a client; such a thread was never listed.
  if (TServerWinSocket* server = server_socket_.load()) server->RemoveThread(this);
}

void TServerClientThread::Execute() {
  try {
    // One pass serves one client. A cached thread goes back to waiting, while any other leaves
    // after its first client.
    do {
      if (WaitForClient() && client_socket_ != nullptr) ClientExecute();
    } while (!ReleaseClient());
  } catch (...) {
    // A client still held at this point is freed by the destructor.
    keep_in_cache_.store(false);
  }
}

// Execute frees the client right after this returns, so an override must be finished with the
// socket by then.
void TServerClientThread::ClientExecute() {}

bool TServerClientThread::WaitForClient() {
  {
    // Idle only while nothing is assigned: a client handed over before this
    // wait (a thread of OnGetThread) is served at once.
    std::lock_guard guard(client_lock_);
    if (client_socket_ == nullptr) idle_ = true;
  }
  // Both a handed-over client and a closing server set this event; IsTerminated tells them apart
  // at the end. Without the reset, the next wait would return at once.
  wake_event_.WaitFor(sys::INFINITE);
  wake_event_.ResetEvent();
  {
    std::lock_guard guard(client_lock_);
    idle_ = false;
  }
  return !IsTerminated();
}

bool TServerClientThread::ReleaseClient() {
  TServerClientWinSocket* client = nullptr;
  {
    std::lock_guard guard(client_lock_);
    client = std::exchange(client_socket_, nullptr);
  }
  core::DisposeAndNil(client);
  return IsTerminated() || !keep_in_cache_.load();
}

// ---------------------------------------------------------------------------
// The accept thread

TServerAcceptThread::TServerAcceptThread(bool CreateSuspended, TServerWinSocket* Server)
    : sys::TSafeThread(CreateSuspended, StackSize), server_(Server) {}

void TServerAcceptThread::Execute() {
  // Read once, so this thread keeps the limit it started with.
  const int max_conns = server_->GetMaxConnections();
  int failures = 0;
  uint32_t back_off = kFirstBackOffMs;
  while (!Terminated()) {
    try {
      if (!server_->WaitForSlot(max_conns, *this)) break;
      int error = 0;
      const int handle = server_->AcceptConnection(server_->GetHandle(), error);
      // The value only says that something was accepted. The descriptor may already belong to a
      // client thread or be closed because nobody took it, so it must not be used here.
      if (handle != -1) {
        failures = 0;
        back_off = kFirstBackOffMs;
        continue;
      }
      // Closing the server makes the accept fail as well. Testing for that first keeps an ordinary
      // shutdown out of the error log.
      if (Terminated() || server_->Closing() || !server_->Connected()) break;
      if (IsTransient(error)) continue;
      sys::LogError(ProgramFileName() + " Accept Thread - Fatal Failure " + std::to_string(error));
      if (IsShortage(error)) {
        server_->BackOff(back_off);
        back_off = std::min(back_off * 2, kLastBackOffMs);
        continue;
      }
      if (++failures > kMaxFailures) {
        sys::LogError(ProgramFileName() + " Accept Thread - Unrecoverable Failure " +
                      std::to_string(error));
        break;
      }
    } catch (const core::Exception& e) {
      sys::LogError(ProgramFileName() + " Fatal Exception on Server Socket: " + e.Message() + " " +
                    sys::ExceptionToText(&e));
    } catch (...) {
      // Accepting gives false once the thread has ended, and StartAcceptThread can then replace
      // it.
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// The server

TServerWinSocket::TServerWinSocket(int Handle)
    : TCustomWinSocket(Handle), statistics_(std::make_unique<sys::TRealtimeStatistics>()) {
  SetIPv6(false);
}

TServerWinSocket::~TServerWinSocket() {
  if (Connected() && GetHandle() != -1) TServerWinSocket::CloseHandle(GetHandle(), false);
  if (accept_thread_ != nullptr) core::DisposeAndNil(accept_thread_);
}

void TServerWinSocket::Listen(std::string_view Host, std::string_view Address, uint16_t Port,
                              int Backlog) {
  // On a socket that already listens, the arguments are ignored and only a missing accept thread
  // is started.
  if (!Connected()) {
    closing_.store(false);
    TCustomWinSocket::Listen(Host, Address, Port, Backlog);
  }
  if (Connected()) StartAcceptThread();
}

void TServerWinSocket::StartAcceptThread() {
  if (accept_thread_ != nullptr) {
    // A running thread is kept and a finished one replaced, so there is at most one accept thread.
    if (!accept_thread_->GetFinished()) return;
    core::DisposeAndNil(accept_thread_);
  }
  // Must be cleared before the thread is created. The thread starts at once, and WaitForSlot would
  // send it straight out again if the flag were left over from an earlier close.
  closing_.store(false);
  accept_thread_ = core::New<TServerAcceptThread>(false, this);
}

bool TServerWinSocket::Accepting() {
  return accept_thread_ != nullptr && !accept_thread_->GetFinished();
}

int TServerWinSocket::AcceptConnection(int ListenHandle, int& Error) {
  Error = 0;
  int handle = -1;
  const bool udp = SocketType() == stUDP;
  if (!udp) {
    handle = sys::SafeAccept(ListenHandle, nullptr, nullptr);
    if (handle < 0) {
      Error = errno;
      return -1;
    }
  } else {
    // A datagram socket has nothing to accept, so a readable descriptor stands for a new client. A
    // poll that times out goes round again; closing returns -1 with Error still 0.
    for (;;) {
      if (closing_.load()) return -1;
      // A close shuts the descriptor down, which ends the wait at once.
      const int ready = PollReadable(ListenHandle, TimeOut(), TimeOut() <= 0);
      if (ready > 0) break;
      if (ready < 0) {
        Error = errno;
        return -1;
      }
    }
    if (closing_.load()) return -1;
    handle = ListenHandle;
  }
  TServerClientWinSocket* client = nullptr;
  bool handed_over = false;
  try {
    client = CreateClientSocket(handle);
    // Has to precede any Close of this client, which would otherwise close the server's
    // descriptor.
    if (udp) client->SetOwnsHandle(false);
    client->SetSocketType(SocketType());
    client->SetIPv6(IPv6());
    // Once handed over, the client belongs to its thread and may be freed at any moment. Below,
    // its pointer is only compared with the list entries and never followed.
    handed_over = GetClientThread(client) != nullptr;
    if (!handed_over) {
      // Nobody serves it: a connection is closed, a datagram dropped.
      if (udp) sys::SafeRecv(handle, nullptr, 0, MSG_DONTWAIT);
      client->Close();
      core::DisposeAndNil(client);
    } else if (udp) {
      // The next poll would see this datagram again until the client's
      // thread has read it: wait until that client is released.
      std::unique_lock guard(server_lock_);
      slot_changed_.wait(guard, [&] {
        return closing_.load() || std::find(client_sockets_.begin(), client_sockets_.end(),
                                            client) == client_sockets_.end();
      });
    }
  } catch (...) {
    // A thread that could not be made (no descriptor or memory left) must
    // not leave the connection open with nobody to serve it.
    try {
      if (!handed_over && client != nullptr) {
        // Receiving zero bytes still discards the whole datagram. Left in place, it would make the
        // next poll report it again.
        if (udp) sys::SafeRecv(handle, nullptr, 0, MSG_DONTWAIT);
        client->Close();
        core::DisposeAndNil(client);
      } else if (client == nullptr && !udp) {
        ::close(handle);
      }
    } catch (...) {
    }
  }
  return handle;
}

bool TServerWinSocket::CloseHandle(int Handle, bool Reserved) {
  // A second caller waits here until the first close is done and then finds nothing left to close.
  std::lock_guard close_guard(close_mutex_);
  if (!Connected() || Handle == -1 || Handle != GetHandle()) return true;
  const int cache_size = GetThreadCacheSize();
  try {
    {
      // Flag and notification are given under the lock, so the accept thread cannot test the flag,
      // miss the signal and then sleep on.
      std::lock_guard guard(server_lock_);
      closing_.store(true);
      if (accept_thread_ != nullptr) accept_thread_->Terminate();
      slot_changed_.notify_all();
    }
    // Ends a blocked accept or datagram wait, and the waits of the clients
    // of a UDP server, which share the descriptor. The descriptor itself is
    // released last, once no thread of the server can use its number.
    ::shutdown(Handle, SHUT_RDWR);
    // The accept thread goes first, so that it hands out no more clients while the client threads
    // are collected.
    if (accept_thread_ != nullptr) core::DisposeAndNil(accept_thread_);
  } catch (...) {
  }
  std::vector<TServerClientThread*> threads;
  try {
    std::lock_guard guard(server_lock_);
    for (TServerClientThread* thread : client_threads_) {
      // A listed thread has not yet got through RemoveThread, which needs this lock, so its
      // pointer is still good. With the self-freeing switched off, it stays so until it is
      // disposed of below.
      thread->SetFreeOnTerminate(false);
      thread->Terminate();
      threads.push_back(thread);
    }
  } catch (...) {
  }
  // Clears the keep flag of the listed threads so that they leave their loop after the current
  // client. The old size is put back at the end for the next Listen.
  SetThreadCacheSize(0);
  // Closing the client ends a thread's blocked socket call, and the event ends its wait for a
  // client. All are signalled before the first is disposed of, so they wind down side by side.
  for (TServerClientThread* thread : threads) {
    thread->CloseClient();
    thread->WakeEvent().SetEvent();
  }
  // Must run without server_lock_, which the ending threads need for RemoveClient and
  // RemoveThread.
  for (TServerClientThread* thread : threads) core::DisposeAndNil(thread);
  TCustomWinSocket::CloseHandle(Handle, Reserved);
  SetThreadCacheSize(cache_size);
  return true;
}

TServerClientWinSocket* TServerWinSocket::CreateClientSocket(int Handle) {
  return core::New<TServerClientWinSocket>(Handle, this);
}

TServerClientThread* TServerWinSocket::GetClientThread(TServerClientWinSocket* ClientSocket) {
  if (deactivating_.load() || closing_.load()) return nullptr;
  std::lock_guard guard(server_lock_);
  // Idle cached threads are used before the handler is asked for a new one. The handler runs on
  // the accept thread with server_lock_ held, so it must not wait for another thread that needs
  // this lock. Null makes AcceptConnection drop the client.
  for (TServerClientThread* thread : client_threads_) {
    if (thread->TakeIdle()) {
      thread->AssignClient(ClientSocket);
      return thread;
    }
  }
  if (on_get_thread_) {
    TServerClientThread* thread = nullptr;
    on_get_thread_(this, ClientSocket, thread);
    if (thread != nullptr) {
      thread->AssignClient(ClientSocket);
      return thread;
    }
  }
  return nullptr;
}

void TServerWinSocket::Lock() {
  server_lock_.Enter();
}

void TServerWinSocket::Unlock() {
  server_lock_.Leave();
}

void TServerWinSocket::AddClient(TServerClientWinSocket* Client) {
  try {
    std::lock_guard guard(server_lock_);
    if (std::find(client_sockets_.begin(), client_sockets_.end(), Client) == client_sockets_.end())
      client_sockets_.push_back(Client);
    statistics_->Add(uint32_t(client_sockets_.size()));
  } catch (...) {
  }
}

void TServerWinSocket::RemoveClient(TServerClientWinSocket* Client) {
  try {
    std::lock_guard guard(server_lock_);
    client_sockets_.erase(std::remove(client_sockets_.begin(), client_sockets_.end(), Client),
                          client_sockets_.end());
    statistics_->Add(uint32_t(client_sockets_.size()));
    // With a limit of 100, the flag falls when the count drops to 99.
    if (limit_reached_ && int(client_sockets_.size()) < max_connections_.load())
      limit_reached_ = false;
    slot_changed_.notify_all();
  } catch (...) {
  }
}

void TServerWinSocket::AddThread(TServerClientThread* Thread) {
  try {
    std::lock_guard guard(server_lock_);
    if (std::find(client_threads_.begin(), client_threads_.end(), Thread) == client_threads_.end())
      client_threads_.push_back(Thread);
    // With a cache size of 5, the first five listed threads are kept for further clients; a sixth
    // ends after its own.
    if (thread_cache_size_ >= int(client_threads_.size())) Thread->SetKeepInCache(true);
  } catch (...) {
  }
}

void TServerWinSocket::RemoveThread(TServerClientThread* Thread) {
  try {
    std::lock_guard guard(server_lock_);
    client_threads_.erase(std::remove(client_threads_.begin(), client_threads_.end(), Thread),
                          client_threads_.end());
  } catch (...) {
  }
}

int TServerWinSocket::ClientCount() {
  std::lock_guard guard(server_lock_);
  return int(client_sockets_.size());
}

TServerClientWinSocket* TServerWinSocket::GetClient(int Index) {
  std::lock_guard guard(server_lock_);
  // The lock is gone on return, and the client's thread may then free it. A caller that uses the
  // pointer should hold Lock around both the call and the use.
  if (Index < 0 || size_t(Index) >= client_sockets_.size()) return nullptr;
  return client_sockets_[size_t(Index)];
}

int TServerWinSocket::ThreadCount() {
  std::lock_guard guard(server_lock_);
  return int(client_threads_.size());
}

int TServerWinSocket::ActiveThreadCount() {
  std::lock_guard guard(server_lock_);
  return int(std::count_if(client_threads_.begin(), client_threads_.end(),
                           [](TServerClientThread* thread) { return thread->HasClient(); }));
}

int TServerWinSocket::IdleThreadCount() {
  std::lock_guard guard(server_lock_);
  // Idle and active threads need not add up to ThreadCount: a thread between releasing a client
  // and waiting again is neither.
  return int(std::count_if(client_threads_.begin(), client_threads_.end(),
                           [](TServerClientThread* thread) { return thread->Idle(); }));
}

core::Ref<sys::TStatList> TServerWinSocket::GetStatistics() {
  if (!statistics_) return core::MakeRef<sys::TStatList>();
  return statistics_->GetStatList();
}

void TServerWinSocket::DisconnectAddress(const std::string& Address) {
  if (!Connected()) return;
  std::lock_guard guard(server_lock_);
  // Addresses are compared as text. The sockets are only closed here; their threads release them.
  for (TServerClientThread* thread : client_threads_) thread->CloseClientIfAddress(Address);
}

int TServerWinSocket::GetThreadCacheSize() {
  std::lock_guard guard(server_lock_);
  return thread_cache_size_;
}

void TServerWinSocket::SetThreadCacheSize(int Value) {
  try {
    std::lock_guard guard(server_lock_);
    if (Value == thread_cache_size_) return;
    // Shrinking from 5 to 2 clears the flag from the third thread on. Growing from 2 to 5 leaves
    // it with the first two, and others gain it through AddThread. An idle thread that loses the
    // flag is not woken and ends only after its next client.
    const int keep = std::min(Value, thread_cache_size_);
    thread_cache_size_ = Value;
    for (size_t i = 0; i < client_threads_.size(); ++i)
      client_threads_[i]->SetKeepInCache(int(i) < keep);
  } catch (...) {
  }
}

bool TServerWinSocket::GetPaused() {
  std::lock_guard guard(server_lock_);
  return paused_;
}

void TServerWinSocket::SetPaused(bool Value) {
  std::lock_guard guard(server_lock_);
  if (Value == paused_) return;
  paused_ = Value;
  // Only resuming needs a signal. A pause is noticed at the next WaitForSlot, so an accept already
  // under way can still take one connection.
  if (!Value) slot_changed_.notify_all();
}

bool TServerWinSocket::GetLimitReached() {
  std::lock_guard guard(server_lock_);
  return limit_reached_;
}

void TServerWinSocket::SetOnGetThread(TGetThreadEvent Event) {
  std::lock_guard guard(server_lock_);
  on_get_thread_ = std::move(Event);
}

bool TServerWinSocket::WaitForSlot(int MaxConns, TServerAcceptThread& Thread) {
  std::unique_lock guard(server_lock_);
  for (;;) {
    if (closing_.load() || Thread.IsTerminated()) return false;
    // A limit of 0 or less means none. At a limit of 100, the hundredth client makes the thread
    // wait until one leaves.
    const bool at_limit = MaxConns > 0 && int(client_sockets_.size()) >= MaxConns;
    if (!paused_ && !at_limit) return true;
    if (at_limit) limit_reached_ = true;
    // Every departing client signals this, as do resuming and closing, so all conditions are
    // tested again after each wake-up.
    slot_changed_.wait(guard);
  }
}

void TServerWinSocket::BackOff(uint32_t Ms) {
  std::unique_lock guard(server_lock_);
  // Only closing cuts the wait short; a departing client's signal does not.
  slot_changed_.wait_for(guard, std::chrono::milliseconds(Ms), [&] { return closing_.load(); });
}

// ---------------------------------------------------------------------------
// The Active switch

TCustomServerSocket::~TCustomServerSocket() {
  // Closes here so that the server's threads have ended before this class's members are destroyed.
  // The same test in the base destructor skips a socket already closed.
  if (Connected() && GetHandle() != -1) TServerWinSocket::CloseHandle(GetHandle(), false);
}

TServerSocket::~TServerSocket() {
  if (Connected() && GetHandle() != -1) TServerWinSocket::CloseHandle(GetHandle(), false);
}

void TCustomServerSocket::SetActive(bool Value) {
  if (Value == Connected()) return;
  if (!Value) {
    // Set before the close begins, so that GetClientThread refuses clients accepted in the
    // meantime.
    SetDeactivating(true);
    CloseHandle(GetHandle(), false);
  } else {
    SetDeactivating(false);
    Listen("", LocalAddress(), LocalPort(), GetBacklog());
  }
}

void TCustomServerSocket::StartAccepting() {
  if (Connected()) StartAcceptThread();
}

}  // namespace net
