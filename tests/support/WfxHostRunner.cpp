/*
 * Runs a host program on a plugin and an optional script, and answers questions about the lines it
 * printed. RunWfxHost points the child's standard streams at files in a temporary folder, polls
 * until the child ends or its time is up, and reads the files before the folder goes. With files,
 * the child cannot stall on a full pipe while the parent only watches for its exit.
 */
#include "tests/support/WfxHostRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/TempDir.h"

extern char** environ;

namespace quilltest {

std::vector<std::string> WfxHostRun::Lines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline ends a line instead of starting one: "a\n\nb" gives "a", "" and "b", while "a\n"
  // gives just "a".
  while (start < Output.size()) {
    size_t end = Output.find('\n', start);
    if (end == std::string::npos) end = Output.size();
    lines.push_back(Output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> WfxHostRun::LinesStartingWith(std::string_view Prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    // A line shorter than Prefix compares unequal; an empty Prefix matches every line.
    if (line.compare(0, Prefix.size(), Prefix) == 0) out.push_back(line);
  }
  return out;
}

bool WfxHostRun::HasLine(std::string_view Line) const {
  for (const std::string& line : Lines()) {
    if (line == Line) return true;
  }
  return false;
}

bool WfxHostRun::HasLineContaining(std::string_view Text) const {
  for (const std::string& line : Lines()) {
    if (line.find(Text) != std::string::npos) return true;
  }
  return false;
}

WfxHostRun RunWfxHost(const std::string& Host, const std::string& Plugin, const std::string& Script,
                      const WfxHostOptions& Options) {
  TempDir dir;
  const std::string script = dir.file("script.txt");
  const std::string out = dir.file("stdout.txt");
  const std::string err = dir.file("stderr.txt");
  WriteFileBytes(script, Script);

  std::vector<std::string> args = {Host};
  args.insert(args.end(), Options.Args.begin(), Options.Args.end());
  args.push_back(Plugin);
  if (Options.ScriptMode == WfxHostOptions::smFile) args.push_back(script);
  if (Options.ScriptMode == WfxHostOptions::smStdin) args.push_back("-");
  // These pointers lead into the strings of args, which must not change until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, Options.ScriptMode == WfxHostOptions::smStdin ? script.c_str() : "/dev/null",
      O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so the streams are opened before the folder changes.
  if (!Options.WorkDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, Options.WorkDir.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, Host.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  WfxHostRun run;
  if (spawned != 0) {
    run.Errors = "cannot start " + Host;
    return run;
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(Options.TimeoutSeconds);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be ignored, so the blocking wait that reaps the child will end. The -1 then
      // marks the timeout and keeps ExitCode from being set; output written until then is still
      // read.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Output = ReadFileBytes(out);
  run.Errors = ReadFileBytes(err);
  if (status != -1 && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace quilltest
