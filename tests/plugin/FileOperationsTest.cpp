// Folders, deletion, rename and move on emulated devices through the
// command ladder (busybox, remount, su, the plain tools) over the name
// torture table; the delete actions of the virtual folders; the power menu
// through a scripted user-interface layer; and the root's bookmarks,
// display names and "Connect To Device" in the command-line host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/StringEncodings.h"
#include "plugin/CommandLadder.h"
#include "plugin/FileOperations.h"
#include "plugin/UserInterface.h"
#include "plugin/VirtualTree.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/plugin/ServicesFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using plugin::FS_FILE_EXISTS;
using plugin::FS_FILE_NOTSUPPORTED;
using plugin::FS_FILE_OK;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::u16string Wide(const std::string& Path) {
  return core::UTF8ToUTF16(Path);
}

size_t CountContaining(const std::vector<std::string>& Lines, const std::string& Part) {
  return size_t(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& Line) {
    return Line.find(Part) != std::string::npos;
  }));
}

using FileOperationsTest = ServicesFixture;

// Each name goes through a full life: made, filled, refused removal, emptied, renamed and removed.
// Every step relies on the state left by the one before, and the device's file system is checked
// beside each return value. The records then show whether busybox and su were used as the case
// expects.
TEST_F(FileOperationsTest, EveryRungMakesMovesAndRemovesTheTortureNames) {
  struct Case {
    const char* Label;
    DeviceOptions Options;
    std::string Base;  // the device folder the names go into
    bool Busybox, Su;  // the rungs expected in the records
  };
  const Case cases[] = {
      {"busybox, then su -c busybox", DeviceOptions().Preset("rooted").Set("busybox=yes"), "/data",
       true, true},
      {"the plain tools (no busybox, su refused)", DeviceOptions(), "/sdcard", false, false},
      {"no su at all", DeviceOptions().Preset("nosu"), "/sdcard", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Options);
    const std::string root = "/" + device.Serial() + c.Base + "/";
    for (const TTortureName& t : TortureNames()) {
      SCOPED_TRACE(t.Label);
      const std::string folder = c.Base + "/" + t.Name;
      // Fatal on failure, because the remaining steps for this name need the folder.
      ASSERT_TRUE(plugin::MkDir(Wide(root + t.Name)));
      ASSERT_TRUE(PathExists(device.HostPath(folder)));
      // A file the host kept inside: the folder is not removed.
      WriteFileBytes(device.HostPath(folder + "/" + t.Name), "kept");
      EXPECT_FALSE(plugin::RemoveDir(Wide(root + t.Name)));
      EXPECT_EQ(ReadFileBytes(device.HostPath(folder + "/" + t.Name)), "kept");
      // This also empties the folder, without which the removal after the rename would be refused
      // like the one above.
      EXPECT_TRUE(plugin::DeleteFile(Wide(root + t.Name + "/" + t.Name)));
      EXPECT_FALSE(PathExists(device.HostPath(folder + "/" + t.Name)));
      // Only the first byte is replaced, so the rest of the torture name is kept in the target as
      // well: "a b" would become "R b". This needs names that are not empty and begin with a
      // one-byte character.
      const std::string moved = "R" + t.Name.substr(1);
      EXPECT_EQ(plugin::RenMovFile(Wide(root + t.Name), Wide(root + moved), true, false, nullptr),
                FS_FILE_OK);
      EXPECT_FALSE(PathExists(device.HostPath(folder)));
      EXPECT_TRUE(plugin::RemoveDir(Wide(root + moved)));
      EXPECT_FALSE(PathExists(device.HostPath(c.Base + "/" + moved)));
    }
    for (const std::string& where : {std::string("/pwned"), c.Base + "/pwned"})
      EXPECT_FALSE(PathExists(device.HostPath(where))) << where;
    EXPECT_EQ(device.Record("busybox.log").empty(), !c.Busybox);
    EXPECT_EQ(device.Record("su.log").empty(), !c.Su) << device.Record("su.log");
    // Requests that begin with "ls " are let off, as they are listings and not commands of the
    // ladder. All others must carry the marker.
    for (const std::string& line : device.LogEntries("shell"))
      if (line.rfind("ls ", 0) != 0) {
        EXPECT_THAT(line, HasSubstr(plugin::StatusMarker())) << line;
      }
    StopDevice(device);
  }
}

TEST_F(FileOperationsTest, FailuresAreReportedAndTargetsKept) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("nosu"));
  const std::string root = "/" + device.Serial();
  // Refused everywhere: no su, and the shell may not write /data.
  EXPECT_FALSE(plugin::MkDir(Wide(root + "/data/made")));
  EXPECT_FALSE(PathExists(device.HostPath("/data/made")));
  // A move onto an existing file needs the overwrite flag.
  WriteFileBytes(device.HostPath("/sdcard/a.txt"), "a");
  WriteFileBytes(device.HostPath("/sdcard/b.txt"), "b");
  ::chown(device.HostPath("/sdcard/a.txt").c_str(), 2000, 2000);
  // The first flag asks for a move and the second permits overwriting. Here overwriting is not
  // permitted, so the target must still read "b".
  EXPECT_EQ(plugin::RenMovFile(Wide(root + "/sdcard/a.txt"), Wide(root + "/sdcard/b.txt"), true,
                               false, nullptr),
            FS_FILE_EXISTS);
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/b.txt")), "b");
  // Now the flags are the other way round, a copy that may overwrite, so both files end up reading
  // "a".
  EXPECT_EQ(plugin::RenMovFile(Wide(root + "/sdcard/a.txt"), Wide(root + "/sdcard/b.txt"), false,
                               true, nullptr),
            FS_FILE_OK);
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/b.txt")), "a");
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/a.txt")), "a") << "a copy keeps its source";
  // A move of a missing file fails (busybox would print and go on).
  EXPECT_EQ(plugin::RenMovFile(Wide(root + "/sdcard/none"), Wide(root + "/sdcard/c"), true, false,
                               nullptr),
            FS_FILE_NOTSUPPORTED);
  // A folder whose only content the host never saw goes with it.
  ASSERT_TRUE(plugin::MkDir(Wide(root + "/sdcard/dotted")));
  WriteFileBytes(device.HostPath("/sdcard/dotted/.nomedia"), "");
  // In the rung test a visible file blocks the removal. A dot file does not, since the user would
  // otherwise face a folder that looks empty and cannot be removed.
  EXPECT_TRUE(plugin::RemoveDir(Wide(root + "/sdcard/dotted")));
  EXPECT_FALSE(PathExists(device.HostPath("/sdcard/dotted")));
  // Virtual folders and the device root are no place for folders.
  EXPECT_FALSE(plugin::MkDir(Wide(root + "/[apps]/x")));
  EXPECT_FALSE(plugin::RemoveDir(Wide(root + "/[logcat]")));
}

TEST_F(FileOperationsTest, AReadOnlySystemIsRemountedForTheDelete) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rosystem").Set("busybox=yes"));
  WriteFileBytes(device.HostPath("/system/victim.txt"), "x");
  EXPECT_TRUE(plugin::DeleteFile(Wide("/" + device.Serial() + "/system/victim.txt")));
  EXPECT_FALSE(PathExists(device.HostPath("/system/victim.txt")));
  EXPECT_THAT(device.Record("mount.log"), HasSubstr("remount,rw"));
  const auto shell = device.LogEntries("shell");
  // Plain quotes are searched for, so an attempt inside su's quoted command would not be counted.
  // The two matches are the shell user's own tries on either side of the remount.
  EXPECT_EQ(CountContaining(shell, "busybox rm -f \"/system/victim.txt\""), 2u)
      << "read-only, then again after the remount";
}

TEST_F(FileOperationsTest, TheVirtualEntriesDeleteWhatTheyShow) {
  EmulatedDevice& device = StartDevice(DeviceOptions()
                                           .Preset("rooted")
                                           .Set("dmesg=root")
                                           .Clipboard("secret text")
                                           .Package("com.example.notes.pro:1.0"));
  // The setting is changed before the first path under "[apps]" is used.
  plugin::ChangeSettings([](plugin::TPluginSettings& s) { s.UsePackages = true; });
  const std::string root = "/" + device.Serial();
  EXPECT_TRUE(plugin::DeleteFile(Wide(root + "/[logcat]/2024-01-01_000000_logcat.txt")));
  EXPECT_THAT(device.Record("logcat.log"), HasSubstr("-c"));
  EXPECT_TRUE(plugin::DeleteFile(Wide(root + "/[dmesg]/2024-01-01_000000_dmesg.txt")));
  // The device is set up to give its kernel log to root only, so the clearing request is expected
  // in its su form, compared as a whole entry.
  EXPECT_THAT(device.LogEntries("shell"), Contains("su -c \"dmesg -c\""));
  EXPECT_TRUE(plugin::DeleteFile(Wide(root + "/[clipboard]/clipboard.txt")));
  EXPECT_EQ(ReadFileBytes(device.HostPath("/emu/state/clipboard")), "");
  // A screenshot has no stored file behind it, so deleting it must succeed without a single new
  // shell request.
  const size_t before = device.LogEntries("shell").size();
  EXPECT_TRUE(plugin::DeleteFile(Wide(root + "/[screenshot]/2024-01-01_000000.png")));
  EXPECT_EQ(device.LogEntries("shell").size(), before) << "generated: nothing to send";

  EXPECT_TRUE(plugin::DeleteFile(Wide(root + "/[apps]/com.example.notes.apk")));
  core::TAnsiStringArray names;
  ASSERT_TRUE(On(device).ListPackages(0, names));
  // Contains compares whole names, so the longer package that stays installed cannot be mistaken
  // for the removed one.
  EXPECT_THAT(names, Not(Contains("com.example.notes")));
  EXPECT_THAT(names, Contains("com.example.notes.pro")) << "its longer namesake stays";
  // "com.example" is only the beginning of a package that is still installed. The deletion must
  // fail and not settle for a partial match.
  EXPECT_FALSE(plugin::DeleteFile(Wide(root + "/[apps]/com.example.apk"))) << "no such package";
  // The list above shows what is installed at the end; the record shows that removing the longer
  // name was not even attempted.
  EXPECT_THAT(device.Record("pm.log"), Not(HasSubstr("uninstall com.example.notes.pro")));
}

// A user-interface layer whose power menu answers Choice.
class TScriptedInterface final : public plugin::TUserInterface {
 public:
  explicit TScriptedInterface(plugin::TPowerChoice Choice) : choice_(Choice) {}
  // Answers at once without a window, so the listing that asks for the choice does not wait for
  // anybody. The other calls do nothing because these cases need only the menu.
  plugin::TPowerChoice ChoosePowerAction() override { return choice_; }
  void ShowBackupWindow(std::string_view) override {}
  void ShowOptionsDialog() override {}
  void ShowMessageBox(std::string_view, std::string_view, uint32_t) override {}
  void ReleaseWindows() override {}

 private:
  plugin::TPowerChoice choice_;
};

TEST_F(FileOperationsTest, ThePowerMenuChoiceIsCarriedOut) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rooted"));
  // At most one of the two texts is set in a case. With both empty, as for pcNone, neither log may
  // grow.
  const struct {
    plugin::TPowerChoice Choice;
    const char* Shell;    // the su form sent, or ""
    const char* Service;  // the tool's reboot request, or ""
  } cases[] = {
      {plugin::pcNone, "", ""},
      {plugin::pcHotReboot, "su -c \"busybox pkill -TERM -f system_server\"", ""},
      {plugin::pcDownload, "su -c \"reboot download\"", ""},
      {plugin::pcPowerOff, "su -c \"reboot -p\"", ""},
      {plugin::pcRecovery, "", "reboot:recovery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Choice));
    // The plugin takes ownership, and each case replaces the layer of the one before.
    plugin::SetUserInterface(std::make_unique<TScriptedInterface>(c.Choice));
    // Both counts are taken before the listing, because building the "[power]" folder is what
    // brings up the menu and sends the request.
    const size_t shell_before = device.LogEntries("shell").size();
    const size_t service_before = device.LogEntries("service").size();
    SleepMs(400);  // not right after another listing
    auto find = std::unique_ptr<plugin::TFindData>(core::New<plugin::TFindData>());
    plugin::BuildListing(*find, "/" + device.Serial() + "/[power]", false);
    const auto shell = device.LogEntries("shell");
    if (*c.Shell) {
      EXPECT_THAT(shell, Contains(c.Shell));
    } else {
      EXPECT_EQ(shell.size(), shell_before);
    }
    if (*c.Service) {
      // The reboot request need not be in the log when BuildListing returns, so the log is polled
      // for up to 15000 ms.
      EXPECT_TRUE(Eventually(
          [&] {
            const auto services = device.LogEntries("service");
            return std::find(services.begin(), services.end(), c.Service) != services.end();
          },
          15000));
      // The reboot takes the device away for a while. Waiting for it to return keeps later steps
      // from meeting a device that is still offline.
      EXPECT_TRUE(WaitForState(device.Serial(), "device"));
    } else if (!*c.Shell) {
      // Reached only when the case expects neither request. For the su forms the service log is
      // left unchecked.
      EXPECT_EQ(device.LogEntries("service").size(), service_before);
    }
  }
  // The layer is global to the plugin; left in place, it would answer the menu in later tests too.
  plugin::SetUserInterface(nullptr);
}

class RootEntriesTest : public DeviceFixture {};

TEST_F(RootEntriesTest, BookmarksAndDisplayNamesAreMadeRenamedAndRemoved) {
  EmulatedDevice& device = StartDevice();
  TPluginSandbox box(TempPath());
  box.WriteSettings({});
  // Each "answer" line comes before the command that will ask for it. The first address is typed
  // without a port and removed later with :5555, which the plugin has added. It is removed twice
  // on purpose: the second attempt has to fail. Removing "/Desk" takes away just a display name,
  // while the device's bookmark stays.
  const WfxHostRun run = box.Run(
      "answer yes 10.9.8.7\n"
      "mkdir /Office\n"
      "answer yes " +
      device.Serial() +
      "\n"
      "mkdir \"/My Phone\"\n"
      "list /\n"
      "rename \"/My Phone\" /Desk\n"
      "list /\n"
      "rmdir /Desk\n"
      "rmdir /Office\n"
      "rmdir /10.9.8.7:5555\n"
      "rmdir /10.9.8.7:5555\n"
      "list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto mkdirs = run.LinesStartingWith("result mkdir");
  ASSERT_EQ(mkdirs.size(), 2u) << run.Output;
  for (const std::string& line : mkdirs) EXPECT_THAT(line, HasSubstr("true")) << line;
  const auto lists = run.LinesStartingWith("result list");
  ASSERT_EQ(lists.size(), 3u);
  // The names come from all the listings together: "My Phone" and "Desk" are the same device
  // before and after the rename and would not both appear in one.
  const auto names = EntryNames(run);
  EXPECT_THAT(names, Contains("My Phone"));
  EXPECT_THAT(names, Contains("Desk"));
  EXPECT_THAT(names, Contains("Office"));
  // Read after the host has ended, so it shows what was saved and not what the plugin still held
  // in memory.
  const std::string ini = ReadFileBytes(box.IniPath());
  EXPECT_THAT(ini, Not(HasSubstr("10.9.8.7"))) << "the bookmark and its name are gone";
  EXPECT_THAT(ini, Not(HasSubstr("Desk")));
  const auto rmdirs = run.LinesStartingWith("result rmdir");
  ASSERT_EQ(rmdirs.size(), 4u);
  // The indexes are valid because the size was asserted above; the results come in the order of
  // the script.
  for (size_t i = 0; i < 3; ++i) EXPECT_THAT(rmdirs[i], HasSubstr("true")) << rmdirs[i];
  EXPECT_THAT(rmdirs[3], HasSubstr("false")) << "nothing left to remove";
  // The colon of the serial is stored as %3A and a comma closes the entry. The port is written out
  // here, so the test relies on its device having port 7001.
  EXPECT_THAT(ini, HasSubstr("Bookmarks=127.0.0.1%3A7001,")) << "only its display name went";
}

TEST_F(RootEntriesTest, ConnectToDeviceRegistersTheAddressAndKeepsIt) {
  // The server does not know this device yet, so there is no state to wait for at the start.
  EmulatedDevice& device = StartDevice(DeviceOptions().Unregistered().WaitFor(""));
  TPluginSandbox box(TempPath());
  box.WriteSettings({});
  const WfxHostRun run = box.Run("answer yes " + device.Serial() +
                                 "\n"
                                 "exec \"/Connect To Device\" open\n"
                                 "list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // The address is in the listing only if the "exec" before it registered the device.
  EXPECT_THAT(EntryNames(run), Contains(device.Serial())) << run.Output;
  EXPECT_THAT(ReadFileBytes(box.IniPath()), HasSubstr("LastDevice="));
  // Asks the server itself: an entry in the root could also be a bookmark without a connection
  // behind it.
  EXPECT_TRUE(WaitForState(device.Serial(), "device"));
}

}  // namespace
}  // namespace quilltest
