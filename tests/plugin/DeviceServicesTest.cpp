// The ADB client's device services and the companion-app bridge in the test
// process, against the real ADB server and emulated devices: screenshots of
// every pixel format (checked in the decoded PNG) and refused headers from
// the fake server, backups the device accepts, declines or never answers,
// restores, package lists and installs of the three package-manager
// layouts, the external storage, reboots, and the bridge's preparation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ADBLib.h"
#include "plugin/APKLib.h"
#include "plugin/Quillaide.h"
#include "plugin/SharedUnit.h"
#include "tests/plugin/ByteReaders.h"
#include "tests/plugin/PngDecode.h"
#include "tests/plugin/ServicesFixture.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using plugin::TADBClass;
using plugin::TQuillaideClass;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Texts of Lines that contain Part.
std::vector<std::string> Containing(const std::vector<std::string>& Lines,
                                    const std::string& Part) {
  // The order is kept and repeats stay in, so the size of the result is the number of times a
  // command was sent.
  std::vector<std::string> found;
  for (const std::string& line : Lines)
    if (line.find(Part) != std::string::npos) found.push_back(line);
  return found;
}

using DeviceServicesTest = ServicesFixture;

TEST_F(DeviceServicesTest, ScreenshotsOfEveryPixelFormatShowTheFourQuarters) {
  struct Case {
    std::string Depth, Version, Order;
  };
  std::vector<Case> cases;
  // The channel order is varied only at depth 32, which gives six cases for each header version,
  // twelve in all.
  for (const char* version : {"1", "2"}) {
    cases.push_back({"16", version, "rgba"});
    cases.push_back({"24", version, "rgba"});
    for (const char* order : {"rgba", "bgra", "argb", "abgr"})
      cases.push_back({"32", version, order});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("fb=" + c.Depth + " fbversion=" + c.Version + " fborder=" + c.Order);
    EmulatedDevice& device = StartDevice(DeviceOptions()
                                             .Set("fb=" + c.Depth)
                                             .Set("fbversion=" + c.Version)
                                             .Set("fborder=" + c.Order));
    const std::string target = TempPath() + "/shot " + c.Depth + c.Version + c.Order + ".png";
    std::vector<int64_t> percents;
    // The callback captures nothing, so it can reach the local list only through a static pointer,
    // which is set anew for each case.
    static std::vector<int64_t>* seen;
    seen = &percents;
    ASSERT_TRUE(On(device).Screenshot(target, [](void*, int64_t P) { seen->push_back(P); }));
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    const TDecodedPng png = DecodePng(ReadFileBytes(target));
    ASSERT_TRUE(png.Ok);
    ASSERT_EQ(png.Width, 320u);
    ASSERT_EQ(png.Height, 240u);
    // The corners show the order of rows and channels: an upside-down picture would start with
    // blue, and so would one with red and blue exchanged. At depth 16, where not every channel can
    // have eight bits, a full channel must still come out as 255.
    EXPECT_EQ(png.Pixel(0, 0), "255,0,0");
    EXPECT_EQ(png.Pixel(319, 0), "0,255,0");
    EXPECT_EQ(png.Pixel(0, 239), "0,0,255");
    EXPECT_EQ(png.Pixel(319, 239), "255,255,255");
    // The quarters meet at 160 and 120. This is the last red pixel and the next check takes the
    // first white one, so a shift by one pixel in either direction is seen.
    EXPECT_EQ(png.Pixel(159, 119), "255,0,0");
    EXPECT_EQ(png.Pixel(160, 120), "255,255,255");
    // Nothing beside the picture: no raw file, no temporary left.
    EXPECT_FALSE(PathExists(target + ".raw"));
    StopDevice(device);
  }
}

// Escapes Bytes for a fake server script.
std::string Escaped(const std::string& Bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that c >> 4 stays within 0 to 15; a negative char would index
  // outside the digits. Every byte is escaped, so 0x0A becomes "\x0a" and cannot end the script
  // line early.
  for (unsigned char c : Bytes) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
  return out;
}

class ServiceFaultsTest : public AdbNamespaceFixture {};

TEST_F(ServiceFaultsTest, ARefusedFrameHeaderMakesNoFile) {
  // Builds the framebuffer header as thirteen little-endian words, 52 bytes: version 1, 32 bits
  // per pixel, the frame size, width and height, then an offset and a length for each of the four
  // channels. The size is given apart from the dimensions so that the two can contradict each
  // other.
  const auto header = [](uint32_t Size, uint32_t Width, uint32_t Height) {
    std::string out = Le32(1) + Le32(32) + Le32(Size) + Le32(Width) + Le32(Height);
    for (uint32_t v : {0u, 8u, 16u, 8u, 8u, 8u, 24u, 8u}) out += Le32(v);
    return out;
  };
  // A 4 x 4 picture needs 64 bytes, more than the 16 announced. 65536 x 16384 x 4 is exactly 2^32,
  // which is 0 in 32 bits and would seem to fit. The third header agrees with itself, but only 20
  // of its 64 bytes arrive. Height 0 needs no bytes, so a size comparison alone would let it pass.
  const struct {
    const char* Label;
    std::string Bytes;
  } cases[] = {
      {"the picture is larger than the frame", header(16, 4, 4) + std::string(16, 'x')},
      {"W x H x 4 overflows 32 bits", header(16, 65536, 16384) + std::string(16, 'x')},
      {"the frame stops short", header(64, 4, 4) + std::string(20, 'x')},
      {"height 0", header(16, 4, 0) + std::string(16, 'x')},
  };
  // Two connections per case: a new file, and over an existing one.
  std::string script;
  // The blocks are used up in the order of the connections, so this loop and the one calling
  // Screenshot must run through the cases alike, with two screenshots each: eight blocks for four
  // cases.
  for (const auto& c : cases)
    for (int i = 0; i < 2; ++i)
      script += "conn\nrequest host:transport:fake\nokay\nrequest framebuffer:\nokay\nwrite " +
                Escaped(c.Bytes) + "\n";
  StartFakeServer(script);
  TempDir dir;
  const std::string existing = dir.file("kept.png");
  WriteFileBytes(existing, "the user's file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    std::unique_ptr<TADBClass> client(core::New<TADBClass>());
    // Has to be the name in the script's "host:transport:fake" request.
    client->SetSerial("fake");
    EXPECT_FALSE(client->Screenshot(dir.file("shot.png")));
    EXPECT_FALSE(PathExists(dir.file("shot.png")));
    // The target may be replaced only once a whole picture is there; opening it for writing at the
    // start would already have emptied the user's file.
    EXPECT_FALSE(client->Screenshot(existing));
    EXPECT_EQ(ReadFileBytes(existing), "the user's file");
  }
  // -A lists hidden files too, so a temporary with a leading dot would be noticed. The folder is
  // passed as $0, which keeps its path out of the shell text.
  EXPECT_EQ(RunTool({"sh", "-c", "ls -A \"$0\"", dir.path()}).Out, "kept.png\n");
}

TEST_F(DeviceServicesTest, BackupsAcceptedDeclinedAndNeverAnswered) {
  EmulatedDevice& accepting = StartDevice(DeviceOptions().Set("backupsize=200000"));
  const std::string file = TempPath() + "/notes.ab";
  // Static because the callback captures nothing; cleared since it would keep its content if the
  // test were repeated in one process.
  static std::vector<int64_t> counts;
  counts.clear();
  ASSERT_TRUE(On(accepting).Backup("-apk org.example.notes", file,
                                   [](void*, int64_t Bytes) { counts.push_back(Bytes); }));
  const std::string backup = ReadFileBytes(file);
  EXPECT_EQ(backup.substr(0, 15), "ANDROID BACKUP\n");
  EXPECT_GT(backup.size(), 200000u);
  EXPECT_EQ(counts.front(), 0);
  // The last report must equal the file size, so the final block of data is counted as well.
  EXPECT_EQ(counts.back(), int64_t(backup.size()));
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_THAT(accepting.LogEntries("service"), Contains("backup:-apk org.example.notes"));

  // The restore sends the file as it is.
  ASSERT_TRUE(On(accepting).Restore(file));
  // Restore can return before the device has stored all it was sent, so the size is polled first
  // and the bytes are compared afterwards.
  EXPECT_TRUE(
      Eventually([&] { return accepting.Record("restore-1.ab").size() == backup.size(); }, 10000));
  EXPECT_EQ(accepting.Record("restore-1.ab"), backup);
  EXPECT_FALSE(On(accepting).Restore(TempPath() + "/missing.ab"));
  EXPECT_EQ(accepting.Record("restore-2.ab"), "") << "a missing file asks nothing";

  // Declined: the stream ends empty; the earlier backup of that name stays.
  EmulatedDevice& declining = StartDevice(DeviceOptions().Set("backup=declined"));
  // The target is the file of the accepted backup. The client learns of the refusal only when the
  // stream ends without data, so it must not touch the old file before then.
  EXPECT_FALSE(On(declining).Backup("-all", file));
  EXPECT_EQ(ReadFileBytes(file), backup);
  EXPECT_FALSE(On(declining).Backup("-all", TempPath() + "/new.ab"));
  EXPECT_FALSE(PathExists(TempPath() + "/new.ab"));

  // Never confirmed: the user cancels while nothing arrives.
  EmulatedDevice& waiting = StartDevice(DeviceOptions().Set("backup=never"));
  // No data ever arrives, so the callback has to be called during the wait as well; otherwise
  // Aborted would never be set and Backup would not return. The callback's first argument is the
  // client itself.
  EXPECT_FALSE(On(waiting).Backup("-all", TempPath() + "/never.ab", [](void* Client, int64_t) {
    static_cast<TADBClass*>(Client)->Aborted = true;
  }));
  EXPECT_FALSE(PathExists(TempPath() + "/never.ab"));
  // No temporary of any of them is left.
  EXPECT_EQ(RunTool({"sh", "-c", "ls -A \"$0\" | grep -c quillfs", TempPath()}).Out, "0\n");
}

TEST_F(DeviceServicesTest, ExternalStorageIsKeptOnlyWhenTheDeviceTellsIt) {
  EmulatedDevice& told = StartDevice();
  EmulatedDevice& silent = StartDevice(DeviceOptions().Set("extenv=unset"));
  // Counts the shell commands that name the variable, which shows whether an answer came from the
  // cache or from the device.
  const auto asked = [](EmulatedDevice& Device) {
    return Containing(Device.LogEntries("shell"), "EXTERNAL_STORAGE").size();
  };
  const std::string first = plugin::TADBSDCardCacheClass::GetExternalStorage(told.Serial());
  EXPECT_EQ(first.back(), '/');
  EXPECT_NE(first, std::string(plugin::DefaultExternalStorage));
  // The second call passes a client and the first did not, yet both share one cached answer: the
  // device has been asked once.
  EXPECT_EQ(plugin::TADBSDCardCacheClass::GetExternalStorage(told.Serial(), client.get()), first);
  EXPECT_EQ(asked(told), 1u);
  // The default is returned but not remembered, so the number of questions grows with each round
  // and a device that answers later can still be heard.
  for (size_t round = 1; round <= 2; ++round) {
    EXPECT_EQ(plugin::TADBSDCardCacheClass::GetExternalStorage(silent.Serial()),
              std::string(plugin::DefaultExternalStorage));
    EXPECT_EQ(asked(silent), round) << "asked again each time";
  }
}

TEST_F(DeviceServicesTest, PackagesOfEveryLayoutMatchTheirExactName) {
  const std::string apk = TempPath() + "/todo.apk";
  const ToolResult made = RunTool({QUILL_MAKE_APK, apk, "--package", "com.example.todo"});
  ASSERT_TRUE(made.Ok()) << made.Err;
  for (const char* layout : {"android11", "folder", "flat"}) {
    SCOPED_TRACE(layout);
    // The added package starts with the full name of com.example.notes, which the emulated device
    // already has, so a match on the beginning of a name would return both.
    EmulatedDevice& device = StartDevice(
        DeviceOptions().Set(std::string("pm=") + layout).Package("com.example.notes.pro:1.0"));
    core::TAnsiStringArray names, paths, exact;
    ASSERT_TRUE(On(device).ListPackages(0, names));
    EXPECT_THAT(names, Contains("com.example.notes"));
    EXPECT_THAT(names, Contains("com.example.notes.pro"));
    ASSERT_TRUE(On(device).ListPackages(0, exact, "com.example.notes"));
    EXPECT_EQ(exact, core::TAnsiStringArray{"com.example.notes"});
    // With 1 as the first argument the list holds paths instead of names. The key taken from the
    // path must not belong to the ".pro" package.
    ASSERT_TRUE(On(device).ListPackages(1, paths, "com.example.notes"));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(plugin::TAPKClass::APKCacheKey(paths[0]).find(".pro"), std::string::npos) << paths[0];
    ASSERT_TRUE(On(device).ListPackages(0, exact, "com.example.note"));
    EXPECT_TRUE(exact.empty()) << "a part of a name is no package";

    // Uninstalling the shorter name leaves its longer namesake.
    EXPECT_TRUE(On(device).UninstallPackage("com.example.notes"));
    // The second removal fails, so the result reflects what the device answered and not merely
    // that the command was sent.
    EXPECT_FALSE(On(device).UninstallPackage("com.example.notes")) << "no longer there";
    ASSERT_TRUE(On(device).ListPackages(0, names));
    EXPECT_THAT(names, Not(Contains("com.example.notes")));
    EXPECT_THAT(names, Contains("com.example.notes.pro"));

    // Installs: a new one, a replacement, and a missing file (not pushed).
    std::string output;
    // Starts as true so that the check below proves the call sets it to false for a new package.
    bool reinstalled = true;
    EXPECT_TRUE(On(device).InstallAPK(apk, 0, output, reinstalled));
    EXPECT_FALSE(reinstalled);
    EXPECT_TRUE(On(device).InstallAPK(apk, 1, output, reinstalled));
    // The missing file fails before any install command is sent, which is why only two are counted
    // below.
    EXPECT_FALSE(On(device).InstallAPK(TempPath() + "/none.apk", 0, output, reinstalled));
    ASSERT_TRUE(On(device).ListPackages(0, names, "com.example.todo"));
    EXPECT_EQ(names, core::TAnsiStringArray{"com.example.todo"});
    const auto installs = Containing(device.LogEntries("shell"), "pm install");
    ASSERT_EQ(installs.size(), 2u);
    // The second install passed 1 and is the one that has to carry -r, the option to replace an
    // installed package.
    EXPECT_THAT(installs[1], HasSubstr("pm install -r"));
    // The copy on the device has a name of 16 upper-case hex digits and stands in quotes. The name
    // of the local file does not appear in it.
    for (const std::string& line : installs)
      EXPECT_TRUE(std::regex_search(line, std::regex("\"/data/local/tmp/[0-9A-F]{16}\\.apk\"")))
          << line;
    // The folder itself must still exist, because listing a missing folder would also print
    // nothing and make the next check pass without meaning.
    EXPECT_EQ(::access(device.HostPath("/data/local/tmp").c_str(), F_OK), 0);
    // Every temporary is gone.
    EXPECT_EQ(RunTool({"sh", "-c", "ls -A \"$0\"", device.HostPath("/data/local/tmp")}).Out, "");
    StopDevice(device);
  }
}

TEST_F(DeviceServicesTest, TheRemountRunsOnceAndRebootsNameTheirMode) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rosystem").Set("busybox=yes"));
  EXPECT_TRUE(On(device).RemountSystem(true));
  // Kept as a snapshot: its size is compared after the second remount. Both forms of the command
  // are expected in it, the plain one and the one through su.
  const auto shell = device.LogEntries("shell");
  EXPECT_THAT(shell, Contains("busybox mount -o remount,rw /system"));
  EXPECT_THAT(shell, Contains("su -c \"busybox mount -o remount,rw /system\""));
  EXPECT_TRUE(On(device).RemountSystem(true));
  EXPECT_EQ(device.LogEntries("shell").size(), shell.size()) << "the second call sends nothing";
  EXPECT_THAT(device.Record("mount.log"), HasSubstr("remount,rw"));

  for (const char* mode : {"", "recovery"}) {
    SCOPED_TRACE(mode);
    const std::string service = std::string("reboot:") + mode;
    ASSERT_TRUE(On(device).Reboot(mode));
    // The entry is searched by equality, so "reboot:" is not satisfied by "reboot:recovery". It is
    // polled because the log may fall behind the return of Reboot.
    EXPECT_TRUE(Eventually(
        [&] {
          const auto services = device.LogEntries("service");
          return std::find(services.begin(), services.end(), service) != services.end();
        },
        15000));
    // The device has to be back before the next round can send it another reboot.
    EXPECT_TRUE(WaitForState(device.Serial(), "device"));
  }
}

TEST_F(DeviceServicesTest, TheBridgePreparesEachDeviceOnce) {
  // Puts the companion package where the bridge looks for it. One case deletes that file and
  // builds it again at its end, so the following case finds it in place.
  MakeQuillaideApk();
  struct Case {
    const char* Label;
    std::vector<std::string> Settings;
    bool WithApk;
    size_t Installs;        // "pm install" commands sent
    bool UserZero;          // the service started again with "--user 0"
    const char* Clipboard;  // what the bridge then reads
  };
  const Case cases[] = {
      {"installed and current", {}, true, 0, false, "hello"},
      {"a service that needs the user", {"am=security"}, true, 0, true, "hello"},
      {"missing, installed from the plug-in folder", {"app=missing"}, true, 1, false, "hello"},
      {"missing without the package file", {"app=missing"}, false, 0, false, ""},
      {"too old: replaced", {"app=1.0.4"}, true, 1, false, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Preparation is remembered from one call to the next, so it is forgotten here; a serial used
    // again would otherwise skip the steps being counted.
    TQuillaideClass::ForgetPreparedDevices();
    if (!c.WithApk) std::remove(TQuillaideClass::PackageFile().c_str());
    DeviceOptions options = DeviceOptions().Clipboard("hello");
    for (const std::string& s : c.Settings) options.Set(s);
    EmulatedDevice& device = StartDevice(options);
    // The second round must get the same reply without preparing again. The exact counts below
    // therefore cover both rounds together.
    for (int round = 0; round < 2; ++round) {
      std::string reply;
      int32_t code = -1;
      TQuillaideClass::QuillaideExecute(reply, device.Serial(), "command=clipboard", client.get(),
                                        code);
      // An empty reply is expected only where the app is missing and there is no package file to
      // install it from.
      EXPECT_EQ(reply, *c.Clipboard ? std::string("value=") + c.Clipboard : "");
    }
    const auto shell = device.LogEntries("shell");
    EXPECT_EQ(Containing(shell, "pm list packages -u").size(), 1u) << "prepared once";
    EXPECT_EQ(Containing(shell, "pm install").size(), c.Installs);
    // The retry with "--user 0" is expected only after the plain start was refused, and only once
    // in two rounds.
    EXPECT_EQ(Containing(shell, "--user 0").size(), c.UserZero ? 1u : 0u);
    // Holds for every case: the bridge tries to start the service even when the app could not be
    // installed.
    EXPECT_THAT(device.Record("am.log"), HasSubstr("startservice"));
    if (!c.WithApk) MakeQuillaideApk();
    StopDevice(device);
  }
}

class DeviceServicesThreaded : public DeviceServicesTest {};

TEST_F(DeviceServicesThreaded, TwoThreadsReachingANewDevicePrepareItOnce) {
  MakeQuillaideApk();
  // The app is missing, so whichever thread comes first has to install it. The other must wait for
  // that to finish; going ahead early would leave it without a clipboard value.
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("app=missing").Clipboard("shared"));
  std::string replies[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      int32_t code = 0;
      // Each thread passes no client and writes to its own reply and code, so the only thing they
      // share is the bridge's record of prepared devices.
      TQuillaideClass::QuillaideExecute(replies[t], device.Serial(), "command=clipboard", nullptr,
                                        code);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(replies[0], "value=shared");
  EXPECT_EQ(replies[1], "value=shared");
  const auto shell = device.LogEntries("shell");
  // One query and one install for two callers: the check for a prepared device and the preparation
  // itself act as a single step.
  EXPECT_EQ(Containing(shell, "pm list packages -u").size(), 1u);
  EXPECT_EQ(Containing(shell, "pm install").size(), 1u);
}

}  // namespace
}  // namespace quilltest
