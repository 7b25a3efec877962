// Device folders listed through quillfs.wfx in the command-line host, on
// emulated devices that print each ls format: toybox (with colours, escaped
// names and the time-zone column), toolbox and busybox. The entries' names,
// sizes, modes, times and attributes; device nodes in /dev; links in a device
// root; the name torture table; "[apps]" through su; and a find handle that
// keeps its entries while later listings replace them in the cache.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/StringEncodings.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"

namespace quilltest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

// 2019-03-01 12:30:00 UTC.
constexpr time_t kFileTime = 1551443400;
constexpr const char* kFileTimeText = "2019-03-01T12:30:00Z";

void SetTime(const std::string& Path, time_t Time) {
  const struct timespec times[2] = {{Time, 0}, {Time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// A folder of the external storage that the shell user may read.
void MakeStorageFolder(const std::string& Path) {
  ASSERT_EQ(::mkdir(Path.c_str(), 0775), 0) << Path;
  ASSERT_EQ(::chown(Path.c_str(), 0, 1015), 0);
}

class PluginListingTest : public DeviceFixture {
 protected:
  void SetUp() override {
    // The device and the host read the same zone, so that the times the
    // device prints come back as the files' times.
    const char* zone = std::getenv("TZ");
    had_zone_ = zone != nullptr;
    if (had_zone_) zone_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    DeviceFixture::SetUp();
  }
  void TearDown() override {
    DeviceFixture::TearDown();
    if (had_zone_)
      ::setenv("TZ", zone_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  // The files of /sdcard/Download with a known time.
  void DateDownloads(EmulatedDevice& Device) {
    SetTime(Device.HostPath("/sdcard/Download/notes and ideas.txt"), kFileTime);
    SetTime(Device.HostPath("/sdcard/Download/readme.txt"), kFileTime);
  }

  WfxHostRun List(const std::vector<std::string>& Settings, const std::vector<std::string>& Paths) {
    TPluginSandbox box(TempPath());
    box.WriteSettings(Settings);
    std::string script;
    for (const std::string& path : Paths) script += "list \"" + path + "\"\n";
    return box.Run(script);
  }

  bool had_zone_ = false;
  std::string zone_;
};

TEST_F(PluginListingTest, EveryLsFormatGivesTheSameEntries) {
  struct Case {
    const char* Label;
    DeviceOptions Device;
    std::vector<std::string> Settings;
    bool WithDots;         // the list mode's options list "." and ".."
    bool LinksAreFolders;  // a link in the device root counts as a folder
    // busybox's "-p" marks a link to a folder with "/": a folder anywhere
    bool SlashMarksFolders;
  };
  const Case cases[] = {
      {"toybox", DeviceOptions(), {}, false, true, false},
      {"toybox with colours", DeviceOptions().Set("lscolor=yes"), {}, false, true, false},
      {"toybox with the time-zone column",
       DeviceOptions().Set("lszone=yes"),
       {"BusyBoxLS=2"},
       true,
       true,
       false},
      {"toybox escaping names, list mode 3",
       DeviceOptions().Set("lsescape=yes"),
       {"BusyBoxLS=3"},
       true,
       true,
       false},
      {"toolbox", DeviceOptions().Preset("toolbox"), {}, false, true, false},
      {"busybox, list mode 1",
       DeviceOptions().Preset("busyboxls"),
       {"BusyBoxLS=1"},
       true,
       false,
       true},
      {"busybox with colours, list mode 1",
       DeviceOptions().Preset("busyboxls").Set("lscolor=yes"),
       {"BusyBoxLS=1"},
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Device);
    DateDownloads(device);
    const std::string root = "/" + device.Serial();
    const WfxHostRun run = List(c.Settings, {root + "/sdcard/Download", root + "/dev", root});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    const std::vector<TListedEntry> entries = ListedEntries(run);

    std::vector<std::string> expected = {"notes and ideas.txt", "readme.txt"};
    if (c.WithDots) expected.insert(expected.begin(), {".", ".."});
    std::vector<std::string> download;
    for (size_t i = 0; i < expected.size() && i < entries.size(); ++i)
      download.push_back(entries[i].Name);
    EXPECT_THAT(download, ElementsAreArray(expected)) << run.Output;
    const TListedEntry notes = FindEntry(entries, "notes and ideas.txt");
    EXPECT_EQ(notes.Field("size"), "31");
    EXPECT_EQ(notes.Field("attr"), "0x80000000");
    EXPECT_EQ(notes.Field("mode"), "0100660");
    EXPECT_EQ(notes.Field("write"), kFileTimeText) << run.Output;

    // Device nodes: "1,   3" is no size, and the name is not shifted.
    const TListedEntry null = FindEntry(entries, "null");
    EXPECT_EQ(null.Field("size"), "0") << run.Output;
    EXPECT_EQ(null.Field("mode"), "0100666");
    EXPECT_EQ(FindEntry(entries, "tty").Field("size"), "0");
    EXPECT_EQ(FindEntry(entries, "pts").Field("attr"), "0x80000010");
    EXPECT_EQ(FindEntry(entries, "fd").Field("attr"),
              c.SlashMarksFolders ? "0x80000414" : "0x80000404")
        << "a link to a folder below the root";

    // The device root: its entries, then the nine virtual folders.
    const TListedEntry link = FindEntry(entries, "d");
    EXPECT_EQ(link.Field("attr"), c.LinksAreFolders ? "0x80000414" : "0x80000404") << run.Output;
    EXPECT_EQ(FindEntry(entries, "sdcard").Field("attr"), "0x80000010");
    ASSERT_GE(entries.size(), 9u);
    EXPECT_EQ(entries.back().Name, "[screenshot]");
    EXPECT_EQ(entries[entries.size() - 9].Name, "[shell]");
    StopDevice(device);
  }
}

TEST_F(PluginListingTest, TortureNamesComeBackAsTheyAre) {
  EmulatedDevice& plain_device = StartDevice();
  EmulatedDevice& escaping_device = StartDevice(DeviceOptions().Set("lsescape=yes"));
  for (EmulatedDevice* device : {&plain_device, &escaping_device}) {
    const std::string folder = device->HostPath("/sdcard/Download/torture");
    MakeStorageFolder(folder);
    for (const TTortureName& torture : TortureNames())
      WriteFileBytes(folder + "/" + torture.Name, torture.Label);
  }
  const std::string tail = "/sdcard/Download/torture";

  // Escaped names (list mode 3) name every file, the line feed included.
  const WfxHostRun escaped = List({"BusyBoxLS=3"}, {"/" + escaping_device.Serial() + tail});
  ASSERT_EQ(escaped.ExitCode, 0) << escaped.Output << escaped.Errors;
  std::vector<std::string> names = EntryNames(escaped);
  for (const TTortureName& torture : TortureNames())
    EXPECT_THAT(names, Contains(torture.Name)) << torture.Label << "\n" << escaped.Output;
  const TListedEntry quote = FindEntry(ListedEntries(escaped), "say \"hi\".txt");
  EXPECT_EQ(quote.Field("size"), std::to_string(std::string("double quote").size()));

  // Plain names: a name with a line feed cannot be told from two lines and
  // is left out; every other name is listed as it is.
  const WfxHostRun plain = List({"BusyBoxLS=2"}, {"/" + plain_device.Serial() + tail});
  ASSERT_EQ(plain.ExitCode, 0) << plain.Output << plain.Errors;
  names = EntryNames(plain);
  for (const TTortureName& torture : TortureNames()) {
    if (torture.Name.find('\n') != std::string::npos) {
      EXPECT_THAT(names, Not(Contains(torture.Name)));
      EXPECT_THAT(names, Not(Contains("first")));
      EXPECT_THAT(names, Not(Contains("second")));
    } else {
      EXPECT_THAT(names, Contains(torture.Name)) << torture.Label << "\n" << plain.Output;
    }
  }
  EXPECT_THAT(plain_device.LogEntries("shell"), Contains("ls -la \"/sdcard/Download/torture/\""));
}

TEST_F(PluginListingTest, TheAppsFolderListsPackagesThroughSu) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rooted"));
  const std::string apps = device.HostPath("/data/app/");
  WriteFileBytes(apps + "com.example.notes-1.apk", std::string(100, 'p'));
  WriteFileBytes(apps + "empty.apk", "");
  WriteFileBytes(apps + ".apk", "x");
  WriteFileBytes(apps + "readme.txt", "x");
  SetTime(apps + "com.example.notes-1.apk", kFileTime);
  const WfxHostRun run = List({}, {"/" + device.Serial() + "/[apps]"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto entries = ListedEntries(run);
  EXPECT_THAT(EntryNames(run), ElementsAreArray({"com.example.notes-1.apk", "empty.apk"}))
      << run.Output;
  EXPECT_EQ(FindEntry(entries, "com.example.notes-1.apk").Field("write"), kFileTimeText);
  EXPECT_EQ(FindEntry(entries, "com.example.notes-1.apk").Field("size"), "100");
  EXPECT_EQ(FindEntry(entries, "empty.apk").Field("write"), "0");
  // The command line su -c "ls -l \"/data/app/\"" (the request log writes a
  // backslash as two).
  EXPECT_THAT(device.LogEntries("shell"), Contains("su -c \"ls -l \\\\\"/data/app/\\\\\"\""));
}

TEST_F(PluginListingTest, AFindHandleKeepsItsEntriesWhileTheCacheMovesOn) {
  EmulatedDevice& device = StartDevice();
  const std::string folder = "/" + device.Serial() + "/sdcard/Download";
  plugin::TFindData first;
  plugin::BuildListing(first, folder, false);
  ASSERT_EQ(first.Items.Count(), 2);
  plugin::TFindData second;
  plugin::BuildListing(second, folder, false);
  plugin::TFindData single;
  plugin::BuildListing(single, folder + "/readme.txt", true);
  ASSERT_EQ(single.Items.Count(), 1);
  EXPECT_EQ(single.Item(0)->Name, "readme.txt");
  {
    std::lock_guard<sys::TCriticalSection> lock(plugin::SharedLock());
    EXPECT_EQ(plugin::ListingCache().Get(folder + "/readme.txt"), single.Item(0));
    EXPECT_EQ(plugin::ListingCache().Get(folder + "/notes and ideas.txt"), second.Item(0));
  }
  // The first handle's entries were replaced twice in the cache and still
  // serve the host.
  std::vector<std::string> names;
  plugin::WIN32_FIND_DATAW record;
  while (plugin::FillFindRecord(first, record))
    names.push_back(core::UTF16ToUTF8(std::u16string(record.cFileName)));
  EXPECT_THAT(names, ElementsAreArray({"notes and ideas.txt", "readme.txt"}));
  EXPECT_EQ(first.Item(1)->Size, 30);
}

}  // namespace
}  // namespace quilltest
