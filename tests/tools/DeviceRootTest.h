// Test support for the emulated device's userland: builds a device root with
// the builder of the build tree and runs shell commands inside it the way
// the device runs them (chroot, own mount namespace, the shell user with its
// groups, read-only /system when asked), without the device's daemon.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace devroot {

// Skips the test unless it runs as root (chroot, namespaces, set-id programs).
#define DEVROOT_REQUIRE_ROOT()                                                             \
  do {                                                                                     \
    if (!devroot::RunningAsRoot())                                                         \
      GTEST_SKIP() << "device root tests need root (chroot, mount namespace, set-user-id " \
                      "programs); run as root to include them";                            \
  } while (0)

bool RunningAsRoot();

struct RunResult {
  std::string output;  // standard output and standard error, merged
  int status = -1;     // exit status; 128 + signal when killed
  bool timed_out = false;
};

struct RunOptions {
  uid_t uid = 2000;  // the shell user; 0 for root
  bool read_only_system = false;
  int timeout_ms = 10000;
  std::vector<std::string> env;  // extra NAME=value settings
};

// Runs a program outside the device (the builder, aapt) and returns its
// merged output and status.
RunResult RunHost(const std::vector<std::string>& argv, int timeout_ms = 60000);

class DeviceRoot {
 public:
  // Builds a root with the builder's arguments after DIR (for example
  // {"--preset", "rooted", "--set", "busybox=yes"}); a failing build fails the
  // test and leaves ok() false.
  explicit DeviceRoot(const std::vector<std::string>& builder_args = {});

  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }
  // The host path of a device path.
  std::string HostPath(const std::string& device_path) const { return path() + device_path; }

  // Runs command with /system/bin/sh -c inside the device.
  RunResult Shell(const std::string& command, const RunOptions& options = {}) const;

  // Contents of /emu/records/<name>.log and of a device file ("" when missing).
  std::string Records(const std::string& name) const;
  std::string ReadDeviceFile(const std::string& device_path) const;
  // Writes a device file owned by uid:gid with mode.
  void WriteDeviceFile(const std::string& device_path, const std::string& data, mode_t mode,
                       uid_t uid, gid_t gid) const;

  // The profile value of key in /emu/profile ("" when not set).
  std::string ProfileValue(const std::string& key) const;

 private:
  quilltest::TempDir dir_;
  bool ok_ = false;
};

// Builds a package with the test package builder (make-apk) at host path out.
bool MakeApk(const std::string& out, const std::vector<std::string>& args);

// True when all of text matches the POSIX extended regular expression ere.
bool FullMatch(const std::string& text, const std::string& ere);

// Lines of a text without the trailing empty line.
std::vector<std::string> Lines(const std::string& text);

}  // namespace devroot
