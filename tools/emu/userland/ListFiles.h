// The device's ls: the long listings of Android's toybox ls, the toolbox ls
// of older systems and busybox's ls (with its -e full time), with their
// "total" lines, colour codes, escaped names and device nodes.
#pragma once

#include <string>
#include <vector>

namespace emu {

enum LsDialect { lsToybox, lsToolbox, lsBusybox };

// The dialect the profile key "ls" selects (toybox when unset).
LsDialect LsDialectOfProfile();

// Runs ls in the given dialect with the arguments after the program name;
// prints to standard output and standard error and returns the exit status.
int RunLs(LsDialect dialect, const std::vector<std::string>& args);

}  // namespace emu
