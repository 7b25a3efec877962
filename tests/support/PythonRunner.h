// Debian's Python 3 as a peer of the cross-checks: scripts run as children
// of the test through the library's shell runner, over files in the test's
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quilltest {

// Debian's interpreter, which sees the modules of Debian's python3-*
// packages (a python3 found earlier on the PATH may be another one).
inline constexpr const char* kDebianPython = "/usr/bin/python3";

struct PythonResult {
  bool Started = false;   // the interpreter ran to an exit
  int32_t ExitCode = -1;  // its exit status
  std::string Output;     // its standard output
};

// Writes Script to Dir/Name and runs it with Args (each quoted for the
// shell) under kDebianPython, waiting at most 120 s.
PythonResult RunPython(const TempDir& Dir, const std::string& Name, const std::string& Script,
                       const std::vector<std::string>& Args = {});

// Whether kDebianPython can import Module.
bool HavePythonModule(const std::string& Module);

}  // namespace quilltest

// Skips the test, naming the Debian package, when Module cannot be imported.
#define QUILL_REQUIRE_PYTHON_MODULE(Module, Package)                                              \
  do {                                                                                            \
    if (!quilltest::HavePythonModule(Module))                                                     \
      GTEST_SKIP() << "Python module " << (Module) << " is missing (Debian package " << (Package) \
                   << ")";                                                                        \
  } while (false)
