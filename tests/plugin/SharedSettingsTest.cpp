// The settings section: defaults, reading, the saving order, the rest of the
// host's file kept byte for byte, the safe replacement of the file, and the
// snapshot read while it is replaced.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/DebugLogger.h"
#include "plugin/SharedUnit.h"
#include "system/LoggerHelperUnit.h"
#include "tests/plugin/SettingsFixture.h"
#include "tests/support/TempDir.h"

namespace {

using plugin::CurrentSettings;
using plugin::TPluginSettings;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;

// The values of a snapshot in reading order, as the ini file spells them.
std::vector<std::string> Values(const TPluginSettings& s) {
  // Two of the settings are numbers and go through to_string. The switches are bools and become 1
  // or 0 here, so a file with DebugLog=-1, which loads as true, shows up as DebugLog=1.
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  // The keys do not stand in the order SaveSettings writes them: RetryTransfer comes before
  // SDCardThreshold here and after BusyboxLsCommand in the file. The tests therefore compare this
  // list with another list of the same order, and check the file's text separately.
  return {"ADBPath=" + s.ADBBinary,
          "LastDevice=" + s.LastDevice,
          "Terminal=" + s.Terminal,
          "BusyBoxLS=" + std::to_string(s.BusyBoxLS),
          "RetryTransfer=" + flag(s.RetryTransfer),
          "PreserveFileMode=" + flag(s.PreserveFileMode),
          "SDCardThreshold=" + std::to_string(s.SDCardThreshold),
          "LsParams=" + s.LsParams,
          "BusyboxLsCommand=" + s.BusyboxLsCommand,
          "DebugLog=" + flag(s.DebugLog),
          "LocalTZLS=" + flag(s.LocalTZLS),
          "APKIcons=" + flag(s.APKIcons),
          "AddAPKIcons=" + flag(s.AddAPKIcons),
          "UsePackages=" + flag(s.UsePackages),
          "CustomColumns=" + flag(s.CustomColumns),
          "UseJobObjects=" + flag(s.UseJobObjects),
          "UseFTPConnect=" + flag(s.UseFTPConnect)};
}

// Has one entry for each entry of Values, in the same order, because the vectors are compared
// element by element. A new setting needs a line in both places.
const std::vector<std::string> kDefaults = {"ADBPath=adb",
                                            "LastDevice=",
                                            "Terminal=",
                                            "BusyBoxLS=0",
                                            "RetryTransfer=1",
                                            "PreserveFileMode=1",
                                            "SDCardThreshold=10",
                                            "LsParams=-l|-lp -a -e --color=never|-la|-la",
                                            "BusyboxLsCommand=busybox ls",
                                            "DebugLog=0",
                                            "LocalTZLS=1",
                                            "APKIcons=1",
                                            "AddAPKIcons=1",
                                            "UsePackages=0",
                                            "CustomColumns=1",
                                            "UseJobObjects=1",
                                            "UseFTPConnect=0"};

// Returns the names in dir without "." and "..", as a set because readdir promises no order. A
// folder that cannot be opened gives an empty set, so a comparison with an expected file name
// fails in the ordinary way.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Both suites share one set-up. The second name lets a test filter pick the threaded test apart
// from the others.
class Settings : public quilltest::SettingsFixture {};
class SettingsThreaded : public quilltest::SettingsFixture {};

TEST_F(Settings, ValuesReadFromTheSection) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::vector<std::string> expected;
  };
  // Swaps entries by key and keeps the order of the list. The compared prefix includes the "=", so
  // "DebugLog=1" takes the place of "DebugLog=0", and a key that is merely the beginning of a
  // longer one cannot match. A change whose key is not in the list has no effect.
  auto with = [](std::vector<std::string> values, const std::vector<std::string>& changes) {
    for (const std::string& change : changes) {
      const std::string key = change.substr(0, change.find('=') + 1);
      for (std::string& value : values)
        if (value.starts_with(key)) value = change;
    }
    return values;
  };
  // A number must be one as a whole: "1e3" gives 0, not 1 or 1000. Switches are read as numbers
  // too, so "yes" is off and -1 is on. An empty "ADBPath=" counts as a value and does not bring
  // back "adb". LsParams needs four fields with something other than a blank in the fourth,
  // otherwise the default stays.
  const std::vector<Case> cases = {
      {"no file", nullptr, kDefaults},
      {"no section", "[Configuration]\nADBPath=/other\n", kDefaults},
      {"every key set",
       "[Quillfs]\nADBPath=/opt/sdk/adb\nLastDevice=192.0.2.10:5555\nTerminal=xterm -e\n"
       "BusyBoxLS=2\nRetryTransfer=0\nPreserveFileMode=0\nSDCardThreshold=64\n"
       "LsParams=-l|-l|-l|-l\nBusyboxLsCommand=/system/xbin/busybox ls\nDebugLog=1\n"
       "LocalTZLS=0\nAPKIcons=0\nAddAPKIcons=0\nUsePackages=1\nCustomColumns=0\n"
       "UseJobObjects=0\nUseFTPConnect=1\n",
       {"ADBPath=/opt/sdk/adb", "LastDevice=192.0.2.10:5555", "Terminal=xterm -e", "BusyBoxLS=2",
        "RetryTransfer=0", "PreserveFileMode=0", "SDCardThreshold=64", "LsParams=-l|-l|-l|-l",
        "BusyboxLsCommand=/system/xbin/busybox ls", "DebugLog=1", "LocalTZLS=0", "APKIcons=0",
        "AddAPKIcons=0", "UsePackages=1", "CustomColumns=0", "UseJobObjects=0", "UseFTPConnect=1"}},
      {"keys without case, numbers that are none read as 0",
       "[quillfs]\nbusyboxls=two\nSDCARDTHRESHOLD=1e3\nRetryTransfer=yes\nDebugLog=-1\n"
       "ADBPath=\n",
       with(kDefaults,
            {"BusyBoxLS=0", "SDCardThreshold=0", "RetryTransfer=0", "DebugLog=1", "ADBPath="})},
      {"LsParams of two fields", "[Quillfs]\nLsParams=-la|-l\n", kDefaults},
      {"LsParams with an empty fourth field", "[Quillfs]\nLsParams=-a|-b|-c| \n", kDefaults},
      {"LsParams of four fields", "[Quillfs]\nLsParams=-a|-b|-c|-d\n",
       with(kDefaults, {"LsParams=-a|-b|-c|-d"})},
  };
  for (const Case& c : cases) {
    // The settings belong to the whole process, so a value left by the previous case could pass
    // for one that was read. Reset also drops the ini name, which is why UseIni has to follow it.
    Reset();
    UseIni(dir.file(c.name));
    if (c.file != nullptr) WriteFileBytes(Ini(), c.file);
    // True is expected for the case without a file as well: a missing ini file means defaults, not
    // a failed load.
    ASSERT_TRUE(plugin::LoadSettings());
    EXPECT_EQ(Values(*CurrentSettings()), c.expected) << c.name;
    EXPECT_EQ(CurrentSettings()->IniFileName, dir.file(c.name)) << "the paths stay";
  }
}

TEST_F(Settings, SaveWritesEveryKeyInItsOrder) {
  plugin::ChangeSettings([](TPluginSettings& s) {
    s.ADBBinary = "/plugins/wfx/quillfs/bin/adb";
    s.LastDevice = "192.0.2.10:5555";
  });
  // Both lists travel as one line of text, with a comma after each entry and the colon of an
  // address written as %3A. The saved lines below must repeat this form exactly, while the lookups
  // at the end of the test use the plain address.
  plugin::TDeviceRename::Instance().AliasesFromText("192.0.2.10%3A5555=Phone,");
  plugin::TDeviceBookmarks::Instance().BookmarksFromText("198.51.100.7%3A5555,");
  EXPECT_TRUE(plugin::SaveSettings());
  // No file was written before the save, so this is its whole output: a new section header, the
  // seventeen settings, then the two device lists, with plain line feeds.
  EXPECT_EQ(ReadFileBytes(Ini()),
            "[Quillfs]\n"
            "ADBPath=/plugins/wfx/quillfs/bin/adb\n"
            "LastDevice=192.0.2.10:5555\n"
            "Terminal=\n"
            "BusyBoxLS=0\n"
            "SDCardThreshold=10\n"
            "LsParams=-l|-lp -a -e --color=never|-la|-la\n"
            "BusyboxLsCommand=busybox ls\n"
            "RetryTransfer=1\n"
            "PreserveFileMode=1\n"
            "DebugLog=0\n"
            "UseFTPConnect=0\n"
            "LocalTZLS=1\n"
            "APKIcons=1\n"
            "UsePackages=0\n"
            "AddAPKIcons=1\n"
            "CustomColumns=1\n"
            "UseJobObjects=1\n"
            "RenamedDevices=192.0.2.10%3A5555=Phone,\n"
            "Bookmarks=198.51.100.7%3A5555,\n");

  // Read back into a fresh process state: the same values and lists.
  const std::vector<std::string> saved = Values(*CurrentSettings());
  // Copied before Reset, which puts IniFileName back to its default together with the other
  // settings.
  const std::string ini = Ini();
  Reset();
  UseIni(ini);
  plugin::LoadSettings();
  EXPECT_EQ(Values(*CurrentSettings()), saved);
  EXPECT_EQ(plugin::TDeviceRename::Instance().GetAlias("192.0.2.10:5555"), "Phone");
  EXPECT_TRUE(plugin::TDeviceBookmarks::Instance().IsBookmark("198.51.100.7:5555"));
}

TEST_F(Settings, SaveKeepsTheRestOfTheHostFile) {
  // Text that a parse and rewrite would easily change: blanks around "=" and at a line's end, a
  // section that occurs twice, a comment and CRLF line ends.
  const std::string host_part =
      "; the host's own settings\r\n[Configuration]\r\nInstallDir = /opt/host \r\n"
      "[Configuration]\r\nduplicate=kept\r\n\r\n";
  // This part holds the same key twice and ends without a line break, and the save must neither
  // merge the keys nor add the break.
  const std::string other_plugin = "[OtherPlugin]\r\nKey=Value\r\nKey=Second\r\n;end";
  // The plug-in's section has its name in capitals and stands between two foreign parts. The save
  // has to find it there instead of appending a second section at the end of the file.
  WriteFileBytes(Ini(), host_part +
                            "[QUILLFS]\r\nLsParams=-la|-l\r\n; user note\r\nDebugLog=1\r\n"
                            "Unknown=stays\r\n\r\n" +
                            other_plugin);
  plugin::LoadSettings();
  plugin::ChangeSettings([](TPluginSettings& s) { s.Terminal = "xterm -e"; });
  plugin::SaveSettings();
  // Keys already in the section are rewritten where they stand. LsParams had two fields, was
  // rejected by the load and now gets the default. The note and the unknown key keep their places,
  // and the missing keys follow in saving order, ahead of the blank line that ends the section.
  // New lines take the CRLF of the rest.
  EXPECT_EQ(ReadFileBytes(Ini()),
            host_part +
                "[QUILLFS]\r\nLsParams=-l|-lp -a -e --color=never|-la|-la\r\n; user note\r\n"
                "DebugLog=1\r\nUnknown=stays\r\n"
                "ADBPath=adb\r\nLastDevice=\r\nTerminal=xterm -e\r\nBusyBoxLS=0\r\n"
                "SDCardThreshold=10\r\nBusyboxLsCommand=busybox ls\r\nRetryTransfer=1\r\n"
                "PreserveFileMode=1\r\nUseFTPConnect=0\r\nLocalTZLS=1\r\nAPKIcons=1\r\n"
                "UsePackages=0\r\nAddAPKIcons=1\r\nCustomColumns=1\r\nUseJobObjects=1\r\n"
                "RenamedDevices=\r\nBookmarks=\r\n\r\n" +
                other_plugin);
}

TEST_F(Settings, SaveThroughALinkKeepsTheLinkAndTheMode) {
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  WriteFileBytes(dir.file("real/wincmd.ini"), "[Configuration]\nx=1\n");
  // 0640 differs from the 0644 a new file commonly gets, so a replacement that did not take over
  // the old file's mode would be noticed.
  ASSERT_EQ(chmod(dir.file("real/wincmd.ini").c_str(), 0640), 0);
  // The target is relative to the link's own folder. Renaming a new file onto link.ini itself
  // would replace the link and leave the real file with its old text.
  ASSERT_EQ(symlink("real/wincmd.ini", dir.file("link.ini").c_str()), 0);
  UseIni(dir.file("link.ini"));
  plugin::SaveSettings();

  struct stat st {};
  // lstat looks at the link itself, while the stat below looks at the real file, whose mode is
  // compared without the file type bits.
  ASSERT_EQ(lstat(dir.file("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(dir.file("real/wincmd.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string text = ReadFileBytes(dir.file("real/wincmd.ini"));
  EXPECT_TRUE(text.starts_with("[Configuration]\nx=1\n[Quillfs]\nADBPath=adb\n")) << text;
  EXPECT_EQ(FilesIn(dir.file("real")), (std::set<std::string>{"wincmd.ini"}))
      << "no temporary is left";
}

// Records what reaches the error log.
class RecordingLogger : public sys::TLoggerService {
 public:
  QUILL_CLASS_NAME(RecordingLogger)
  void LogMessage(std::string_view Text, sys::TLoggingSeverity) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.emplace_back(Text);
  }
  // Hands out a copy made under the lock, so the caller can use it even while another thread is
  // still logging.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> texts;
};

// SaveSettings with a recording logger; the logged texts.
std::vector<std::string> SaveAndRecord() {
  // This reference keeps the logger alive after it is unregistered, so its texts can still be read
  // for the result.
  auto logger = core::MakeRef<RecordingLogger>();
  sys::TLoggerService::RegisterService(logger.get());
  // The result is true after a failed save too, so the callers judge the outcome by the logged
  // texts.
  const bool saved = plugin::SaveSettings();
  sys::TLoggerService::UnregisterService(nullptr);
  EXPECT_TRUE(saved) << "a failed save still answers true";
  return logger->Texts();
}

TEST_F(Settings, AFailedSaveKeepsTheOldFileAndIsLogged) {
  ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0777), 0);
  // The umask may have taken bits from the mode given to mkdir. The chmod makes the folder
  // writable for the child, which creates the log there under another user ID.
  ASSERT_EQ(chmod(dir.file("logs").c_str(), 0777), 0);
  plugin::OpenDebugLog(dir.file("logs/debug.log"), nullptr, 0);

  // A folder this process cannot write to: as root the save runs in a child
  // that gave up its privileges, otherwise the folder is made read-only.
  ASSERT_EQ(mkdir(dir.file("host").c_str(), 0755), 0);
  const std::string old_text = "[Configuration]\nx=1\n";
  WriteFileBytes(dir.file("host/wincmd.ini"), old_text);
  ASSERT_EQ(chmod(dir.file("host/wincmd.ini").c_str(), 0644), 0);
  // The child without privileges must be able to pass through this folder and read the old file.
  // What stops it is then the write into "host", where mode 0755 lets other users read but not
  // create files.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  UseIni(dir.file("host/wincmd.ini"));
  // Permission bits do not hold root back, so a read-only folder would let the save succeed. Other
  // users are stopped by mode 0555, since creating or renaming a file needs write permission on
  // its folder, whatever the file's own mode is.
  const bool root = geteuid() == 0;
  if (!root) {
    ASSERT_EQ(chmod(dir.file("host").c_str(), 0555), 0);
  }
  const std::string expected = "Quillfs: the settings could not be saved to \"" +
                               dir.file("host/wincmd.ini") + "\": Permission denied";
  // The child reports by its exit code: 0 if exactly the expected text was logged, 1 for other
  // texts, 3 if the privileges could not be dropped. The groups go first, because after setresuid
  // the process may no longer change them. _exit ends the child without running exit handlers and
  // static destructors taken over from the parent.
  EXPECT_EXIT(
      {
        if (root && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                     setresuid(65534, 65534, 65534) != 0))
          _exit(3);
        const std::vector<std::string> texts = SaveAndRecord();
        _exit(texts == std::vector<std::string>{expected} ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The folder becomes writable again so that its contents can be removed after the test.
  // EXPECT_EXIT does not end the test on a failure, so this line is reached then too.
  chmod(dir.file("host").c_str(), 0755);

  // No file name at all (the parent writes to the log the child made).
  UseIni("");
  EXPECT_EQ(SaveAndRecord(),
            std::vector<std::string>{
                "Quillfs: the settings could not be saved to \"\": no ini file name"});

  EXPECT_EQ(ReadFileBytes(dir.file("host/wincmd.ini")), old_text);
  EXPECT_EQ(FilesIn(dir.file("host")), (std::set<std::string>{"wincmd.ini"}));
  // The texts recorded in the child were lost with its memory, but its line in the log file
  // remains. The file must hold the messages of both failed saves, each closed by a line break.
  const std::string log = ReadFileBytes(dir.file("logs/debug.log"));
  EXPECT_NE(log.find("no ini file name\n"), std::string::npos) << log;
  EXPECT_NE(log.find(expected + "\n"), std::string::npos) << log;
  plugin::CloseDebugLog();
}

TEST_F(Settings, SecondLoadAddsNamesAndReplacesBookmarks) {
  WriteFileBytes(Ini(),
                 "[Quillfs]\nRenamedDevices=emulator-5554=Phone,\n"
                 "Bookmarks=198.51.100.7%3A5555,198.51.100.8%3A5555,\n");
  plugin::LoadSettings();
  // There is no Reset between the two loads, so the second one meets the names and bookmarks of
  // the first.
  WriteFileBytes(Ini(),
                 "[Quillfs]\nRenamedDevices=192.0.2.10%3A5555=Tablet,\n"
                 "Bookmarks=198.51.100.9%3A5555,\n");
  plugin::LoadSettings();
  // Names are merged by device: the second file no longer mentions the emulator, yet its name
  // stays. The bookmarks are replaced as a list, so the two from the first file are gone.
  auto& names = plugin::TDeviceRename::Instance();
  EXPECT_EQ(names.GetAlias("emulator-5554"), "Phone");
  EXPECT_EQ(names.GetAlias("192.0.2.10:5555"), "Tablet");
  EXPECT_EQ(plugin::TDeviceBookmarks::Instance().Addresses(),
            core::TAnsiStringArray{"198.51.100.9:5555"});
}

TEST_F(SettingsThreaded, SnapshotsStayWholeWhileReplaced) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Both fields are read from one snapshot. Two calls of CurrentSettings could return two
        // different states and count a difference that is no tear.
        const plugin::TPluginSettingsRef s = CurrentSettings();
        // The writer sets both texts in one ChangeSettings call, and both start out empty, so they
        // are equal in each state a reader can get.
        if (s->LastDevice != s->Terminal) torn.fetch_add(1);
      }
    });
  // Two writers change different values; neither change may be lost.
  std::thread names([] {
    for (int i = 0; i < 2000; ++i)
      plugin::ChangeSettings(
          [i](TPluginSettings& s) { s.LastDevice = s.Terminal = std::to_string(i); });
  });
  std::thread counter([] {
    for (int i = 0; i < 2000; ++i)
      plugin::ChangeSettings([](TPluginSettings& s) { ++s.SDCardThreshold; });
  });
  // The writers are joined before the readers are told to stop, so reading goes on during the
  // changes. The results are checked after the last thread has ended.
  names.join();
  counter.join();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(CurrentSettings()->LastDevice, "1999");
  // The default 10 plus one for each of 2000 rounds gives 2010. A smaller number would mean that
  // the other writer stored a copy taken before an increment.
  EXPECT_EQ(CurrentSettings()->SDCardThreshold, 10 + 2000);
}

}  // namespace
