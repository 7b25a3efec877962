// What a test of quillfs.wfx in the command-line host needs around the
// plug-in: the host's ini file with a "Quillfs" section, the plug-in folder
// beside it (plugins/wfx/quillfs/, with its bin/), stub programs (an ADB
// tool that exits with a given status, a terminal that records how it was
// started), and the run of the host on a script.
//
// Use: TPluginSandbox box(TempPath()); box.WriteSettings({"UseFTPConnect=1"});
// WfxHostRun run = box.Run("list /\n"); then assert on run's lines and on
// box.TerminalStarts().
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/WfxHostRunner.h"

namespace quilltest {

class TPluginSandbox {
 public:
  // Everything lives under Dir (the test's own folder).
  explicit TPluginSandbox(std::string Dir);

  const std::string& Dir() const { return dir_; }
  // Dir/wincmd.ini
  std::string IniPath() const { return dir_ + "/wincmd.ini"; }
  // Dir/plugins/wfx/quillfs/ (made by the constructor, with bin/).
  std::string PluginDir() const { return dir_ + "/plugins/wfx/quillfs/"; }

  // Writes the ini file: a section "Quillfs" with Lines ("Key=Value").
  void WriteSettings(const std::vector<std::string>& Lines) const;
  // A shell script at Path (made executable) with Body after "#!/bin/sh".
  static void WriteScript(const std::string& Path, const std::string& Body);
  // An ADB tool stub at Path that exits with Status and does nothing else.
  static void WriteToolStub(const std::string& Path, int Status);

  // The terminal stub (Dir/terminal): each start writes its arguments, one
  // zero byte after each, to Dir/terminal-starts/<pid>, and ends.
  std::string TerminalStub() const;
  // The arguments of every start of the terminal stub so far.
  std::vector<std::vector<std::string>> TerminalStarts() const;
  // Waits until the terminal stub was started Count times (true) or 10 s
  // have passed; then gives its processes a moment to end.
  bool WaitForTerminalStarts(size_t Count) const;

  // Runs quillfs.wfx in wfxhost with --ini IniPath(), ExtraArgs and
  // Script.
  WfxHostRun Run(const std::string& Script, const std::vector<std::string>& ExtraArgs = {}) const;

 private:
  std::string dir_;
};

// A word of the host's script language that stands for Text exactly (in
// double quotes, with "\\", "\"" and "\n" escaped and "%" doubled).
std::string HostWord(const std::string& Text);

// The text of the "entry name=..." lines of Run, in order.
std::vector<std::string> EntryNames(const WfxHostRun& Run);

// One "entry" line of Run: the name and the fields after it ("attr" ->
// "0x80000000", "size" -> "31", "write" -> "2019-03-01T12:30:00Z", "mode" ->
// "0100660", ...).
struct TListedEntry {
  std::string Name;
  std::map<std::string, std::string> Fields;
  std::string Field(const std::string& Key) const {
    const auto at = Fields.find(Key);
    return at == Fields.end() ? std::string("(none)") : at->second;
  }
};
std::vector<TListedEntry> ListedEntries(const WfxHostRun& Run);
// The entry named Name of the listing that Run printed last with that name;
// an entry named "(missing)" when there is none.
TListedEntry FindEntry(const std::vector<TListedEntry>& Entries, const std::string& Name);

}  // namespace quilltest
