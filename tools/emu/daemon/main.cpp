// adbemu: an emulated Android device for the real ADB server.
//
//   adbemu --root DIR --port N [--log FILE] [--no-register] [--ready-fd FD]
//          [--server-port N] [--reboot-delay-ms N]
//
// DIR is a device root (DIR/emu/profile holds the profile). The device
// listens on 127.0.0.1:N and announces itself to the server at 127.0.0.1:5037
// as a network device, or as "emulator-(N-1)" in the emulator profile (N must
// then be odd). It runs in namespaces of its own and needs root.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/emu/daemon/Device.h"
#include "tools/emu/daemon/DeviceRuntime.h"
#include "tools/emu/daemon/Profile.h"
#include "tools/emu/daemon/RequestLog.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: adbemu --root DIR --port N [--log FILE] [--no-register] [--ready-fd FD]\n"
               "              [--server-port N] [--reboot-delay-ms N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::string log_path;
  emu::DeviceOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--root") {
      root = value();
    } else if (arg == "--port") {
      options.port = std::atoi(value().c_str());
    } else if (arg == "--log") {
      log_path = value();
    } else if (arg == "--no-register") {
      options.register_device = false;
    } else if (arg == "--ready-fd") {
      options.ready_fd = std::atoi(value().c_str());
    } else if (arg == "--server-port") {
      options.server_port = std::atoi(value().c_str());
    } else if (arg == "--reboot-delay-ms") {
      options.reboot_delay_ms = std::atoi(value().c_str());
    } else {
      return Usage();
    }
  }
  if (root.empty() || options.port <= 0 || options.port > 65535) return Usage();
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) {
    std::fprintf(stderr, "adbemu: no device root %s: %s\n", root.c_str(), std::strerror(errno));
    return 1;
  }
  emu::Profile profile = emu::Profile::Load(std::string(resolved) + "/emu/profile",
                                            std::string(resolved) + "/emu/shell-env");
  if (profile.EmulatorTransport() && options.port % 2 == 0) {
    std::fprintf(stderr, "adbemu: an emulator listens on an odd port (console port + 1)\n");
    return 2;
  }
  emu::RequestLog log;
  if (!log.Open(log_path)) {
    std::fprintf(stderr, "adbemu: cannot open %s: %s\n", log_path.c_str(), std::strerror(errno));
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  emu::RuntimeOptions runtime;
  runtime.root = resolved;
  int status = emu::RunAsDevice(runtime, profile, [&]() {
    ::umask(0);
    emu::Device device(profile, log, options);
    return device.Run();
  });
  // This process now sits beside a PID namespace whose first process is
  // gone, so it can start no more processes; a leak check at exit would try.
  std::fflush(nullptr);
  ::_exit(status);
}
