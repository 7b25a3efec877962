// The emulated device: listens for the host's ADB server on a loopback port,
// registers itself as a network device or as "emulator-NNNN", hands each
// transport its services, and reboots (drops every transport, goes away for
// a moment and comes back). Part of adbemu.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "tools/emu/daemon/AdbProtocol.h"
#include "tools/emu/daemon/Profile.h"
#include "tools/emu/daemon/RequestLog.h"

namespace emu {

class Stream;
class Transport;

// A service bound to its arguments; runs on its own thread with the stream.
using Service = std::function<void(Stream&)>;

struct DeviceOptions {
  int port = 0;                 // the port the server connects to
  bool register_device = true;  // announce the device to the server at 5037
  int server_port = 5037;
  int ready_fd = -1;           // gets "ready\n" once the port listens
  int reboot_delay_ms = 1000;  // how long a reboot keeps the device away
};

class Device {
 public:
  Device(Profile profile, RequestLog& log, DeviceOptions options);

  // Serves until killed. Returns a non-zero exit code when the port cannot
  // be opened.
  int Run();

  // The service for an OPEN request (logged), or an empty function for one
  // this device does not offer.
  Service ServiceFor(const std::string& name);

  // Starts a reboot: the main loop drops every transport, waits and comes
  // back. Mode is the text after "reboot:".
  void Reboot(const std::string& mode);

  const Profile& GetProfile() const { return profile_; }
  RequestLog& Log() { return log_; }
  // "127.0.0.1:PORT" or "emulator-NNNN".
  const std::string& Serial() const { return serial_; }
  // A fresh number for each restore the device records (1, 2, ...).
  int NextRestoreNumber();

 private:
  bool Listen();
  void AcceptLoop();
  void Register();
  void DropTransports();

  Profile profile_;
  RequestLog& log_;
  DeviceOptions options_;
  std::string serial_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool reboot_requested_ = false;
  int live_transports_ = 0;
  std::list<std::shared_ptr<Transport>> transports_;
  int restore_count_ = 0;
};

}  // namespace emu
