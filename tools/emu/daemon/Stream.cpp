/*
 * Carries one service's data over a shared transport, one unacknowledged message at a time in each
 * direction. Writers and readers block on one condition variable, and OnOkay, OnWrite and
 * OnRemoteClose change the state under the mutex and wake them. A close from either side ends
 * waiting calls, but packets already queued can still be read.
 */
#include "tools/emu/daemon/Stream.h"

#include <chrono>
#include <cstring>

#include "tools/emu/daemon/AdbProtocol.h"
#include "tools/emu/daemon/Transport.h"

namespace emu {

Stream::Stream(Transport& transport, uint32_t local_id, uint32_t remote_id)
    : transport_(transport), local_id_(local_id), remote_id_(remote_id) {}

bool Stream::Write(std::string_view data) {
  const size_t max = transport_.MaxPayload();
  while (!data.empty()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits for the OKAY of the previous message, even one sent by an earlier Write. The call
      // itself returns without waiting for its last message's OKAY.
      cv_.wait(lock, [&] { return !write_pending_ || closed_; });
      if (closed_) return false;
      write_pending_ = true;
    }
    size_t take = std::min(data.size(), max);
    if (!transport_.Send(A_WRTE, local_id_, remote_id_, data.substr(0, take))) {
      // A failed send is handled as a close by the host, so waiting readers wake and the close
      // handler runs. The mutex is already released here, which OnRemoteClose needs.
      OnRemoteClose();
      return false;
    }
    data.remove_prefix(take);
  }
  return true;
}

Stream::ReadResult Stream::ReadPacketFor(std::string& data, int timeout_ms) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return !inbox_.empty() || closed_; };
    if (timeout_ms < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
      return kTimeout;
    }
    // Checked after the wait, so closing reports kClosed only once the queue is empty.
    if (inbox_.empty()) return kClosed;
    data = std::move(inbox_.front());
    inbox_.pop_front();
    if (closed_) return kData;
  }
  // The host sends its next message only after this OKAY.
  transport_.Send(A_OKAY, local_id_, remote_id_, {});
  return kData;
}

bool Stream::ReadPacket(std::string& data) {
  return ReadPacketFor(data, -1) == kData;
}

bool Stream::ReadExact(void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    // One packet may hold more than was asked for; the rest stays in pending_ for the next
    // ReadExact. ReadPacket does not look there, so mixing the two can miss bytes.
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_pos_ = 0;
      if (!ReadPacket(pending_)) return false;
      continue;
    }
    size_t take = std::min(size, pending_.size() - pending_pos_);
    std::memcpy(out, pending_.data() + pending_pos_, take);
    pending_pos_ += take;
    out += take;
    size -= take;
  }
  return true;
}

bool Stream::ReadExact(std::string& data, size_t size) {
  data.resize(size);
  return size == 0 || ReadExact(data.data(), size);
}

void Stream::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing after a close from either side, so at most one CLSE goes out from here.
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  transport_.Send(A_CLSE, local_id_, remote_id_, {});
  transport_.Forget(local_id_);
}

bool Stream::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

bool Stream::ClosedByRemote() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_closed_;
}

void Stream::SetRemoteCloseHandler(std::function<void()> handler) {
  // Held while a handler runs, so passing nullptr waits for a running handler to finish. RunShell
  // relies on this, as its handler refers to local variables. A handler must not call this method
  // itself.
  std::lock_guard<std::mutex> handler_lock(handler_mutex_);
  remote_close_handler_ = std::move(handler);
  bool run_now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run_now = remote_closed_;
  }
  // Covers a close that came before the handler was set, which would otherwise go unnoticed.
  if (run_now && remote_close_handler_) remote_close_handler_();
}

void Stream::OnOkay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending_ = false;
  }
  cv_.notify_all();
}

void Stream::OnWrite(std::string data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    inbox_.push_back(std::move(data));
  }
  cv_.notify_all();
}

void Stream::OnRemoteClose() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests remote_closed_ and not closed_, so a host close after a local Close is still recorded
    // and still runs the handler.
    if (remote_closed_) return;
    remote_closed_ = true;
    closed_ = true;
  }
  cv_.notify_all();
  std::lock_guard<std::mutex> handler_lock(handler_mutex_);
  if (remote_close_handler_) remote_close_handler_();
}

}  // namespace emu
