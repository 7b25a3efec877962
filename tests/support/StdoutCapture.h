// What a piece of code of the test process writes to standard output
// (descriptor 1 and the C stream), for units that print their messages
// there. Not for use while other threads write to standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"

namespace quilltest {

inline std::string CaptureStdout(const std::function<void()>& Action) {
  TempDir dir;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  Action();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return ReadFileBytes(dir.file("out"));
}

}  // namespace quilltest
