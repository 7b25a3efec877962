/*
 * Runs a private X server for a test and drives its windows through command-line tools. Start
 * launches Xvfb, reads the display number it picked from a pipe and puts it in DISPLAY. The tools
 * get no display argument, so the window methods reach this server only between a successful Start
 * and Stop. Waiting for windows is polling, with a fresh xdotool run each round until the
 * deadline. Failures come back as a reason string, nullopt, false or an empty value.
 */
#include "tests/support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestPki.h"

extern char** environ;

namespace quilltest {

namespace {

using Clock = std::chrono::steady_clock;

// How long Xvfb may take to tell its display.
constexpr int ReadyMs = 15000;
// The descriptor Xvfb writes its display number to.
constexpr int DisplayFd = 3;

// Strips the end only: newlines between window ids stay, and WaitForWindow cuts at the first of
// them.
std::string Trimmed(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
  return Text;
}

std::string FileText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string XvfbDisplay::Start(const std::string& Dir) {
  // Ends an earlier server and restores DISPLAY first, so saved_display_ cannot pick up this
  // object's own former display.
  Stop();
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) return "Xvfb is missing: install the Debian package xvfb";
  if (FindProgram("xdotool").empty())
    return "xdotool is missing: install the Debian package xdotool";
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe for Xvfb";
  output_path_ = Dir + "/xvfb.out";
  // The server takes the first free display number (its lock files keep two
  // servers apart) and writes it to DisplayFd; -noreset keeps it from
  // starting over, refusing connections meanwhile, whenever its last client
  // has gone.
  std::vector<std::string> args = {xvfb,        "-displayfd", std::to_string(DisplayFd),
                                   "-nolisten", "tcp",        "-noreset",
                                   "-screen",   "0",          "1024x768x24"};
  // The parent's copy of the write end is closed right after this, so that the read below meets
  // end of file if the server dies early, instead of waiting out the deadline.
  const pid_t pid = SpawnChild(xvfb, args, "", output_path_, pipe_fds[1], DisplayFd);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return "Xvfb could not be started (fork failed)";
  }
  // Set before the wait, so that Stop can end a server that never tells its number.
  pid_ = pid;
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ReadyMs);
  // The number may arrive in pieces: "1" and then "2\n" make 12. Only the newline shows that it is
  // whole.
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // At least 1 ms, because a negative timeout would make poll wait without limit.
    if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    number.append(buffer, size_t(got));
  }
  ::close(pipe_fds[0]);
  number = Trimmed(number);
  // display_ is still empty here, so Stop ends the server but leaves DISPLAY alone.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    const std::string output = FileText(output_path_);
    Stop();
    return "Xvfb (Debian package xvfb) did not come up: " + output;
  }
  display_ = ":" + number;
  // Copied before setenv, which may invalidate the pointer; nullopt records that DISPLAY was unset
  // rather than empty.
  const char* old = std::getenv("DISPLAY");
  saved_display_ = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DISPLAY", display_.c_str(), 1);
  return "";
}

void XvfbDisplay::Stop() {
  // A repeated call returns here, as when the destructor follows an explicit Stop.
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  ::kill(pid, SIGTERM);
  bool ended = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(3000);
  while (Clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to reap, so it counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!display_.empty()) {
    if (saved_display_)
      ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  display_.clear();
}

std::optional<std::string> XvfbDisplay::Xdo(const std::vector<std::string>& Args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  const ToolResult result = RunTool(argv);
  if (!result.Ok()) return std::nullopt;
  return Trimmed(result.Out);
}

std::string XvfbDisplay::WaitForWindow(const std::string& NameRegex, int TimeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Clock::now() < deadline) {
    // A failed search counts as "not yet" and is tried again. With several matches, the first line
    // is taken.
    if (auto found = Xdo({"search", "--onlyvisible", "--name", NameRegex});
        found && !found->empty())
      return found->substr(0, found->find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

bool XvfbDisplay::WaitForNoWindow(const std::string& NameRegex, int TimeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Clock::now() < deadline) {
    auto found = Xdo({"search", "--onlyvisible", "--name", NameRegex});
    if (!found || found->empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<int> XvfbDisplay::Geometry(const std::string& Window) const {
  const auto shell = Xdo({"getwindowgeometry", "--shell", Window});
  if (!shell) return {};
  // -1 marks a value not seen yet. A line "WIDTH=640" matches the third key and sets values[2] to
  // 640.
  std::vector<int> values(4, -1);
  std::stringstream lines(*shell);
  std::string line;
  const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  while (std::getline(lines, line)) {
    for (int i = 0; i < 4; ++i)
      if (line.rfind(keys[i], 0) == 0)
        values[size_t(i)] = std::atoi(line.c_str() + strlen(keys[i]));
  }
  for (int v : values)
    if (v < 0) return {};
  return values;
}

bool XvfbDisplay::Keys(const std::string& Window, const std::vector<std::string>& KeyNames) const {
  // The key command below names no window, so its input goes to whichever has the focus; --sync
  // waits for the change.
  if (!Xdo({"windowfocus", "--sync", Window})) return false;
  for (const std::string& key : KeyNames) {
    // Stops at the first failure; keys sent before it have already taken effect.
    if (!Xdo({"key", "--delay", "50", key})) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return true;
}

bool XvfbDisplay::Type(const std::string& Window, const std::string& Text) const {
  if (!Xdo({"windowfocus", "--sync", Window})) return false;
  // "--" ends the options, so a Text such as "-5" is typed and not parsed.
  return Xdo({"type", "--delay", "30", "--", Text}).has_value();
}

bool XvfbDisplay::Click(int X, int Y) const {
  // One xdotool run does both steps, and --sync holds the click until the pointer has moved.
  return Xdo({"mousemove", "--sync", std::to_string(X), std::to_string(Y), "click", "1"})
      .has_value();
}

bool XvfbDisplay::Screenshot(const std::string& Window, const std::string& Path) const {
  const std::string dump = Path + ".xwd";
  if (!RunTool({"xwd", "-silent", "-id", Window, "-out", dump}).Ok()) return false;
  const bool converted = RunTool({"convert", "xwd:" + dump, "png:" + Path}).Ok();
  ::unlink(dump.c_str());
  return converted;
}

}  // namespace quilltest
