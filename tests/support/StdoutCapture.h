// What a piece of code of the test process writes to standard output or
// standard error (the descriptor and the C stream), for units that print
// their messages there. Not for use while other threads write to standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/TempDir.h"

namespace quilltest {

// What Action writes to descriptor Fd (1 or 2) and its C stream.
inline std::string CaptureDescriptor(int Fd, const std::function<void()>& Action) {
  TempDir dir;
  std::FILE* stream = Fd == STDERR_FILENO ? stderr : stdout;
  std::fflush(stream);
  const int saved = ::dup(Fd);
  const int file = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, Fd);
  ::close(file);
  Action();
  std::fflush(stream);
  ::dup2(saved, Fd);
  ::close(saved);
  return ReadFileBytes(dir.file("out"));
}

inline std::string CaptureStdout(const std::function<void()>& Action) {
  return CaptureDescriptor(STDOUT_FILENO, Action);
}

// What Action writes to standard error (descriptor 2 and the C stream).
inline std::string CaptureStderr(const std::function<void()>& Action) {
  return CaptureDescriptor(STDERR_FILENO, Action);
}

}  // namespace quilltest
