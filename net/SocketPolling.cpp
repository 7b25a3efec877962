/*
 * Waits on many descriptors in two ways: single polls over a list, and an epoll set kept between
 * waits. Select gathers the handles of sockets and events for PollHandles, which ConnectFirst also
 * calls in a loop while its connects are pending. A TSocketSet is created, filled by SocketSetAdd,
 * waited on and closed, in that order; each wait refills Ready, a small hash table that
 * SocketSetIsReady searches with the same probing.
 */
#include "net/SocketPolling.h"

#include <poll.h>
#include <sys/epoll.h>

#include "net/SocketEvents.h"
#include "system/SafeCalls.h"

namespace net {

namespace {

constexpr int kSetSlots = 64;

// The first slot of Fd's probe sequence.
int HomeSlot(int Fd) {
  // The unsigned cast keeps the slot in 0..63. Descriptors 6 and 70 both start at slot 6.
  return int(uint32_t(Fd) % kSetSlots);
}

}  // namespace

int TSocketBase::Select(const TSocketBaseArray& Sockets, int TimeoutMs, TSelectType SelectType) {
  std::vector<int> handles;
  handles.reserve(Sockets.size());
  int buffered = 0;
  for (TSocketBase* element : Sockets) {
    if (element == nullptr) continue;
    // A dead event would never signal: waiting on it could only hang.
    if (auto* event = dynamic_cast<TSocketEvent*>(element); event && !event->Alive()) return -1;
    handles.push_back(element->GetHandle());
    // Bytes already taken off the descriptor do not show up in a poll, so they are counted here
    // and Select answers without waiting; the result then covers buffered sockets only.
    if (SelectType == stRead && element->HasBufferedData()) ++buffered;
  }
  if (buffered > 0) return buffered;
  return PollHandles(handles, TimeoutMs, SelectType != stRead, SelectType == stWriteExcept);
}

int PollHandles(const std::vector<int>& Handles, int TimeoutMs, bool Write, bool Except) {
  if (Handles.empty()) return -1;
  std::vector<pollfd> records(Handles.size());
  short events = POLLIN;
  if (Write) events = short(POLLOUT | (Except ? POLLERR : 0));
  for (size_t i = 0; i < Handles.size(); ++i) {
    records[i].fd = Handles[i];
    records[i].events = events;
  }
  return sys::SafePoll(records.data(), records.size(), TimeoutMs);
}

std::unique_ptr<TCustomWinSocket> ConnectFirst(const std::vector<std::string>& Hosts, int TimeoutMs,
                                               int& Index) {
  struct THeld {
    std::unique_ptr<TCustomWinSocket> Socket;
    int Index;
  };
  std::vector<THeld> held;
  for (size_t i = 0; i < Hosts.size(); ++i) {
    auto socket = std::make_unique<TCustomWinSocket>();
    socket->SetBlocking(false);
    socket->ConnectHostPort(Hosts[i], 0);
    held.push_back({std::move(socket), int(i)});
  }
  std::unique_ptr<TCustomWinSocket> result;
  const uint64_t start = sys::GetTickCount64();
  while (!result) {
    std::vector<int> handles;
    for (const THeld& entry : held)
      if (entry.Socket->GetHandle() != -1) handles.push_back(entry.Socket->GetHandle());
    if (handles.empty()) break;
    // Worked out anew on each pass, as a poll may end with failed connects only: with TimeoutMs
    // 500 and 200 ms gone, 300 are left. A TimeoutMs of 0 or less ends the loop before any poll.
    const int64_t remaining = int64_t(TimeoutMs) + int64_t(start) - int64_t(sys::GetTickCount64());
    if (remaining < 1) break;
    const int ready = PollHandles(handles, int(remaining), true, true);
    if (ready < 0) break;
    if (ready == 0) continue;
    for (auto it = held.begin(); it != held.end();) {
      const int fd = it->Socket->GetHandle();
      if (fd == -1) {
        ++it;
        continue;
      }
      // PollHandles tells only how many are ready, so each socket is asked again without waiting.
      // The scan follows the order of Hosts, so the earliest of several finished connections wins.
      if (PollWritable(fd, 0) > 0) {
        // A refused connect is writable too: only one without an error
        // number is a connection.
        if (it->Socket->GetConnectError() == 0) {
          result = std::move(it->Socket);
          result->SetBlocking(true);
          Index = it->Index;
          held.erase(it);
          break;
        }
        it = held.erase(it);
      } else if (PollException(fd, 0) > 0) {
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
  return result;
}

bool SocketSetCreate(TSocketSet& Set) {
  for (int32_t& slot : Set.Ready) slot = -1;
  Set.Handle = ::epoll_create1(EPOLL_CLOEXEC);
  return Set.Handle >= 0;
}

void SocketSetClose(TSocketSet& Set) {
  if (Set.Handle >= 0) sys::SafeClose(Set.Handle);
  Set.Handle = -1;
}

bool SocketSetAdd(int Fd, TSocketSet& Set) {
  if (Fd == -1) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = Fd;
  return ::epoll_ctl(Set.Handle, EPOLL_CTL_ADD, Fd, &event) == 0;
}

int SocketSetWait(TSocketSet& Set, int TimeoutMs) {
  for (int32_t& slot : Set.Ready) slot = -1;
  epoll_event events[kSetSlots];
  const int count = sys::SafeEpollWait(Set.Handle, events, kSetSlots, TimeoutMs);
  for (int i = 0; i < count; ++i) {
    // An event that carries only an error or hang-up is not marked in Ready, yet it still counts
    // in the result.
    if ((events[i].events & EPOLLIN) == 0) continue;
    const int fd = events[i].data.fd;
    // At most 64 events come back, so a probe always ends at an empty slot
    // or at the descriptor itself; the bound only guards the loop.
    for (int step = 0, slot = HomeSlot(fd); step < kSetSlots;
         ++step, slot = (slot + 1) % kSetSlots) {
      if (Set.Ready[slot] == fd) break;
      if (Set.Ready[slot] == -1) {
        Set.Ready[slot] = fd;
        break;
      }
    }
  }
  return count;
}

bool SocketSetIsReady(int Fd, const TSocketSet& Set) {
  if (Fd == -1) return false;
  for (int step = 0, slot = HomeSlot(Fd); step < kSetSlots; ++step, slot = (slot + 1) % kSetSlots) {
    if (Set.Ready[slot] == Fd) return true;
    // Slots are emptied only all together, so an empty one proves that Fd was not marked. With 6
    // in slot 6, 70 in slot 7 and slot 8 empty, a look-up of 134 stops at slot 8.
    if (Set.Ready[slot] == -1) return false;
  }
  return false;
}

}  // namespace net
