/*
 * Runs Python scripts and import checks as shell commands through sys::ExecuteProcessOutput, with
 * script paths and arguments quoted, and remembers per module whether its import worked.
 */
#include "tests/support/PythonRunner.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "system/SystemProcesses.h"
#include "tests/support/ChildRun.h"

namespace quilltest {

PythonResult RunPython(const TempDir& Dir, const std::string& Name, const std::string& Script,
                       const std::vector<std::string>& Args) {
  PythonResult result;
  // Without the interpreter the caller gets the defaults: Started false and ExitCode -1.
  if (access(kDebianPython, X_OK) != 0) return result;
  const std::string path = Dir.file(Name);
  WriteFileBytes(path, Script);
  std::string command = std::string(kDebianPython) + " " + ShellQuote(path);
  for (const std::string& arg : Args) command += " " + ShellQuote(arg);
  int32_t exit_code = -1;
  result.Started =
      sys::ExecuteProcessOutput(command, exit_code, 0, result.Output, 120000, false, Dir.path());
  result.ExitCode = exit_code;
  return result;
}

bool HavePythonModule(const std::string& Module) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  // Held during the child run too, so threads asking for the same module start one interpreter and
  // the others wait.
  std::lock_guard<std::mutex> guard(lock);
  const auto found = known.find(Module);
  if (found != known.end()) return found->second;
  bool ok = false;
  if (access(kDebianPython, X_OK) == 0) {
    std::string output;
    int32_t exit_code = -1;
    ok = sys::ExecuteProcessOutput(
             std::string(kDebianPython) + " -c " + ShellQuote("import " + Module), exit_code, 0,
             output, 60000) &&
         exit_code == 0;
  }
  // Failures are remembered as well, so a module installed later is not noticed by this process.
  known[Module] = ok;
  return ok;
}

}  // namespace quilltest
