// Every descriptor the library opens is close-on-exec from the moment it
// exists: a program started by another thread (here with posix_spawn, which
// keeps every inheritable descriptor, unlike the library's own StartChild)
// sees none of them, however its start falls between an open and the next
// step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Streams.h"
#include "net/ClientSocket.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SystemProcesses.h"
#include "system/WholeFile.h"
#include "tests/net/LoopbackServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// The descriptors from 3 up of a program started now, as "N TARGET" lines
// ("5 socket:[1234]"); the lister's own directory descriptor is left out.
std::set<std::string> DescriptorsOfAChild() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {"pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"find", "/proc/self/fd", "-mindepth", "1",    "-maxdepth",
                        "1",    "-printf",       "%f %l\\n",  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = sys::SafeRead(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  if (rc != 0) return {"spawn failed"};
  int status = 0;
  sys::SafeWait(pid, &status);
  std::set<std::string> result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const int fd = std::atoi(line.c_str());
    if (fd < 3 || line.find(" /proc/") != std::string::npos) continue;
    result.insert(line);
  }
  return result;
}

TEST(DescriptorInheritanceThreaded, NoChildInheritsALibraryDescriptor) {
  quilltest::TempDir dir;
  const std::string file = dir.file("data");
  quilltest::WriteFileBytes(file, "content");

  net::TCustomWinSocket listener;
  ASSERT_EQ(listener.TryListen("", "127.0.0.1", 0, 128), 0);
  const uint16_t port = uint16_t(listener.GetLocalPort());
  // What a child inherits anyway (from the test runner): not the library's.
  const std::set<std::string> before = DescriptorsOfAChild();

  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, opened{0}, runs{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {  // accepts connections
    sockaddr_storage address;
    const socklen_t length = nettest::LoopbackAddress(address, false, port);
    while (!stop) {
      nettest::Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (connect(client.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) break;
      int error = 0;
      const int fd = listener.AcceptConnection(listener.GetHandle(), error);
      if (fd < 0) break;
      close(fd);
      ++accepted;
    }
  });
  workers.emplace_back([&] {  // opens files in every way the library does
    while (!stop) {
      { core::TFileStream stream(file, core::fmOpenRead | core::fmShareDenyNone); }
      const int fd = sys::SafeOpen(file.c_str(), O_RDONLY);
      const int copy = sys::SafeDup(fd);
      close(copy);
      close(fd);
      sys::TUntypedFile f;
      sys::AssignFile(f, file);
      sys::Reset(f, 1, sys::fmReadOnly);
      sys::CloseFile(f);
      (void)sys::IOResult();
      (void)sys::LoadFileToString(file);
      ++opened;
    }
  });
  workers.emplace_back([&] {  // the shell runner's pipes and reaper
    while (!stop) {
      int32_t code = 0;
      std::string output;
      sys::ExecuteProcessOutput("echo", code, 0, output);
      ++runs;
    }
  });

  std::vector<std::string> inherited;
  for (int i = 0; i < 200 && inherited.empty(); ++i) {
    for (const std::string& entry : DescriptorsOfAChild())
      if (before.count(entry) == 0) inherited.push_back(entry);
  }
  stop = true;
  for (std::thread& t : workers) t.join();

  EXPECT_TRUE(inherited.empty()) << "inherited: " << inherited.front();
  // The race was real: every kind of open ran while the children started.
  EXPECT_GT(accepted.load(), 0);
  EXPECT_GT(opened.load(), 0);
  EXPECT_GT(runs.load(), 0);
}

}  // namespace
