// One ADB stream of a transport, seen from the service that runs on it: writes
// go out as WRTE messages with one unacknowledged message at a time, reads
// take the host's WRTE payloads (acknowledging each), and a close from either
// side ends it. Part of adbemu.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace emu {

class Transport;

class Stream {
 public:
  Stream(Transport& transport, uint32_t local_id, uint32_t remote_id);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  uint32_t LocalId() const { return local_id_; }
  uint32_t RemoteId() const { return remote_id_; }

  // Sends Data in WRTE messages of at most the transport's payload size. Each
  // message waits for the host's OKAY of the one before; the last one is not
  // waited for. False once the stream is closed.
  bool Write(std::string_view data);

  enum ReadResult { kData, kClosed, kTimeout };
  // The next payload the host wrote, acknowledged with OKAY as it is taken.
  // False at a close from either side.
  bool ReadPacket(std::string& data);
  // ReadPacket with a limit; TimeoutMs < 0 waits without one.
  ReadResult ReadPacketFor(std::string& data, int timeout_ms);
  // Exactly Size bytes of the host's byte stream, across message boundaries
  // and several requests in one message alike. False at close.
  bool ReadExact(void* data, size_t size);
  bool ReadExact(std::string& data, size_t size);

  // Sends CLSE unless the stream is closed already.
  void Close();
  bool Closed();
  bool ClosedByRemote();
  // Handler run (on the transport's thread) when the host closes the stream
  // or the transport ends; runs at once when that already happened. It must
  // be quick: it only signals. Replacing it (with nullptr too) waits for a
  // run in progress, so the old handler's captures may go away afterwards.
  void SetRemoteCloseHandler(std::function<void()> handler);

  // Called by the transport.
  void OnOkay();
  void OnWrite(std::string data);
  void OnRemoteClose();

 private:
  Transport& transport_;
  const uint32_t local_id_;
  const uint32_t remote_id_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool write_pending_ = false;
  bool closed_ = false;
  bool remote_closed_ = false;
  std::deque<std::string> inbox_;
  std::string pending_;
  size_t pending_pos_ = 0;
  // Held while the close handler runs, so that replacing the handler waits
  // for a run in progress.
  std::mutex handler_mutex_;
  std::function<void()> remote_close_handler_;
};

}  // namespace emu
