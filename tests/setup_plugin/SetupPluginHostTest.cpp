// quillsetup loaded by the command-line host, as the file manager loads it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/WfxHostRunner.h"

namespace {

using quilltest::RunWfxHost;
using quilltest::WfxHostOptions;
using quilltest::WfxHostRun;

// Compared whole with each entry line below, so a nonzero size, time or reserved word, or a filled
// short name, fails the listing test as surely as a wrong name.
const char* const Entry =
    "entry name=\"Hello, world.txt\" attr=0x00000000 size=0 create=0 access=0 write=0 "
    "reserved0=0x00000000 reserved1=0x00000000 alt=\"\"";

// All tests here go through this call, so the host and the plug-in are fixed and only the script
// and the host's arguments vary.
WfxHostRun RunSetup(const std::string& Script, std::vector<std::string> Args = {}) {
  WfxHostOptions options;
  options.Args = std::move(Args);
  return RunWfxHost(WFXHOST_PATH, QUILLSETUP_PATH, Script, options);
}

// The folders need not exist: whatever path is listed, the plug-in answers with the same single
// entry and the same handle.
TEST(SetupPluginHost, ShowsTheRootWithItsOneEntryEverywhere) {
  const WfxHostRun run = RunSetup(
      "list /\n"
      "list \"/Some folder\"\n"
      "list \"/no/such/folder\"\n"
      "cd /deep/inside\n"
      "list\n"
      "root\n"
      "root 8\n"
      "root 4\n"
      "root 1\n"
      "root 0\n"
      "root -7\n",
      {"--nr", "3"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // Only the ANSI forms exist; there is no FsSetDefaultParams to call.
  EXPECT_EQ(run.Lines().front(), "result init form=ansi nr=3 code=0");
  EXPECT_FALSE(run.HasLineContaining("result params"));
  // Three listings name their path, and the fourth is the bare "list" after "cd", so four entry
  // lines are due, one for each listing.
  EXPECT_EQ(run.LinesStartingWith("entry ").size(), 4u);
  for (const std::string& line : run.LinesStartingWith("entry ")) EXPECT_EQ(line, Entry);
  // "/deep/inside" is never given to "list" itself; it shows that the host passes on the folder
  // set by "cd".
  for (const char* path : {"/", "/Some folder", "/no/such/folder", "/deep/inside"}) {
    EXPECT_TRUE(run.HasLine(std::string("result list form=ansi path=\"") + path +
                            "\" handle=1985 entries=1 close=0"))
        << path << "\n"
        << run.Output;
  }
  // A bare "root" offers 4096 bytes. The length counts the terminating zero: 8 just holds the
  // seven letters of the name, 4 leaves room for "Qui", and 1 holds only the zero, which gives an
  // empty text.
  EXPECT_TRUE(run.HasLine("result root maxlen=4096 text=\"Quillfs\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=8 text=\"Quillfs\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=4 text=\"Qui\""));
  EXPECT_TRUE(run.HasLine("result root maxlen=1 text=\"\""));
  // Nothing written for a length of zero or less (the host checks its guard bytes).
  EXPECT_TRUE(run.HasLine("result root maxlen=0 text=none"));
  // text=none differs from the empty text at length 1: there a terminator was written, here the
  // buffer was not touched.
  EXPECT_TRUE(run.HasLine("result root maxlen=-7 text=none"));
}

// An "answer no" holds for one request only: the copy is answered false, the first exec after it
// true again, and the second exec needs its own "answer no".
TEST(SetupPluginHost, RenameMoveCopyAndExecuteShowMessageBoxes) {
  const WfxHostRun run = RunSetup(
      "rename \"/Hello, world.txt\" \"/Grüße.txt\"\n"
      "answer no\n"
      "copy \"/Hello, world.txt\" /sub/copy.txt overwrite\n"
      "exec \"/Hello, world.txt\" open\n"
      "answer no\n"
      "exec /folder chmod 755\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto requests = run.LinesStartingWith("request ");
  // Stops the test on a wrong count, because the checks below index the four requests in script
  // order.
  ASSERT_EQ(requests.size(), 4u) << run.Output;
  // The old name travels as the title and the new one as the text. The non-ASCII letters must come
  // through the ANSI call unaltered.
  EXPECT_EQ(requests[0],
            "request nr=1 type=8 name=msgok title=\"/Hello, world.txt\" text=\"/Grüße.txt\" "
            "default=null maxlen=0 answer=true");
  EXPECT_EQ(requests[1],
            "request nr=1 type=8 name=msgok title=\"/Hello, world.txt\" text=\"/sub/copy.txt\" "
            "default=null maxlen=0 answer=false");
  EXPECT_EQ(requests[2],
            "request nr=1 type=8 name=msgok title=\"/Hello, world.txt\" text=\"open\" "
            "default=null maxlen=0 answer=true");
  // The verb and its argument arrive as one string, "chmod 755"; the plug-in does not split it.
  EXPECT_EQ(requests[3],
            "request nr=1 type=8 name=msgok title=\"/folder\" text=\"chmod 755\" "
            "default=null maxlen=0 answer=false");
  // Success whatever the answer; the remote name comes back unchanged.
  EXPECT_TRUE(run.HasLine("result rename form=ansi code=0 name=ok progress=0"));
  EXPECT_TRUE(run.HasLine("result copy form=ansi code=0 name=ok progress=0"));
  EXPECT_TRUE(run.HasLine("result exec form=ansi code=0 name=ok remote=\"/Hello, world.txt\""));
  EXPECT_TRUE(run.HasLine("result exec form=ansi code=0 name=ok remote=\"/folder\""));
  EXPECT_TRUE(run.LinesStartingWith("progress ").empty());
  EXPECT_TRUE(run.LinesStartingWith("log ").empty());
}

TEST(SetupPluginHost, OnlyTheSevenAnsiExportsAreThere) {
  struct Case {
    const char* Command;
    const char* Error;
  };
  // Commands whose function has two forms report both names, the others a single one. The last
  // case forces the wide form first, since a plain "list" would succeed through FsFindFirst.
  const Case cases[] = {
      {"get /a /tmp/a", "the plug-in exports neither FsGetFileW nor FsGetFile"},
      {"put /tmp/a /a", "the plug-in exports neither FsPutFileW nor FsPutFile"},
      {"mkdir /a", "the plug-in exports neither FsMkDirW nor FsMkDir"},
      {"rmdir /a", "the plug-in exports neither FsRemoveDirW nor FsRemoveDir"},
      {"delete /a", "the plug-in exports neither FsDeleteFileW nor FsDeleteFile"},
      {"value /a 0", "the plug-in exports neither FsContentGetValueW nor FsContentGetValue"},
      {"fields", "the plug-in does not export FsContentGetSupportedField"},
      {"icon /a", "the plug-in exports neither FsExtractCustomIconW nor FsExtractCustomIcon"},
      {"status / start get_single", "the plug-in exports neither FsStatusInfoW nor FsStatusInfo"},
      {"params", "the plug-in does not export FsSetDefaultParams"},
      {"form wide\nlist /", "the plug-in does not export FsFindFirstW"},
  };
  // Each command gets a run of its own, so each failure has its own exit code to check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    const WfxHostRun run = RunSetup(c.Command);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.HasLineContaining(c.Error)) << run.Output;
  }
  const WfxHostRun run = RunSetup("exports\n");
  ASSERT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.LinesStartingWith("export ").size(), 7u);
  EXPECT_TRUE(run.HasLine("result exports count=7"));
}

// Each of 4 threads makes 25 rounds of one listing and one rename. %t becomes the thread's number
// and %i the round's, which gives every listing a path of its own.
TEST(SetupPluginHostThreaded, ListingsAndMessagesOnSeveralHostThreads) {
  const WfxHostRun run = RunSetup(
      "parallel 4\n"
      "  repeat 25\n"
      "    list /t%t/%i\n"
      "    rename /t%t/a /t%t/b\n"
      "  end\n"
      "end\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLine("result parallel threads=4 failed=0"));
  for (int t = 1; t <= 4; ++t) {
    const std::string prefix = "[t" + std::to_string(t) + "] ";
    // The prefix sorts the mixed output by thread. Exactly 25 entries and 25 requests for each
    // means that none was lost or reported under another thread.
    EXPECT_EQ(run.LinesStartingWith(prefix + "entry ").size(), 25u);
    EXPECT_EQ(run.LinesStartingWith(prefix + "request ").size(), 25u);
    EXPECT_TRUE(run.HasLine(prefix + "result list form=ansi path=\"/t" + std::to_string(t) +
                            "/25\" handle=1985 entries=1 close=0"));
  }
}

}  // namespace
