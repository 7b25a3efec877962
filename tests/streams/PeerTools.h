// The command-line peers the compression and charset tests check against
// (gzip, iconv(1), Python's zlib, gzip and codecs modules), run through
// /bin/sh independently of the code under test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/ChildRun.h"
#include "tests/support/TempDir.h"

namespace streamstest {

using quilltest::ShellQuote;

// Runs Command through /bin/sh in Dir, its standard output into Dir/stdout;
// returns the exit status (-1 when it did not run to an exit).
inline int RunShell(const quilltest::TempDir& Dir, const std::string& Command,
                    std::string* Output = nullptr) {
  const std::string out = Dir.file("stdout");
  const int status = std::system(("cd " + ShellQuote(Dir.path()) + " && { " + Command + " ; } >" +
                                  ShellQuote(out) + " 2>/dev/null")
                                     .c_str());
  if (Output != nullptr) *Output = quilltest::ReadFileBytes(out);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether an executable Name is on the PATH (or at that path).
inline bool HaveTool(const std::string& Name) {
  const std::string command = "command -v " + ShellQuote(Name) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The lower-case hexadecimal digest a command-line tool (md5sum, sha1sum)
// gives for Data; "" when the tool did not run.
inline std::string ToolDigest(const std::string& Tool, const std::string& Data) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("data"), Data);
  std::string output;
  if (RunShell(dir, ShellQuote(Tool) + " data", &output) != 0) return "";
  return output.substr(0, output.find(' '));
}

// The Python 3 interpreter: the distribution's when installed.
inline std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Writes Script to Dir/Name and runs it with Python 3 and Args (already
// quoted); returns the exit status.
inline int RunPython(const quilltest::TempDir& Dir, const std::string& Name,
                     const std::string& Script, const std::string& Args,
                     std::string* Output = nullptr) {
  quilltest::WriteFileBytes(Dir.file(Name), Script);
  return RunShell(Dir, Python() + " " + ShellQuote(Dir.file(Name)) + " " + Args, Output);
}

}  // namespace streamstest
