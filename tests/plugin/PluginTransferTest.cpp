// Downloads and uploads through quillfs.wfx in the command-line host, on
// emulated devices: plain files and the reuse of the sync connection, the
// host's overwrite question on every road, the copy through su, the
// generated files of the log folders, the clipboard, packages, the remount
// and the external-storage roads, cancels, a device or server that goes
// away mid-transfer, the name torture table, the copy between two devices
// and background transfers on several host threads.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/support/DeviceFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/Wait.h"

namespace quilltest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// 2019-03-01 12:30:00 UTC.
constexpr time_t kFileTime = 1551443400;

// The generator is seeded, so the same Count and Seed give the same bytes in each run and a
// failure can be repeated. Tests pass different seeds where two contents must not be equal.
std::string RandomBytes(size_t Count, unsigned Seed) {
  std::mt19937 generator(Seed);
  std::string bytes(Count, '\0');
  for (char& c : bytes) c = char(generator());
  return bytes;
}

// A file of the device that the shell user may read and replace (the
// external storage's owner and group).
void WriteDeviceFile(const EmulatedDevice& Device, const std::string& Path,
                     const std::string& Data) {
  // HostPath gives the place on the test machine where the device's file lives, so the file is
  // written there directly and not through the plug-in. An ASSERT that fails here leaves this
  // helper only; the calling test is marked as failed but runs on.
  const std::string host = Device.HostPath(Path);
  WriteFileBytes(host, Data);
  ASSERT_EQ(::chown(host.c_str(), 0, 1015), 0) << host;
  ASSERT_EQ(::chmod(host.c_str(), 0660), 0) << host;
}

time_t ModificationTime(const std::string& Path) {
  // lstat looks at a link itself and does not follow it. A path that cannot be examined gives 0,
  // which is never equal to kFileTime.
  struct stat facts {};
  return ::lstat(Path.c_str(), &facts) == 0 ? facts.st_mtime : 0;
}

// Counts entries equal to Text as a whole, while CountContaining also accepts Text within a longer
// entry. Use this one where a longer entry with the same beginning must not count.
size_t CountOf(const std::vector<std::string>& Entries, const std::string& Text) {
  return size_t(std::count(Entries.begin(), Entries.end(), Text));
}

size_t CountContaining(const std::vector<std::string>& Entries, const std::string& Text) {
  return size_t(std::count_if(Entries.begin(), Entries.end(), [&](const std::string& Entry) {
    return Entry.find(Text) != std::string::npos;
  }));
}

// The names in Dir that contain Text (temporaries left behind).
std::vector<std::string> NamesContaining(const std::string& Dir, const std::string& Text) {
  // Looks at the names directly in Dir and does not descend into its folders. A Dir that cannot be
  // opened gives an empty list, just like one without a match.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).find(Text) != std::string::npos) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The ".tmp" files of a device's external storage and the hidden
// temporaries of one of its folders.
std::vector<std::string> DeviceTemporaries(const EmulatedDevice& Device,
                                           const std::string& Folder) {
  // Two places are searched because an upload may pass through either: the top of the external
  // storage, or a hidden file beside the target. The first kind is returned as a bare name, the
  // second with its folder in front, which tells them apart in a failure message.
  std::vector<std::string> left = NamesContaining(Device.HostPath("/sdcard"), ".tmp");
  for (const std::string& name : NamesContaining(Device.HostPath(Folder), ".quillfs-"))
    left.push_back(Folder + "/" + name);
  return left;
}

// The code of the result line of the Index-th (from 0) COMMAND of Run.
std::string ResultCode(const WfxHostRun& Run, const std::string& Command, size_t Index = 0) {
  // The blank after Command keeps a longer command with the same beginning from matching. Lines of
  // a parallel block carry a tag such as "[t1] " in front, so they are not found here.
  const auto lines = Run.LinesStartingWith("result " + Command + " ");
  if (Index >= lines.size()) return "(no result)";
  const std::string& line = lines[Index];
  const size_t at = line.find(" code=");
  if (at == std::string::npos) return "(no code)";
  // Six is the length of " code=", so " code=5 name=userabort" gives "5". When the code is the
  // last word, find returns npos, and the resulting huge length makes substr stop at the end of
  // the line.
  return line.substr(at + 6, line.find(' ', at + 6) - at - 6);
}

// Adds to the device fixture what the transfer tests share: a sandbox, names for both sides and
// the check of an interrupted transfer. The sandbox and Local() both use TempPath(), so a bare
// name in a script, such as one.bin, is the same file as Local("one.bin").
class PluginTransferTest : public DeviceFixture {
 protected:
  // The sandbox with Settings; the host's current folder is TempPath().
  std::unique_ptr<TPluginSandbox> Box(const std::vector<std::string>& Settings = {}) {
    auto box = std::make_unique<TPluginSandbox>(TempPath());
    box->WriteSettings(Settings);
    return box;
  }
  std::string Local(const std::string& Name) const { return TempPath() + "/" + Name; }
  // "/SERIAL" + Path as one word of the host's script.
  static std::string Remote(const EmulatedDevice& Device, const std::string& Path) {
    // The serial and the path are escaped together as one word, so blanks, quotes and percent
    // signs in a file name reach the plug-in unchanged.
    return HostWord("/" + Device.Serial() + Path);
  }
  // Copies a FIFO onto "target.bin" (download: a FIFO on the device; upload:
  // a local one) and runs Interrupt once the sync log shows the transfer
  // started. The transfer must fail without a retry and leave the old file
  // at both ends.
  void ExpectInterruptedTransferKeepsBothFiles(EmulatedDevice& Device, bool Download,
                                               const std::function<void()>& Interrupt);
};

TEST_F(PluginTransferTest, PlainDownloadsKeepTheTimeAndShareOneSyncConnectionPerClient) {
  EmulatedDevice& device = StartDevice();
  const std::string data = RandomBytes(300000, 1);
  WriteDeviceFile(device, "/sdcard/Download/a.bin", data);
  // The two entries are the access time and the modification time. A moment well in the past
  // cannot be mistaken for the time at which the download itself wrote the local file.
  const struct timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, device.HostPath("/sdcard/Download/a.bin").c_str(), times, 0), 0);
  auto box = Box();
  const std::string a = Remote(device, "/sdcard/Download/a.bin");
  const std::string readme = Remote(device, "/sdcard/Download/readme.txt");
  // The four downloads share one host run because a sync connection can be reused only while its
  // process lives. The third one is wrapped in the status calls that mark a background transfer,
  // and the fourth comes after its end.
  const WfxHostRun run =
      box->Run("get " + a + " one.bin\n" + "get " + readme + " two.txt\n" +
               "status / start get_multi_thread\n" + "get " + a + " three.bin\n" +
               "status / end get_multi_thread\n" + "get " + readme + " four.txt\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ResultCode(run, "get", i), "0") << run.Output;
  EXPECT_EQ(ReadFileBytes(Local("one.bin")), data);
  EXPECT_EQ(ReadFileBytes(Local("three.bin")), data);
  EXPECT_EQ(ReadFileBytes(Local("four.txt")),
            ReadFileBytes(device.HostPath("/sdcard/Download/readme.txt")));
  EXPECT_EQ(ModificationTime(Local("one.bin")), kFileTime);
  // The host's progress callback names both sides.
  EXPECT_TRUE(run.HasLine("progress nr=1 source=\"/" + device.Serial() +
                          "/sdcard/Download/a.bin\" target=\"" + Local("one.bin") +
                          "\" percent=100 answer=0"))
      << run.Output;
  // One connection for the three downloads of the first client, a new one
  // for the client made after the background transfer ended.
  EXPECT_EQ(CountOf(device.LogEntries("service"), "sync:"), 2u);
}

// Each road is taken twice, first without the overwrite bit, which must give code 1 and change
// nothing, and then with it, which must give code 0 and new content. The uploads after the loop
// add the road of a new file, a folder in the target's place, and the owner and mode of a replaced
// file.
TEST_F(PluginTransferTest, EveryRoadAsksTheHostBeforeReplacingAnExistingFile) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Clipboard("from the device"));
  auto box = Box();
  const std::string old_local = "the local file as it was";
  struct Case {
    const char* Label;
    std::string Remote;
  };
  const Case downloads[] = {
      {"a plain file", "/sdcard/Download/readme.txt"},
      {"[screenshot]", "/[screenshot]/shot.png"},
      {"[clipboard]", "/[clipboard]/clipboard.txt"},
      {"[logcat]", "/[logcat]/log.txt"},
  };
  for (const Case& c : downloads) {
    SCOPED_TRACE(c.Label);
    WriteFileBytes(Local("kept"), old_local);
    // The device's log keeps growing over the host runs, so the number of entries before this run
    // is what the later count is compared with.
    const size_t services = device.LogEntries("service").size();
    const WfxHostRun asked = box->Run("get " + Remote(device, c.Remote) + " kept\n");
    EXPECT_EQ(ResultCode(asked, "get"), "1") << asked.Output;
    EXPECT_EQ(ReadFileBytes(Local("kept")), old_local);
    // Nothing was asked of the device.
    EXPECT_EQ(device.LogEntries("service").size(), services);
    const WfxHostRun replaced = box->Run("get " + Remote(device, c.Remote) + " kept overwrite\n");
    EXPECT_EQ(ResultCode(replaced, "get"), "0") << replaced.Output;
    // Only a difference is required, because the screenshot and the log are made by the device and
    // their bytes are not known here.
    EXPECT_NE(ReadFileBytes(Local("kept")), old_local);
  }

  // Uploads: an existing device file is kept without the bit; with it, the
  // new content replaces it through a hidden temporary and one rename; a new
  // file is pushed directly.
  const std::string target = "/sdcard/Download/up.bin";
  WriteDeviceFile(device, target, "the device file as it was");
  WriteFileBytes(Local("up.bin"), RandomBytes(100000, 2));
  const size_t sync_before = device.LogEntries("sync").size();
  const WfxHostRun kept = box->Run("put up.bin " + Remote(device, target) + "\n");
  EXPECT_EQ(ResultCode(kept, "put"), "1") << kept.Output;
  EXPECT_EQ(ReadFileBytes(device.HostPath(target)), "the device file as it was");
  // The log still holds the entries of the downloads above. Those from sync_before on belong to
  // the refused upload, and none of them may be a SEND.
  auto sync = device.LogEntries("sync");
  EXPECT_THAT(std::vector<std::string>(sync.begin() + long(sync_before), sync.end()),
              Not(Contains(HasSubstr("SEND"))));
  // One run makes both uploads, the first onto an existing file and the second to a name that is
  // still free. The counts below can therefore show that just one of them used a temporary.
  const WfxHostRun put = box->Run("put up.bin " + Remote(device, target) +
                                  " overwrite\n"
                                  "put up.bin " +
                                  Remote(device, "/sdcard/Download/new.bin") + "\n");
  EXPECT_EQ(ResultCode(put, "put", 0), "0") << put.Output;
  EXPECT_EQ(ResultCode(put, "put", 1), "0") << put.Output;
  EXPECT_EQ(ReadFileBytes(device.HostPath(target)), ReadFileBytes(Local("up.bin")));
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/Download/new.bin")),
            ReadFileBytes(Local("up.bin")));
  sync = device.LogEntries("sync");
  EXPECT_EQ(CountContaining(sync, "SEND /sdcard/Download/.quillfs-"), 1u);
  EXPECT_THAT(sync, Contains("SEND /sdcard/Download/new.bin,33206"));
  // Pushing straight onto the target would destroy the old content as soon as the push began, so a
  // push that broke off could not leave the old file in place.
  EXPECT_THAT(sync, Not(Contains("SEND " + target + ",33206")));
  const auto shell = device.LogEntries("shell");
  EXPECT_EQ(CountContaining(shell, "mv -f \"/sdcard/Download/.quillfs-"), 1u);
  EXPECT_THAT(DeviceTemporaries(device, "/sdcard/Download"), IsEmpty());
  // A folder of the target's name is not replaced, nor filled.
  const std::string folder = device.HostPath("/sdcard/Download/folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
  ASSERT_EQ(::chown(folder.c_str(), 0, 1015), 0);
  const WfxHostRun onto_folder =
      box->Run("put up.bin " + Remote(device, "/sdcard/Download/folder") + " overwrite\n");
  EXPECT_EQ(ResultCode(onto_folder, "put"), "4") << onto_folder.Output;
  // mv onto an existing folder moves the file into that folder instead of replacing it.
  // DeviceTemporaries does not descend, so the inside of the folder is searched separately.
  EXPECT_THAT(NamesContaining(folder, ""), Not(Contains(HasSubstr("quillfs"))));
  EXPECT_THAT(DeviceTemporaries(device, "/sdcard/Download"), IsEmpty());

  // The mode and owner of a replaced file come back (in the external storage
  // the device fixes them; the shell user's own folder keeps them).
  const std::string own = "/data/local/tmp/own.bin";
  WriteFileBytes(device.HostPath(own), "the shell user's file");
  ASSERT_EQ(::chown(device.HostPath(own).c_str(), 2000, 2000), 0);
  ASSERT_EQ(::chmod(device.HostPath(own).c_str(), 0640), 0);
  const WfxHostRun kept_mode = box->Run("put up.bin " + Remote(device, own) + " overwrite\n");
  EXPECT_EQ(ResultCode(kept_mode, "put"), "0") << kept_mode.Output;
  EXPECT_EQ(ReadFileBytes(device.HostPath(own)), ReadFileBytes(Local("up.bin")));
  struct stat facts {};
  ASSERT_EQ(::stat(device.HostPath(own).c_str(), &facts), 0);
  // The mask drops the file type from st_mode: 0100640 becomes 0640, the mode set before the
  // upload.
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  EXPECT_THAT(device.LogEntries("shell"),
              Contains(HasSubstr("chown \"shell:shell\" \"" + own + "\"")));
}

TEST_F(PluginTransferTest, AFileTheShellCannotReadComesThroughACopyOnTheDevice) {
  // The copy needs both su, which the rooted preset offers, and the busybox whose cp appears in
  // the command looked for below.
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rooted").Set("busybox=yes"));
  const std::string secret = RandomBytes(70000, 3);
  const std::string host_secret = device.HostPath("/data/secret.bin");
  WriteFileBytes(host_secret, secret);
  // Mode 0600 leaves the file to its owner alone, so the shell user's direct read fails and the
  // copy through su becomes necessary.
  ASSERT_EQ(::chmod(host_secret.c_str(), 0600), 0);
  WriteDeviceFile(device, "/sdcard/Download/moved.txt", "moved away");
  auto box = Box();
  ASSERT_EQ(::mkdir(Local("folder").c_str(), 0755), 0);
  // Three downloads in one run, told apart below by their index: 0 is the unreadable file, 1 a
  // readable one with the move bit, and 2 one that does not exist.
  const WfxHostRun run =
      box->Run("get " + Remote(device, "/data/secret.bin") + " secret.bin\n" + "get " +
               Remote(device, "/sdcard/Download/moved.txt") + " moved.txt move\n" + "get " +
               Remote(device, "/data/none.bin") + " none.bin\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_EQ(ResultCode(run, "get", 0), "0") << run.Output;
  EXPECT_EQ(ReadFileBytes(Local("secret.bin")), secret);
  const auto shell = device.LogEntries("shell");
  // rfind with position 0 tests whether the line starts with the text. Both conditions must hold
  // for the same line, so a copy of some other file would not count.
  const auto copy = std::find_if(shell.begin(), shell.end(), [](const std::string& Line) {
    return Line.rfind("su -c \"busybox cp -f ", 0) == 0 &&
           Line.find("/data/secret.bin") != std::string::npos;
  });
  EXPECT_NE(copy, shell.end());
  // The move deleted the device file after the copy.
  EXPECT_EQ(ResultCode(run, "get", 1), "0");
  EXPECT_EQ(ReadFileBytes(Local("moved.txt")), "moved away");
  EXPECT_FALSE(PathExists(device.HostPath("/sdcard/Download/moved.txt")));
  // A source that does not exist gives the read error 3 and must not leave an empty local file
  // behind.
  EXPECT_EQ(ResultCode(run, "get", 2), "3");
  EXPECT_FALSE(PathExists(Local("none.bin")));
  EXPECT_THAT(DeviceTemporaries(device, "/sdcard"), IsEmpty());

  // A local failure is no reason to copy on the device.
  const size_t shell_before = device.LogEntries("shell").size();
  // The folder missing/dir does not exist, so creating the local file fails although the device
  // file is readable. The unchanged number of shell entries shows that no second attempt was made
  // through su.
  const WfxHostRun local_error =
      box->Run("get " + Remote(device, "/sdcard/Download/readme.txt") + " missing/dir/x.txt\n");
  EXPECT_EQ(ResultCode(local_error, "get"), "3") << local_error.Output;
  EXPECT_EQ(device.LogEntries("shell").size(), shell_before);
}

TEST_F(PluginTransferTest, TheLogFoldersWriteTheirFileIntoATemporaryOnTheDevice) {
  struct Case {
    const char* Label;
    DeviceOptions Device;
    std::string Remote;
    std::string Content;      // text the file holds
    std::string ShellPrefix;  // a command the device ran
  };
  // Each case needs a device with options of its own, so the loop starts one and stops it again
  // before the next. Content is searched for in the downloaded file, and ShellPrefix in the
  // commands that the device logged.
  const Case cases[] = {
      {"[logcat]", DeviceOptions(), "/[logcat]/log.txt", "Zygote", "logcat -v time -f \"/sdcard/"},
      {"[dmesg] needing root", DeviceOptions().Preset("rooted").Set("dmesg=root"),
       "/[dmesg]/dmesg.txt", "Booting Linux", "su -c \"dmesg > "},
      // Silent for longer than the idle time-out of ten seconds.
      {"[bugreport] taking its time", DeviceOptions().Set("bugreport=slow"),
       "/[bugreport]/report.txt", "", "bugreport > \"/sdcard/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Device);
    auto box = Box();
    // The move bit deletes nothing here: the file is made on request.
    const WfxHostRun run =
        box->Run("get " + Remote(device, c.Remote) + " out.txt overwrite move\n");
    EXPECT_EQ(ResultCode(run, "get"), "0") << run.Output;
    const std::string got = ReadFileBytes(Local("out.txt"));
    EXPECT_FALSE(got.empty());
    EXPECT_NE(got.find(c.Content), std::string::npos) << got.substr(0, 200);
    EXPECT_THAT(device.LogEntries("shell"), Contains(HasSubstr(c.ShellPrefix)));
    EXPECT_THAT(DeviceTemporaries(device, "/sdcard"), IsEmpty());
    // Both commands with -c empty the log they name. A download with the move bit could be taken
    // as a wish to do so, hence the two checks that neither was sent.
    EXPECT_THAT(device.LogEntries("shell"), Not(Contains(HasSubstr("dmesg -c"))));
    EXPECT_THAT(device.LogEntries("shell"), Not(Contains(HasSubstr("logcat -c"))));
    StopDevice(device);
  }
}

TEST_F(PluginTransferTest, TheClipboardBothWaysAndAnAppThatDoesNotAnswer) {
  // The literal is split before the e because a hex escape takes as many hex digits as follow, and
  // e is one of them. The text mixes UTF-8 with characters that have a meaning for a shell, such
  // as &, $ and quotes, and with a line break, so any missing escape changes the result.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e & 100% \"quoted\" $HOME\nsecond line";
  EmulatedDevice& device = StartDevice(DeviceOptions().Clipboard(text));
  auto box = Box();
  WriteFileBytes(Local("set.txt"), "new clipboard & more");
  // Encoded, the 30000 characters grow to 90000 bytes, so the limit has to be applied to the
  // encoded length and not to the size of the file.
  WriteFileBytes(Local("long.txt"), std::string(30000, '%'));  // three bytes each when encoded
  const std::string clip = Remote(device, "/[clipboard]/clipboard.txt");
  const WfxHostRun run =
      box->Run("get " + clip + " got.txt\nput set.txt " + clip + "\nput long.txt " + clip + "\n");
  EXPECT_EQ(ResultCode(run, "get"), "0") << run.Output;
  EXPECT_EQ(ReadFileBytes(Local("got.txt")), text);
  EXPECT_EQ(ResultCode(run, "put", 0), "0") << run.Output;
  // The clipboard of the emulated device is a file of its state folder, which lets the test read
  // it without going through the plug-in again.
  EXPECT_EQ(ReadFileBytes(device.HostPath("/emu/state/clipboard")), "new clipboard & more");
  // Too long for one request: refused before the device is asked.
  EXPECT_EQ(ResultCode(run, "put", 1), "4");
  // Two uploads were tried, but a single set request reached the device: the one for the short
  // text.
  EXPECT_EQ(CountContaining(device.LogEntries("shell"), "type=set"), 1u);

  // The same box serves the second device, since the serial at the start of each remote path
  // selects the device.
  EmulatedDevice& without_app = StartDevice(DeviceOptions().Set("app=missing"));
  const std::string none = Remote(without_app, "/[clipboard]/clipboard.txt");
  const WfxHostRun missing = box->Run("get " + none + " none.txt\nput set.txt " + none + "\n");
  // With no app to answer, the download reports the read error 3 and the upload the write error 4.
  // The download leaves no local file.
  EXPECT_EQ(ResultCode(missing, "get"), "3") << missing.Output;
  EXPECT_FALSE(PathExists(Local("none.txt")));
  EXPECT_EQ(ResultCode(missing, "put"), "4");
}

TEST_F(PluginTransferTest, PackagesAreDownloadedInstalledAndUninstalledByAMove) {
  EmulatedDevice& device =
      StartDevice(DeviceOptions().Set("pm=flat").Package("org.example.notes:1.0"));
  const std::string apk = Local("new.apk");
  // Builds a real package file with the helper tool, so the install has a package name to record.
  // The broken file written next has no such content and makes the install fail.
  const ToolResult made = RunTool({QUILL_MAKE_APK, apk, "--package", "org.example.fresh"});
  ASSERT_TRUE(made.Ok()) << made.Err;
  WriteFileBytes(Local("broken.apk"), "no package");
  auto box = Box({"UseFTPConnect=1"});
  const WfxHostRun run =
      box->Run("get " + Remote(device, "/[apps]/org.example.notes-1.apk") + " notes.apk move\n" +
               "put new.apk " + Remote(device, "/[apps]/new.apk") + "\n" + "put broken.apk " +
               Remote(device, "/[apps]/broken.apk") + "\n");
  EXPECT_EQ(ResultCode(run, "get"), "0") << run.Output;
  EXPECT_FALSE(ReadFileBytes(Local("notes.apk")).empty());
  // Read after the host has ended, so the list shows the state left by the whole script.
  const std::string packages = ReadFileBytes(device.HostPath("/emu/state/packages"));
  EXPECT_THAT(device.LogEntries("shell"),
              Contains(HasSubstr("pm uninstall \"org.example.notes\"")));
  EXPECT_EQ(ResultCode(run, "put", 0), "0") << run.Output;
  EXPECT_NE(packages.find("org.example.fresh"), std::string::npos) << packages;
  // A failed install is a write error, with the package manager's answer.
  EXPECT_EQ(ResultCode(run, "put", 1), "4");
  // The log line prints its text in quotes, so the quote that follows the file name appears there
  // with a backslash before it, and the searched text has to contain that backslash too.
  EXPECT_TRUE(run.HasLineContaining("broken.apk\\\" was not installed: ")) << run.Output;
}

TEST_F(PluginTransferTest, AReadOnlySystemIsRemountedOnceAndAMissingFileRemountsNothing) {
  struct Case {
    const char* Label;
    const char* Sync;
    // After the remount: the shell may not write /system, so the file goes
    // through the external storage; a daemon running as root writes it but
    // the shell cannot rename it there, so it is pushed in place.
    const char* Evidence;
  };
  const Case cases[] = {
      {"the shell user's daemon", "sync=normal", "SEND /sdcard/"},
      {"a daemon running as root", "sync=root", "SEND /system/x,33206"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device =
        StartDevice(DeviceOptions().Preset("rosystem").Set("busybox=yes").Set(c.Sync));
    WriteFileBytes(device.HostPath("/system/x"), "old system file");
    WriteFileBytes(Local("x"), RandomBytes(5000, 4));
    auto box = Box();
    // absent.bin is never created, so the first upload has nothing to send and must fail with 4.
    // The next two use an existing source, one onto an old file and one to a new name.
    const WfxHostRun run = box->Run("put absent.bin " + Remote(device, "/system/z") +
                                    " overwrite\n" + "put x " + Remote(device, "/system/x") +
                                    " overwrite\n" + "put x " + Remote(device, "/system/y") + "\n");
    EXPECT_EQ(ResultCode(run, "put", 0), "4") << run.Output;
    EXPECT_EQ(ResultCode(run, "put", 1), "0") << run.Output;
    EXPECT_EQ(ResultCode(run, "put", 2), "0") << run.Output;
    EXPECT_EQ(ReadFileBytes(device.HostPath("/system/x")), ReadFileBytes(Local("x")));
    EXPECT_EQ(ReadFileBytes(device.HostPath("/system/y")), ReadFileBytes(Local("x")));
    const auto shell = device.LogEntries("shell");
    // Two uploads wrote to /system, yet one remount is logged: the second upload found the system
    // already writable.
    EXPECT_EQ(CountOf(shell, "busybox mount -o remount,rw /system"), 1u);
    EXPECT_THAT(device.LogEntries("sync"), Contains(HasSubstr(c.Evidence)));
    // The upload whose local file was missing must not have touched its target in any sync
    // request.
    EXPECT_THAT(device.LogEntries("sync"), Not(Contains(HasSubstr("/system/z"))));
    EXPECT_THAT(DeviceTemporaries(device, "/system"), IsEmpty());
    StopDevice(device);
  }
}

TEST_F(PluginTransferTest, TheExternalStorageRoadBeginsAtTheThreshold) {
  EmulatedDevice& device = StartDevice();
  auto box = Box({"SDCardThreshold=10"});
  struct Case {
    size_t Size;
    bool ViaStorage;
  };
  // A threshold of 10 means 10 * 1024 * 1024 = 10485760 bytes. A file of exactly that size goes
  // through the external storage, and one a single byte smaller does not.
  for (const Case c : {Case{10485759, false}, Case{10485760, true}}) {
    SCOPED_TRACE(c.Size);
    // The size also serves as the seed, so the two files differ in content and the second round
    // cannot pass on what the first one left on the device.
    WriteFileBytes(Local("big.bin"), RandomBytes(c.Size, unsigned(c.Size)));
    const size_t before = device.LogEntries("sync").size();
    const WfxHostRun run =
        box->Run("put big.bin " + Remote(device, "/data/local/tmp/big.bin") + " overwrite\n");
    EXPECT_EQ(ResultCode(run, "put"), "0") << run.Output;
    EXPECT_EQ(ReadFileBytes(device.HostPath("/data/local/tmp/big.bin")),
              ReadFileBytes(Local("big.bin")));
    // The two rounds share a device, so the entries logged before this run are cut off before the
    // pushes are counted.
    const auto all = device.LogEntries("sync");
    const std::vector<std::string> sync(all.begin() + long(before), all.end());
    EXPECT_EQ(CountContaining(sync, "SEND /sdcard/"), c.ViaStorage ? 1u : 0u);
    EXPECT_THAT(DeviceTemporaries(device, "/data/local/tmp"), IsEmpty());
  }
  // Without the overwrite bit the target is looked at before anything is
  // sent to the external storage.
  const size_t before = device.LogEntries("sync").size();
  // big.bin is still the file of 10485760 bytes from the last round and the target exists by now,
  // so this upload would take the road through the external storage if it were not refused.
  const WfxHostRun kept =
      box->Run("put big.bin " + Remote(device, "/data/local/tmp/big.bin") + "\n");
  EXPECT_EQ(ResultCode(kept, "put"), "1") << kept.Output;
  const auto all = device.LogEntries("sync");
  EXPECT_THAT(std::vector<std::string>(all.begin() + long(before), all.end()),
              Not(Contains(HasSubstr("SEND"))));
}

TEST_F(PluginTransferTest, ACancelKeepsBothSidesAsTheyWere) {
  EmulatedDevice& device = StartDevice();
  // 2 << 20 is 2097152 bytes, enough for several progress reports, so that a cancel can fall in
  // the middle of the transfer.
  const std::string device_old = RandomBytes(2 << 20, 5);
  WriteDeviceFile(device, "/sdcard/Download/big.bin", device_old);
  const std::string local_old = RandomBytes(2 << 20, 6);
  auto box = Box();
  const std::string big = Remote(device, "/sdcard/Download/big.bin");
  struct Case {
    const char* Label;
    std::string Script;
  };
  // The cancel line applies to the transfer after it. at= names a percentage, and after= counts
  // the progress reports. The last two cases stop a file that the device is still producing.
  const Case cases[] = {
      {"download at its first report", "cancel at=0\nget " + big + " local.bin overwrite\n"},
      {"download half way", "cancel at=50\nget " + big + " local.bin overwrite\n"},
      {"download at the third report", "cancel after=3\nget " + big + " local.bin overwrite\n"},
      {"upload half way", "cancel at=50\nput local.bin " + big + " overwrite\n"},
      {"upload at the second report", "cancel after=2\nput local.bin " + big + " overwrite\n"},
      {"[logcat] while the device writes",
       "cancel at=0\nget " + Remote(device, "/[logcat]/log.txt") + " local.bin overwrite\n"},
      {"[screenshot] while the frame arrives",
       "cancel at=0\nget " + Remote(device, "/[screenshot]/shot.png") + " local.bin overwrite\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // local.bin is the target of the downloads and the source of the uploads, so it is written
    // afresh for each case. The device file is written once, before the loop: since no case may
    // change it, later cases can rely on it.
    WriteFileBytes(Local("local.bin"), local_old);
    const WfxHostRun run = box->Run(c.Script);
    EXPECT_TRUE(run.HasLineContaining(" code=5 name=userabort")) << run.Output;
    EXPECT_EQ(ReadFileBytes(Local("local.bin")), local_old);
    EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/Download/big.bin")), device_old);
    // Both sides are searched, because a download writes its temporary on this machine and an
    // upload writes its own on the device.
    EXPECT_THAT(NamesContaining(TempPath(), ".quillfs-"), IsEmpty());
    EXPECT_THAT(DeviceTemporaries(device, "/sdcard/Download"), IsEmpty());
  }
}

// Feeds a FIFO: opens it for writing (waiting for its reader), writes
// Count bytes, calls Then and closes it.
template <class TThen>
void FeedFifo(const std::string& Path, size_t Count, TThen Then) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string data = RandomBytes(Count, 7);
  size_t done = 0;
  // write may take fewer bytes than offered, so done advances by what was really taken. It also
  // blocks while the pipe is full, which ties the loop to the pace of the reader.
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote <= 0) break;
    done += size_t(wrote);
  }
  // Then runs while the FIFO is still open for writing. If it were closed first, the reader would
  // see the end of the file and the transfer would finish normally instead of being caught
  // halfway.
  Then();
  ::close(fd);
}

// A FIFO the device's shell user may read (in its external storage).
void MakeDeviceFifo(const EmulatedDevice& Device, const std::string& Path) {
  // Owner and group match those of WriteDeviceFile, so the shell user may read the pipe through
  // its group.
  const std::string host = Device.HostPath(Path);
  ASSERT_EQ(::mkfifo(host.c_str(), 0660), 0) << host;
  ASSERT_EQ(::chown(host.c_str(), 0, 1015), 0);
}

// Uses a FIFO as the source because it never ends by itself: after 300000 bytes the transfer waits
// for more, and the interruption is sure to meet an unfinished one. Interrupt runs on a second
// thread, so it may touch only what can be used while the host is running.
void PluginTransferTest::ExpectInterruptedTransferKeepsBothFiles(
    EmulatedDevice& Device, bool Download, const std::function<void()>& Interrupt) {
  const std::string local_old = "the local file as it was";
  const std::string device_old = "the device file as it was";
  WriteDeviceFile(Device, "/sdcard/Download/target.bin", device_old);
  WriteFileBytes(Local("target.bin"), local_old);
  std::string script, fifo, seen;
  if (Download) {
    MakeDeviceFifo(Device, "/sdcard/Download/pipe");
    fifo = Device.HostPath("/sdcard/Download/pipe");
    script = "get " + Remote(Device, "/sdcard/Download/pipe") + " target.bin overwrite\n";
    // This sync log entry tells that the device has been asked for the pipe. For an upload the
    // sign is the push of the hidden temporary, since the target itself is not written.
    seen = "RECV /sdcard/Download/pipe";
  } else {
    fifo = Local("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    script = "put pipe " + Remote(Device, "/sdcard/Download/target.bin") + " overwrite\n";
    seen = "SEND /sdcard/Download/.quillfs-";
  }
  // A thread of its own is needed because Run returns only when the host has ended, while the
  // feeder has to wait for the host to open the pipe.
  std::thread interrupter([&] {
    FeedFifo(fifo, 300000, [&] {
      Eventually([&] { return CountContaining(Device.LogEntries("sync"), seen) > 0; }, 20000);
      Interrupt();
    });
  });
  auto box = Box();
  const WfxHostRun run = box->Run(script);
  // The join comes before the checks, since the thread uses this function's variables by reference
  // and Interrupt may still be at work when the host ends.
  interrupter.join();
  EXPECT_EQ(ResultCode(run, Download ? "get" : "put"), Download ? "3" : "4") << run.Output;
  EXPECT_EQ(ReadFileBytes(Local("target.bin")), local_old);
  EXPECT_EQ(ReadFileBytes(Device.HostPath("/sdcard/Download/target.bin")), device_old);
  const auto shell = Device.LogEntries("shell");
  // A copy on the device or a remount would be another attempt at the transfer. Both roads are
  // meant for files that cannot be read or written, not for a connection that broke.
  EXPECT_EQ(CountContaining(shell, "cp -f"), 0u);
  EXPECT_EQ(CountContaining(shell, "mount"), 0u);
  ::unlink(fifo.c_str());
}

TEST_F(PluginTransferTest, ADeviceThatStopsMidTransferEndsItWithoutRetries) {
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "upload");
    // Each round starts a device of its own, because the interruption stops it. The helper still
    // reads the files and logs of the stopped device afterwards.
    EmulatedDevice& device = StartDevice();
    ExpectInterruptedTransferKeepsBothFiles(device, download, [&] { StopDevice(device); });
    EXPECT_THAT(NamesContaining(TempPath(), ".quillfs-"), IsEmpty());
  }
}

TEST_F(PluginTransferTest, AServerThatGoesAwayMidTransferEndsItWithoutRetries) {
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "upload");
    if (!download) StartAdbServer();  // the first case stopped the fixture's
    EmulatedDevice& device = StartDevice();
    ExpectInterruptedTransferKeepsBothFiles(device, download, [&] { Adb({"kill-server"}); });
    // Whatever server the plug-in started again goes too.
    Adb({"kill-server"});
    // Here the interruption hit the server and not the device, so the device is stopped by hand
    // before the next round.
    StopDevice(device);
  }
}

TEST_F(PluginTransferTest, TortureNamesTravelBothWays) {
  EmulatedDevice& device = StartDevice();
  WriteFileBytes(Local("first"), "first content");
  WriteFileBytes(Local("second"), "second content");
  auto box = Box();
  const std::vector<TTortureName>& names = TortureNames();
  std::string script;
  // Three commands per name: a push to a new file, a push that replaces it, and a download. The
  // results of name i are therefore puts 2i and 2i + 1 and get i; for i = 3 these are puts 6 and 7
  // and get 3.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string remote = Remote(device, "/sdcard/Download/" + names[i].Name);
    script += "put first " + remote + "\n";
    script += "put second " + remote + " overwrite\n";
    // The local file is named by its index, so the difficult name is used on the device side
    // alone.
    script += "get " + remote + " got-" + std::to_string(i) + "\n";
  }
  const WfxHostRun run = box->Run(script);
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].Label);
    EXPECT_EQ(ResultCode(run, "put", 2 * i), "0");
    EXPECT_EQ(ResultCode(run, "put", 2 * i + 1), "0");
    EXPECT_EQ(ResultCode(run, "get", i), "0");
    // Finding the second content proves that the replacing upload reached this very name and not a
    // similar one.
    EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/Download/" + names[i].Name)),
              "second content");
    EXPECT_EQ(ReadFileBytes(Local("got-" + std::to_string(i))), "second content");
  }
  EXPECT_FALSE(PathExists(device.HostPath("/pwned")));
  EXPECT_FALSE(PathExists(device.HostPath("/sdcard/Download/pwned")));
  EXPECT_THAT(DeviceTemporaries(device, "/sdcard/Download"), IsEmpty());
}

TEST_F(PluginTransferTest, ACopyBetweenDevicesGoesThroughAPrivateFolderThatIsRemoved) {
  EmulatedDevice& from = StartDevice();
  EmulatedDevice& to = StartDevice(DeviceOptions().Emulator());
  const std::string data = RandomBytes(200000, 8);
  WriteDeviceFile(from, "/sdcard/Download/a.bin", data);
  WriteDeviceFile(to, "/sdcard/Download/taken.bin", "already there");
  // Taken before the run and compared with the same list afterwards, so folders of that name which
  // were already in /tmp do not count as left behind.
  const std::vector<std::string> folders_before = NamesContaining("/tmp", "quillfs-");
  auto box = Box();
  const std::string source = Remote(from, "/sdcard/Download/a.bin");
  // The order matters: the rename removes the source, so the copy after it must fail. ResultCode
  // counts each command separately, which makes that last copy number 3 although it is the fifth
  // line.
  const WfxHostRun run =
      box->Run("copy " + source + " " + Remote(to, "/sdcard/Download/a.bin") + "\n" + "copy " +
               source + " " + Remote(to, "/sdcard/Download/taken.bin") + "\n" + "copy " + source +
               " " + Remote(to, "/sdcard/Download/taken.bin") + " overwrite\n" + "rename " +
               source + " " + Remote(to, "/sdcard/Download/moved.bin") + "\n" + "copy " + source +
               " " + Remote(to, "/sdcard/Download/none.bin") + "\n");
  EXPECT_EQ(ResultCode(run, "copy", 0), "0") << run.Output;
  EXPECT_EQ(ReadFileBytes(to.HostPath("/sdcard/Download/a.bin")), data);
  // An existing target: known before the file travels; replaced when the
  // user says so.
  EXPECT_EQ(ResultCode(run, "copy", 1), "1");
  EXPECT_EQ(ResultCode(run, "copy", 2), "0");
  EXPECT_EQ(ReadFileBytes(to.HostPath("/sdcard/Download/taken.bin")), data);
  // The source was read for the first copy, for the one that overwrites and for the rename: three
  // times. The refused copy and the one after the move add nothing.
  EXPECT_EQ(CountOf(from.LogEntries("sync"), "RECV /sdcard/Download/a.bin"), 3u);
  // A move deletes the source after both halves.
  EXPECT_EQ(ResultCode(run, "rename"), "0");
  EXPECT_EQ(ReadFileBytes(to.HostPath("/sdcard/Download/moved.bin")), data);
  EXPECT_FALSE(PathExists(from.HostPath("/sdcard/Download/a.bin")));
  EXPECT_EQ(ResultCode(run, "copy", 3), "3");
  EXPECT_EQ(NamesContaining("/tmp", "quillfs-"), folders_before);
}

TEST_F(PluginTransferTest, FoldersThatTakeNoFilesRefuseWithoutTheDevice) {
  EmulatedDevice& device = StartDevice();
  WriteFileBytes(Local("a.txt"), "a");
  auto box = Box();
  std::string script;
  // The local file exists and is readable, so a refusal can only come from the folder named in the
  // target.
  const std::vector<std::string> folders = {"[screenshot]", "[logcat]", "[dmesg]", "[bugreport]",
                                            "[shell]",      "[power]",  "[backup]"};
  for (const std::string& folder : folders)
    script += "put a.txt " + Remote(device, "/" + folder + "/a.txt") + "\n";
  const size_t services = device.LogEntries("service").size();
  const WfxHostRun refused = box->Run(script);
  for (size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(ResultCode(refused, "put", i), "4") << folders[i] << refused.Output;
  // The log did not grow over seven refused uploads, so each was decided without opening a service
  // on the device.
  EXPECT_EQ(device.LogEntries("service").size(), services);
  // A move deletes the local file only after the upload.
  const WfxHostRun moved =
      box->Run("put a.txt " + Remote(device, "/sdcard/Download/a.txt") + " move\n");
  EXPECT_EQ(ResultCode(moved, "put"), "0") << moved.Output;
  EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/Download/a.txt")), "a");
  EXPECT_FALSE(PathExists(Local("a.txt")));
}

// Adds nothing to the fixture but a suite name of its own, by which the threaded test can be
// selected or left out with a filter.
class PluginTransferThreaded : public PluginTransferTest {};

TEST_F(PluginTransferThreaded, BackgroundTransfersAndAListingAtOnce) {
  EmulatedDevice& device = StartDevice();
  const std::string data = RandomBytes(3 << 20, 9);
  WriteDeviceFile(device, "/sdcard/Download/shared.bin", data);
  // The seeds 1 to 3 give each thread's upload a different content, so files mixed up between
  // threads would be noticed.
  for (int t = 1; t <= 3; ++t)
    WriteFileBytes(Local("up-" + std::to_string(t)), RandomBytes(1 << 20, unsigned(t)));
  auto box = Box();
  // The serial needs no quoting; "%t" is each thread's number.
  const std::string folder = "/" + device.Serial() + "/sdcard/Download";
  // Each of the three threads runs the whole block: a background download of the one shared file,
  // an upload of its own file and a listing. The names with %t are written as they are, since
  // HostWord would double the percent sign and the host would no longer insert the number.
  const WfxHostRun run = box->Run(
      "parallel 3\n"
      "  status / start get_multi_thread\n"
      "  get " +
      folder +
      "/shared.bin down-%t overwrite\n"
      "  status / end get_multi_thread\n"
      "  status / start put_multi_thread\n"
      "  put up-%t " +
      folder +
      "/up-%t overwrite\n"
      "  status / end put_multi_thread\n"
      "  list " +
      folder +
      "\n"
      "end\n");
  // A sanitizer's report makes the host's exit status non-zero.
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.HasLine("result parallel threads=3 failed=0")) << run.Output;
  for (int t = 1; t <= 3; ++t) {
    const std::string n = std::to_string(t);
    // Each thread had a local target of its own, but the source was the same, so all three
    // downloads must equal the shared data.
    EXPECT_EQ(ReadFileBytes(Local("down-" + n)), data) << n;
    EXPECT_EQ(ReadFileBytes(device.HostPath("/sdcard/Download/up-" + n)),
              ReadFileBytes(Local("up-" + n)));
    // Lines from a thread begin with its tag, so they are searched for as a part of a line and not
    // through ResultCode.
    EXPECT_TRUE(run.HasLineContaining("[t" + n + "] result get form=wide code=0"));
    EXPECT_TRUE(run.HasLineContaining("[t" + n + "] result put form=wide code=0"));
  }
}

}  // namespace
}  // namespace quilltest
