// GoogleTest fixtures that run the real ADB server, emulated Android devices
// (tools/emu) and the code under test inside a private network namespace of
// the test process, so the server sits on its usual port 5037 without
// touching any other server of the machine. Test support for every device
// test.
//
// Use: derive the test from DeviceFixture (the real server runs from SetUp)
// or from AdbNamespaceFixture (nothing runs; start the real server or a fake
// one yourself), then StartDevice({...}) and talk to 127.0.0.1:5037 or run
// Adb({...}). Everything started is stopped in TearDown, also when the test
// failed, and TearDown fails the test when another server or process was
// left in the namespace. Without root or namespaces the tests are skipped
// with a message.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quilltest {

// The device to start.
struct DeviceOptions {
  std::string preset = "default";     // the device-root builder's preset
  std::vector<std::string> settings;  // more profile lines, "key=value"
  bool emulator = false;              // "emulator-NNNN" instead of 127.0.0.1:PORT
  bool register_device = true;        // announce it to the server (else the test does)
  std::string wait_state = "device";  // state to wait for in host:devices ("" = none)
  std::vector<std::string> packages;  // more user packages, "NAME:VERSION[:LABEL]"
  std::string clipboard;              // the companion app's clipboard at the start

  // Chainable set-up: DeviceOptions().Preset("rooted").Set("system=ro").Emulator().
  DeviceOptions& Preset(std::string name) {
    preset = std::move(name);
    return *this;
  }
  DeviceOptions& Set(std::string key_value) {
    settings.push_back(std::move(key_value));
    return *this;
  }
  DeviceOptions& Emulator() {
    emulator = true;
    return *this;
  }
  DeviceOptions& Unregistered() {
    register_device = false;
    return *this;
  }
  DeviceOptions& WaitFor(std::string state) {
    wait_state = std::move(state);
    return *this;
  }
  // One more installed user package (the builder's --package).
  DeviceOptions& Package(std::string name_version_label) {
    packages.push_back(std::move(name_version_label));
    return *this;
  }
  // The clipboard text the device starts with (the builder's --clipboard).
  DeviceOptions& Clipboard(std::string text) {
    clipboard = std::move(text);
    return *this;
  }
};

// A running emulated device.
class EmulatedDevice {
 public:
  const std::string& Serial() const { return serial_; }
  int Port() const { return port_; }
  // The device root on this machine; HostPath("/sdcard/x") is where the
  // device's /sdcard/x lies (the external storage's backing folder).
  const std::string& Root() const { return root_; }
  std::string HostPath(const std::string& device_path) const { return root_ + device_path; }
  // The request log: "<ms> <serial> <kind> <text>" lines.
  const std::string& LogPath() const { return log_path_; }
  std::vector<std::string> RequestLog() const;
  // The texts of the log lines of one kind: "service", "shell", "sync" or
  // "event" (a "sync" text is "STAT /path", "SEND /path,33206", ...; each
  // packet of a push follows its SEND as "DATA 65535" ... "DONE 1700000000",
  // the number being the packet's length or time).
  std::vector<std::string> LogEntries(const std::string& kind) const;
  // A file the device's programs wrote under emu/records/ ("" when missing).
  std::string Record(const std::string& name) const;
  // The command lines of the processes running in the device (its own PID
  // namespace), the device's first process included.
  std::vector<std::string> Processes() const;
  pid_t Pid() const { return pid_; }

 private:
  friend class AdbNamespaceFixture;
  std::string serial_;
  std::string root_;
  std::string log_path_;
  std::string output_path_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct CommandResult {
  int status = -1;     // exit status; -1 when killed at the time limit
  std::string output;  // standard output and error, merged
};

// One connection to the server at 127.0.0.1:PORT speaking the host protocol
// directly (its own socket code, independent of the code under test).
class AdbConnection {
 public:
  explicit AdbConnection(int port = 5037);
  ~AdbConnection();
  AdbConnection(const AdbConnection&) = delete;
  AdbConnection& operator=(const AdbConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Sends a framed request and reads the four status bytes: true for "OKAY";
  // a "FAIL" text goes to LastFail().
  bool Request(const std::string& request);
  // Request and then a framed reply payload (as "host:devices" answers).
  bool Query(const std::string& request, std::string& payload);
  // "host:transport:SERIAL" and then Service.
  bool OpenService(const std::string& serial, const std::string& service);
  bool Write(const std::string& bytes);
  // Up to Size bytes, fewer at close or after TimeoutMs of silence.
  std::string Read(size_t size, int timeout_ms = 10000);
  // Everything until the peer closes (or TimeoutMs of silence).
  std::string ReadToClose(int timeout_ms = 10000);
  // True when the peer closed within TimeoutMs without sending more.
  bool ClosedWithin(int timeout_ms);
  const std::string& LastFail() const { return last_fail_; }
  void Close();

 private:
  int fd_ = -1;
  std::string last_fail_;
};

class AdbNamespaceFixture : public ::testing::Test {
 protected:
  AdbNamespaceFixture();
  ~AdbNamespaceFixture() override;
  void SetUp() override;
  void TearDown() override;

  // Starts the real ADB server on 5037 in the foreground (a child of the
  // test) and waits until it answers.
  void StartAdbServer();
  // Starts the fake server (tools/emu/fakeadb) with Script on Port; returns
  // the path of its log.
  std::string StartFakeServer(const std::string& script, int port = 5037);
  // Builds a device root, starts the emulated device and waits until the
  // server lists it in Options.wait_state.
  EmulatedDevice& StartDevice(const DeviceOptions& options = {});
  // Stops one device (it vanishes from the server's list).
  void StopDevice(EmulatedDevice& device);

  // Runs the real adb tool with Args; Input goes to its standard input.
  CommandResult Adb(const std::vector<std::string>& args, const std::string& input = "",
                    int timeout_ms = 30000);
  // The server's device list ("host:devices"), "" without a server.
  std::string HostDevices();
  // Waits until host:devices shows Serial in State ("" waits until the
  // serial is gone).
  bool WaitForState(const std::string& serial, const std::string& state, int timeout_ms = 20000);

  // The test's temporary folder (HOME and the server's files are in it).
  const std::string& TempPath() const { return temp_->path(); }
  bool Ready() const { return ready_; }

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& output_path,
              int ready_write_fd = -1);
  void StopProcess(pid_t pid, int grace_ms);
  void CheckNamespaceEmpty();
  std::string BuilderPath() const;

  std::unique_ptr<TempDir> temp_;
  bool ready_ = false;
  int original_netns_ = -1;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  pid_t server_pid_ = -1;
  std::vector<pid_t> fake_pids_;
  std::vector<std::unique_ptr<EmulatedDevice>> devices_;
  int next_network_port_ = 7001;
  int next_emulator_port_ = 5555;
};

// The real server runs from SetUp.
class DeviceFixture : public AdbNamespaceFixture {
 protected:
  void SetUp() override;
};

}  // namespace quilltest
