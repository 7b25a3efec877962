// quillfs.wfx in the command-line host, where no ADB server is needed: the
// export list, the root name, the fixed single-byte forms, the plug-in
// number 0, the find record of a generated file, the terminal of "[shell]"
// over the name torture table, and the check of the ADB tool at start-up.
// Every test sets an ADB tool stub, so nothing reaches a server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using quilltest::HostWord;
using quilltest::TPluginSandbox;
using quilltest::WfxHostRun;

// The exports of this plug-in so far; each later part adds its own.
const std::set<std::string> kExports = {"FsInitW",
                                        "FsSetDefaultParams",
                                        "FsFindFirstW",
                                        "FsFindNextW",
                                        "FsFindClose",
                                        "FsStatusInfoW",
                                        "FsDisconnectW",
                                        "FsGetDefRootName",
                                        "FsGetBackgroundFlags",
                                        "FsContentStopGetValueW",
                                        "FsContentPluginUnloading",
                                        "FsInit",
                                        "FsFindFirst",
                                        "FsFindNext",
                                        "FsDisconnect",
                                        "FsStatusInfo",
                                        "FsContentStopGetValue",
                                        "FsMkDirW",
                                        "FsRemoveDirW",
                                        "FsDeleteFileW",
                                        "FsRenMovFileW",
                                        "FsExecuteFileW",
                                        "FsGetFileW",
                                        "FsPutFileW",
                                        "FsMkDir",
                                        "FsRemoveDir",
                                        "FsDeleteFile",
                                        "FsRenMovFile",
                                        "FsExecuteFile",
                                        "FsGetFile",
                                        "FsPutFile",
                                        "FsContentGetSupportedField",
                                        "FsContentGetSupportedFieldFlags",
                                        "FsContentGetValueW",
                                        "FsContentGetDefaultViewW",
                                        "FsExtractCustomIconW",
                                        "FsExtractCustomIcon",
                                        "FsContentGetValue",
                                        "FsContentSetValue",
                                        "FsContentSetValueW",
                                        "FsContentGetDefaultView"};

// Runs Command through the shell and returns everything it prints to standard output. A pipe that
// cannot be opened gives an empty string, and the exit status is dropped, so a caller notices a
// failing command only by the text it lacks.
std::string CommandOutput(const std::string& Command) {
  std::string out;
  FILE* pipe = popen(Command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

// Gives each test a temporary folder with a sandbox for the host inside it. A test writes its
// settings first and then calls box.Run with a script, one command per line, and checks the lines
// the host prints.
class PluginHostTest : public testing::Test {
 protected:
  PluginHostTest() : box(dir.path()) {}
  // Settings with a tool stub that exits 1 (it runs, it is kept) and Lines.
  void Settings(std::vector<std::string> Lines = {}) {
    // The stub lies outside the plug-in folder, so it counts as the configured tool and not as a
    // bundled one.
    tool = dir.file("adb-stub");
    TPluginSandbox::WriteToolStub(tool, 1);
    // Lines is a copy, so putting the tool's path in front of it leaves the caller's list as it
    // was.
    Lines.insert(Lines.begin(), "ADBPath=" + tool);
    box.WriteSettings(Lines);
  }

  // Has to stay above box: members are built in the order they are declared, and box takes its
  // path from dir. Destruction runs the other way, so the folder outlives the sandbox.
  quilltest::TempDir dir;
  TPluginSandbox box;
  // Empty until Settings has run; tests that write their own settings do not use it.
  std::string tool;
};

TEST_F(PluginHostTest, ExportsExactlyTheEntryPointsBuilt) {
  // The dynamic symbol table is read from the file itself, without loading it. The single quotes
  // keep a path with blanks in one piece for the shell.
  std::istringstream lines(
      CommandOutput("nm -D --defined-only '" + std::string(QUILLFS_PATH) + "'"));
  std::set<std::string> functions, others;
  // A defined symbol prints as three words, for instance "00001a20 T FsInitW". Type "T" is a
  // global function in the code section; any other letter, such as "B" or "W", sends the name to
  // others.
  std::string address, type, name;
  while (lines >> address >> type >> name) (type == "T" ? functions : others).insert(name);
  EXPECT_EQ(functions, kExports);
  // The text after << is evaluated only when the check fails, so begin() is never dereferenced on
  // an empty set.
  EXPECT_TRUE(others.empty()) << "no data or other symbols, found " << *others.begin();

  Settings();
  // The second look at the exports comes from the host instead of nm. Both are compared with
  // kExports, so a new entry point has to be added there or both checks fail.
  const WfxHostRun run = box.Run("exports\nbgflags\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  std::set<std::string> listed;
  // Cuts the 12 characters of "export name=" off each line, so "export name=FsInitW" leaves
  // "FsInitW".
  for (const std::string& line : run.LinesStartingWith("export name="))
    listed.insert(line.substr(std::string("export name=").size()));
  EXPECT_EQ(listed, kExports);
  EXPECT_TRUE(run.HasLine("result bgflags value=3"));
}

TEST_F(PluginHostTest, RootNameAndTheFixedSingleByteForms) {
  Settings();
  // "form ansi" switches the commands after it to the single-byte functions, until "form wide"
  // switches back. The order matters: "disconnect /" and "setvalue" run once under each form, and
  // their results differ only by where they stand in the script.
  const WfxHostRun run = box.Run(
      "root\nroot 8\nroot 4\nroot 1\nroot 0\nroot -7\n"
      "form ansi\n"
      "init 9\n"
      "list /\n"
      "disconnect /\n"
      "status / start get_multi_thread\n"
      "stopvalue /a\n"
      "get /emulator-5554/a got.txt\n"
      "put got.txt /emulator-5554/a\n"
      "value /emulator-5554/a 0\n"
      "view\n"
      "icon /emulator-5554/a.apk background\n"
      "setvalue /emulator-5554/a 0 text\n"
      "form wide\n"
      "setvalue /emulator-5554/a 0 text\n"
      "fieldflags 0\n"
      "fieldflags 3\n"
      "disconnect /\n"
      "unloading\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // The script holds no init in the wide form: the host starts the plug-in by itself, with number
  // 1 unless "--nr" gives another.
  EXPECT_TRUE(run.HasLine("result init form=wide nr=1 code=0"));
  EXPECT_TRUE(run.HasLine("result root maxlen=4096 text=\"Quillfs\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=8 text=\"Quillfs\""));
  // The length includes the closing zero, so 4 leaves room for three letters and 8 is just enough
  // for the seven of "Quillfs". A length of 1 gives an empty text, while 0 and -7 write nothing.
  EXPECT_TRUE(run.HasLine("result root maxlen=4 text=\"Qui\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=1 text=\"\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=0 text=none"));
  EXPECT_TRUE(run.HasLine("result root maxlen=-7 text=none"));
  EXPECT_TRUE(run.HasLine("result init form=ansi nr=9 code=1"));
  EXPECT_TRUE(run.HasLine("result list form=ansi path=\"/\" handle=-1 entries=0 errno=0"));
  // The single-byte disconnect answers false where the wide one, called with the same path,
  // answers true.
  EXPECT_TRUE(run.HasLine("result disconnect form=ansi value=false"));
  EXPECT_TRUE(run.HasLine("result disconnect form=wide value=true"));
  EXPECT_TRUE(run.HasLineContaining("result status form=ansi"));
  EXPECT_TRUE(run.HasLineContaining("result stopvalue form=ansi"));
  // The single-byte transfers answer with a code and report no progress. No got.txt is made
  // beforehand for the put, so its answer does not depend on a local file.
  EXPECT_TRUE(run.HasLineContaining("result get form=ansi code=1 name=exists progress=0"));
  EXPECT_TRUE(run.HasLineContaining("result put form=ansi code=1 name=exists progress=0"));
  EXPECT_TRUE(
      run.HasLineContaining("result value form=ansi path=\"/emulator-5554/a\" field=0 code=1 "));
  EXPECT_TRUE(run.HasLine("result view form=ansi value=false"));
  EXPECT_TRUE(run.HasLineContaining("result icon form=ansi code=1 "));
  EXPECT_TRUE(run.HasLine("result setvalue form=ansi path=\"/emulator-5554/a\" field=0 code=1"));
  EXPECT_TRUE(run.HasLine("result setvalue form=wide path=\"/emulator-5554/a\" field=0 code=1"));
  EXPECT_TRUE(run.HasLine("result fieldflags field=0 value=0"));
  EXPECT_TRUE(run.HasLine("result fieldflags field=3 value=0"));
  // None of the calls above, in either form, may write to the host's log.
  EXPECT_TRUE(run.LinesStartingWith("log ").empty());
}

TEST_F(PluginHostTest, AGeneratedFileFillsTheWholeRecordWithPluginNumberZero) {
  // No terminal: entering "[shell]" logs that (through the log window).
  Settings({"UseFTPConnect=1"});
  // The record is filled with the byte 255 before the call, so a field the plug-in forgets to set
  // shows up as a wrong value instead of an accidental zero.
  const WfxHostRun run = box.Run(
      "list \"/emulator-5554/[logcat]\" fill=255\n"
      "list \"/emulator-5554/[shell]\" fill=255\n",
      {"--nr", "0"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLine("result init form=wide nr=0 code=0"));
  const auto entries = run.LinesStartingWith("entry ");
  // Two folders are listed but only "[logcat]" has an entry; "[shell]" adds none.
  ASSERT_EQ(entries.size(), 1u) << run.Output;
  // Name and write time depend on the clock, so only their shape is checked; every other field is
  // exact. The mode is octal: 0100000 equals 0x8000, the value in reserved0, and stands for a
  // regular file without permission bits.
  const std::regex entry(
      "entry name=\"\\d{4}-\\d\\d-\\d\\d_\\d{6}_logcat\\.txt\" attr=0x80000000 size=0 create=0 "
      "access=0 write=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ reserved0=0x00008000 "
      "reserved1=0x00000000 mode=0100000 alt=\"\"");
  EXPECT_TRUE(std::regex_match(entries[0], entry)) << entries[0];
  // The errno is what tells this result from the single-byte list in the test before, which also
  // ends with handle -1 and no entries but leaves errno at 0.
  EXPECT_TRUE(run.HasLine(
      "result list form=wide path=\"/emulator-5554/[shell]\" handle=-1 entries=0 errno=5000"));
  // The plug-in number 0 is passed back like any other.
  EXPECT_TRUE(run.HasLine("log nr=0 type=1 name=connect text=\"CONNECT /\""));
  EXPECT_TRUE(
      run.HasLine("log nr=0 type=3 name=details text=\"No terminal is set (setting "
                  "Terminal): [shell] opens nothing\""));
}

TEST_F(PluginHostTest, TheTerminalGetsTheToolAndTheSerialAsOneArgumentEach) {
  // A tool in a folder with a blank.
  const std::string folder = dir.file("my tools");
  ::mkdir(folder.c_str(), 0755);
  const std::string spaced_tool = folder + "/adb";
  TPluginSandbox::WriteToolStub(spaced_tool, 1);
  // Written directly, not through Settings, because that would put its own stub in ADBPath instead
  // of the one in the folder with a blank.
  box.WriteSettings({"ADBPath=" + spaced_tool, "Terminal=" + box.TerminalStub()});
  // One listing for each torture name, used here as a device serial. HostWord keeps a name with
  // blanks, quotes or a line feed together as one word of the script.
  std::string script;
  for (const quilltest::TTortureName& torture : quilltest::TortureNames())
    script += "list " + HostWord("/" + torture.Name + "/[shell]") + "\n";
  const WfxHostRun run = box.Run(script);
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const size_t count = quilltest::TortureNames().size();
  EXPECT_EQ(run.LinesStartingWith("entry ").size(), 0u);
  // The terminals run on their own, so the host can be done before the last of them has recorded
  // its start.
  ASSERT_TRUE(box.WaitForTerminalStarts(count));
  const auto starts = box.TerminalStarts();
  ASSERT_EQ(starts.size(), count);
  // The starts arrive in no fixed order, so both sides are compared as multisets, which still
  // count repeats. Each start must have exactly four arguments: a path split at its blank would
  // give five, the first ending in "/my".
  std::multiset<std::vector<std::string>> expected, got(starts.begin(), starts.end());
  for (const quilltest::TTortureName& torture : quilltest::TortureNames())
    expected.insert({spaced_tool, "-s", torture.Name, "shell"});
  EXPECT_EQ(got, expected);
}

TEST_F(PluginHostTest, TheListingDoesNotWaitForTheTerminal) {
  const std::string ended = dir.file("terminal-ended");
  const std::string terminal = dir.file("slow-terminal");
  // The marker file appears only after the two seconds of sleep, so its presence tells whether the
  // terminal has ended.
  TPluginSandbox::WriteScript(terminal, "sleep 2\n: > '" + ended + "'\n");
  Settings({"Terminal=" + terminal});
  const WfxHostRun run = box.Run("list /device/[shell]\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // Had the listing waited for the terminal, the marker would be there by now. The check relies on
  // the host finishing within those two seconds.
  EXPECT_FALSE(quilltest::PathExists(ended)) << "the host came back while the terminal runs";
  // Shows that the terminal really was started, and keeps the temporary folder in place until the
  // script has written its marker.
  EXPECT_TRUE(quilltest::Eventually([&] { return quilltest::PathExists(ended); }, 10000));
}

TEST_F(PluginHostTest, TheBundledToolStandsInOnlyForAToolThatCannotRun) {
  struct Case {
    const char* Label;
    const char* Configured;  // "" for a path that does not exist
    // Used only when Configured is not empty.
    int ConfiguredExit;
    bool Bundled;  // the plug-in folder holds bin/adb
    bool UsesBundled;
  };
  // Exit code 255 counts as a tool that cannot run, exit code 1 as one that can. In the second row
  // nothing can stand in, so the missing path itself is still handed to the terminal.
  const Case cases[] = {
      {"missing tool, bundled there", "", 0, true, true},
      {"missing tool, no bundled one", "", 0, false, false},
      {"tool exits 255", "ff", 255, true, true},
      {"tool runs (exits 1)", "one", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new folder and sandbox for each row, so that a bundled tool from one row is not found by
    // the next.
    quilltest::TempDir case_dir;
    TPluginSandbox sandbox(case_dir.path());
    const std::string bundled = sandbox.PluginDir() + "bin/adb";
    if (c.Bundled) TPluginSandbox::WriteToolStub(bundled, 1);
    // The folder "missing" is never made, so this path leads nowhere unless the row replaces it
    // below.
    std::string configured = case_dir.file("missing/adb");
    if (*c.Configured) {
      configured = case_dir.file(c.Configured);
      TPluginSandbox::WriteToolStub(configured, c.ConfiguredExit);
    }
    sandbox.WriteSettings({"ADBPath=" + configured, "Terminal=" + sandbox.TerminalStub()});
    const WfxHostRun run = sandbox.Run("list /device/[shell]\n");
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    ASSERT_TRUE(sandbox.WaitForTerminalStarts(1));
    const auto starts = sandbox.TerminalStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The first argument of the recorded start is the tool the plug-in chose.
    EXPECT_EQ(starts[0].at(0), c.UsesBundled ? bundled : configured);
  }
}

}  // namespace
