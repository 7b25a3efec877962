// The dialogs on a real display: quillfs.wfx in `wfxhost --gtk` under Xvfb,
// each dialog driven through its controls with xdotool from a second test
// thread while the host's call shows it, against emulated devices. A
// screenshot of each dialog is kept under the build tree
// (artefacts/dialogs/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/IniText.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbDisplay.h"

namespace quilltest {
namespace {

using ::testing::Contains;
using ::testing::Not;

// How long a window may take to appear.
constexpr int kWindowMs = 20000;

// What the driver thread found wrong; reported on the test's thread.
class TDriver {
 public:
  explicit TDriver(const XvfbDisplay& Display) : display(Display) {}
  // The window named NameRegex that is not one of Except; records a
  // failure and gives "" when none came.
  std::string Window(const std::string& NameRegex, const std::vector<std::string>& Except = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto found = display.Xdo({"search", "--onlyvisible", "--name", NameRegex});
      if (found) {
        std::stringstream ids(*found);
        std::string id;
        while (std::getline(ids, id))
          if (!id.empty() && std::find(Except.begin(), Except.end(), id) == Except.end()) return id;
      }
      SleepMs(100);
    }
    Fail("no window " + NameRegex);
    return "";
  }
  // Waits until Window is no longer shown.
  void Gone(const std::string& Window) {
    const bool gone = Eventually(
        [&] {
          const auto shown = display.Xdo({"search", "--onlyvisible", "--name", ".*"});
          return shown && ("\n" + *shown + "\n").find("\n" + Window + "\n") == std::string::npos;
        },
        kWindowMs);
    if (!gone) Fail("window " + Window + " stays");
  }
  void Keys(const std::string& Window, const std::vector<std::string>& Names) {
    if (Window.empty() || !display.Keys(Window, Names)) Fail("keys to " + Window);
  }
  void Type(const std::string& Window, const std::string& Text) {
    if (Window.empty() || !display.Type(Window, Text)) Fail("typing into " + Window);
  }
  void Shot(const std::string& Window, const std::string& Name) {
    const std::string dir = std::string(QUILL_ARTEFACTS_DIR) + "/dialogs";
    ::mkdir(QUILL_ARTEFACTS_DIR, 0755);
    ::mkdir(dir.c_str(), 0755);
    SleepMs(300);  // the window has drawn itself
    if (Window.empty() || !display.Screenshot(Window, dir + "/" + Name + ".png"))
      Fail("screenshot " + Name);
  }
  // Lets a file dialog finish reading its folder, which it does in the
  // background.
  void Settle() { SleepMs(500); }
  void Fail(const std::string& What) { failures.push_back(What); }

  const XvfbDisplay& display;
  std::vector<std::string> failures;
};

class DialogDisplayTest : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The folders of a home GTK has run in: the files chosen lately and
    // the file dialog's settings (GTK 2 loses a path name when it has to
    // make the latter itself).
    const std::string home = std::getenv("HOME");
    for (const char* dir : {"/.local", "/.local/share", "/.config", "/.config/gtk-2.0"})
      ::mkdir((home + dir).c_str(), 0700);
    QUILL_START_XVFB(display_, TempPath());
  }
  void TearDown() override {
    // Before the fixture looks for processes left in its namespace.
    display_.Stop();
    DeviceFixture::TearDown();
  }

  std::unique_ptr<TPluginSandbox> Box(const std::vector<std::string>& Settings = {}) {
    auto box = std::make_unique<TPluginSandbox>(TempPath());
    box->WriteSettings(Settings);
    return box;
  }

  // Runs Script in wfxhost --gtk while Drive works the windows on a second
  // thread.
  // Unload false: the script unloads the plug-in itself (--no-unload).
  WfxHostRun RunDriven(const TPluginSandbox& Box, const std::string& Script,
                       const std::function<void(TDriver&)>& Drive, bool Unload = true) {
    TDriver driver(display_);
    std::thread thread([&] { Drive(driver); });
    std::vector<std::string> args = {"--gtk"};
    if (!Unload) args.push_back("--no-unload");
    const WfxHostRun run = Box.Run(Script, args);
    thread.join();
    for (const std::string& failure : driver.failures) ADD_FAILURE() << failure;
    return run;
  }

  XvfbDisplay display_;
};

bool Has(const std::vector<std::string>& Entries, const std::string& Text) {
  return std::find(Entries.begin(), Entries.end(), Text) != Entries.end();
}

// ---------------------------------------------------------------------------
// The power menu

TEST_F(DialogDisplayTest, ThePowerMenuTakesARealClickAndEscape) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rooted"));
  auto box = Box({"UseFTPConnect=1"});
  const std::string power = "list \"/" + device.Serial() + "/[power]\"\n";
  std::vector<int> first_place;
  // The items are clicked in their middle: Power Off (the sixth of six),
  // then Bootloader (the third; the device restarts), each waited for on
  // the device before the menu comes again; then the menu is dismissed.
  const std::vector<std::pair<double, std::function<bool()>>> clicks = {
      {5.5, [&] { return Has(device.LogEntries("shell"), "su -c \"reboot -p\""); }},
      {2.5, [&] { return Has(device.LogEntries("service"), "reboot:bootloader"); }},
  };
  const WfxHostRun run = RunDriven(*box, power + power + power, [&](TDriver& d) {
    for (const auto& [item, arrived] : clicks) {
      const std::string menu = d.Window("^Power$");
      const std::vector<int> at = d.display.Geometry(menu);
      if (at.size() != 4) return d.Fail("no geometry of the menu");
      if (first_place.empty()) {
        first_place = at;
        d.Shot(menu, "power-menu");
      } else if (at != first_place) {
        d.Fail("the menu moved");
      }
      if (!d.display.Click(at[0] + at[2] / 2, at[1] + int(at[3] * item / 6))) d.Fail("click");
      if (!Eventually(arrived, 15000)) d.Fail("the choice did not reach the device");
    }
    const std::string menu = d.Window("^Power$");
    d.Keys(menu, {"Escape"});
  });
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(
      Eventually([&] { return Has(device.LogEntries("service"), "reboot:bootloader"); }, 15000))
      << ::testing::PrintToString(device.LogEntries("service"));
  EXPECT_THAT(device.LogEntries("shell"), Contains("su -c \"reboot -p\"")) << run.Output;
  // Escape chose nothing: no other power command reached the device.
  const auto shell = device.LogEntries("shell");
  EXPECT_THAT(shell, Not(Contains("su -c \"reboot download\"")));
  EXPECT_THAT(shell, Not(Contains("su -c \"busybox pkill -TERM -f system_server\"")));
  EXPECT_FALSE(Has(device.LogEntries("service"), "reboot:recovery"));
  EXPECT_TRUE(WaitForState(device.Serial(), "device"));
}

// ---------------------------------------------------------------------------
// GTK's thread and the unloading

TEST_F(DialogDisplayTest, OnlyTheMainThreadShowsWindowsAndUnloadingDestroysThem) {
  EmulatedDevice& device = StartDevice();
  auto box = Box({"UseFTPConnect=1"});
  const std::string power = "list \"/" + device.Serial() + "/[power]\"\n";
  const std::string forms = "^(Power|Quillfs 8.8|Backup.*)$";
  bool made = false, destroyed = false;
  const WfxHostRun run = RunDriven(
      *box,
      "parallel 1\n" + power + "end\n" + power + "exec / properties\nsleep 1500\nunloading\n" +
          "sleep 3000\n",
      [&](TDriver& d) {
        d.Keys(d.Window("^Power$"), {"Escape"});
        d.Keys(d.Window("^Quillfs 8.8$"), {"Escape"});
        // Closed dialogs stay, hidden, until the plug-in unloads.
        SleepMs(500);
        const auto hidden = d.display.Xdo({"search", "--name", forms});
        made = hidden && !hidden->empty();
        destroyed = Eventually(
            [&] {
              const auto left = d.display.Xdo({"search", "--name", forms});
              return !left || left->empty();
            },
            10000);
      },
      /*Unload=*/false);
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(made);
  EXPECT_TRUE(destroyed);
  // The worker thread's listing answers without a window.
  EXPECT_TRUE(run.HasLine(
      "[t1] log nr=1 type=3 name=details text=\"No GTK display on this thread: the power menu "
      "without a window\""))
      << run.Output;
  EXPECT_EQ(run.Errors, "");
}

// ---------------------------------------------------------------------------
// The backup and restore dialog

// Focus starts on the APK box: three tabs reach the radio group, two more
// (past the list, which takes no input while "all" is chosen) the
// "Backup..." button, one more "Restore...".
const std::vector<std::string> kToBackupButton = {"Tab", "Tab", "Tab", "Tab", "Tab"};
const std::vector<std::string> kToRestoreButton = {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"};

class BackupDisplayTest : public DialogDisplayTest {
 protected:
  // Opens the backup dialog of Device, starts a backup into File (a new
  // file) and hands the progress window to During; then closes the message
  // box (when one comes) and the dialog.
  WfxHostRun Backup(EmulatedDevice& Device, const std::string& File, const std::string& Shot,
                    const std::function<void(TDriver&, const std::string&)>& During = nullptr) {
    auto box = Box({"UseFTPConnect=1"});
    return RunDriven(*box, "list \"/" + Device.Serial() + "/[backup]\"\n", [&](TDriver& d) {
      const std::string form = d.Window("^Backup - " + Device.Serial() + "$");
      if (!Shot.empty()) d.Shot(form, Shot);
      d.Keys(form, kToBackupButton);
      d.Keys(form, {"space"});
      const std::string chooser = d.Window("^Backup$");
      d.Settle();
      d.Keys(chooser, {"ctrl+a"});
      d.Type(chooser, File);
      d.Keys(chooser, {"Return"});
      // A transfer the device answers ends at once; one it leaves waiting
      // keeps the progress dialog, which During works.
      if (During) {
        const std::string progress = d.Window("^Backup Progress - ");
        During(d, progress);
        d.display.WaitForNoWindow("^Backup Progress - ", kWindowMs);
      } else {
        // The message box has the form's title; a cancel shows none.
        const std::string message = d.Window("^Backup - ", {form});
        if (!Shot.empty()) d.Shot(message, Shot + "-message");
        d.Keys(message, {"Return"});
        d.Gone(message);
      }
      d.Keys(form, {"Escape"});
    });
  }
};

TEST_F(BackupDisplayTest, AnAcceptedBackupIsWrittenAndRestored) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=accept"));
  const std::string file = TempPath() + "/phone.ab";
  const WfxHostRun run = Backup(device, file, "backup-dialog");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_TRUE(run.HasLineContaining("Backup of " + file + ": Backup operation successful"))
      << run.Output;
  EXPECT_TRUE(Has(device.LogEntries("service"), "backup:-noapk:-noshared:-system:-all"));
  const std::string backup = ReadFileBytes(file);
  EXPECT_EQ(backup.compare(0, 15, "ANDROID BACKUP\n"), 0);

  auto box = Box({"UseFTPConnect=1"});
  const WfxHostRun restore =
      RunDriven(*box, "list \"/" + device.Serial() + "/[backup]\"\n", [&](TDriver& d) {
        const std::string form = d.Window("^Backup - " + device.Serial() + "$");
        d.Keys(form, kToRestoreButton);
        d.Keys(form, {"space"});
        const std::string chooser = d.Window("^Restore$");
        d.Settle();
        d.Shot(chooser, "restore-chooser");
        // The location field first, then the whole path.
        d.Keys(chooser, {"ctrl+l", "ctrl+a"});
        d.Type(chooser, file);
        d.Keys(chooser, {"Return"});
        const std::string message = d.Window("^Backup - ", {form});
        d.Keys(message, {"Return"});
        d.Gone(message);
        d.Keys(form, {"Escape"});
      });
  ASSERT_EQ(restore.ExitCode, 0) << restore.Output << restore.Errors;
  EXPECT_EQ(restore.Errors, "");
  EXPECT_TRUE(restore.HasLineContaining("Restore of " + file + ": Backup operation successful"))
      << restore.Output;
  EXPECT_TRUE(Eventually([&] { return device.Record("restore-1.ab") == backup; }, 10000));
}

TEST_F(BackupDisplayTest, ADeclinedBackupReportsAFailureAndLeavesNoFile) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=declined"));
  const std::string file = TempPath() + "/declined.ab";
  const WfxHostRun run = Backup(device, file, "");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLineContaining("Backup of " + file + ": Backup operation failure"))
      << run.Output;
  EXPECT_FALSE(PathExists(file));
}

TEST_F(BackupDisplayTest, CancelEndsABackupNobodyConfirmsWithoutAMessage) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Set("backup=never"));
  const std::string file = TempPath() + "/never.ab";
  const WfxHostRun run = Backup(device, file, "", [&](TDriver& d, const std::string& progress) {
    Eventually(
        [&] { return Has(device.LogEntries("service"), "backup:-noapk:-noshared:-system:-all"); },
        kWindowMs);
    d.Shot(progress, "backup-progress");
    // Escape (the window frame's close) does not end a running transfer.
    d.Keys(progress, {"Escape"});
    SleepMs(500);
    if (d.display.WaitForNoWindow("^Backup Progress - ", 100)) d.Fail("Escape closed the progress");
    // Focus is on the one button, Cancel.
    d.Keys(progress, {"space"});
  });
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLineContaining("Backup of " + file + ": cancelled")) << run.Output;
  EXPECT_FALSE(run.HasLineContaining("Backup operation")) << run.Output;
  EXPECT_FALSE(PathExists(file));
}

// ---------------------------------------------------------------------------
// The options dialog

TEST_F(DialogDisplayTest, TheOptionsDialogStoresItsControlsOnEscape) {
  auto box = Box({"SDCardThreshold=7", "CustomColumns=1"});
  WriteFileBytes(box->PluginDir() + "debug.log", "an old line\nthe newest line\n");
  WriteFileBytes(box->PluginDir() + "readme.txt", "Read me.\n");
  const WfxHostRun run = RunDriven(*box, "exec / properties\n", [&](TDriver& d) {
    const std::string form = d.Window("^Quillfs 8.8$");
    d.Shot(form, "options-dialog");
    // Focus is on "Display custom columns": untick it; back to the
    // threshold (invalid text keeps 7), the list type (index 2) and its
    // options.
    d.Keys(form, {"space", "shift+Tab", "shift+Tab", "shift+Tab"});
    d.Type(form, "abc");
    d.Keys(form, {"Tab", "Down", "Down", "Tab"});
    d.Type(form, "-la -Z");
    // The page tabs, then the pages Readme and Debug.
    d.Keys(form, {"shift+Tab", "shift+Tab", "shift+Tab", "Right"});
    d.Shot(form, "options-readme");
    d.Keys(form, {"Right"});
    d.Shot(form, "options-debug");
    d.Keys(form, {"Escape"});
  });
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const plugin::TIniText ini(ReadFileBytes(box->IniPath()));
  EXPECT_EQ(ini.ReadString("Quillfs", "LsParams", ""), "-l|-lp -a -e --color=never|-la -Z|-la");
  EXPECT_EQ(ini.ReadString("Quillfs", "BusyBoxLS", ""), "2");
  EXPECT_EQ(ini.ReadString("Quillfs", "SDCardThreshold", ""), "7");
  EXPECT_EQ(ini.ReadString("Quillfs", "CustomColumns", ""), "0");
}

}  // namespace
}  // namespace quilltest
