// Application metadata from emulated devices behind the real ADB server,
// in the test process: the companion app's road and the aapt road give the
// same metadata and icon; the cache answers without device traffic, takes a
// size it did not know, reads again after a size change or a broken file,
// and keeps no failed run of aapt; icons of packages on a column thread and
// an icon thread at once; the launcher shortcut after an install and the
// properties box of a package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/StringEncodings.h"
#include "plugin/APKCache.h"
#include "plugin/APKLib.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/FileTransfers.h"
#include "plugin/SharedUnit.h"
#include "tests/plugin/ScriptedInterface.h"
#include "tests/plugin/ServicesFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace quilltest {
namespace {

using plugin::TAPKClass;
using plugin::TAPKMetaData;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Paths in the flat layout (pm=flat). The cache files are named after the package, without the
// "-1.apk".
constexpr const char* NotesPath = "/data/app/com.example.notes-1.apk";
constexpr const char* MapsPath = "/data/app/com.example.maps-1.apk";

class AppDeviceTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // The slash at the end is needed: file names are appended to this string directly.
    cache = TempPath() + "/cache/";
    plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.APKCacheDir = cache; });
    // The icon cache lives as long as the process, so icons of an earlier test would otherwise
    // answer in this one.
    plugin::TAPKIconCache::Clear();
  }
  void TearDown() override {
    plugin::TAPKIconCache::Clear();
    // Takes away the scripted interface a test may have set, so that it does not reach into the
    // next test.
    plugin::SetUserInterface(nullptr);
    ServicesFixture::TearDown();
  }
  // Reads the host file behind the device and so adds no entry to the logs that Traffic counts. A
  // missing file gives -1.
  static int64_t DeviceFileSize(const EmulatedDevice& Device, const std::string& Path) {
    struct stat facts {};
    return ::stat(Device.HostPath(Path).c_str(), &facts) == 0 ? facts.st_size : -1;
  }
  // Every request the device saw so far.
  static size_t Traffic(const EmulatedDevice& Device) {
    // The sum has no meaning by itself; tests take it before and after a call and compare the two.
    return Device.LogEntries("shell").size() + Device.LogEntries("sync").size() +
           Device.LogEntries("service").size();
  }
  std::string CacheFile(const std::string& Key) const { return cache + Key + ".xml"; }
  // The names in the cache folder that are working folders.
  std::vector<std::string> WorkFolders() const {
    const ToolResult listed = RunTool({"ls", "-A", cache});
    std::vector<std::string> left;
    size_t at = 0;
    // Takes 11 characters from each hit: "temp-" and the six after it. The increment moves the
    // next search past the start of this hit, without which the loop would not end.
    while ((at = listed.Out.find("temp-", at)) != std::string::npos)
      left.push_back(listed.Out.substr(at++, 11));
    return left;
  }

  std::string cache;
};

TEST_F(AppDeviceTest, TheCompanionRoadAndTheAaptRoadGiveTheSameMetadata) {
  EmulatedDevice& with_app = StartDevice(DeviceOptions().Set("pm=flat"));
  TAPKMetaData via_app;
  ASSERT_TRUE(
      TAPKClass::GetDeviceAPKInfo(with_app.Serial(), MapsPath, via_app, 0, false, client.get()));
  // Together with the next check this proves the road taken: the app was asked through the shell
  // and the package itself was not pulled.
  EXPECT_THAT(with_app.LogEntries("shell"), Contains(HasSubstr("command=package&value=")));
  EXPECT_THAT(with_app.LogEntries("sync"), Not(Contains(HasSubstr(MapsPath))));
  // Kept in memory, because the second read writes its icon under the same file name.
  const std::string app_icon = ReadFileBytes(cache + "com.example.maps.png");
  EXPECT_EQ(via_app.Permissions,
            "android.permission.INTERNET\r\nandroid.permission.ACCESS_FINE_LOCATION\r\n"
            "android.permission.CAMERA");

  // Without removing the cached metadata the second read would be answered from the cache and not
  // reach aapt.
  std::remove(CacheFile("com.example.maps").c_str());
  std::remove((cache + "com.example.maps.png").c_str());
  // With its package file gone the companion app cannot be installed on the second device, where
  // it is missing, so the aapt road remains.
  std::remove(plugin::TQuillaideClass::PackageFile().c_str());
  EmulatedDevice& without_app = StartDevice(DeviceOptions().Set("pm=flat").Set("app=missing"));
  TAPKMetaData via_aapt;
  ASSERT_TRUE(TAPKClass::GetDeviceAPKInfo(without_app.Serial(), MapsPath, via_aapt, 0, false,
                                          client.get()));
  // aapt needs the package on the host, so this time it is pulled.
  EXPECT_THAT(without_app.LogEntries("sync"), Contains(HasSubstr(MapsPath)));

  EXPECT_EQ(via_app.Name, "com.example.maps");
  EXPECT_EQ(via_app.Label, "Maps");
  EXPECT_EQ(via_app.Version, "10.4.1");
  EXPECT_EQ(via_aapt.Name, via_app.Name);
  EXPECT_EQ(via_aapt.Label, via_app.Label);
  EXPECT_EQ(via_aapt.Version, via_app.Version);
  EXPECT_EQ(via_aapt.Permissions, via_app.Permissions);
  EXPECT_EQ(via_aapt.Size, via_app.Size);
  // The caller passed 0 for an unknown size; the real one must still end up in the metadata.
  EXPECT_EQ(via_aapt.Size, DeviceFileSize(without_app, MapsPath));
  EXPECT_TRUE(via_app.HasIcon);
  EXPECT_TRUE(via_aapt.HasIcon);
  // Two missing icon files would both read as empty and compare equal below.
  EXPECT_FALSE(app_icon.empty());
  EXPECT_EQ(ReadFileBytes(cache + "com.example.maps.png"), app_icon);
  EXPECT_THAT(WorkFolders(), testing::IsEmpty());
}

TEST_F(AppDeviceTest, TheCacheAnswersKnownSizesAndReadsAgainOnlyWhenItMust) {
  // Rules out installing the companion app, so that all reads of this test go through aapt.
  std::remove(plugin::TQuillaideClass::PackageFile().c_str());
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=flat").Set("app=missing"));
  const int64_t size = DeviceFileSize(device, NotesPath);
  const std::string file = CacheFile("com.example.notes");
  // Size is what the caller knows of the file, with 0 for unknown; the cache compares it with the
  // stored size.
  auto read = [&](int64_t Size, TAPKMetaData& Meta) {
    return TAPKClass::GetDeviceAPKInfo(device.Serial(), NotesPath, Meta, Size, false, client.get());
  };
  TAPKMetaData meta;

  // A run of aapt that did not happen is not kept: aapt installed later
  // brings the metadata.
  plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.AAPTBinary = TempPath() + "/none"; });
  EXPECT_FALSE(read(size, meta));
  // A stored empty result would be taken for a hit and hide the metadata even after aapt is there.
  EXPECT_FALSE(PathExists(file));
  plugin::ChangeSettings([&](plugin::TPluginSettings& s) { s.AAPTBinary = "aapt"; });
  ASSERT_TRUE(read(size, meta));
  EXPECT_EQ(meta.Label + " " + meta.Version, "Notes 2.1");

  // The order matters: a case with an empty Stored works on the file the step before it left, so
  // the first two need the successful read above.
  const struct {
    const char* Label;
    std::string Stored;  // the cache file before the read ("" as the last read left it)
    int64_t Size;        // the size the caller knows
    bool Traffic;        // the device is asked
    int64_t StoredSize;  // the size in the cache file afterwards
  } cases[] = {
      {"a hit", "", size, false, size},
      {"a hit without a known size", "", 0, false, size},
      {"a stored size of 0 takes the known one",
       "<root><name>Notes</name><package>com.example.notes</package><size>0</size></root>", 4096,
       false, 4096},
      {"a changed size reads again",
       "<root><name>Old</name><package>com.example.notes</package><size>1234</size></root>", size,
       true, size},
      {"a file without a root reads again", "<!-- cut short", size, true, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // Replaces the cache file behind the back of the plugin, as an older or damaged file would be
    // found.
    if (!c.Stored.empty()) WriteFileBytes(file, c.Stored);
    const size_t before = Traffic(device);
    ASSERT_TRUE(read(c.Size, meta));
    // Compares two truth values: whether the traffic grew, and whether it should have.
    EXPECT_EQ(Traffic(device) > before, c.Traffic);
    EXPECT_EQ(meta.Name, "com.example.notes");
    // Reads the file itself, since the returned metadata alone would not show what was stored.
    TAPKMetaData stored;
    ASSERT_TRUE(TAPKClass::LoadAPKCache(file, stored));
    EXPECT_EQ(stored.Size, c.StoredSize);
    if (c.Traffic) {
      // The label "Old" from the outdated file must be gone.
      EXPECT_EQ(stored.Label, "Notes");
    }
  }

  // A file aapt ran over and could not read is kept empty: no metadata,
  // and no pull again while its size stays.
  WriteFileBytes(device.HostPath("/data/app/broken-1.apk"), "no package");
  ASSERT_EQ(::chmod(device.HostPath("/data/app/broken-1.apk").c_str(), 0644), 0);
  // The first round pulls the file and runs aapt; the second passes the same size, the 10 bytes of
  // the text, and is answered from the empty entry.
  for (int round = 0; round < 2; ++round) {
    const size_t before = Traffic(device);
    EXPECT_FALSE(TAPKClass::GetDeviceAPKInfo(device.Serial(), "/data/app/broken-1.apk", meta, 10,
                                             false, client.get()));
    EXPECT_EQ(Traffic(device) > before, round == 0);
  }
  // The bridge found the app neither there nor installable: only the first
  // read asked it.
  const auto shell = device.LogEntries("shell");
  // Several reads above went to the device, yet the app was asked once: the bridge remembers that
  // it is not available.
  EXPECT_EQ(std::count_if(shell.begin(), shell.end(),
                          [](const std::string& Line) {
                            return Line.find("command=package") != std::string::npos;
                          }),
            1);
  EXPECT_THAT(WorkFolders(), testing::IsEmpty());
}

TEST_F(AppDeviceTest, PerPackageFoldersHaveAKeyEach) {
  // In this layout both packages are called base.apk, so a cache key made from the file name alone
  // would give Maps the metadata of Notes.
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=folder"));
  const struct {
    const char* Path;
    const char* Label;
  } packages[] = {{"/data/app/com.example.notes-1/base.apk", "Notes"},
                  {"/data/app/com.example.maps-1/base.apk", "Maps"}};
  for (const auto& p : packages) {
    TAPKMetaData meta;
    ASSERT_TRUE(TAPKClass::GetDeviceAPKInfo(device.Serial(), p.Path, meta, 0, false, client.get()));
    EXPECT_EQ(meta.Label, p.Label);
  }
  // Starts after both packages are stored, so a shared key would show up as a wrong label here.
  for (const auto& p : packages) {
    TAPKMetaData meta;
    const size_t before = Traffic(device);
    ASSERT_TRUE(TAPKClass::GetDeviceAPKInfo(device.Serial(), p.Path, meta, 0, false, client.get()));
    EXPECT_EQ(meta.Label, p.Label) << "from the cache";
    // Equal, not just close: a hit costs no request at all.
    EXPECT_EQ(Traffic(device), before);
  }
  EXPECT_TRUE(PathExists(CacheFile("com.example.notes")));
  EXPECT_TRUE(PathExists(CacheFile("com.example.maps")));
}

TEST_F(AppDeviceTest, TheShortcutAfterANewInstallAndThePropertiesBox) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=flat"));
  auto layer = std::make_unique<TScriptedInterface>();
  // Taken before the move. Just the pointer changes hands, so the reference stays valid until the
  // interface is replaced in TearDown.
  TScriptedInterface& shown = *layer;
  plugin::SetUserInterface(std::move(layer));
  const std::string fresh = TempPath() + "/fresh.apk";
  const std::string other = TempPath() + "/other.apk";
  for (const auto& [file, package] :
       {std::pair{fresh, "org.example.fresh"}, std::pair{other, "org.example.other"}}) {
    const ToolResult made = RunTool({QUILL_MAKE_APK, file, "--package", package});
    ASSERT_TRUE(made.Ok()) << made.Err;
  }
  const std::u16string apps = core::UTF8ToUTF16("/" + device.Serial() + "/[apps]/");
  auto put = [&](const std::string& File, const char* Name) {
    return plugin::PutFile(core::UTF8ToUTF16(File), apps + core::UTF8ToUTF16(Name), 0);
  };
  EXPECT_EQ(put(fresh, "fresh.apk"), plugin::FS_FILE_OK);
  // Installed with the replace option, the package manager's answer tells
  // no reinstall: a shortcut again.
  EXPECT_EQ(put(fresh, "fresh.apk"), plugin::FS_FILE_OK);
  // Switched off after the two installs of the first package, so the install below must add no
  // shortcut.
  plugin::ChangeSettings([](plugin::TPluginSettings& s) { s.AddAPKIcons = false; });
  EXPECT_EQ(put(other, "other.apk"), plugin::FS_FILE_OK);
  const std::string launcher = device.Record("launcher.log");
  // One line for each install of org.example.fresh; the third install adds none.
  EXPECT_EQ(std::count(launcher.begin(), launcher.end(), '\n'), 2) << launcher;
  EXPECT_THAT(launcher, HasSubstr("add_shortcut org.example.fresh"));
  EXPECT_THAT(launcher, Not(HasSubstr("org.example.other")));

  auto properties = [&](const std::string& Path) {
    std::u16string name = core::UTF8ToUTF16("/" + device.Serial() + Path);
    // ExecuteFile gets a writable buffer, so the name is padded with zeros to MAX_PATH characters.
    name.resize(plugin::MAX_PATH, u'\0');
    return plugin::ExecuteFile(name.data(), u"properties");
  };
  EXPECT_EQ(properties("/[apps]/com.example.notes-1.apk"), plugin::FS_EXEC_OK);
  EXPECT_EQ(shown.MessageBoxes, 1);
  EXPECT_EQ(shown.LastTitle, "com.example.notes-1.apk - Properties");
  EXPECT_EQ(shown.LastText,
            "Name: Notes\r\nPackage: com.example.notes\r\nPath: /data/app/com.example.notes-1.apk"
            "\r\nVersion: 2.1\r\nPermissions: android.permission.INTERNET");
  EXPECT_EQ(shown.LastFlags, 0x40u);
  // No such package, and a file that is no package: nothing is shown.
  EXPECT_EQ(properties("/[apps]/org.example.gone-1.apk"), plugin::FS_EXEC_ERROR);
  WriteFileBytes(device.HostPath("/sdcard/junk.apk"), "junk");
  EXPECT_EQ(properties("/sdcard/junk.apk"), plugin::FS_EXEC_ERROR);
  // Still the one box from the successful call.
  EXPECT_EQ(shown.MessageBoxes, 1);
}

// The same fixture under a suite name of its own, so a test filter can pick the threaded test
// separately.
class AppDeviceThreaded : public AppDeviceTest {};

TEST_F(AppDeviceThreaded, ColumnAndIconThreadsOnNewPackagesAtOnce) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=flat"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const char* key : {"com.example.notes", "com.example.maps"}) {
      // Metadata, icon file and the icons in memory all go, so the four threads start each round
      // with nothing cached.
      std::remove(CacheFile(key).c_str());
      std::remove((cache + key + ".png").c_str());
    }
    plugin::TAPKIconCache::Clear();
    TAPKMetaData notes_column, maps_column;
    const plugin::TAPKIconObject* notes_icon = nullptr;
    const plugin::TAPKIconObject* maps_icon = nullptr;
    std::vector<std::thread> threads;
    // The threads pass no client, as the one of the fixture must not be used by several at once.
    // Each writes to its own variable, so no lock is needed.
    threads.emplace_back([&] {
      TAPKClass::GetDeviceAPKInfo(device.Serial(), NotesPath, notes_column, 0, false, nullptr);
    });
    threads.emplace_back([&] {
      notes_icon = plugin::TAPKIconCache::GetAPKIcon(device.Serial(), NotesPath, nullptr);
    });
    threads.emplace_back([&] {
      TAPKClass::GetDeviceAPKInfo(device.Serial(), MapsPath, maps_column, 0, false, nullptr);
    });
    threads.emplace_back(
        [&] { maps_icon = plugin::TAPKIconCache::GetAPKIcon(device.Serial(), MapsPath, nullptr); });
    // The results may be read only after the join, which also makes the writes of the threads
    // visible here.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(notes_column.Name, "com.example.notes");
    EXPECT_EQ(maps_column.Name, "com.example.maps");
    ASSERT_NE(notes_icon, nullptr);
    ASSERT_NE(maps_icon, nullptr);
    EXPECT_EQ(notes_icon->Meta.Name, "com.example.notes");
    EXPECT_EQ(maps_icon->Meta.Name, "com.example.maps");
    // Each package's own icon: Notes is yellow, Maps blue.
    ASSERT_NE(notes_icon->Icon, nullptr);
    ASSERT_NE(maps_icon->Icon, nullptr);
    // The first three bytes are red, green and blue of the first pixel: FF EB 3B is yellow, 42 85
    // F4 blue. Icons swapped between the threads would show here.
    EXPECT_EQ(notes_icon->Icon->Rgba.substr(0, 3), "\xFF\xEB\x3B");
    EXPECT_EQ(maps_icon->Icon->Rgba.substr(0, 3), "\x42\x85\xF4");
    TAPKMetaData stored;
    // Two threads worked on this package at once; the file they leave must still load and be
    // complete.
    ASSERT_TRUE(TAPKClass::LoadAPKCache(CacheFile("com.example.maps"), stored));
    EXPECT_EQ(stored.Label, "Maps");
    EXPECT_THAT(WorkFolders(), testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quilltest
