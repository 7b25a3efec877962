// The execute verbs on emulated devices: "chmod" and "chown" through the
// command ladder (busybox, remount, su, the plain tools) over the name
// torture table, with bad modes, unknown owners, missing files and devices
// without busybox or su; "quote" in the device folder as the shell user,
// after a remount and under su, with its output in the host's log window;
// and which verbs and entries are handled at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/StringEncodings.h"
#include "plugin/CommandLadder.h"
#include "plugin/ExecuteVerbs.h"
#include "plugin/UserInterface.h"
#include "tests/plugin/NameTorture.h"
#include "tests/plugin/PluginSandbox.h"
#include "tests/plugin/ScriptedInterface.h"
#include "tests/plugin/ServicesFixture.h"
#include "tests/support/TempDir.h"

namespace quilltest {
namespace {

using plugin::FS_EXEC_ERROR;
using plugin::FS_EXEC_OK;
using plugin::FS_EXEC_SYMLINK;
using ::testing::Contains;
using ::testing::HasSubstr;

// FsExecuteFileW's work on Path with Verb, in a buffer of the host's size.
struct TExecuted {
  int32_t Code;
  std::string RemoteName;  // the buffer afterwards
};
// The path is laid into a zero-filled buffer, and the zeros left behind it serve as its
// terminator. The copy has no bound of its own, so Path must be shorter than MAX_PATH UTF-16
// units. The buffer is writable because ExecuteFile may answer through it: "open" on "/Options"
// leaves "/" there.
TExecuted Execute(const std::string& Path, const std::string& Verb) {
  std::vector<plugin::WCHAR> buffer(plugin::MAX_PATH, u'\0');
  const std::u16string wide = core::UTF8ToUTF16(Path);
  std::copy(wide.begin(), wide.end(), buffer.begin());
  const int32_t code = plugin::ExecuteFile(buffer.data(), core::UTF8ToUTF16(Verb));
  // Building the string from the bare pointer stops at the first zero, so neither the padding nor
  // the tail of a longer earlier name ends up in RemoteName.
  return {code, core::UTF16ToUTF8(std::u16string(buffer.data()))};
}

struct TFileFacts {
  mode_t Mode = 0;  // permission bits only
  uid_t Uid = 0;
  gid_t Gid = 0;
};
// Uses lstat, so a symbolic link is described itself and not its target. A missing file fails the
// test but does not stop it, and the zeros then returned look like a file of root's with mode 0;
// read the reported path before trusting later mismatches.
TFileFacts FactsOf(const std::string& HostPath) {
  struct stat info {};
  EXPECT_EQ(::lstat(HostPath.c_str(), &info), 0) << HostPath;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100640 becomes 0640.
  return {mode_t(info.st_mode & 07777), info.st_uid, info.st_gid};
}

// A file on the device's side with the given owner and mode.
void MakeFile(const std::string& HostPath, uid_t Uid, gid_t Gid, mode_t Mode) {
  WriteFileBytes(HostPath, "content");
  // Giving a file to another user needs a privileged test process. The owner is set before the
  // mode because chown may clear setuid and setgid bits. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  ASSERT_EQ(::chown(HostPath.c_str(), Uid, Gid), 0) << HostPath;
  ASSERT_EQ(::chmod(HostPath.c_str(), Mode), 0) << HostPath;
}

// A folder on the device's side with the given owner and mode.
void MakeFolder(const std::string& HostPath, uid_t Uid, gid_t Gid, mode_t Mode) {
  ASSERT_EQ(::mkdir(HostPath.c_str(), Mode), 0) << HostPath;
  ASSERT_EQ(::chown(HostPath.c_str(), Uid, Gid), 0) << HostPath;
  // mkdir filters its mode through the umask, so 0770 under a umask of 022 would come out as 0750.
  // This last chmod sets the exact mode the cases depend on.
  ASSERT_EQ(::chmod(HostPath.c_str(), Mode), 0) << HostPath;
}

// Counts lines, not occurrences: a line holding Part twice adds one. With one request to a log
// line, the result is the number of requests sent.
size_t CountContaining(const std::vector<std::string>& Lines, const std::string& Part) {
  return size_t(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& Line) {
    return Line.find(Part) != std::string::npos;
  }));
}

// No torture name ran a command of its own anywhere the shell could write.
void ExpectNothingPlanted(const EmulatedDevice& Device) {
  // Looks in the root and in the folders where the tests place their files. "/sdcard/pwned" is
  // also the target of the mode that carries a touch command, so that case is caught here as well.
  for (const char* where : {"/pwned", "/sdcard/pwned", "/data/pwned", "/data/local/tmp/pwned"})
    EXPECT_FALSE(PathExists(Device.HostPath(where))) << where;
}

// The numeric ids behind the names used in the verbs: "shell:sdcard_rw" and "2000:1015" must both
// end in this user and the group below. The shell's group has the same number, so kShell is passed
// as a gid too.
constexpr uid_t kShell = 2000;
constexpr gid_t kSdcardRw = 1015;
// A folder where the shell user's files keep the owner and mode they are
// given (external storage shows every file as root's, group sdcard_rw).
const std::string kShellFolder = "/data/local/tmp";
// These strings are built from kShellFolder during static initialisation, which runs in order of
// definition within a file, so they have to stay below it.
const std::string kKept = kShellFolder + "/kept.txt";
// No test creates this one; it stands for the missing file, and a verb that left it behind would
// be noticed.
const std::string kNone = kShellFolder + "/none.txt";
const std::string kMine = kShellFolder + "/mine.txt";

using ExecuteVerbsTest = ServicesFixture;

// Each name gets a fresh file with mode 0600, then a chmod and a chown, and the result is read
// from the file itself, since a success code alone would not show that the right file was changed.
// The cases differ in which rung can succeed, and the devices' records show which ones were tried.
TEST_F(ExecuteVerbsTest, ModesAndOwnersChangeOnEveryRungOverTheTortureNames) {
  struct Case {
    const char* Label;
    DeviceOptions Options;
    std::string Base;  // the device folder of the files
    uid_t Uid;         // the files' owner and group before
    gid_t Gid;
    std::string Owner;  // the chown argument
    uid_t NewUid;
    gid_t NewGid;
    bool Busybox, Su;  // the rungs expected in the records
  };
  // In the first case the files are root's, so busybox run as the shell user is refused and the
  // root rung has to finish. In the other two the shell user owns them and changes only the group,
  // which needs no root.
  const Case cases[] = {
      {"busybox refused, then su -c busybox", DeviceOptions().Preset("rooted").Set("busybox=yes"),
       "/data", 0, 0, "system:sdcard_rw", 1000, kSdcardRw, true, true},
      {"the plain tools (no busybox, su refused)", DeviceOptions(), kShellFolder, kShell, kShell,
       "shell:sdcard_rw", kShell, kSdcardRw, false, false},
      {"busybox as the shell user, no su at all", DeviceOptions().Preset("nosu").Set("busybox=yes"),
       kShellFolder, kShell, kShell, "2000:1015", kShell, kSdcardRw, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Options);
    const std::string root = "/" + device.Serial() + c.Base + "/";
    for (const TTortureName& t : TortureNames()) {
      SCOPED_TRACE(t.Label);
      const std::string file = device.HostPath(c.Base + "/" + t.Name);
      MakeFile(file, c.Uid, c.Gid, 0600);
      EXPECT_EQ(Execute(root + t.Name, "chmod 640").Code, FS_EXEC_OK);
      EXPECT_EQ(FactsOf(file).Mode, mode_t(0640));
      EXPECT_EQ(Execute(root + t.Name, "chown " + c.Owner).Code, FS_EXEC_OK);
      const TFileFacts after = FactsOf(file);
      EXPECT_EQ(after.Uid, c.NewUid);
      EXPECT_EQ(after.Gid, c.NewGid);
      // The mode is read again after the chown: 0640 must survive the change of owner and group.
      EXPECT_EQ(after.Mode, mode_t(0640));
    }
    ExpectNothingPlanted(device);
    EXPECT_EQ(device.Record("busybox.log").empty(), !c.Busybox) << device.Record("busybox.log");
    // The default device has an su that refuses, yet its log must be empty too: the root rung
    // needs busybox, so without it su is not even asked.
    EXPECT_EQ(device.Record("su.log").empty(), !c.Su) << device.Record("su.log");
    // No listing runs in this test, so no shell request is exempt from carrying the marker.
    for (const std::string& line : device.LogEntries("shell"))
      EXPECT_THAT(line, HasSubstr(plugin::StatusMarker())) << line;
    StopDevice(device);
  }
}

TEST_F(ExecuteVerbsTest, AReadOnlySystemIsRemountedForTheChmod) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rosystem").Set("busybox=yes"));
  const std::string file = device.HostPath("/system/victim.txt");
  // The file is root's, so remounting alone is not enough: the shell user is still refused on the
  // writable system and the ladder has to go on to su.
  MakeFile(file, 0, 0, 0644);
  EXPECT_EQ(Execute("/" + device.Serial() + "/system/victim.txt", "chmod 755").Code, FS_EXEC_OK);
  EXPECT_EQ(FactsOf(file).Mode, mode_t(0755));
  EXPECT_THAT(device.Record("mount.log"), HasSubstr("remount,rw"));
  const auto shell = device.LogEntries("shell");
  // The quotes in the searched text are plain, while the su request has backslashes before them,
  // so that third attempt does not match here and is counted separately below. One match is the
  // try on the read-only system, the other the try after the remount.
  EXPECT_EQ(CountContaining(shell, "busybox chmod \"755\" \"/system/victim.txt\""), 2u)
      << "read-only, then refused after the remount";
  // The request log doubles backslashes.
  EXPECT_EQ(CountContaining(shell, R"(su -c "busybox chmod \\"755\\" \\"/system/victim.txt\\"")"),
            1u)
      << ::testing::PrintToString(shell);
}

TEST_F(ExecuteVerbsTest, RejectedModesOwnersAndMissingFilesFailAndChangeNothing) {
  const struct {
    const char* Label;
    DeviceOptions Options;
  } devices[] = {
      {"the plain tools", DeviceOptions()},
      {"busybox and su", DeviceOptions().Preset("rooted").Set("busybox=yes")},
  };
  // The first three modes are no octal numbers (8 is not an octal digit), the next two name an
  // owner or group the device does not know, and the last two act on a file that is not there.
  const struct {
    const char* Label;
    std::string Verb;
    std::string File;  // the device path acted on
  } cases[] = {
      {"mode in letters", "chmod abc", kKept},
      {"mode out of range", "chmod 8888", kKept},
      {"mode holding a command", "chmod 644; touch /sdcard/pwned", kKept},
      {"unknown owner", "chown nobody-here", kKept},
      {"unknown group", "chown shell:no-such-group", kKept},
      {"missing file, chmod", "chmod 644", kNone},
      {"missing file, chown", "chown shell", kNone},
  };
  for (const auto& d : devices) {
    SCOPED_TRACE(d.Label);
    EmulatedDevice& device = StartDevice(d.Options);
    const std::string kept = device.HostPath(kKept);
    // The shell user owns the file and could change its mode, so a refusal comes from the argument
    // and not from missing rights. All cases on a device share this file; a change made by one
    // would show up in the following ones too.
    MakeFile(kept, kShell, kSdcardRw, 0600);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Label);
      EXPECT_EQ(Execute("/" + device.Serial() + c.File, c.Verb).Code, FS_EXEC_ERROR);
      const TFileFacts facts = FactsOf(kept);
      EXPECT_EQ(facts.Mode, mode_t(0600));
      EXPECT_EQ(facts.Uid, kShell);
      EXPECT_EQ(facts.Gid, kSdcardRw);
      // Checked after every case, so that a failed verb cannot leave the missing file behind for
      // the next case to find.
      EXPECT_FALSE(PathExists(device.HostPath(kNone)));
    }
    ExpectNothingPlanted(device);
    StopDevice(device);
  }
}

// The file belongs to the shell user, who may change its mode but may not hand it to root. That
// takes the root rung, and the su log tells a refusal ("denied") from an su that was never called
// (an empty log), though both end in the same error code.
TEST_F(ExecuteVerbsTest, OnlyRootGivesAFileAwayAndOnlyThroughBusybox) {
  const struct {
    const char* Label;
    DeviceOptions Options;
    int32_t Code;
    uid_t Uid;          // the owner afterwards
    const char* SuLog;  // what su recorded ("" for nothing)
  } cases[] = {
      {"su -c busybox", DeviceOptions().Preset("rooted").Set("busybox=yes"), FS_EXEC_OK, 0,
       "granted"},
      {"su refused", DeviceOptions().Set("busybox=yes"), FS_EXEC_ERROR, kShell, "denied"},
      {"no su", DeviceOptions().Preset("nosu").Set("busybox=yes"), FS_EXEC_ERROR, kShell, ""},
      // The root rung runs busybox under su: without busybox it is never tried.
      {"su but no busybox", DeviceOptions().Preset("rooted"), FS_EXEC_ERROR, kShell, ""},
      {"neither", DeviceOptions(), FS_EXEC_ERROR, kShell, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Options);
    const std::string file = device.HostPath(kMine);
    MakeFile(file, kShell, kSdcardRw, 0644);
    EXPECT_EQ(Execute("/" + device.Serial() + kMine, "chown root").Code, c.Code);
    EXPECT_EQ(FactsOf(file).Uid, c.Uid);
    const std::string su = device.Record("su.log");
    // Tests the first character: an empty expectation cannot go through HasSubstr, because every
    // string contains the empty one. It asks for an empty log instead.
    if (*c.SuLog) {
      EXPECT_THAT(su, HasSubstr(c.SuLog));
    } else {
      EXPECT_EQ(su, "");
    }
    StopDevice(device);
  }
}

TEST_F(ExecuteVerbsTest, RefusedRequestsAndEntriesWithoutAFileSendNothing) {
  EmulatedDevice& device = StartDevice();
  MakeFile(device.HostPath(kKept), kShell, kSdcardRw, 0600);
  const std::string serial = "/" + device.Serial();
  // The bytes EF BF BD are U+FFFD, the replacement character shown where a name could not be
  // decoded. The device's real bytes cannot be recovered from it, so no command may be built from
  // such a name.
  const struct {
    const char* Label;
    std::string Path;
    const char* Verb;
  } cases[] = {
      {"a device the server does not know", "/10.9.8.7:5555/sdcard/kept.txt", "chmod 644"},
      {"quote on a device the server does not know", "/10.9.8.7:5555/sdcard", "quote ls"},
      {"the device root", serial, "chmod 755"},
      {"a name that is not UTF-8 on the device", serial + "/sdcard/\xEF\xBF\xBD.txt",
       "chown shell"},
      {"verb in capitals", serial + kKept, "CHMOD 644"},
      {"verb with a capital", serial + kKept, "Chown shell"},
      {"quote with a capital", serial + "/sdcard", "Quote touch made"},
      {"verb without its argument", serial + kKept, "chmod"},
      {"quote without a command", serial + "/sdcard", "quote"},
      {"mode of blanks only", serial + kKept, "chmod    "},
      {"owner of blanks only", serial + kKept, "chown   "},
      {"verb joined to its argument", serial + kKept, "chmod644"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // Counted anew for each case, so that the comparison covers just the requests of this verb. A
    // refusal after asking the device would return the same code and only the count would give it
    // away.
    const size_t before = device.LogEntries("shell").size();
    EXPECT_EQ(Execute(c.Path, c.Verb).Code, FS_EXEC_ERROR);
    EXPECT_EQ(device.LogEntries("shell").size(), before);
  }
  EXPECT_EQ(FactsOf(device.HostPath(kKept)).Mode, mode_t(0600));
  // Had "Quote touch made" been accepted, it would have left this file in the folder it was given.
  EXPECT_FALSE(PathExists(device.HostPath("/sdcard/made")));
  // Blanks around the argument are not part of it.
  EXPECT_EQ(Execute(serial + kKept, "chmod   604  ").Code, FS_EXEC_OK);
  // 0604 is neither the starting mode nor one from the refused cases, so only the verb just run
  // can have set it.
  EXPECT_EQ(FactsOf(device.HostPath(kKept)).Mode, mode_t(0604))
      << ::testing::PrintToString(device.LogEntries("shell"));
}

TEST_F(ExecuteVerbsTest, QuoteRunsTheCommandInTheFolderOverTheTortureNames) {
  struct Case {
    const char* Label;
    DeviceOptions Options;
    std::string Base;  // the device folder of the folders
    uid_t Uid;         // the folders' owner, group and mode
    gid_t Gid;
    mode_t Mode;
    bool Su;  // the command needs su
  };
  const Case cases[] = {
      {"as the shell user", DeviceOptions(), "/sdcard", 0, kSdcardRw, 0770, false},
      {"under su when the shell may not enter", DeviceOptions().Preset("rooted"), "/data", 0, 0,
       0700, true},
  };
  // Quotes, a dollar and a redirection of the user's own: the shell reads
  // them as typed, also inside su's command.
  const std::string command = "pwd > here; echo \"$((6*7)) \\\"q\\\" 'x'\" > \"an swer\"";
  // In the second case the folders are root's with mode 0700, so the shell user cannot enter them
  // and the same command has to pass through su's extra level of quoting unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EmulatedDevice& device = StartDevice(c.Options);
    const std::string root = "/" + device.Serial() + c.Base + "/";
    for (const TTortureName& t : TortureNames()) {
      SCOPED_TRACE(t.Label);
      const std::string folder = c.Base + "/" + t.Name;
      MakeFolder(device.HostPath(folder), c.Uid, c.Gid, c.Mode);
      EXPECT_EQ(Execute(root + t.Name, "quote " + command).Code, FS_EXEC_OK);
      // pwd prints the folder the command ran in, so the file's content, and not just its place,
      // proves that the torture name reached the shell in one piece.
      EXPECT_EQ(ReadFileBytes(device.HostPath(folder + "/here")), folder + "\n");
      // The shell works out 6*7 as 42, turns each escaped quote into a plain one and keeps the
      // single quotes, which are ordinary characters inside double quotes. The file name keeps its
      // blank.
      EXPECT_EQ(ReadFileBytes(device.HostPath(folder + "/an swer")), "42 \"q\" 'x'\n");
      // The echo into the log window is raised only for the length of a quote; left raised, it
      // would show the output of later commands as well.
      EXPECT_FALSE(plugin::CommandEchoRaised());
    }
    ExpectNothingPlanted(device);
    const std::string su = device.Record("su.log");
    if (c.Su) {
      // Exactly one su request for each name: a command that had been repeated under su would push
      // the count above the number of names.
      EXPECT_EQ(CountContaining(device.LogEntries("shell"), "su -c "), TortureNames().size());
    } else {
      EXPECT_EQ(su, "");
    }
    StopDevice(device);
  }
}

TEST_F(ExecuteVerbsTest, QuoteRemountsAReadOnlySystemAndClimbsToSu) {
  EmulatedDevice& device = StartDevice(DeviceOptions().Preset("rosystem").Set("busybox=yes"));
  EXPECT_EQ(Execute("/" + device.Serial() + "/system", "quote touch made").Code, FS_EXEC_OK);
  ASSERT_TRUE(PathExists(device.HostPath("/system/made")));
  // Root as the owner shows that the attempt under su made the file.
  EXPECT_EQ(FactsOf(device.HostPath("/system/made")).Uid, 0u);
  EXPECT_THAT(device.Record("mount.log"), HasSubstr("remount,rw"));
  const auto shell = device.LogEntries("shell");
  // The command has no quotes to be escaped, so this text also matches inside the su request, and
  // all three attempts are counted together.
  EXPECT_EQ(CountContaining(shell, "touch made"), 3u) << "read-only, refused, then under su";
}

TEST_F(ExecuteVerbsTest, QuoteRunsNowhereButInItsFolder) {
  EmulatedDevice& device = StartDevice();
  const std::string serial = "/" + device.Serial();
  // The command's own failure is the user's to read: the verb is done.
  EXPECT_EQ(Execute(serial + "/sdcard", "quote exit 3").Code, FS_EXEC_OK);
  // A folder gone meanwhile (or a virtual one): the command does not run in
  // the shell's own folder instead.
  for (const char* folder : {"/sdcard/gone", "/[logcat]"}) {
    SCOPED_TRACE(folder);
    // The target is an absolute path, and a shell creates it before running pwd. If the command
    // had run in any other folder, the file would therefore exist.
    EXPECT_EQ(Execute(serial + folder, "quote pwd > /sdcard/where.txt").Code, FS_EXEC_OK);
    EXPECT_FALSE(PathExists(device.HostPath("/sdcard/where.txt")))
        << ReadFileBytes(device.HostPath("/sdcard/where.txt"));
  }
}

TEST_F(ExecuteVerbsTest, QuoteShowsItsOutputInTheHostsLogWindow) {
  EmulatedDevice& device = StartDevice();
  TPluginSandbox box(TempPath());
  box.WriteSettings({});
  // The "echo after" line marks the end of the quote in the host's output, so the log lines of the
  // verb can be told from those of the listing.
  const WfxHostRun run = box.Run("exec /" + device.Serial() +
                                 "/sdcard/Download quote ls -l\n"
                                 "echo after\n"
                                 "list /" +
                                 device.Serial() + "/sdcard\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  const auto lines = run.Lines();
  const auto exec = std::find_if(lines.begin(), lines.end(), [](const std::string& Line) {
    return Line.rfind("result exec", 0) == 0;
  });
  ASSERT_NE(exec, lines.end()) << run.Output;
  EXPECT_THAT(*exec, HasSubstr("code=0"));
  const auto logs = run.LinesStartingWith("log ");
  ASSERT_FALSE(logs.empty()) << run.Output;
  EXPECT_EQ(logs.front(), "log nr=1 type=1 name=connect text=\"CONNECT /\"");
  // The output has to reach the window while the verb is running, so only the lines before its
  // result are searched.
  EXPECT_TRUE(std::any_of(lines.begin(), exec, [](const std::string& Line) {
    return Line.rfind("log ", 0) == 0 && Line.find("notes and ideas.txt") != std::string::npos;
  })) << run.Output;
  // Lowered again: the listing after it writes nothing to the window.
  const auto after = std::find(exec, lines.end(), "echo after");
  ASSERT_NE(after, lines.end());
  EXPECT_TRUE(std::none_of(after, lines.end(), [](const std::string& Line) {
    return Line.rfind("log ", 0) == 0;
  })) << run.Output;
  // Contains compares whole entries, so this is the complete request. The "|| exit" ends the shell
  // when the folder cannot be entered, which is why a quote never runs elsewhere.
  EXPECT_THAT(device.LogEntries("shell"), Contains("cd \"/sdcard/Download\" || exit; ls -l"));
}

TEST(ExecuteVerbsRootTest, OpenAndPropertiesActOnTheRootsEntriesOnly) {
  auto layer = std::make_unique<TScriptedInterface>();
  // Taken before the move, as the plugin owns the layer afterwards. The reference may be used only
  // until SetUserInterface replaces the layer at the end.
  TScriptedInterface& shown = *layer;
  plugin::SetUserInterface(std::move(layer));
  const struct {
    const char* Path;
    const char* Verb;
    int32_t Code;
    const char* RemoteName;  // the buffer afterwards
    // A running total, so the order of the cases matters: the first two each add a dialog and the
    // refused ones leave it at 2.
    int Dialogs;             // options dialogs shown by then
  } cases[] = {
      {"/Options", "open", FS_EXEC_SYMLINK, "/", 1},
      {"/", "properties", FS_EXEC_OK, "/", 2},
      {"/Options", "Open", FS_EXEC_ERROR, "/Options", 2},
      {"/", "Properties", FS_EXEC_ERROR, "/", 2},
      {"/Options", "properties", FS_EXEC_ERROR, "/Options", 2},
      {"/127.0.0.1:7001/sdcard/a.txt", "open", FS_EXEC_ERROR, "/127.0.0.1:7001/sdcard/a.txt", 2},
      {"/127.0.0.1:7001/[apps]/com.example.apk", "properties", FS_EXEC_ERROR,
       "/127.0.0.1:7001/[apps]/com.example.apk", 2},
      {"/127.0.0.1:7001/sdcard", "delete", FS_EXEC_ERROR, "/127.0.0.1:7001/sdcard", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Verb) + " " + c.Path);
    const TExecuted done = Execute(c.Path, c.Verb);
    EXPECT_EQ(done.Code, c.Code);
    // With FS_EXEC_SYMLINK the host goes to the path in the buffer, so "/Options" has to become
    // "/". A refused verb must leave the buffer as it was.
    EXPECT_EQ(done.RemoteName, c.RemoteName);
    EXPECT_EQ(shown.OptionsDialogs, c.Dialogs);
  }
  EXPECT_EQ(shown.MessageBoxes, 0);
  plugin::SetUserInterface(nullptr);
  plugin::FreeThreadAdbClient();
}

}  // namespace
}  // namespace quilltest
