// The command builder over the name torture table: every value reaches the
// program as one argument, byte for byte, in the local shell (the runner's
// "/bin/sh -c"), in the device's shell (mksh) and nested one level deeper
// (the argument of "su -c"), and the requests have the exact form the
// device expects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/ADBLib.h"
#include "plugin/CommandBuilder.h"
#include "system/SystemProcesses.h"
#include "tests/plugin/NameTorture.h"

extern char** environ;

namespace {

using plugin::QuoteShellArg;
using plugin::ShellRequest;
using plugin::SuShellRequest;
using plugin::TADBClass;
using plugin::TShellCommand;

// The standard output of Argv run directly (no shell in between), or
// "<failed>".
std::string OutputOf(std::vector<std::string> Argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "<failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> argv;
  for (std::string& arg : Argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
    output.append(buffer, size_t(got));
  ::close(pipe_fds[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "<failed>";
  return output;
}

// The output of Line run through the library's shell runner, as the
// plug-in runs its local command lines.
std::string RunnerOutputOf(const std::string& Line) {
  int32_t exit_code = -1;
  std::string output;
  if (!sys::ExecuteProcessOutput(Line, exit_code, 0, output) || exit_code != 0) return "<failed>";
  return output;
}

// printf of each argument followed by a zero byte, and what it prints for
// Values.
TShellCommand PrintArguments(const std::vector<std::string>& Values) {
  TShellCommand command("printf '%s\\0'");
  for (const std::string& value : Values) command.Arg(value);
  return command;
}
std::string Printed(const std::vector<std::string>& Values) {
  std::string out;
  for (const std::string& value : Values) out += value + '\0';
  return out;
}

TEST(CommandBuilder, EveryTortureNameArrivesAsOneArgumentInEveryShell) {
  for (const quilltest::TTortureName& torture : quilltest::TortureNames()) {
    SCOPED_TRACE(torture.Label);
    const std::vector<std::string> values = {torture.Name, "next"};
    const TShellCommand line = PrintArguments(values);
    // A local command line, through "/bin/sh -c".
    EXPECT_EQ(RunnerOutputOf(line.Text()), Printed(values));
    // A device command, through the device's shell.
    EXPECT_EQ(OutputOf({"mksh", "-c", line.Text()}), Printed(values));
    // Nested: the whole command is the argument of a second shell, as the
    // argument of "su -c" is.
    const TShellCommand nested = TShellCommand("sh -c").Command(line);
    EXPECT_EQ(OutputOf({"mksh", "-c", nested.Text()}), Printed(values));
    EXPECT_EQ(RunnerOutputOf(nested.Text()), Printed(values));
  }
}

TEST(CommandBuilder, QuotesAndEscapesOnlyTheFourSpecialCharacters) {
  struct Case {
    const char* Text;
    const char* Escaped;
  };
  const Case cases[] = {
      {"a\\b\"c$d`e", "a\\\\b\\\"c\\$d\\`e"},
      {"plain text; 'single' & more", "plain text; 'single' & more"},
      {"", ""},
      {"\\\\", "\\\\\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TADBClass::EscapeShellArg(c.Text), c.Escaped);
    EXPECT_EQ(QuoteShellArg(c.Text), std::string("\"") + c.Escaped + "\"");
  }
}

TEST(CommandBuilder, RequestsHaveTheDevicesForm) {
  const TShellCommand ls = TShellCommand("ls").Add("-l").Arg("/a$b");
  EXPECT_EQ(ShellRequest(ls), "shell:ls -l \"/a\\$b\"");
  // The path escaped once for the inner quotes and once more for su's.
  EXPECT_EQ(SuShellRequest(ls), "shell:su -c \"ls -l \\\"/a\\\\\\$b\\\"\"");
  EXPECT_EQ(SuShellRequest(TShellCommand("reboot -p")), "shell:su -c \"reboot -p\"");
  // Words go in as they are; Append adds no blank; an empty line takes no
  // leading blank.
  EXPECT_EQ(TShellCommand("cd").Arg("/a b").Append("; ls -l").Text(), "cd \"/a b\"; ls -l");
  EXPECT_EQ(TShellCommand().Arg("x").Add("-s").Text(), "\"x\" -s");
  EXPECT_EQ(TShellCommand("dmesg").Add(">").Arg("/t").Text(), "dmesg > \"/t\"");
}

}  // namespace
