// One ADB transport connection from the host's server to the device: the
// connect handshake (with the never-accepting AUTH of the unauthorized
// profile), the stream table, and one thread per opened service. Part of
// adbemu.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/emu/daemon/AdbProtocol.h"
#include "tools/emu/daemon/Stream.h"

namespace emu {

class Device;

class Transport {
 public:
  Transport(Device& device, UniqueFd fd, std::string peer);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Serves the connection until the host closes it, a protocol fault, or
  // Shutdown; then closes every stream and waits for their services.
  void Run();
  // Ends Run from another thread.
  void Shutdown();

  // Sends one message; the checksum is filled in where the negotiated
  // version needs it. False when the connection failed.
  bool Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view data);
  // The payload size agreed in the handshake.
  uint32_t MaxPayload() const { return max_payload_.load(); }
  // Drops a stream that this side closed from the table.
  void Forget(uint32_t local_id);

 private:
  void HandleConnect(const MessageHeader& header);
  void HandleAuth(const MessageHeader& header);
  void HandleOpen(const MessageHeader& header, const std::string& data);
  std::shared_ptr<Stream> Find(uint32_t local_id);
  void SendAuthToken();

  Device& device_;
  UniqueFd fd_;
  const std::string peer_;
  std::mutex write_mutex_;
  std::atomic<uint32_t> version_{kVersionMin};
  std::atomic<uint32_t> max_payload_{kMaxPayload};
  bool online_ = false;

  std::mutex streams_mutex_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  uint32_t next_id_ = 1;

  std::mutex services_mutex_;
  std::condition_variable services_cv_;
  int running_services_ = 0;
};

}  // namespace emu
