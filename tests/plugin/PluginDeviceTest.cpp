// quillfs.wfx in the command-line host with the real ADB server and
// emulated devices: the root with devices, display names and bookmarks, a
// device root with its virtual folders, the generated files and action
// folders, the guard against acting twice, the host's log window, four
// listings at once, and the power menu's commands on a device.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;

// The order matters: these names are compared with a device root's listing entry by entry, and
// they come after the real folders.
const std::vector<std::string> kVirtualFolders = {"[shell]",     "[logcat]",    "[dmesg]",
                                                  "[power]",     "[clipboard]", "[backup]",
                                                  "[bugreport]", "[apps]",      "[screenshot]"};

// The names ls -l shows in Dir: no hidden ones, in byte order.
std::vector<std::string> VisibleEntries(const std::string& Dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list and no error, so a caller that relies on
  // the content has to check for a known entry first.
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // readdir returns names in no particular order, while the listings are compared in order.
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture starts the devices and the tests drive the plug-in through a host run in a sandbox.
// What the user would see is read from the run's output, and what reached a device from that
// device's own log.
class PluginDeviceTest : public DeviceFixture {
 protected:
  // The settings are written before the sandbox is handed out, so they are in place for its first
  // run.
  std::unique_ptr<TPluginSandbox> Box(const std::vector<std::string>& Settings = {}) {
    auto box = std::make_unique<TPluginSandbox>(TempPath());
    box->WriteSettings(Settings);
    return box;
  }
};

TEST_F(PluginDeviceTest, TheRootListsDevicesBookmarksAndTheTwoEntries) {
  // The order of the starts matters, because the settings and scripts below name the devices by
  // the fixed serials noted here.
  StartDevice();                                                                  // 127.0.0.1:7001
  StartDevice(DeviceOptions().Emulator());                                        // emulator-5554
  StartDevice(DeviceOptions().Set("auth=unauthorized").WaitFor("unauthorized"));  // :7003
  // Colons and blanks are percent-encoded in the settings: "%3A" stands for ":" and "%20" for a
  // blank. The second bookmark belongs to no running device and must be listed all the same.
  const std::string bookmarks = "127.0.0.1%3A7001,10.9.8.7%3A5555,";
  auto box = Box({"RenamedDevices=emulator-5554=Pixel%20Lab,10.9.8.7%3A5555=Office,",
                  "Bookmarks=" + bookmarks});
  const WfxHostRun run = box->Run("list /\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;

  // The server's devices but the bookmarked one, by display name, every
  // state shown; ".", the bookmarks in their set's order, the two entries.
  const auto display = [](const std::string& Serial) {
    return Serial == "emulator-5554"   ? std::string("Pixel Lab")
           : Serial == "10.9.8.7:5555" ? std::string("Office")
                                       : Serial;
  };
  std::vector<std::string> expected;
  // The server's own list supplies the order of the devices, so the test does not have to assume
  // one.
  for (const plugin::TDeviceListEntry& entry : plugin::ParseDeviceList(HostDevices()))
    if (entry.Serial != "127.0.0.1:7001") expected.push_back(display(entry.Serial));
  // Three devices less the bookmarked one. Without this check a device missing from the server's
  // list would be missing from the expectation too, and the comparison would still pass.
  ASSERT_EQ(expected.size(), 2u);
  expected.push_back(".");
  // The same text is loaded into the test's own bookmark set, so the expected order comes from the
  // set and not from the order in the setting.
  plugin::TDeviceBookmarks::Instance().BookmarksFromText(bookmarks);
  for (const std::string& address : plugin::TDeviceBookmarks::Instance().Addresses())
    expected.push_back(display(address));
  expected.push_back("Connect To Device");
  expected.push_back("Options");
  EXPECT_THAT(EntryNames(run), ElementsAreArray(expected)) << run.Output;
  for (const std::string& line : run.LinesStartingWith("entry ")) {
    const bool plain = line.find("\"Connect To Device\"") != std::string::npos ||
                       line.find("\"Options\"") != std::string::npos;
    // The two values differ only in the folder bit 0x10: the two fixed entries are plain files to
    // the host, everything else can be entered.
    EXPECT_NE(line.find(plain ? "attr=0x80000000" : "attr=0x80000010"), std::string::npos) << line;
  }
}

TEST_F(PluginDeviceTest, ADeviceRootListsItsEntriesAndTheNineVirtualFolders) {
  EmulatedDevice& network = StartDevice();
  EmulatedDevice& emulator = StartDevice(DeviceOptions().Emulator());
  auto box = Box({"RenamedDevices=emulator-5554=Pixel%20Lab,"});
  const WfxHostRun run = box->Run(
      "list /127.0.0.1:7001\n"
      "list \"/Pixel Lab\"\n"
      "list /127.0.0.1:7001/sdcard fill=255\n"
      "list /127.0.0.1:7001/sdcard/Download/none\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // EntryNames joins the entries of all four listings, so the expectation is put together in the
  // order of the script: both roots, the sdcard folder, then the missing one.
  std::vector<std::string> expected;
  for (EmulatedDevice* device : {&network, &emulator}) {
    const std::vector<std::string> root = VisibleEntries(device->HostPath("/"));
    // Guards against an empty host folder, with which the comparison would prove little.
    ASSERT_THAT(root, Contains("sdcard"));
    expected.insert(expected.end(), root.begin(), root.end());
    expected.insert(expected.end(), kVirtualFolders.begin(), kVirtualFolders.end());
  }
  const std::vector<std::string> sdcard = VisibleEntries(network.HostPath("/sdcard"));
  expected.insert(expected.end(), sdcard.begin(), sdcard.end());
  // A folder that lists nothing (here: a missing one) shows ".".
  expected.push_back(".");
  EXPECT_THAT(EntryNames(run), ElementsAreArray(expected)) << run.Output;
  EXPECT_THAT(network.LogEntries("shell"), Contains("ls -l \"/\""));
  EXPECT_THAT(network.LogEntries("shell"), Contains("ls -l \"/sdcard/\""));
  // The second listing used the display name "Pixel Lab", so this command in the emulator's log
  // shows that the name was turned back into the right serial.
  EXPECT_THAT(emulator.LogEntries("shell"), Contains("ls -l \"/\""));
}

TEST_F(PluginDeviceTest, FileFoldersListTheirFileWithoutTheDevice) {
  EmulatedDevice& device = StartDevice();
  auto box = Box();
  // The count is taken after the device has started, since starting it may already leave requests
  // in its log. Only the difference made by the run matters.
  const size_t before = device.LogEntries("service").size();
  const WfxHostRun run = box->Run(
      "list \"/127.0.0.1:7001/[logcat]\"\n"
      "list \"/127.0.0.1:7001/[clipboard]\"\n"
      "list \"/127.0.0.1:7001/[screenshot]\"\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto names = EntryNames(run);
  ASSERT_EQ(names.size(), 3u) << run.Output;
  // The name carries the date and time of the listing, so only its pattern can be checked.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("\\d{4}-\\d\\d-\\d\\d_\\d{6}_logcat\\.txt")))
      << names[0];
  EXPECT_EQ(names[1], "clipboard.txt");
  EXPECT_TRUE(std::regex_match(names[2], std::regex("\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.png")));
  EXPECT_EQ(device.LogEntries("service").size(), before);
}

TEST_F(PluginDeviceTest, ActionFoldersActOnlyWhenNotJustListed) {
  EmulatedDevice& device = StartDevice();
  TPluginSandbox box(TempPath());
  box.WriteSettings({"Terminal=" + box.TerminalStub()});
  // A virtual folder listed just before makes "[shell]" a plain listing; 400 ms later the same
  // path opens the terminal. In the last step "[apps]" has just been listed again, but by the main
  // thread, so the other thread still opens its terminal: the guard is kept per thread.
  const WfxHostRun run = box.Run(
      "list \"/127.0.0.1:7001/[apps]\"\n"
      "list \"/127.0.0.1:7001/[shell]\"\n"  // right after a virtual folder: listed
      "sleep 400\n"
      "list \"/127.0.0.1:7001/[shell]\"\n"  // later: the terminal
      "list \"/127.0.0.1:7001/[apps]\"\n"
      "parallel 1\n"
      "  list \"/127.0.0.1:7001/[shell]\"\n"  // another thread: the terminal
      "end\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto results = run.LinesStartingWith("result list");
  ASSERT_EQ(run.LinesStartingWith("[t1] result list").size(), 1u);
  // Lines of the parallel thread start with "[t1]" and are not counted here, which leaves the four
  // listings of the main thread.
  ASSERT_EQ(results.size(), 4u) << run.Output;
  // results[1] is the guarded "[shell]" and gets an ordinary listing; results[2] is the one after
  // the pause, where an invalid handle tells the host that there is nothing to show.
  EXPECT_NE(results[1].find("entries=1"), std::string::npos) << results[1];
  EXPECT_NE(results[2].find("handle=-1"), std::string::npos) << results[2];
  EXPECT_TRUE(
      run.HasLineContaining("[t1] result list form=wide path=\"/127.0.0.1:7001/[shell]\" "
                            "handle=-1"));
  // In the guarded case the path was passed on to the device like any other folder.
  EXPECT_THAT(device.LogEntries("shell"), Contains("ls -l \"/[shell]/\""));
  EXPECT_THAT(device.LogEntries("shell"), Contains("ls -l \"/data/app/\""));
  // The terminals run as processes of their own and may report late, so the test waits for two of
  // them before it counts. The exact count then shows that the guarded listing started none.
  ASSERT_TRUE(box.WaitForTerminalStarts(2));
  EXPECT_EQ(box.TerminalStarts().size(), 2u);
  for (const auto& start : box.TerminalStarts())
    EXPECT_THAT(start, ElementsAreArray({"adb", "-s", "127.0.0.1:7001", "shell"}));
}

TEST_F(PluginDeviceTest, ThePowerMenuAndTheBackupDialogSendNothingWithoutWindows) {
  EmulatedDevice& device = StartDevice();
  // The setting is needed for the last check: the message about the missing window system is read
  // from the host's log lines.
  auto box = Box({"UseFTPConnect=1"});
  const size_t before = device.LogEntries("service").size();
  const WfxHostRun run = box->Run(
      "list \"/127.0.0.1:7001/[power]\"\n"
      "list \"/127.0.0.1:7001/[backup]\"\n"
      "list \"/127.0.0.1:7001/[power]\"\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(run.LinesStartingWith("entry ").size(), 0u) << run.Output;
  // Equal counts mean that neither the menu nor the dialog fell back to some default action on the
  // device.
  EXPECT_EQ(device.LogEntries("service").size(), before);
  EXPECT_TRUE(
      run.HasLine("log nr=1 type=3 name=details text=\"No window system: the backup "
                  "dialog of 127.0.0.1:7001 is not shown\""))
      << run.Output;
}

// A transport line is 17 bytes of "ADB Write (nnn): ", 15 of "host:transport:" and the device
// name. With names of 268 and 223 bytes this makes 300 and 255. The longer text has to arrive as
// one log entry per line, the shorter one whole with its line feed inside, shown as "\n" in the
// output.
TEST_F(PluginDeviceTest, TheLogWindowOpensOnceAndTakesLongTextsLineByLine) {
  StartDevice();
  auto box = Box({"UseFTPConnect=1"});
  // The last two are device names that make the transport request's log
  // line 300 bytes with three lines and 255 bytes with two.
  const WfxHostRun run = box->Run(
      "list /127.0.0.1:7001\n"
      "disconnect /\n"
      "list /127.0.0.1:7001\n"
      "list \"/" +
      std::string(100, 'x') + "\\n" + std::string(100, 'y') + "\\n" + std::string(66, 'z') +
      "\"\n"
      "list \"/" +
      std::string(111, 'p') + "\\n" + std::string(111, 'q') + "\"\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto lines = run.Lines();
  std::vector<size_t> connects;
  size_t disconnect = 0;
  // Positions are kept rather than counts, because the test is about order: the log is opened
  // once, and again only after the disconnect.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "log nr=1 type=1 name=connect text=\"CONNECT /\"") connects.push_back(i);
    if (lines[i].rfind("result disconnect", 0) == 0) disconnect = i;
  }
  ASSERT_EQ(connects.size(), 2u) << run.Output;
  // The connect line must be the first thing logged.
  EXPECT_EQ(run.LinesStartingWith("log ").front(), lines[connects[0]]);
  // The second "list" comes after the disconnect and has to open the log anew.
  EXPECT_GT(connects[1], disconnect);
  EXPECT_EQ(lines.at(connects[1] + 1),
            "log nr=1 type=3 name=details text=\"Connecting to ADB server...\"");
  const std::string head = "log nr=1 type=3 name=details text=\"";
  const auto at =
      std::find(lines.begin(), lines.end(),
                head + "ADB Write (283): host:transport:" + std::string(100, 'x') + "\"");
  // Stops the test when the first part is missing, as the lines behind it are read through this
  // iterator next.
  ASSERT_NE(at, lines.end()) << run.Output;
  ASSERT_LT(at + 2, lines.end());
  // The parts behind the first carry no "ADB Write" prefix of their own; they are the bare lines
  // of the text.
  EXPECT_EQ(*(at + 1), head + std::string(100, 'y') + "\"");
  EXPECT_EQ(*(at + 2), head + std::string(66, 'z') + "\"");
  EXPECT_TRUE(run.HasLine(head + "ADB Write (238): host:transport:" + std::string(111, 'p') +
                          "\\n" + std::string(111, 'q') + "\""))
      << run.Output;
}

TEST_F(PluginDeviceTest, ASingleEntryListingNamesTheFileWithoutASlash) {
  EmulatedDevice& device = StartDevice();
  plugin::TFindData find;
  // Called directly and not through the host, so the paths it works out can be read from the find
  // data. The last argument asks for the entry itself: no slash is added, where a folder listing
  // sends "/sdcard/".
  plugin::BuildListing(find, "/127.0.0.1:7001/sdcard/a b.txt", true);
  EXPECT_EQ(find.RemotePath, "/sdcard/a b.txt");
  EXPECT_EQ(find.FullPath, "/127.0.0.1:7001/sdcard/a b.txt");
  EXPECT_THAT(device.LogEntries("shell"), Contains("ls -l \"/sdcard/a b.txt\""));
}

TEST_F(PluginDeviceTest, PowerMenuChoicesReachTheDevice) {
  // With the "rooted" preset the shell commands are expected wrapped in "su -c".
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rooted"));
  std::unique_ptr<plugin::TADBClass> client(core::New<plugin::TADBClass>());
  client->SetSerial(device.Serial());
  const size_t before = device.LogEntries("service").size();
  plugin::RunPowerChoice(*client, plugin::pcNone);
  // Leaving the menu without a choice must not send a single request.
  EXPECT_EQ(device.LogEntries("service").size(), before);
  plugin::RunPowerChoice(*client, plugin::pcHotReboot);
  plugin::RunPowerChoice(*client, plugin::pcDownload);
  plugin::RunPowerChoice(*client, plugin::pcPowerOff);
  // These three commands have already been logged when RunPowerChoice returns, so the log can be
  // read at once, unlike for the bootloader choice below.
  const auto shell = device.LogEntries("shell");
  EXPECT_THAT(shell, Contains("su -c \"busybox pkill -TERM -f system_server\""));
  EXPECT_THAT(shell, Contains("su -c \"reboot download\""));
  EXPECT_THAT(shell, Contains("su -c \"reboot -p\""));
  plugin::RunPowerChoice(*client, plugin::pcBootloader);
  // This choice shows up as a device event and not as a shell command. It comes from a separate
  // tool that nobody waits for, so the log is polled for up to 15 seconds.
  EXPECT_TRUE(Eventually(
      [&] {
        const auto events = device.LogEntries("event");
        return std::find(events.begin(), events.end(), "reboot bootloader") != events.end();
      },
      15000));
  // The tool was started without waiting; let it end before the fixture
  // looks for processes left behind.
  EXPECT_TRUE(WaitForState(device.Serial(), "device"));
}

// The same fixture under a name of its own, so a test filter can pick the threaded test alone.
class PluginDeviceThreaded : public PluginDeviceTest {};

TEST_F(PluginDeviceThreaded, FourListingsAtOnceEachWithItsOwnClient) {
  EmulatedDevice& network = StartDevice();
  EmulatedDevice& emulator = StartDevice(DeviceOptions().Emulator());
  auto box = Box();
  // Each of the four threads runs its three listings three times, which makes 9 results per thread
  // and 36 in all.
  const WfxHostRun run = box->Run(
      "parallel 4\n"
      "  repeat 3\n"
      "    list /\n"
      "    list /127.0.0.1:7001\n"
      "    list /emulator-5554/sdcard\n"
      "  end\n"
      "end\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLine("result parallel threads=4 failed=0")) << run.Output;
  for (int t = 1; t <= 4; ++t) {
    // Output of the threads is mixed, so each line is told apart by its prefix. The blank at its
    // end belongs to it.
    const std::string prefix = "[t" + std::to_string(t) + "] ";
    // The root (2 devices, ".", 2 entries), a device root with its 9
    // virtual folders, a folder of the other device.
    const size_t root = VisibleEntries(network.HostPath("/")).size() + 9;
    const size_t sdcard = VisibleEntries(emulator.HostPath("/sdcard")).size();
    // Per round these are 5 entries of the plug-in root, then the device root and the sdcard
    // folder. An entry lost to another thread, or one too many, changes the sum.
    EXPECT_EQ(run.LinesStartingWith(prefix + "entry ").size(), 3u * (5 + root + sdcard)) << prefix;
    EXPECT_EQ(run.LinesStartingWith(prefix + "result list").size(), 9u);
  }
}

}  // namespace
}  // namespace quilltest
