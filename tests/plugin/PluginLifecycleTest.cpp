// The lifecycle unit in the test process: where a logged line goes (debug
// log, host log window, both or neither), how long texts reach the log
// window, the clients of background transfers, the stop of a content
// value, the root name and the start-up's choice of the ini file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/StringEncodings.h"
#include "plugin/DebugLogger.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/SystemPaths.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/TempDir.h"

namespace {

// One call of the host's log function. The defaulted comparison lets a test compare whole lists of
// calls, order included.
struct THostLine {
  int32_t Nr;
  int32_t Type;
  std::string Text;
  bool operator==(const THostLine&) const = default;
};

std::mutex g_lines_lock;
// Global because the log callback is a plain function without a context argument. SetUp empties it
// for each test.
std::vector<THostLine> g_lines;

// Stands in for the host's log window. The text is converted to a string of its own, so nothing
// depends on the plug-in's buffer after the call.
void CaptureHostLog(int32_t Nr, int32_t Type, plugin::WCHAR* Text) {
  std::lock_guard<std::mutex> lock(g_lines_lock);
  g_lines.push_back({Nr, Type, core::UTF16ToUTF8(Text)});
}

class PluginLifecycleTest : public quilltest::SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    plugin::InitPlugin(0, nullptr, CaptureHostLog, nullptr);
    // Makes the next logged line open the log window anew. The list is emptied after this, so a
    // test sees only what it logs itself.
    plugin::ResetLogWindow();
    g_lines.clear();
  }
  void TearDown() override {
    plugin::CloseDebugLog();
    // Takes CaptureHostLog out again, so that nothing logged after this test reaches g_lines.
    plugin::InitPlugin(0, nullptr, nullptr, nullptr);
    SettingsFixture::TearDown();
  }
  static void Flags(bool DebugLog, bool UseFTPConnect) {
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) {
      s.DebugLog = DebugLog;
      s.UseFTPConnect = UseFTPConnect;
    });
  }
};

TEST_F(PluginLifecycleTest, ALoggedLineGoesWhereTheSettingsSay) {
  const std::string log_file = dir.file("debug.log");
  // The debug log stays open for all rows; whether a line gets into it is then up to the DebugLog
  // setting alone.
  plugin::OpenDebugLog(log_file);
  struct Case {
    const char* Label;
    bool DebugLog;
    bool UseFTPConnect;
    // A command echo is raised while the line is logged. It opens the log window even with
    // UseFTPConnect off, as the last row shows.
    bool Echo;
    bool InDebugLog;
    bool InLogWindow;
  };
  const Case cases[] = {
      {"neither", false, false, false, false, false},
      {"debug log", true, false, false, true, false},
      {"log window", false, true, false, false, true},
      {"both", true, true, false, true, true},
      {"a verb echoes its command", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Flags(c.DebugLog, c.UseFTPConnect);
    // File, log window and list are all reset, so each row sees only its own line and again starts
    // with "CONNECT /".
    quilltest::WriteFileBytes(log_file, "");
    plugin::ResetLogWindow();
    g_lines.clear();
    {
      // The optional makes the echo depend on the row, and the block ends it before the results
      // are read and the next row begins.
      std::optional<plugin::TCommandEchoRaised> echo;
      if (c.Echo) echo.emplace();
      // The blanks in front and the blank and line break at the end must be gone in both places.
      plugin::PluginLog(0, "  ADB Write (12): host:devices \r\n");
    }
    const std::string logged = quilltest::ReadFileBytes(log_file);
    // Only the first line counts, without its line end. For an empty file the search finds nothing
    // and substr returns the empty text.
    EXPECT_EQ(logged.substr(0, logged.find_first_of("\r\n")),
              c.InDebugLog ? "ADB Write (12): host:devices" : "");
    const std::vector<THostLine> window = {
        {0, plugin::MSGTYPE_CONNECT, "CONNECT /"},
        {0, plugin::MSGTYPE_DETAILS, "ADB Write (12): host:devices"}};
    EXPECT_EQ(g_lines, c.InLogWindow ? window : std::vector<THostLine>{});
  }
}

TEST_F(PluginLifecycleTest, TheLogWindowIsOpenedOnceUntilTheHostDisconnects) {
  Flags(false, true);
  plugin::PluginLog(0, "one");
  plugin::PluginLog(0, "two");
  plugin::ResetLogWindow();
  plugin::PluginLog(0, "three");
  // The first line brings "CONNECT /" with it and the second does not; after the reset, "three"
  // brings it again.
  const std::vector<THostLine> expected = {
      {0, 1, "CONNECT /"}, {0, 3, "one"}, {0, 3, "two"}, {0, 1, "CONNECT /"}, {0, 3, "three"}};
  EXPECT_EQ(g_lines, expected);
}

TEST_F(PluginLifecycleTest, LongTextsReachTheLogWindowLineByLine) {
  // 300 bytes in three lines: three detail lines.
  const std::string a(99, 'a'), b(98, 'b'), c(100, 'c');
  // 99 + 2 + 98 + 1 + 100 = 300 bytes; the two kinds of line break are both in use, and neither
  // may show up in the pieces.
  ASSERT_EQ((a + "\r\n" + b + "\n" + c).size(), 300u);
  plugin::HostLog(a + "\r\n" + b + "\n" + c);
  // 255 bytes with a line break: one line, break included.
  const std::string d(127, 'd'), e(127, 'e');
  // 127 + 1 + 127 = 255 bytes, which still go out in one call. HostLog adds no "CONNECT /" line;
  // that comes with PluginLog.
  plugin::HostLog(d + "\n" + e);
  const std::vector<THostLine> expected = {{0, 3, a}, {0, 3, b}, {0, 3, c}, {0, 3, d + "\n" + e}};
  EXPECT_EQ(g_lines, expected);
}

TEST_F(PluginLifecycleTest, BackgroundTransfersGetAClientOfTheirOwn) {
  struct Case {
    int32_t Operation;
    bool Made;
  };
  const Case cases[] = {{plugin::FS_STATUS_OP_GET_MULTI_THREAD, true},
                        {plugin::FS_STATUS_OP_PUT_MULTI_THREAD, true},
                        {2, false},
                        {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Operation);
    // Clients belong to a thread, so each row runs on a new one that starts without any. The last
    // start has no matching end, so in the first two rows the thread finishes while it still has a
    // client.
    std::thread([&] {
      plugin::StatusInfo(plugin::FS_STATUS_START, c.Operation);
      EXPECT_EQ(plugin::ThreadAdbClientIfAny() != nullptr, c.Made);
      plugin::StatusInfo(plugin::FS_STATUS_END, c.Operation);
      EXPECT_EQ(plugin::ThreadAdbClientIfAny(), nullptr);
      // The end on a thread without a client does nothing.
      plugin::StatusInfo(plugin::FS_STATUS_END, c.Operation);
      // A start must work again after the client was removed and a second end had nothing to
      // remove.
      plugin::StatusInfo(plugin::FS_STATUS_START, c.Operation);
      if (c.Made) {
        EXPECT_NE(plugin::ThreadAdbClientIfAny(), nullptr);
      }
    }).join();
  }
}

TEST_F(PluginLifecycleTest, StoppingAValueNeverMakesAClient) {
  std::thread([] {
    // Without a client there is nothing to stop, and the call must not create one just to mark it.
    // Once ThreadAdbClient has made one, the same call sets its Aborted flag.
    plugin::StopGetValue();
    EXPECT_EQ(plugin::ThreadAdbClientIfAny(), nullptr);
    plugin::TADBClass& client = plugin::ThreadAdbClient();
    plugin::StopGetValue();
    EXPECT_TRUE(client.Aborted.load());
  }).join();
}

TEST_F(PluginLifecycleTest, AMissingIniFileKeepsItsName) {
  plugin::tFsDefaultParamStruct params{};
  params.size = sizeof(params);
  // The folder "no" does not exist either, so the expected folders below are derived from the path
  // text alone: "no/such.ini" gives "no/plugins/wfx/quillfs/".
  const std::string ini = dir.file("no/such.ini");
  std::snprintf(params.DefaultIniName, sizeof(params.DefaultIniName), "%s", ini.c_str());
  plugin::SetDefaultParams(&params);
  const plugin::TPluginSettingsRef settings = plugin::CurrentSettings();
  EXPECT_EQ(settings->IniFileName, ini);
  EXPECT_EQ(settings->PluginDir, dir.file("no/plugins/wfx/quillfs/"));
  EXPECT_EQ(settings->APKCacheDir, dir.file("no/plugins/wfx/quillfs/.cache/"));
  EXPECT_EQ(settings->AAPTBinary, "aapt");
  EXPECT_EQ(plugin::LogHook(), &plugin::PluginLog);
  // The start-up installed PluginLog as the hook for the whole process; it is removed here so that
  // later tests run without it.
  plugin::SetLogHook(nullptr);
}

TEST_F(PluginLifecycleTest, StartUpTakesTheBundledAaptOnlyWhenItIsThere) {
  plugin::tFsDefaultParamStruct params{};
  params.size = sizeof(params);
  const std::string ini = dir.file("wincmd.ini");
  // /bin/true can be run, so the start-up keeps it as the ADB tool, as the last check confirms.
  quilltest::WriteFileBytes(ini, "[Quillfs]\nADBPath=/bin/true\n");
  std::snprintf(params.DefaultIniName, sizeof(params.DefaultIniName), "%s", ini.c_str());
  plugin::SetDefaultParams(&params);
  EXPECT_EQ(plugin::CurrentSettings()->AAPTBinary, "aapt");
  const std::string bundled = dir.file("plugins/wfx/quillfs/bin/aapt");
  ASSERT_TRUE(sys::ForceDirectories(dir.file("plugins/wfx/quillfs/bin")));
  quilltest::WriteFileBytes(bundled, "#!/bin/sh\n");
  ::chmod(bundled.c_str(), 0755);
  // The same parameters a second time: the choice is made anew at each call, and now the bundled
  // file exists and is executable.
  plugin::SetDefaultParams(&params);
  EXPECT_EQ(plugin::CurrentSettings()->AAPTBinary, bundled);
  EXPECT_EQ(plugin::CurrentSettings()->ADBBinary, "/bin/true");
  plugin::SetLogHook(nullptr);
}

TEST_F(PluginLifecycleTest, AnotherInitKeepsTheListingCacheAndItsEntries) {
  core::TExpireHashObjectCollection* cache = &plugin::ListingCache();
  {
    // The block lets go of find before the second init, so the entry has to be kept alive by the
    // cache itself.
    plugin::TFindData find;
    find.FullPath = "/dev1";
    plugin::AddListedItem(find, core::New<plugin::TFileItem>("kept", 0));
  }
  plugin::InitPlugin(3, nullptr, CaptureHostLog, nullptr);
  EXPECT_EQ(plugin::PluginNr(), 3);
  EXPECT_EQ(&plugin::ListingCache(), cache);
  // The cache is shared between threads, so the lock is held while it is read.
  std::lock_guard<sys::TCriticalSection> lock(plugin::SharedLock());
  ASSERT_NE(cache->Get("/dev1/kept"), nullptr);
}

TEST(PluginLifecycle, TheRootNameIsCutToTheBuffer) {
  struct Case {
    int32_t MaxLen;
    const char* Written;  // nullptr: nothing
  };
  const Case cases[] = {{4096, "Quillfs"}, {8, "Quillfs"}, {7, "Quillf"}, {4, "Qui"},
                        {1, ""},           {0, nullptr},   {-7, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxLen);
    // Smaller than the 4096 of the first row on purpose: the name and its zero need 8 bytes, and
    // the function must not pad up to MaxLen.
    char buffer[16];
    // The fill character shows whether anything was written: with a length of 0 or -7 the first
    // byte must still be '#'.
    std::memset(buffer, '#', sizeof(buffer));
    plugin::GetDefRootName(buffer, c.MaxLen);
    if (c.Written) {
      EXPECT_STREQ(buffer, c.Written);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
}

}  // namespace
