// Runs the command-line plug-in host (tools/wfxhost) on a script and keeps
// what it printed, for tests that drive a plug-in through the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilltest {

struct WfxHostOptions {
  std::vector<std::string> Args;  // host options placed before the plug-in path
  std::string WorkDir;            // the host's current folder; empty: the test's
  int TimeoutSeconds = 60;        // the host is killed after this long
  // How the script reaches the host: as a script file (the default), on
  // standard input ("-"), or not at all (commands given with -c in Args).
  enum TScriptMode { smFile, smStdin, smNone } ScriptMode = smFile;
};

struct WfxHostRun {
  int ExitCode = -1;   // the host's exit status; -1 when it was killed or did not start
  std::string Output;  // standard output
  std::string Errors;  // standard error

  std::vector<std::string> Lines() const;
  // The lines that start with Prefix.
  std::vector<std::string> LinesStartingWith(std::string_view Prefix) const;
  // True when one line equals Line.
  bool HasLine(std::string_view Line) const;
  // True when one line contains Text.
  bool HasLineContaining(std::string_view Text) const;
};

// Runs Host (the wfxhost binary) with Options.Args, Plugin and Script as
// Options.ScriptMode says.
WfxHostRun RunWfxHost(const std::string& Host, const std::string& Plugin, const std::string& Script,
                      const WfxHostOptions& Options = {});

}  // namespace quilltest
