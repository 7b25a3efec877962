// The command-line plug-in host, driven with the probe plug-in that serves a
// local folder and reports every call it gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/WfxHostRunner.h"

namespace {

using quilltest::ReadFileBytes;
using quilltest::RunWfxHost;
using quilltest::WfxHostOptions;
using quilltest::WfxHostRun;
using quilltest::WriteFileBytes;

// False for a missing path as well as for a file. stat follows links, so a link to a folder counts
// as a folder.
bool IsDir(const std::string& Path) {
  struct stat info;
  return stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Any stat failure counts as absent, which includes a link whose target is gone.
bool Exists(const std::string& Path) {
  struct stat info;
  return stat(Path.c_str(), &info) == 0;
}

// A folder served by the probe (root/) and the ini file that names it.
class WfxHost : public testing::Test {
 protected:
  // The folder is created before the ini file that names it. The [other] section comes first with
  // a wrong Root, so a reader that ignored section names would end up in /nowhere and the listings
  // would fail.
  void SetUp() override {
    root_ = dir_.file("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ini_ = dir_.file("probe.ini");
    WriteFileBytes(ini_, "[other]\nRoot=/nowhere\n[wfxprobe]\nRoot=" + root_ + "\n");
  }

  // Turns a remote name into the local file behind it: what a script calls /a.txt is
  // Root("a.txt"), without the leading slash.
  std::string Root(const std::string& Name) const { return root_ + "/" + Name; }

  // Puts the ini option before the arguments of the test and runs the host in the temporary
  // folder. Relative local names in a script, such as got.bin, therefore end up next to root/ and
  // are found with dir_.file(). Files under root/ stay there between runs of the same test.
  WfxHostRun Run(const std::string& Script, std::vector<std::string> Args = {}) const {
    WfxHostOptions options;
    options.Args = {"--ini", ini_};
    options.Args.insert(options.Args.end(), Args.begin(), Args.end());
    options.WorkDir = dir_.path();
    return RunWfxHost(WFXHOST_PATH, WFXPROBE_PATH, Script, options);
  }

  quilltest::TempDir dir_;
  std::string root_, ini_;
};

TEST_F(WfxHost, StartsThePlugInWithTheChosenIniFile) {
  // An empty script leaves just the start and the end, so the number and order of the lines can be
  // checked exactly.
  WfxHostRun run = Run("", {"--nr", "7"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 6u) << run.Output;
  EXPECT_EQ(lines[0], "log nr=7 type=3 name=details text=\"FsInitW nr=7\"");
  EXPECT_EQ(lines[1], "result init form=wide nr=7 code=0");
  // The line shows that the section was respected: root is the folder from [wfxprobe] and not
  // /nowhere.
  EXPECT_EQ(lines[2], "log nr=7 type=3 name=details text=\"FsSetDefaultParams ini=" + ini_ +
                          " size=4108 version=2.10 root=" + root_ + "\"");
  EXPECT_EQ(lines[3], "result params ini=\"" + ini_ + "\"");
  // At the end the host tells the plug-in that it unloads it.
  EXPECT_EQ(lines[5], "result unloading");

  // The ANSI form when asked for; no start and no end when switched off.
  run = Run("", {"--form", "ansi"});
  // Without --nr the plug-in gets number 1, which the expected lines of the other tests rely on.
  EXPECT_TRUE(run.HasLine("result init form=ansi nr=1 code=0")) << run.Output;
  run = Run("list /\n", {"--no-init", "--no-unload"});
  EXPECT_FALSE(run.HasLineContaining("result init"));
  EXPECT_FALSE(run.HasLineContaining("result unloading"));
  EXPECT_TRUE(run.HasLine("result list form=wide path=\"/\" handle=-1 entries=0 errno=2"))
      << "without FsSetDefaultParams the probe has no folder\n"
      << run.Output;

  // A relative ini name is made absolute against the host's folder.
  run = Run("params probe.ini\n", {"--no-init"});
  EXPECT_TRUE(run.HasLine("result params ini=\"" + ini_ + "\"")) << run.Output;
}

TEST_F(WfxHost, ListsNamesThroughBothForms) {
  // The names cover different problems: a character beyond 16 bits that needs a surrogate pair in
  // the wide form, characters that must be escaped in the output, and a byte that is not valid
  // UTF-8.
  WriteFileBytes(Root("Grüße 😀.txt"), "12345");
  WriteFileBytes(Root("quote\"and\\back\tslash"), "");
  WriteFileBytes(Root("bad\xff.bin"), "");
  ASSERT_EQ(mkdir(Root("sub").c_str(), 0750), 0);
  const WfxHostRun run =
      Run("list /\n"
          "form ansi\n"
          "list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const auto entries = run.LinesStartingWith("entry ");
  // Four names listed twice: entries 0 to 3 come from the wide form and 4 to 7 from the ANSI form,
  // so entry n and entry n + 4 describe the same file.
  ASSERT_EQ(entries.size(), 8u) << run.Output;
  // Sorted by bytes: "Grüße 😀.txt", "bad\xff.bin", "quote...", "sub".
  EXPECT_EQ(entries[0].rfind("entry name=\"Grüße 😀.txt\" attr=0x80000000 size=5 cr", 0), 0u)
      << entries[0];
  EXPECT_NE(entries[0].find(" mode=0644 alt=\"\""), std::string::npos) << entries[0];
  EXPECT_EQ(entries[1].rfind("entry name=\"bad\xEF\xBF\xBD.bin\"", 0), 0u)
      << entries[1] << "the wide form cannot carry the byte; the probe sent U+FFFD";
  EXPECT_EQ(entries[5].rfind("entry name=\"bad\\xFF.bin\"", 0), 0u)
      << entries[5] << "the ANSI form shows the byte as it is";
  // The output stays on one line and can be read back: the quote, the backslash and the tab each
  // appear as an escape of two characters.
  EXPECT_EQ(entries[2].rfind("entry name=\"quote\\\"and\\\\back\\tslash\"", 0), 0u) << entries[2];
  // The folder differs from the file above by 0x10, the Windows directory attribute, and its mode
  // is the 0750 given to mkdir.
  EXPECT_NE(entries[3].find("entry name=\"sub\" attr=0x80000010 size=0 "), std::string::npos);
  EXPECT_NE(entries[3].find(" mode=0750 "), std::string::npos);
  // The name with its quotes ends after 29 bytes, so the 40 bytes compared cover all of it and the
  // start of the attributes.
  EXPECT_EQ(entries[4].substr(0, 40), entries[0].substr(0, 40)) << "the same names in ANSI form";
  EXPECT_TRUE(run.HasLineContaining("result list form=wide path=\"/\" handle="));
  EXPECT_TRUE(run.HasLineContaining("result list form=ansi path=\"/\" handle="));
  EXPECT_TRUE(run.HasLineContaining(" entries=4 close=0"));
}

TEST_F(WfxHost, CatchesRecordsThatBreakTheInterface) {
  ASSERT_EQ(mkdir(Root("empty").c_str(), 0755), 0);
  struct Case {
    const char* Script;
    const char* Line;  // a line that must be printed
    int ExitCode;
  };
  const Case cases[] = {
      {"list /empty", "result list form=wide path=\"/empty\" handle=-1 entries=0 errno=18", 0},
      {"list /missing", "result list form=wide path=\"/missing\" handle=-1 entries=0 errno=2", 0},
      // sizeof() of the single-byte record is 2 bytes more than the host's record.
      {"form ansi\nlist /.overflow",
       "error line 2: list: the plug-in wrote past the end of the find record (4154 bytes)", 1},
      {"list /.overflow", "result list form=wide path=\"/.overflow\"", 0},
      {"list /.unterminated",
       "error line 1: list: entry name not terminated within 4096 characters", 1},
      {"form ansi\nlist /.unterminated",
       "error line 2: list: entry name not terminated within 4096 bytes", 1},
      {"value /x 9", "", 1},
  };
  // The value rows need an existing file to ask about.
  WriteFileBytes(Root("x"), "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    const WfxHostRun run = Run(std::string(c.Script) + "\n");
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    if (c.Line[0] != '\0') {
      EXPECT_TRUE(run.HasLineContaining(c.Line)) << run.Output;
    }
  }
  // The same command with an explicit size: the message has to name the 100 bytes of the script
  // and not a default.
  const WfxHostRun run = Run("value /x 9 maxlen=100\n");
  EXPECT_TRUE(run.HasLine(
      "error line 1: value: the plug-in wrote past the end of the field-value buffer (100 bytes)"))
      << run.Output;
}

TEST_F(WfxHost, TransfersWithProgressAndScriptedCancel) {
  std::string data(1000, '\0');
  // Since 7 is odd, the pattern repeats only after 256 bytes, so most lost or shifted blocks would
  // change the content.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFileBytes(Root("big.bin"), data);
  // Gives the second get something to collide with; the third get then overwrites it.
  WriteFileBytes(dir_.file("exists.bin"), "old");
  const WfxHostRun run =
      Run("list /\n"
          "get /big.bin got.bin\n"
          "get /big.bin exists.bin\n"
          "cancel at=50\n"
          "get /big.bin exists.bin overwrite\n"
          "cancel after=3\n"
          "put got.bin /up.bin\n"
          "cancel off\n"
          "progress quiet\n"
          "put got.bin /up.bin move\n"
          "get /big.bin noinfo.bin noinfo\n");
  // "exists" and "userabort" are results of the plug-in and not script errors, so the run still
  // ends with 0.
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(Exists(dir_.file("got.bin"))) << "moved away by the last put";
  EXPECT_EQ(ReadFileBytes(Root("up.bin")), data);
  EXPECT_EQ(ReadFileBytes(dir_.file("noinfo.bin")), data);
  EXPECT_FALSE(Exists(dir_.file("exists.bin"))) << "the probe removes a cancelled download";

  const auto results = run.LinesStartingWith("result get");
  ASSERT_EQ(results.size(), 4u) << run.Output;
  // A full transfer reports 0, 10, 20 and so on up to 100, which makes 11 calls.
  EXPECT_EQ(results[0], "result get form=wide code=0 name=ok progress=11");
  // The refusal comes before any data moves, hence no progress at all.
  EXPECT_EQ(results[1], "result get form=wide code=1 name=exists progress=0");
  // "cancel at=50" answers the call for 50 percent with 1, and that call is counted too: 0, 10,
  // 20, 30, 40 and 50 make 6.
  EXPECT_EQ(results[2], "result get form=wide code=5 name=userabort progress=6");
  EXPECT_EQ(results[3], "result get form=wide code=0 name=ok progress=11");
  // "cancel after=3" counts calls instead of looking at the percentage, so the transfer ends with
  // the third one.
  EXPECT_TRUE(run.HasLine("result put form=wide code=5 name=userabort progress=3"));
  EXPECT_TRUE(run.HasLine("result put form=wide code=0 name=ok progress=11"));

  // The script names got.bin without a folder, but the plug-in gets the absolute path in the
  // working folder.
  const std::string target = dir_.file("got.bin");
  EXPECT_TRUE(run.HasLine("progress nr=1 source=\"/big.bin\" target=\"" + target +
                          "\" percent=0 answer=0"));
  EXPECT_TRUE(run.HasLine("progress nr=1 source=\"/big.bin\" target=\"" + target +
                          "\" percent=100 answer=0"));
  EXPECT_TRUE(run.HasLineContaining("percent=50 answer=1"));
  // The full get, the get cancelled at 50 percent and the put cancelled after three calls printed
  // their lines. "progress quiet" hides later lines without stopping the calls, since those
  // results still report progress=11.
  EXPECT_EQ(run.LinesStartingWith("progress ").size(), 11u + 6u + 3u) << "quiet after that";
  // The remote information comes from the listing, or is left out on request.
  EXPECT_TRUE(run.HasLineContaining("FsGetFileW /big.bin -> " + target +
                                    " flags=0 info=size=1000 attr=0x80000000"));
  EXPECT_TRUE(run.HasLineContaining("FsGetFileW /big.bin -> " + dir_.file("noinfo.bin") +
                                    " flags=0 info=null"));
  // The 4 is the move flag, set by the word "move" in the script; it is what makes the plug-in
  // remove got.bin after the upload.
  EXPECT_TRUE(run.HasLineContaining("FsPutFileW " + target + " -> /up.bin flags=4"));
}

TEST_F(WfxHost, FoldersRenameCopyAndDelete) {
  WriteFileBytes(Root("a.txt"), "abc");
  const WfxHostRun run =
      Run("mkdir \"/new \\u00e9\\U0001F600\"\n"
          "form ansi\n"
          "mkdir /ansi\n"
          "form auto\n"
          "mkdir /ansi\n"
          "copy /a.txt /b.txt\n"
          "copy /a.txt /b.txt\n"
          "copy /a.txt /b.txt overwrite\n"
          "rename /b.txt /ansi/c.txt\n"
          "delete /a.txt\n"
          "rmdir /ansi\n"
          "delete /ansi/c.txt\n"
          "rmdir /ansi\n");
  // Calls that return false do not count as script errors, so even the failed mkdir and rmdir
  // leave the exit code at 0.
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(IsDir(Root("new é😀")));
  EXPECT_TRUE(run.HasLine("log nr=1 type=3 name=details text=\"FsMkDirW /new é😀\""));
  // The log names the function that was called, FsMkDir here against FsMkDirW above, which proves
  // that "form ansi" really switched the interface.
  EXPECT_TRUE(run.HasLine("log nr=1 type=3 name=details text=\"FsMkDir /ansi\""));
  const auto mkdirs = run.LinesStartingWith("result mkdir");
  ASSERT_EQ(mkdirs.size(), 3u);
  EXPECT_EQ(mkdirs[0], "result mkdir form=wide value=true");
  EXPECT_EQ(mkdirs[1], "result mkdir form=ansi value=true");
  // Two things in one line: after "form auto" the wide function is used again, and creating an
  // existing folder reports false.
  EXPECT_EQ(mkdirs[2], "result mkdir form=wide value=false");
  const auto copies = run.LinesStartingWith("result copy");
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], "result copy form=wide code=0 name=ok progress=4");
  // Without "overwrite" the copy onto b.txt is refused before any progress; the third copy is the
  // same command with the word added.
  EXPECT_EQ(copies[1], "result copy form=wide code=1 name=exists progress=0");
  EXPECT_EQ(copies[2], "result copy form=wide code=0 name=ok progress=4");
  // A rename and a copy share one plug-in function, and move=1 tells them apart.
  EXPECT_TRUE(run.HasLineContaining("FsRenMovFileW /b.txt -> /ansi/c.txt move=1 overwrite=0"));
  EXPECT_TRUE(run.HasLine("result rename form=wide code=0 name=ok progress=0"));
  const auto removals = run.LinesStartingWith("result rmdir");
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[0], "result rmdir form=wide value=false") << "not empty yet";
  EXPECT_EQ(removals[1], "result rmdir form=wide value=true");
  EXPECT_FALSE(Exists(Root("a.txt")));
  EXPECT_FALSE(Exists(Root("ansi")));
}

TEST_F(WfxHost, AnswersRequestsAsScripted) {
  // An "answer" with a text serves the next request; afterwards the default applies again. That is
  // why the second "ask" returns the scripted text and the third, under "answer default yes",
  // returns none.
  const WfxHostRun run =
      Run("exec /f open\n"  // message box: confirmed by default
          "exec /f ask\n"   // question: cancelled by default
          "answer yes \"my answer ü\"\n"
          "exec /f ask\n"
          "answer default yes\n"
          "exec /f ask\n"  // confirmed without a text: the suggestion stays
          "answer yes \"ab\\U0001F600\"\n"
          "exec /f ask-short\n"  // 4 characters: no half surrogate pair
          "answer no\n"
          "answer clear\n"
          "answer default no\n"
          "exec /f open\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const auto requests = run.LinesStartingWith("request ");
  ASSERT_EQ(requests.size(), 6u) << run.Output;
  // A message box has no text to return, so its default is null and its length 0.
  EXPECT_EQ(requests[0],
            "request nr=1 type=8 name=msgok title=\"/f\" text=\"open\" default=null maxlen=0 "
            "answer=true");
  EXPECT_EQ(requests[1],
            "request nr=1 type=0 name=other title=\"Question\" text=\"Your answer?\" "
            "default=\"suggested\" maxlen=64 answer=false");
  // "returned=" appears only when the host really wrote a text into the buffer; a confirmation
  // without one leaves the suggestion in place.
  EXPECT_EQ(requests[2],
            "request nr=1 type=0 name=other title=\"Question\" text=\"Your answer?\" "
            "default=\"suggested\" maxlen=64 answer=true returned=\"my answer ü\"");
  EXPECT_EQ(requests[3],
            "request nr=1 type=0 name=other title=\"Question\" text=\"Your answer?\" "
            "default=\"suggested\" maxlen=64 answer=true");
  // The buffer holds 4 units including the terminator, which leaves 3. "ab" takes two and the
  // emoji needs two more, so it is dropped whole instead of being cut in half. The suggestion is
  // shortened to "sug" by the same limit.
  EXPECT_EQ(requests[4],
            "request nr=1 type=0 name=other title=\"Question\" text=\"Your answer?\" "
            "default=\"sug\" maxlen=4 answer=true returned=\"ab\"");
  EXPECT_EQ(requests[5],
            "request nr=1 type=8 name=msgok title=\"/f\" text=\"open\" default=null maxlen=0 "
            "answer=false");
  // What the plug-in read back from its buffer.
  const auto answers = run.LinesStartingWith("log nr=1 type=3 name=details text=\"answered");
  // Four entries for six requests, because the probe logs an answer for the "ask" questions and
  // not for the two message boxes.
  ASSERT_EQ(answers.size(), 4u);
  // The cancelled question leaves the buffer unchanged, so the plug-in still finds its own
  // suggestion there.
  EXPECT_EQ(answers[0], "log nr=1 type=3 name=details text=\"answered false text=suggested\"");
  EXPECT_EQ(answers[1], "log nr=1 type=3 name=details text=\"answered true text=my answer ü\"");
  EXPECT_EQ(answers[2], "log nr=1 type=3 name=details text=\"answered true text=suggested\"");
  EXPECT_EQ(answers[3], "log nr=1 type=3 name=details text=\"answered true text=ab\"");
}

TEST_F(WfxHost, ExecuteResultsAndCallbacksFromThePlugInsThreads) {
  const WfxHostRun run =
      Run("exec /f goto /somewhere/else\n"
          "form ansi\n"
          "exec /f goto /ansi target\n"
          "form auto\n"
          "exec /f thread\n"
          "exec /f unknown verb\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // With code -2 the plug-in asks the host to go to another remote path, which it writes over the
  // path it was given. The printed remote is therefore the new target and not /f.
  EXPECT_TRUE(run.HasLine("result exec form=wide code=-2 name=symlink remote=\"/somewhere/else\""));
  EXPECT_TRUE(run.HasLine("result exec form=ansi code=-2 name=symlink remote=\"/ansi target\""));
  // The [ext] mark stands for a callback on a thread that the host did not start, so it has no
  // thread number of its own.
  EXPECT_TRUE(
      run.HasLine("[ext] log nr=1 type=3 name=details text=\"from a thread of the plug-in\""));
  // An unknown verb is an error of the plug-in's call and leaves the remote path as it was; the
  // script goes on and the exit code is 0.
  EXPECT_TRUE(run.HasLine("result exec form=wide code=1 name=error remote=\"/f\""));
  EXPECT_TRUE(run.HasLineContaining("text=\"FsExecuteFileW /f verb=unknown verb\""));
}

TEST_F(WfxHost, ContentColumnsIconsAndStatus) {
  // 2048 bytes make the unit test exact: field 0 gives 2048 in bytes and 2048 / 1024 = 2 with
  // unit=1.
  WriteFileBytes(Root("a.txt"), std::string(2048, 'a'));
  ASSERT_EQ(mkdir(Root("d").c_str(), 0755), 0);
  struct Case {
    const char* Command;
    const char* Line;
  };
  // Each row runs in a host of its own, so none depends on another. Buffer limits include the
  // terminator. For a wide string, maxlen=6 bytes is three 16-bit units, of which two carry text:
  // "a.". For the field names, maxlen=3 leaves "si" and "by". In the view row the plug-in's text
  // holds a backslash and an n as two characters, and the host doubles the backslash when it
  // prints them.
  const Case cases[] = {
      {"value /a.txt 0",
       "result value form=wide path=\"/a.txt\" field=0 code=2 type=numeric64 value=2048"},
      {"value /a.txt 0 unit=1", "field=0 code=2 type=numeric64 value=2"},
      {"value /a.txt 1", "field=1 code=11 type=stringw value=\"a.txt\""},
      {"value /a.txt 1 maxlen=6", "field=1 code=11 type=stringw value=\"a.\""},
      {"value /d 3", "field=3 code=6 type=boolean value=true"},
      {"value /a.txt 4", "field=4 code=8 type=string value=\"a.txt\""},
      {"value /a.txt 5", "field=5 code=3 type=floating value=256"},
      {"value /a.txt 8", "field=8 code=1 type=numeric32 value=5"},
      {"value /a.txt 10 delay", "field=10 code=0 type=delayed"},
      {"value /a.txt 10", "field=10 code=8 type=string value=\"ready\""},
      {"value /a.txt 11", "field=11 code=-3 type=fieldempty"},
      {"value /a.txt 99", "field=99 code=-1 type=nosuchfield"},
      {"value /gone 0", "field=0 code=-2 type=fileerror"},
      {"form ansi\nvalue /a.txt 4", "result value form=ansi path=\"/a.txt\" field=4 code=8"},
      {"fields", "field index=0 type=2 typename=numeric64 name=\"size\" units=\"bytes|kbytes\""},
      {"fields", "result fields count=12"},
      {"fields maxlen=3", "field index=0 type=2 typename=numeric64 name=\"si\" units=\"by\""},
      {"view",
       "result view form=wide value=true contents=\"[=<fs>.size]\\\\n[=<fs>.name16]\" "
       "headers=\"Size\\\\nName\" widths=\"80,40,-20\" options=\"-1|0\""},
      {"icon /a.txt", "result icon form=wide code=1 name=extracted icon=0x7e57 remote=\"/a.txt\""},
      {"icon /x.slow small",
       "result icon form=wide code=3 name=delayed icon=0x0 remote=\"/x.slow\""},
      {"icon /x.slow background", "code=1 name=extracted icon=0x5105"},
      {"icon /rename-me", "code=0 name=default icon=0x0 remote=\"/renamed\""},
      {"status /d start get_multi_thread", "result status form=wide path=\"/d\" startend=0 op=19"},
      {"status /d end 20", "text=\"FsStatusInfoW /d startend=1 op=20\""},
      {"disconnect /", "result disconnect form=wide value=true"},
      {"stopvalue /a.txt", "result stopvalue form=wide path=\"/a.txt\""},
      {"bgflags", "result bgflags value=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const WfxHostRun run = Run(std::string(c.Command) + "\n");
    // Codes such as "nosuchfield" or "fileerror" are valid answers of the plug-in, so these rows
    // also end with 0.
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.HasLineContaining(c.Line)) << run.Output;
  }
  // The date, time and date-time fields agree with each other.
  const WfxHostRun run = Run("value /a.txt 2\nvalue /a.txt 6\nvalue /a.txt 7\n");
  const auto values = run.LinesStartingWith("result value");
  ASSERT_EQ(values.size(), 3u);
  // Adding 6 skips "value=" and lands on the first digit of the year. The 19 characters are a date
  // and time such as 2001-02-03 04:05:06: the first 10 are the date, and the 8 from position 11
  // are the time.
  const std::string stamp = values[0].substr(values[0].find("value=2") + 6, 19);
  EXPECT_NE(values[1].find("value=" + stamp.substr(0, 10)), std::string::npos) << values[1];
  EXPECT_NE(values[2].find("value=" + stamp.substr(11, 8)), std::string::npos) << values[2];
}

TEST_F(WfxHost, ScriptErrorsAreClearAndStopTheScript) {
  struct Case {
    const char* Script;
    const char* Line;
  };
  const Case cases[] = {
      {"frobnicate", "error line 1: frobnicate: unknown command (try help)"},
      {"get /a",
       "error line 1: get: usage: get REMOTE LOCAL [overwrite] [resume] [move] "
       "[flags=N] [noinfo]"},
      {"list / extra", "error line 1: list: unexpected \"extra\"; usage: list [PATH] [fill=BYTE]"},
      {"list \"/open", "error line 1: unterminated double quote"},
      {"list '/open", "error line 1: unterminated single quote"},
      {"mkdir \"/\\q\"", "error line 1: unknown escape \\q"},
      {"mkdir \"/\\uD800\"", "error line 1: \\u names no character"},
      {"mkdir \"/\\xff\"", "error line 1: mkdir: text is not UTF-8: \"/\\xFF\""},
      {"root many", "error line 1: root: maxlen is not a number: \"many\""},
      {"form sideways", "error line 1: form: usage: form auto|ansi|wide"},
      {"cancel at=101", "error line 1: cancel: percent out of range 0..100: 101"},
      {"answer no text", "error line 1: answer: a cancelled request returns no text"},
      {"end", "error line 1: end without parallel or repeat"},
      {"echo a\nparallel 2\necho b", "error line 2: parallel block has no end"},
      {"parallel 2\nparallel 2\nend\nend",
       "[t1] error line 2: parallel: parallel blocks do not nest"},
      {"parallel 0\nend", "error line 1: parallel: thread count out of range 1..64: 0"},
      {"list \"\"", "error line 1: list: empty remote path"},
      {"get /a \"\"", "error line 1: get: empty local path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    const WfxHostRun run = Run(std::string(c.Script) + "\n");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.HasLine(c.Line)) << run.Output;
  }

  // The first failure ends the script, unless told to go on.
  WfxHostRun run = Run("echo one\nbogus\necho two\n");
  EXPECT_TRUE(run.HasLine("echo one"));
  EXPECT_FALSE(run.HasLine("echo two"));
  // -k lets the script run to its end, but the failure is remembered and the exit code stays 1.
  run = Run("echo one\nbogus\necho two\n", {"-k"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.HasLine("echo two"));

  // Load and usage failures.
  WfxHostOptions options;
  run = RunWfxHost(WFXHOST_PATH, dir_.file("missing.wfx"), "", options);
  // Exit code 2 means that the host could not start its work; 1 is for a script that failed.
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_TRUE(run.HasLineContaining("error load: ")) << run.Output;
  options.Args = {"--form", "sideways"};
  run = RunWfxHost(WFXHOST_PATH, WFXPROBE_PATH, "", options);
  EXPECT_EQ(run.ExitCode, 2);
  // Wrong usage is reported on the error stream, unlike script and load errors, which are part of
  // the normal output.
  EXPECT_NE(run.Errors.find("--form takes auto, ansi or wide"), std::string::npos);
}

TEST_F(WfxHost, PathsAreResolvedAgainstTheCurrentFolder) {
  // None of these folders exists below root/. cd still succeeds, since it changes the path inside
  // the host, and the paths are read from the log of the calls. From /sub/inner the four ".."
  // would climb above the top and stop at "/", and "." and the extra slashes drop out, which
  // leaves /z/w.
  const WfxHostRun run =
      Run("cd sub/inner\n"
          "pwd\n"
          "list x\n"
          "list ../y\n"
          "list ../../../../z/./w//\n"
          "cd /\n"
          "list .\n"
          "echo %t %i 100%%\n"
          "repeat 2\n"
          "  echo round %i of thread %t\n"
          "end\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.HasLine("result pwd path=\"/sub/inner\""));
  EXPECT_TRUE(run.HasLineContaining("text=\"FsFindFirstW /sub/inner/x\""));
  EXPECT_TRUE(run.HasLineContaining("text=\"FsFindFirstW /sub/y\""));
  EXPECT_TRUE(run.HasLineContaining("text=\"FsFindFirstW /z/w\""));
  EXPECT_TRUE(run.HasLineContaining("text=\"FsFindFirstW /\""));
  // Outside a block both %t and %i are 0, and %% prints one percent sign. Inside repeat the count
  // starts at 1, and %t stays 0 because no parallel block is involved.
  EXPECT_TRUE(run.HasLine("echo 0 0 100%"));
  EXPECT_TRUE(run.HasLine("echo round 1 of thread 0"));
  EXPECT_TRUE(run.HasLine("echo round 2 of thread 0"));
}

TEST_F(WfxHost, CommandsFromTheCommandLineOrStandardInput) {
  WfxHostOptions options;
  // Each -c holds one command line, and they run in the order given: the listing uses the ANSI
  // form because "form ansi" stands before it. --echo prints each line with "> " in front.
  options.Args = {"--ini", ini_, "--echo", "-c", "root 4", "-c", "form ansi", "-c", "list /"};
  options.ScriptMode = WfxHostOptions::smNone;
  WfxHostRun run = RunWfxHost(WFXHOST_PATH, WFXPROBE_PATH, "", options);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.HasLine("> root 4"));
  // Four bytes hold three characters and the terminator, so "Probe" is cut to "Pro".
  EXPECT_TRUE(run.HasLine("result root maxlen=4 text=\"Pro\""));
  EXPECT_TRUE(run.HasLine("> list /"));
  EXPECT_TRUE(run.HasLine("result list form=ansi path=\"/\" handle=-1 entries=0 errno=18"));

  options.Args = {"--ini", ini_};
  options.ScriptMode = WfxHostOptions::smStdin;
  run = RunWfxHost(WFXHOST_PATH, WFXPROBE_PATH, "root 2\nbogus\nroot\n", options);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.HasLine("result root maxlen=2 text=\"P\""));
  EXPECT_TRUE(run.HasLine("error line 2: bogus: unknown command (try help)"));
  // The faulty second line ends the script, so the third command, which would use the default size
  // of 4096, must leave no result.
  EXPECT_FALSE(run.HasLine("result root maxlen=4096 text=\"Probe\""));

  // A script file and -c commands together are refused.
  options.Args = {"-c", "root"};
  options.ScriptMode = WfxHostOptions::smFile;
  run = RunWfxHost(WFXHOST_PATH, WFXPROBE_PATH, "", options);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Errors.find("usage: wfxhost"), std::string::npos);
}

TEST_F(WfxHost, TimeAddsTheTimeOfThePlugInsCallsToEveryResult) {
  for (int i = 0; i < 50; ++i) WriteFileBytes(Root("f" + std::to_string(i)), "x");
  // regex_match needs the whole line to fit, so the time has to be the last item, in milliseconds
  // with exactly three decimals. The optional group allows for the thread mark of results from a
  // parallel block.
  const std::regex timed("(\\[t[0-9]\\] )?result .* ms=[0-9]+\\.[0-9]{3}");
  const WfxHostRun run =
      Run("list /\n"
          "sleep 300\n"
          "root\n"
          "parallel 2\n"
          "  list /\n"
          "end\n",
          {"--time"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // Collected by searching within the line and not at its start, because results from the parallel
  // block begin with a mark such as [t1].
  std::vector<std::string> results;
  for (const std::string& line : run.Lines())
    if (line.find("result ") != std::string::npos) results.push_back(line);
  ASSERT_EQ(results.size(), 8u) << run.Output;  // init params list root 2 lists parallel unloading
  for (const std::string& line : results) EXPECT_TRUE(std::regex_match(line, timed)) << line;
  // The count starts again with each command: the host's sleep is not the
  // plug-in's time.
  const std::string root = run.LinesStartingWith("result root").at(0);
  // The sleep of 300 ms stands directly before "root". If its time were counted in, the value
  // after " ms=" could not be below 300.
  EXPECT_LT(std::stod(root.substr(root.find(" ms=") + 4)), 300.0) << root;
  // Without the option nothing is added.
  EXPECT_FALSE(Run("root\n").HasLineContaining(" ms="));
}

// Suites named ...Threaded run again under ThreadSanitizer.
class WfxHostThreaded : public WfxHost {};

TEST_F(WfxHostThreaded, TransfersOnSeveralHostThreads) {
  std::string data(5000, 'x');
  WriteFileBytes(Root("big.bin"), data);
  // %t and %i give each of the 4 x 5 = 20 rounds its own file names, so the threads share just the
  // source big.bin, which they read. A put follows its get on the same thread and can rely on the
  // file being complete.
  const WfxHostRun run =
      Run("progress quiet\n"
          "parallel 4\n"
          "  status / start get_multi_thread\n"
          "  repeat 5\n"
          "    get /big.bin out-%t-%i.bin\n"
          "    put out-%t-%i.bin /back-%t-%i.bin\n"
          "  end\n"
          "  status / end get_multi_thread\n"
          "end\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.HasLine("result parallel threads=4 failed=0"));
  // Threads are numbered from 1 in the marks and in %t; 0 is the main thread outside the block.
  for (int t = 1; t <= 4; ++t) {
    const std::string prefix = "[t" + std::to_string(t) + "] ";
    // Results of different threads may be mixed in the output, so they are counted per mark and
    // not compared in order.
    EXPECT_EQ(
        run.LinesStartingWith(prefix + "result get form=wide code=0 name=ok progress=11").size(),
        5u);
    EXPECT_EQ(run.LinesStartingWith(prefix + "result put form=wide code=0").size(), 5u);
    EXPECT_TRUE(run.HasLine(prefix + "result status form=wide path=\"/\" startend=0 op=19"));
    for (int i = 1; i <= 5; ++i) {
      const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".bin";
      // The put has no "move", so the downloaded file is still there and both copies can be
      // checked.
      EXPECT_EQ(ReadFileBytes(dir_.file("out-" + name)), data);
      EXPECT_EQ(ReadFileBytes(Root("back-" + name)), data);
    }
  }
}

}  // namespace
