/*
 * Runs the device as a loop of boots: open the port, accept connections until a reboot is
 * requested, drop the links, pause and listen again. Each accepted connection gets a Transport on
 * a detached thread, and ServiceFor turns service names into functions. Reboot sets a flag and
 * writes to a pipe that wakes AcceptLoop, so a service can call it from its own thread. mutex_
 * guards that flag, the transport list and count, and the restore counter; cv_ reports finished
 * transports to DropTransports.
 */
#include "tools/emu/daemon/Device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/emu/daemon/Services.h"
#include "tools/emu/daemon/Stream.h"
#include "tools/emu/daemon/Transport.h"

namespace emu {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

UniqueFd ConnectLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

Device::Device(Profile profile, RequestLog& log, DeviceOptions options)
    : profile_(std::move(profile)), log_(log), options_(options) {
  if (profile_.EmulatorTransport()) {
    // An emulator is named after the port below its own: port 5555 gives "emulator-5554".
    serial_ = "emulator-" + std::to_string(options_.port - 1);
  } else {
    serial_ = "127.0.0.1:" + std::to_string(options_.port);
  }
  log_.SetSerial(serial_);
}

int Device::NextRestoreNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++restore_count_;
}

Service Device::ServiceFor(const std::string& name) {
  log_.Write("service", name);
  if (StartsWith(name, "shell:")) {
    // The command is captured by value, so the service does not depend on name living on.
    // "shell:ls" leaves "ls".
    std::string command = name.substr(6);
    log_.Write("shell", command);
    return [this, command](Stream& stream) { RunShell(*this, stream, command); };
  }
  if (name == "sync:") return [this](Stream& stream) { RunSync(*this, stream); };
  if (name == "framebuffer:") return [this](Stream& stream) { RunFramebuffer(*this, stream); };
  if (StartsWith(name, "backup:")) {
    std::string arguments = name.substr(7);
    return [this, arguments](Stream& stream) { RunBackup(*this, stream, arguments); };
  }
  if (name == "restore:") return [this](Stream& stream) { RunRestore(*this, stream); };
  if (StartsWith(name, "reboot:")) {
    std::string mode = name.substr(7);
    return [this, mode](Stream&) { Reboot(mode); };
  }
  return {};
}

void Device::Reboot(const std::string& mode) {
  log_.Write("event", "reboot " + mode);
  {
    // The flag is set before the byte is written. AcceptLoop drains the pipe and then looks at the
    // flag, so the other order could use up the wake-up and leave the reboot waiting.
    std::lock_guard<std::mutex> lock(mutex_);
    reboot_requested_ = true;
  }
  char byte = 'r';
  WriteFully(wake_write_.Get(), &byte, 1);
}

bool Device::Listen() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(options_.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  if (::listen(fd.Get(), 16) != 0) return false;
  // The member takes the socket only after bind and listen succeed; on an earlier return the local
  // descriptor closes it, and Run can try again.
  listen_fd_ = std::move(fd);
  return true;
}

void Device::Register() {
  std::string request = profile_.EmulatorTransport()
                            ? "host:emulator:" + std::to_string(options_.port)
                            : "host:connect:127.0.0.1:" + std::to_string(options_.port);
  char length[5];
  std::snprintf(length, sizeof(length), "%04x", unsigned(request.size()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    UniqueFd fd = ConnectLoopback(options_.server_port);
    if (!fd.Valid()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!WriteFully(fd.Get(), std::string(length) + request)) continue;
    // The server answers "host:connect:" with a status and a text, and
    // "host:emulator:" with nothing; read what comes until it closes.
    std::string reply;
    char buffer[256];
    pollfd pfd{fd.Get(), POLLIN, 0};
    // The wait ends after five seconds without data, so a server that neither answers nor closes
    // does not hold this thread.
    while (::poll(&pfd, 1, 5000) > 0) {
      ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
      if (n <= 0) break;
      reply.append(buffer, size_t(n));
    }
    log_.Write("event", "register " + request + " -> " + reply);
    return;
  }
  log_.Write("event", "register " + request + " failed: no server");
}

void Device::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_.Get(), POLLIN, 0}, {wake_read_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) {
      char bytes[16];
      // The pipe is non-blocking, so this loop ends once it is empty; a blocking read would hang
      // here. Reboot requests that arrive together are handled as one.
      while (::read(wake_read_.Get(), bytes, sizeof(bytes)) > 0) {
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (reboot_requested_) {
        reboot_requested_ = false;
        return;
      }
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t peer_length = sizeof(peer);
    int fd =
        ::accept4(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char address[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    auto transport = std::make_shared<Transport>(
        *this, UniqueFd(fd), std::string(address) + ":" + std::to_string(ntohs(peer.sin_port)));
    {
      // The link is counted before its thread starts, so DropTransports cannot miss one that has
      // not run yet.
      std::lock_guard<std::mutex> lock(mutex_);
      transports_.push_back(transport);
      ++live_transports_;
    }
    // The captured shared_ptr keeps the transport alive until its thread ends, even once it is off
    // the list.
    std::thread([this, transport]() {
      transport->Run();
      std::lock_guard<std::mutex> lock(mutex_);
      transports_.remove(transport);
      --live_transports_;
      cv_.notify_all();
    }).detach();
  }
}

void Device::DropTransports() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& transport : transports_) transport->Shutdown();
  // The wait releases mutex_, which the transport threads need to take themselves off the list. No
  // transport is added meanwhile, because accepting happens on this same thread.
  cv_.wait(lock, [&] { return live_transports_ == 0; });
}

int Device::Run() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  wake_read_.Reset(pipe_fds[0]);
  wake_write_.Reset(pipe_fds[1]);
  bool first_boot = true;
  while (true) {
    int attempts = 0;
    while (!Listen()) {
      // A failure on the first boot ends the program at once. After a reboot there are up to 100
      // pauses of 50 ms, about 5 seconds, for the port to become free.
      if (first_boot || ++attempts > 100) {
        std::perror("adbemu: cannot listen");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log_.Write("event", first_boot ? "boot" : "boot after reboot");
    if (first_boot && options_.ready_fd >= 0) {
      WriteFully(options_.ready_fd, std::string_view("ready\n"));
      ::close(options_.ready_fd);
      options_.ready_fd = -1;
    }
    // An emulator announces itself after every boot; a network device is
    // announced once, and the server reconnects it after a reboot by itself.
    if (options_.register_device && (first_boot || profile_.EmulatorTransport())) {
      std::thread([this]() { Register(); }).detach();
    }
    AcceptLoop();
    // The port closes before the links drop, so a host that reconnects during the pause is
    // refused.
    listen_fd_.Reset();
    // Let the reply to the reboot request go out before the links drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DropTransports();
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.reboot_delay_ms));
    first_boot = false;
  }
}

}  // namespace emu
