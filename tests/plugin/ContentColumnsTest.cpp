// The content columns, the default view and the icons of quillfs.wfx in the
// command-line host, on emulated devices: owner, group, octal mode and link
// targets of listed entries, packages' info with and without the delay
// flag, "[apps]" with and without the package manager's list, buffers cut
// to the host's maxlen, and the icon results 0, 1 and 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace quilltest {
namespace {

// Each test writes a script for the command-line host, runs it against an emulated device and
// checks the lines it prints. Fields are addressed by index: 0 is the owner, 2 the attributes and
// 3 the info.
class ContentColumnsTest : public DeviceFixture {
 protected:
  // Every box of a test uses the same temporary path, so files a run leaves there, such as the
  // icon cache, can be checked after the box is gone.
  std::unique_ptr<TPluginSandbox> Box(const std::vector<std::string>& Settings = {}) {
    auto box = std::make_unique<TPluginSandbox>(TempPath());
    box->WriteSettings(Settings);
    return box;
  }
  // An empty Path gives the device's own entry in the plug-in's root.
  static std::string Remote(const EmulatedDevice& Device, const std::string& Path) {
    return HostWord("/" + Device.Serial() + Path);
  }
  // The "result value" or "column" line of Run for Path and Field.
  static std::string Value(const WfxHostRun& Run, const EmulatedDevice& Device,
                           const std::string& Path, int Field, size_t Index = 0) {
    // The path is compared as the host prints it between quotes, without HostWord, so this suits
    // only paths that need no escaping there. The blank after the field number keeps field 1 from
    // matching field 10. Index picks among repeated queries for the same path and field, in the
    // order they ran.
    const auto lines = Run.LinesStartingWith("result value form=wide path=\"/" + Device.Serial() +
                                             Path + "\" field=" + std::to_string(Field) + " ");
    if (Index >= lines.size()) return "(no result)";
    // Keeps the line from "code=" on; the 1 skips the blank in front. Callers can then compare
    // code, type and value as one string.
    return lines[Index].substr(lines[Index].find(" code=") + 1);
  }
};

TEST_F(ContentColumnsTest, OwnersModesLinksAndPackagesInfo) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=flat"));
  const std::string folder = device.HostPath("/data/local/tmp");
  WriteFileBytes(folder + "/plain.txt", "plain");
  // The mode is set explicitly because the one a new file gets depends on the umask, and the test
  // compares exact digits.
  ASSERT_EQ(::chmod((folder + "/plain.txt").c_str(), 0644), 0);
  WriteFileBytes(folder + "/suid", "x");
  ASSERT_EQ(::chmod((folder + "/suid").c_str(), 04755), 0);
  // The target is only stored as text, so it need not exist on this machine.
  ASSERT_EQ(::symlink("/storage/self/primary", (folder + "/link").c_str()), 0);
  auto box = Box();
  // /data/app/ is not readable here: "[apps]" lists the package manager's
  // names.
  const std::string apk = "/[apps]/com.example.notes.apk";
  // The folder is listed first because columns are answered from listed entries; "unlisted" is a
  // name that the listing did not contain. The three info queries for the package differ only in
  // the delay flag, and their order matters: the first must come before anything has read the
  // package.
  const WfxHostRun run = box->Run(
      "list " + Remote(device, "/data/local/tmp") + "\n" + "columns " +
      Remote(device, "/data/local/tmp/plain.txt") + "\n" + "value " +
      Remote(device, "/data/local/tmp/plain.txt") + " 0 maxlen=6\n" + "value " +
      Remote(device, "/data/local/tmp/plain.txt") + " 4\n" + "value " +
      Remote(device, "/data/local/tmp/suid") + " 2\n" + "value " +
      Remote(device, "/data/local/tmp/link") + " 3\n" + "value " +
      Remote(device, "/data/local/tmp/unlisted") + " 0\n" + "columns \"/Options\"\n" + "list " +
      Remote(device, "/[apps]") + "\n" + "value " + Remote(device, apk) + " 3 delay\n" + "value " +
      Remote(device, apk) + " 3\n" + "value " + Remote(device, apk) + " 3 delay\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // This collects the lines of both columns commands: 0 to 3 belong to plain.txt and 4 to 7 to
  // /Options.
  const auto plain = run.LinesStartingWith("column index=");
  ASSERT_GE(plain.size(), 4u) << run.Output;
  EXPECT_THAT(plain[0], testing::HasSubstr("name=\"owner\" code=11 type=stringw value=\""));
  EXPECT_THAT(plain[2],
              testing::HasSubstr("name=\"attributes\" code=11 type=stringw value=\"-644\""));
  EXPECT_THAT(plain[3], testing::HasSubstr("name=\"info\" code=-3"));
  // The substring runs to the end of the line, closing quote included. Only its first two
  // characters are used below, so the owner's name must have at least two.
  const std::string owner = plain[0].substr(plain[0].find("value=\"") + 7);
  EXPECT_EQ(Value(run, device, "/data/local/tmp/plain.txt", 0),
            "code=11 type=stringw value=\"" + owner.substr(0, 2) + "\"")
      << "6 bytes: two characters and the zero";
  // There are four columns, 0 to 3, so index 4 asks for one that does not exist and is answered
  // with code 0.
  EXPECT_THAT(Value(run, device, "/data/local/tmp/plain.txt", 4), testing::StartsWith("code=0 "));
  // With the set-user-ID bit the mode has four octal digits, while 0644 above is shown as "-644".
  EXPECT_EQ(Value(run, device, "/data/local/tmp/suid", 2), "code=11 type=stringw value=\"4755\"");
  EXPECT_EQ(Value(run, device, "/data/local/tmp/link", 3),
            "code=11 type=stringw value=\"-> /storage/self/primary\"");
  EXPECT_EQ(Value(run, device, "/data/local/tmp/unlisted", 0), "code=-3 type=fieldempty");
  // The root's entries have no values.
  const auto options = run.LinesStartingWith("column index=");
  for (size_t i = 4; i < options.size(); ++i)
    EXPECT_THAT(options[i], testing::HasSubstr("code=-3")) << options[i];
  EXPECT_EQ(options.size(), 8u);
  // The delay flag answers before the device is asked; later the cache
  // answers even with it.
  EXPECT_EQ(Value(run, device, apk, 3, 0), "code=0 type=delayed");
  EXPECT_EQ(Value(run, device, apk, 3, 1), "code=11 type=stringw value=\"Notes 2.1\"");
  EXPECT_EQ(Value(run, device, apk, 3, 2), "code=0 type=delayed");
}

// The same package must give the same info and an icon however "[apps]" came by its name. Names
// listed from /data/app keep the file's -1, names from the package manager have none.
TEST_F(ContentColumnsTest, AppsWithAndWithoutThePackageManagersList) {
  const struct {
    const char* Label;
    const char* Layout;
    const char* UsePackages;
    const char* Entry;
  } cases[] = {
      {"flat files listed from /data/app", "pm=flat", "UsePackages=0",
       "/[apps]/com.example.maps-1.apk"},
      {"flat files, /data/app unreadable", "pm=flat", "UsePackages=0",
       "/[apps]/com.example.maps.apk"},
      {"per-package folders from the package manager", "pm=folder", "UsePackages=1",
       "/[apps]/com.example.maps.apk"},
      {"the newest layout from the package manager", "pm=android11", "UsePackages=1",
       "/[apps]/com.example.maps.apk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    DeviceOptions options = DeviceOptions().Set(c.Layout);
    // Root reads /data/app/ (the listing ladder's su rung).
    if (std::string(c.Entry).find("-1.apk") != std::string::npos) options.Preset("rooted");
    EmulatedDevice& device = StartDevice(options);
    auto box = Box({c.UsePackages});
    // All three commands share one run, since value and icon refer to the entry that list has just
    // produced. With the background flag the icon is fetched within the call, so the result is 1
    // rather than 3.
    const WfxHostRun run =
        box->Run("list " + Remote(device, "/[apps]") + "\n" + "value " + Remote(device, c.Entry) +
                 " 3\n" + "icon " + Remote(device, c.Entry) + " background\n");
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    // The info text is the label and the version joined by a blank.
    EXPECT_EQ(Value(run, device, c.Entry, 3), "code=11 type=stringw value=\"Maps 10.4.1\"")
        << run.Output;
    EXPECT_TRUE(run.HasLineContaining("result icon form=wide code=1 name=extracted"));
    // The newest layout's folder keeps its random suffix in the key.
    const ToolResult icons =
        RunTool({"find", box->PluginDir() + ".cache", "-name", "com.example.maps*.png"});
    EXPECT_THAT(icons.Out, testing::HasSubstr(".png")) << run.Output;
    StopDevice(device);
    // The next case uses the same plug-in folder. An icon left there would satisfy its search even
    // if nothing had been unpacked.
    RunTool({"rm", "-rf", box->PluginDir() + ".cache"});
  }
}

TEST_F(ContentColumnsTest, TheDefaultViewAndTheIconResults) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("pm=flat"));
  WriteFileBytes(device.HostPath("/data/local/tmp/plain.txt"), "plain");
  const std::string apk = Remote(device, "/[apps]/com.example.notes.apk");
  // The nine icon commands are answered in this order, and the list of codes further down relies
  // on it. The package is asked for twice, first without and then with the background flag.
  const std::string script =
      "view\nview maxlen=12\n" + ("icon " + Remote(device, "/[logcat]")) + "\nicon " +
      Remote(device, "/[screenshot]") + "\nicon " + Remote(device, "/data/local/tmp/plain.txt") +
      "\nicon \"/Connect To Device\"\nicon /Options\nicon " + Remote(device, "") + "\nicon " + apk +
      "\nicon " + apk + " background\nicon " + Remote(device, "/sdcard/x.apk") + "\n";
  // The box is a temporary that lives until the end of this statement; the run's result is a copy
  // that outlives it.
  const WfxHostRun on = Box()->Run(script);
  ASSERT_EQ(on.ExitCode, 0) << on.Output << on.Errors;
  // The doubled backslashes are the host's way of printing one, so a separator in the view counts
  // as two characters. In the cut headers below, "Owner", the separator and "Grou" make 5 + 2 + 4
  // = 11. The limit applies to each string by itself, which is why the short options stay whole.
  EXPECT_TRUE(on.HasLine(
      "result view form=wide value=true "
      "contents=\"[=<fs>.owner]\\\\n[=<fs>.group]\\\\n[=tc.size]\\\\n[=tc.writedate]\\\\n[=<fs>."
      "attributes]\\\\n[=<fs>.info]\" "
      "headers=\"Owner\\\\nGroup\\\\nSize\\\\nDate\\\\nAttr\\\\nInfo\" "
      "widths=\"180,40,40,40,-40,-70,-30,80\" options=\"1928|1\""))
      << on.Output;
  // 12 characters: 11 and the zero.
  EXPECT_TRUE(on.HasLine(
      "result view form=wide value=true contents=\"[=<fs>.owne\" headers=\"Owner\\\\nGrou\" "
      "widths=\"180,40,40,4\" options=\"1928|1\""))
      << on.Output;
  // Code 0 leaves the icon to the host, 1 delivers one and 3 puts it off until the host asks again
  // in the background. Only the two packages asked for without the background flag give 3, and the
  // plain file gives 0.
  const auto icons = on.LinesStartingWith("result icon ");
  ASSERT_EQ(icons.size(), 9u) << on.Output;
  const char* codes[] = {"code=1 ", "code=1 ", "code=0 ", "code=1 ", "code=1 ",
                         "code=1 ", "code=3 ", "code=1 ", "code=3 "};
  for (size_t i = 0; i < icons.size(); ++i)
    EXPECT_THAT(icons[i], testing::HasSubstr(codes[i])) << i;
  // The background request left the unpacked icon in the cache, under the package's key.
  EXPECT_TRUE(PathExists(TempPath() + "/plugins/wfx/quillfs/.cache/com.example.notes.png"));

  // With both settings off there is no default view and the info column stays empty, although the
  // package was listed.
  const WfxHostRun off = Box({"APKIcons=0", "CustomColumns=0"})
                             ->Run("view\nlist " + Remote(device, "/[apps]") + "\nvalue " + apk +
                                   " 3\nicon " + apk + "\n");
  ASSERT_EQ(off.ExitCode, 0) << off.Output << off.Errors;
  EXPECT_TRUE(off.HasLine("result view form=wide value=false"));
  EXPECT_EQ(Value(off, device, "/[apps]/com.example.notes.apk", 3), "code=-3 type=fieldempty");
  // Without package icons there is nothing to fetch later, so the same request that gave 3 in the
  // first run now gets the general package icon at once.
  EXPECT_TRUE(
      off.HasLineContaining("result icon form=wide code=1 name=extracted icon=0x0 "
                            "remote=\"X_APK\""))
      << off.Output;
}

}  // namespace
}  // namespace quilltest
