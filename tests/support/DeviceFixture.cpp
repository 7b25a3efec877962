/*
 * Gives each test its own network namespace and runs an ADB server, fake servers and emulated
 * devices in it as child processes. SetUp moves the process into the namespace and replaces the
 * environment, and the Start methods spawn children and record their pids at once, so that
 * TearDown can stop them even after a failure. TearDown then looks for leftover processes,
 * restores the environment and returns to the original namespace, in that order. AdbConnection
 * speaks the host protocol over a plain socket, and the fixture uses it to see when the server
 * answers and which devices it lists. ready_ guards all of this: it is set only when SetUp ran to
 * its end.
 */
#include "tests/support/DeviceFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/PeerProcess.h"

// Passed to execve in RunProgram, so the variables that SetUp changes with setenv reach the
// programs started there.
extern char** environ;

namespace quilltest {

namespace {

#ifdef QUILL_ADBEMU
// The tool paths come from build macros. The empty fallback fails the Executable check, so SetUp
// skips the tests when this one is not defined.
const char* const kAdbemu = QUILL_ADBEMU;
#else
const char* const kAdbemu = "";
#endif
#ifdef QUILL_FAKEADB
const char* const kFakeAdb = QUILL_FAKEADB;
#else
const char* const kFakeAdb = "";
#endif
#ifdef QUILL_EMU_MINIMAL_ROOT
const char* const kMinimalRoot = QUILL_EMU_MINIMAL_ROOT;
#else
const char* const kMinimalRoot = "";
#endif
#ifdef QUILL_MAKE_DEVICE_ROOT
const char* const kMakeDeviceRoot = QUILL_MAKE_DEVICE_ROOT;
#else
const char* const kMakeDeviceRoot = "";
#endif

using Clock = std::chrono::steady_clock;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool Executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A name with a slash is returned as it is, without a check. If it does not exist, RunProgram only
// notices when execve fails and the child exits with 127.
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  return "";
}

// The link text names the namespace, such as "net:[4026531992]", so two processes share a
// namespace when their texts are equal. An empty result means the link could not be read, for
// example because the process has gone.
std::string NamespaceLink(pid_t pid, const char* kind) {
  char target[128] = {};
  std::string link = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, size_t(n)) : "";
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      // Keeps only entries that are numbers as a whole. "self" gives 0 and is dropped, and a name
      // with anything after its digits fails the end check.
      if (pid > 0 && end && *end == '\0') pids.push_back(pid_t(pid));
    }
    ::closedir(proc);
  }
  return pids;
}

bool IsZombie(pid_t pid) {
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // some. In "12 (a) b) Z 1" the last ")" is the right one, and the letter is two places after it.
  // A process that has gone gives an empty text and counts as a zombie, so callers ignore it.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

std::string CommandLine(pid_t pid) {
  std::string cmdline = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
  while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
  for (char& c : cmdline) {
    if (c == '\0') c = ' ';
  }
  return cmdline;
}

bool SetLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// Runs Argv with Input on standard input; output and errors merged.
CommandResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         int timeout_ms) {
  CommandResult result;
  std::string program = FindInPath(argv.at(0));
  if (program.empty()) {
    result.output = argv[0] + ": not found";
    return result;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  // The pointers refer to the strings in args, which must stay unchanged until the child has
  // called execve.
  for (auto& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the spare pipe ends out of the program, while the copies dup2 makes on 0,
  // 1 and 2 stay open. If the program kept the write end of its own input, it would never see the
  // end of that input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);
    ::execve(program.c_str(), raw.data(), environ);
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent has closed its copies of the child's ends, so reading ends once the last writer is
  // gone. The input end is made non-blocking, because a blocking write to a full pipe could wait
  // on a child that itself waits for its output to be read.
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Closing at once gives a program that reads its standard input an immediate end of file.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  char buffer[65536];
  while (out_fd >= 0) {
    // Worked out anew each round, so timeout_ms limits the whole run and not just a silent
    // stretch.
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // An interrupted poll leaves both revents at 0, so the round does nothing and the loop starts
    // again with the time that is left.
    if (::poll(fds, in_fd >= 0 ? 2 : 1, left) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(out_fd, buffer, sizeof(buffer));
      if (n <= 0) {
        ::close(out_fd);
        out_fd = -1;
      } else {
        result.output.append(buffer, size_t(n));
      }
    }
    if (in_fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += size_t(n);
      // An error other than a full pipe gives up the rest of the input by counting it as written,
      // which closes the pipe just below.
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3, while an end by a signal or at the time limit gives -1.
  result.status = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// ---- EmulatedDevice

std::vector<std::string> EmulatedDevice::RequestLog() const {
  return SplitLines(ReadWhole(log_path_));
}

std::vector<std::string> EmulatedDevice::LogEntries(const std::string& kind) const {
  std::vector<std::string> texts;
  // The spaces around each part prevent partial matches. For the serial "emulator-5554" and the
  // kind "shell", the line "120 emulator-5554 shell ls" yields "ls".
  const std::string marker = " " + serial_ + " " + kind + " ";
  for (const std::string& line : RequestLog()) {
    size_t pos = line.find(marker);
    if (pos != std::string::npos) texts.push_back(line.substr(pos + marker.size()));
  }
  return texts;
}

std::string EmulatedDevice::Record(const std::string& name) const {
  return ReadWhole(root_ + "/emu/records/" + name);
}

std::vector<std::string> EmulatedDevice::Processes() const {
  std::vector<std::string> commands;
  std::string children =
      ReadWhole("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
  // The kernel lists the children as "4312 4320 ", and atoi takes the first number. That process
  // stands for the device, and its PID namespace picks out the others. No child gives 0 and so an
  // empty list.
  pid_t init = pid_t(std::atoi(children.c_str()));
  if (init <= 0) return commands;
  std::string ns = NamespaceLink(init, "pid");
  if (ns.empty()) return commands;
  for (pid_t pid : AllProcesses()) {
    if (NamespaceLink(pid, "pid") == ns && !IsZombie(pid)) commands.push_back(CommandLine(pid));
  }
  return commands;
}

// ---- AdbConnection

AdbConnection::AdbConnection(int port) : fd_(ConnectLoopback(port)) {}

AdbConnection::~AdbConnection() {
  Close();
}

void AdbConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AdbConnection::Write(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the test process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return fd_ >= 0;
}

std::string AdbConnection::Read(size_t size, int timeout_ms) {
  std::string out;
  while (fd_ >= 0 && out.size() < size) {
    pollfd pfd{fd_, POLLIN, 0};
    // The timeout starts again for each chunk, so a peer that keeps sending can hold this call for
    // longer than timeout_ms in total.
    if (::poll(&pfd, 1, timeout_ms) <= 0) break;
    char buffer[65536];
    ssize_t n = ::read(fd_, buffer, std::min(sizeof(buffer), size - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

std::string AdbConnection::ReadToClose(int timeout_ms) {
  // A size no reply reaches, so only the close, an error or silence ends the read.
  return Read(size_t(-1) / 2, timeout_ms);
}

bool AdbConnection::ClosedWithin(int timeout_ms) {
  if (fd_ < 0) return true;
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
  char byte;
  // Only an orderly close reads as 0. If a byte was waiting instead, the answer is false and that
  // byte is consumed.
  return ::read(fd_, &byte, 1) == 0;
}

bool AdbConnection::Request(const std::string& request) {
  last_fail_.clear();
  char length[8];
  // The length goes first as four hex digits: "host:version" has 12 characters and is sent as
  // "000chost:version".
  std::snprintf(length, sizeof(length), "%04x", unsigned(request.size()));
  if (!Write(length + request)) return false;
  std::string status = Read(4);
  if (status == "OKAY") return true;
  if (status == "FAIL") {
    // A refusal carries its text behind a length of the same four-digit form.
    size_t size = std::strtoul(Read(4).c_str(), nullptr, 16);
    last_fail_ = Read(size);
  }
  return false;
}

bool AdbConnection::Query(const std::string& request, std::string& payload) {
  payload.clear();
  if (!Request(request)) return false;
  std::string length = Read(4);
  if (length.size() != 4) return false;
  payload = Read(std::strtoul(length.c_str(), nullptr, 16));
  return true;
}

bool AdbConnection::OpenService(const std::string& serial, const std::string& service) {
  // Both requests must use the same connection, since the first one binds it to the device and the
  // second is then passed on to that device.
  return Request("host:transport:" + serial) && Request(service);
}

// ---- AdbNamespaceFixture

AdbNamespaceFixture::AdbNamespaceFixture() = default;
AdbNamespaceFixture::~AdbNamespaceFixture() = default;

void AdbNamespaceFixture::SetUp() {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "device tests need root (network, mount and PID namespaces)";
  }
  if (FindInPath("adb").empty() || !Executable("/usr/bin/bindfs") || !Executable(kAdbemu)) {
    GTEST_SKIP() << "device tests need adb, bindfs and adbemu (run scripts/setup and build)";
  }
  // unshare moves only the calling thread, so a thread that already ran would stay in the
  // machine's network and could reach its real server.
  if (ThreadCount() != 1) {
    FAIL() << "a thread runs already: the private network namespace would not cover it";
  }
  // Kept open as the way back for setns in TearDown. Close-on-exec keeps it out of the started
  // programs.
  original_netns_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) {
    int error = errno;
    if (original_netns_ >= 0) ::close(original_netns_);
    original_netns_ = -1;
    GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(error);
  }
  if (!SetLoopbackUp()) FAIL() << "cannot bring the loopback interface up";
  temp_ = std::make_unique<TempDir>();
  const std::string home = TempPath() + "/home";
  const std::string tmp = TempPath() + "/tmp";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(tmp.c_str(), 0700);
  // An empty value means that the variable is removed. Settings such as ANDROID_SERIAL or
  // ANDROID_ADB_SERVER_PORT from the caller's shell would otherwise point adb at another device or
  // port.
  const std::pair<const char*, std::string> settings[] = {
      {"HOME", home},
      {"TMPDIR", tmp},
      {"ANDROID_ADB_LOG_PATH", TempPath() + "/adb.log"},
      {"ANDROID_SDK_HOME", home},
      {"ANDROID_USER_HOME", home + "/.android"},
      {"ADB_MDNS", "0"},
      {"ADB_MDNS_AUTO_CONNECT", "0"},
      {"ADB_LIBUSB", "0"},
      {"ANDROID_SERIAL", ""},
      {"ANDROID_ADB_SERVER_PORT", ""},
      {"ANDROID_ADB_SERVER_ADDRESS", ""},
      {"ADB_SERVER_SOCKET", ""},
      {"ADB_VENDOR_KEYS", ""},
      {"ADB_TRACE", ""},
  };
  for (const auto& [name, value] : settings) {
    const char* old = std::getenv(name);
    // The leading "=" tells a variable that was set but empty ("=") from one that was not set
    // (""). TearDown skips that character when it restores the value.
    saved_env_.emplace_back(name, old ? std::string("=") + old : "");
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ready_ = true;
}

void AdbNamespaceFixture::TearDown() {
  // GoogleTest calls TearDown after a skipped or failed SetUp too, when there is nothing to undo
  // here.
  if (!ready_) return;
  for (auto& device : devices_) {
    if (device->pid_ > 0) StopProcess(device->pid_, 5000);
    device->pid_ = -1;
    // A sanitizer build of the daemon reports its faults on its output.
    const std::string output = ReadWhole(device->output_path_);
    // Looked for after the daemon has stopped, so reports written at its exit are included. The
    // two texts cover headings such as "AddressSanitizer" and the messages of the undefined
    // behaviour checks.
    if (output.find("Sanitizer") != std::string::npos ||
        output.find("runtime error:") != std::string::npos) {
      ADD_FAILURE() << "adbemu of " << device->serial_ << " reported: " << output;
    }
  }
  for (pid_t pid : fake_pids_) StopProcess(pid, 2000);
  fake_pids_.clear();
  if (server_pid_ > 0) StopProcess(server_pid_, 3000);
  server_pid_ = -1;
  // Must come after the stops above, or the fixture's own children would count as strays. It must
  // also come before setns, because it compares other processes with the namespace this process is
  // in.
  CheckNamespaceEmpty();
  for (const auto& [name, value] : saved_env_) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str() + 1, 1);
    }
  }
  saved_env_.clear();
  if (original_netns_ >= 0) {
    ::setns(original_netns_, CLONE_NEWNET);
    ::close(original_netns_);
    original_netns_ = -1;
  }
  devices_.clear();
  // The folder goes last, after the processes that use it and the log files read above.
  temp_.reset();
  ready_ = false;
}

void AdbNamespaceFixture::CheckNamespaceEmpty() {
  const std::string ours = NamespaceLink(::getpid(), "net");
  const pid_t self = ::getpid();
  std::vector<pid_t> strays;
  // Stopped processes may take a moment to go; anything left after that was
  // started in this namespace by the test and outlived it.
  auto deadline = Clock::now() + std::chrono::seconds(3);
  do {
    strays.clear();
    for (pid_t pid : AllProcesses()) {
      // Zombies are ignored, since they no longer run and merely wait for their parent to reap
      // them.
      if (pid != self && !IsZombie(pid) && NamespaceLink(pid, "net") == ours) strays.push_back(pid);
    }
    if (strays.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  for (pid_t pid : strays) {
    std::string command = CommandLine(pid);
    // Only chooses the message: a command line such as "adb fork-server server" contains both
    // words. Either way the test fails and the process is killed.
    bool server =
        command.find("adb") != std::string::npos && command.find("server") != std::string::npos;
    ADD_FAILURE() << (server ? "another ADB server appeared: pid "
                             : "a process outlived the test: pid ")
                  << pid << " (" << command << ")";
    ::kill(pid, SIGKILL);
  }
}

pid_t AdbNamespaceFixture::Spawn(const std::vector<std::string>& argv,
                                 const std::string& output_path, int ready_write_fd) {
  std::string program = FindInPath(argv.at(0));
  if (program.empty()) throw std::runtime_error(argv[0] + ": not found");
  // The final 3 must agree with the "--ready-fd" argument that StartFakeServer and StartDevice
  // pass.
  const pid_t pid = quilltest::SpawnChild(program, argv, "", output_path, ready_write_fd, 3);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

void AdbNamespaceFixture::StopProcess(pid_t pid, int grace_ms) {
  ::kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::milliseconds(grace_ms);
  while (Clock::now() < deadline) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means that the process was reaped earlier, so there is nothing left to wait for.
    if (done == pid || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void AdbNamespaceFixture::StartAdbServer() {
  ASSERT_TRUE(ready_);
  const std::string output = TempPath() + "/adb-server.out";
  // "nodaemon" keeps the server in the foreground as a direct child, so server_pid_ is the process
  // to stop and reap.
  server_pid_ = Spawn({"adb", "nodaemon", "server"}, output);
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    // A fresh connection for each try, because one that was refused holds no socket and cannot be
    // used again.
    AdbConnection connection;
    std::string version;
    if (connection.Connected() && connection.Query("host:version", version)) return;
    if (::waitpid(server_pid_, nullptr, WNOHANG) == server_pid_) {
      // The server ended early and has just been reaped. Clearing the pid keeps TearDown from
      // signalling a number that may belong to another process by then.
      server_pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "the ADB server did not answer: " << ReadWhole(output);
}

std::string AdbNamespaceFixture::StartFakeServer(const std::string& script, int port) {
  if (!ready_) throw std::runtime_error("the fixture is not set up");
  // The count of fake servers started so far keeps the file names apart when a port is used twice
  // in one test.
  const std::string base =
      TempPath() + "/fakeadb-" + std::to_string(port) + "-" + std::to_string(fake_pids_.size() + 1);
  {
    std::ofstream out(base + ".script", std::ios::binary);
    out << script;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = Spawn({kFakeAdb, "--port", std::to_string(port), "--script", base + ".script",
                     "--log", base + ".log", "--ready-fd", "3"},
                    base + ".out", pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Recorded before the wait, so TearDown stops the process even if this function throws. The
  // parent's write end is closed by now, so a server that dies early ends the read with 0 at once
  // and does not use up the ten seconds.
  fake_pids_.push_back(pid);
  pollfd pfd{pipe_fds[0], POLLIN, 0};
  char buffer[16] = {};
  bool ok = ::poll(&pfd, 1, 10000) > 0 && ::read(pipe_fds[0], buffer, sizeof(buffer)) > 0;
  ::close(pipe_fds[0]);
  if (!ok) throw std::runtime_error("fakeadb did not start: " + ReadWhole(base + ".out"));
  return base + ".log";
}

std::string AdbNamespaceFixture::BuilderPath() const {
  if (Executable(kMakeDeviceRoot)) return kMakeDeviceRoot;
  return kMinimalRoot;
}

EmulatedDevice& AdbNamespaceFixture::StartDevice(const DeviceOptions& options) {
  // Throws because the function returns a reference, and GoogleTest's fatal assertions work only
  // in functions that return void.
  if (!ready_) throw std::runtime_error("the fixture is not set up");
  auto device = std::make_unique<EmulatedDevice>();
  const std::string dir = TempPath() + "/device" + std::to_string(devices_.size() + 1);
  ::mkdir(dir.c_str(), 0755);
  device->root_ = dir + "/root";
  device->log_path_ = dir + "/requests.log";
  device->output_path_ = dir + "/adbemu.out";

  std::vector<std::string> build = {BuilderPath(), device->root_, "--preset", options.preset};
  for (const std::string& setting : options.settings) {
    build.push_back("--set");
    build.push_back(setting);
  }
  build.push_back("--set");
  build.push_back(options.emulator ? "transport=emulator" : "transport=network");
  for (const std::string& package : options.packages) {
    build.push_back("--package");
    build.push_back(package);
  }
  if (!options.clipboard.empty()) {
    build.push_back("--clipboard");
    build.push_back(options.clipboard);
  }
  // Runs to its end before the daemon starts, since the daemon is given the finished root.
  CommandResult built = RunProgram(build, "", 120000);
  if (built.status != 0) {
    throw std::runtime_error("the device root builder failed (" + BuilderPath() +
                             "): " + built.output);
  }

  if (options.emulator) {
    // An emulator serial carries the port below the one the daemon listens on: the first device
    // uses 5555 and is "emulator-5554", the next uses 5557 and is "emulator-5556".
    device->port_ = next_emulator_port_;
    next_emulator_port_ += 2;
    device->serial_ = "emulator-" + std::to_string(device->port_ - 1);
  } else {
    device->port_ = next_network_port_;
    next_network_port_ += 2;
    device->serial_ = "127.0.0.1:" + std::to_string(device->port_);
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {
      kAdbemu, "--root",          device->root_, "--port", std::to_string(device->port_),
      "--log", device->log_path_, "--ready-fd",  "3"};
  if (!options.register_device) argv.push_back("--no-register");
  device->pid_ = Spawn(argv, device->output_path_, pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Refers to the object on the heap, so it stays valid when the pointer moves into devices_ and
  // when that vector grows later. The caller may use it until TearDown clears the list.
  EmulatedDevice& started = *device;
  devices_.push_back(std::move(device));
  pollfd pfd{pipe_fds[0], POLLIN, 0};
  char buffer[16] = {};
  bool ok = ::poll(&pfd, 1, 15000) > 0 && ::read(pipe_fds[0], buffer, sizeof(buffer)) > 0;
  ::close(pipe_fds[0]);
  if (!ok) throw std::runtime_error("adbemu did not start: " + ReadWhole(started.output_path_));
  // An unregistered device is not waited for, as the server does not know it until the test
  // announces it.
  if (options.register_device && !options.wait_state.empty() &&
      !WaitForState(started.serial_, options.wait_state)) {
    throw std::runtime_error("the server does not list " + started.serial_ + " as \"" +
                             options.wait_state + "\": " + HostDevices() + " / " +
                             ReadWhole(started.output_path_));
  }
  return started;
}

void AdbNamespaceFixture::StopDevice(EmulatedDevice& device) {
  if (device.pid_ > 0) StopProcess(device.pid_, 5000);
  // Marks the device as stopped, so TearDown does not signal its old pid. The object stays in
  // devices_, and its logs can still be read.
  device.pid_ = -1;
}

CommandResult AdbNamespaceFixture::Adb(const std::vector<std::string>& args,
                                       const std::string& input, int timeout_ms) {
  std::vector<std::string> argv = {"adb"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, input, timeout_ms);
}

std::string AdbNamespaceFixture::HostDevices() {
  AdbConnection connection;
  std::string payload;
  if (!connection.Connected() || !connection.Query("host:devices", payload)) return "";
  return payload;
}

bool AdbNamespaceFixture::WaitForState(const std::string& serial, const std::string& state,
                                       int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // Stays empty when the serial is not listed, which is how an empty state waits for a device to
    // vanish. HostDevices also returns "" when no server answers, so that case matches an empty
    // state as well.
    std::string found;
    for (const std::string& line : SplitLines(HostDevices())) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos && line.substr(0, tab) == serial) found = line.substr(tab + 1);
    }
    if (found == state) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// ---- DeviceFixture

void DeviceFixture::SetUp() {
  AdbNamespaceFixture::SetUp();
  // A skip or fatal failure returns only from the base SetUp, so it has to be checked here before
  // a server is started.
  if (IsSkipped() || HasFatalFailure() || !Ready()) return;
  StartAdbServer();
}

}  // namespace quilltest
