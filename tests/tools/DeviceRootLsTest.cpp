// The device's ls in its three formats: compared with the real toybox and
// busybox where those print the same, and line by line where the device's
// format is older than the tools at hand (toolbox, busybox -e).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "tests/tools/DeviceRootTest.h"

using devroot::DeviceRoot;
using devroot::Lines;
using devroot::RunOptions;

namespace {

// 2019-03-01 12:30:45 UTC, a Friday.
constexpr time_t kStamp = 1551443445;

// Sets access and modification time without following links, so a link gets the stamp itself; its
// target is a device path that need not exist on the host.
void SetTime(const std::string& host_path) {
  struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host_path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host_path;
}

// /sdcard/lstest with a folder, files (one with a blank, one with a
// backslash), a link, a device node and an executable, all with one time.
void MakeListingFolder(const DeviceRoot& dev) {
  // Everything is created through the host path of the device's tree. Ids show up as names in the
  // listings: 0 is root, 1000 system, 1015 sdcard_rw and 2000 shell.
  std::string dir = dev.HostPath("/sdcard/lstest");
  ASSERT_EQ(mkdir(dir.c_str(), 0771), 0);
  ASSERT_EQ(chown(dir.c_str(), 0, 1015), 0);
  // mkdir applies the umask, so 0771 could become 0751 under 022; chmod sets the mode the expected
  // lines rely on. The same holds for Android and the null node below.
  ASSERT_EQ(chmod(dir.c_str(), 0771), 0);
  ASSERT_EQ(mkdir((dir + "/Android").c_str(), 0771), 0);
  ASSERT_EQ(chown((dir + "/Android").c_str(), 1000, 1015), 0);
  ASSERT_EQ(chmod((dir + "/Android").c_str(), 0771), 0);
  dev.WriteDeviceFile("/sdcard/lstest/init.rc", std::string(1234, 'i'), 0644, 0, 0);
  dev.WriteDeviceFile("/sdcard/lstest/a b.txt", "hello", 0660, 0, 1015);
  dev.WriteDeviceFile("/sdcard/lstest/back\\slash", "x", 0644, 0, 0);
  dev.WriteDeviceFile("/sdcard/lstest/exe", "#!/system/bin/sh\n", 0755, 2000, 2000);
  ASSERT_EQ(symlink("/storage/self/primary", (dir + "/sdcard").c_str()), 0);
  ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(chmod((dir + "/null").c_str(), 0666), 0);
  for (const char* name : {"Android", "init.rc", "a b.txt", "back\\slash", "exe", "sdcard", "null"})
    SetTime(dir + "/" + name);
  // Folders are stamped after their contents exist, since creating an entry updates the folder's
  // own time. /sdcard needs it too, because it appears as ".." in listings with -a.
  SetTime(dir);
  SetTime(dev.HostPath("/sdcard"));
}

// Runs two listings in one shell and returns both outputs.
std::pair<std::string, std::string> Both(const DeviceRoot& dev, const std::string& ours,
                                         const std::string& real) {
  // Sharing one shell gives both commands the same user and environment, and folding stderr into
  // the output lets error messages be compared too. echo ends the marker with a newline, hence the
  // skip of 4 characters. Without a marker the second string is empty.
  auto r = dev.Shell(ours + " 2>&1; echo '@@@'; " + real + " 2>&1");
  size_t mark = r.output.find("@@@\n");
  if (mark == std::string::npos) return {r.output, ""};
  return {r.output.substr(0, mark), r.output.substr(mark + 4)};
}

// Roots shared by the cases of one test that ask for the same builder arguments.
class Roots {
 public:
  const DeviceRoot& Get(const std::vector<std::string>& args) {
    // Arguments must match exactly and in the same order to share a root. The unique_ptr keeps
    // each DeviceRoot at a fixed address, so references handed out earlier stay valid when the
    // vector grows.
    for (auto& [key, root] : roots_)
      if (key == args) return *root;
    roots_.emplace_back(args, std::make_unique<DeviceRoot>(args));
    // A root that failed to build is kept and returned as well, without the listing folder, so
    // callers must check ok() before using it.
    if (roots_.back().second->ok()) MakeListingFolder(*roots_.back().second);
    return *roots_.back().second;
  }

 private:
  std::vector<std::pair<std::vector<std::string>, std::unique_ptr<DeviceRoot>>> roots_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(DeviceRootLs, ToyboxFormatMatchesRealToybox) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  MakeListingFolder(dev);
  // Because the entries of lstest share one time stamp, -lt there compares how ties are ordered.
  for (const char* opts : {"-l", "-la", "-lp --color", "--color", "-lb", "-l --full-time", "-ln",
                           "-lR", "-1", "-lh", "-lF", "-ld", "-lS", "-lt", "-lr", "-lis"}) {
    SCOPED_TRACE(opts);
    std::string paths = " /sdcard/lstest /dev /sdcard/lstest/init.rc";
    auto [ours, real] =
        Both(dev, std::string("ls ") + opts + paths, std::string("toybox ls ") + opts + paths);
    EXPECT_EQ(ours, real);
    // Two empty outputs would compare equal, so an empty one counts as a failure.
    EXPECT_FALSE(ours.empty());
  }
}

TEST(DeviceRootLs, BusyboxFormatMatchesDebianBusybox) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev({"--set", "busybox=yes"});
  ASSERT_TRUE(dev.ok());
  MakeListingFolder(dev);
  for (const char* opts : {"-l", "-la", "-lp", "-lF", "-ln", "-li", "-1", "-lA", "-ld", "-lS"}) {
    SCOPED_TRACE(opts);
    // The shell user may not read /data, so the wording of the permission error is compared along
    // with the listings.
    std::string paths = " /sdcard/lstest /dev /data";
    auto [ours, real] = Both(dev, std::string("busybox ls ") + opts + paths,
                             std::string("/emu/bin/busybox ls ") + opts + paths);
    EXPECT_EQ(ours, real);
  }
}

TEST(DeviceRootLs, LinesOfEachFormat) {
  DEVROOT_REQUIRE_ROOT();
  struct Case {
    std::vector<std::string> builder;
    std::string command;
    std::vector<std::string> lines;  // expected among the output's lines
    // Extra environment for the command. It carries the time zones, written the POSIX way with the
    // sign reversed: CET-1 lies east of UTC and turns 12:30 into 13:30 +0100, while EST5 gives
    // 07:30 -0500.
    std::vector<std::string> env = {};
  };
  // Sizes follow from MakeListingFolder: the link's 21 is the length of /storage/self/primary, and
  // exe's 17 is its one script line with the newline. The total of 20 is five entries of 4 KiB
  // each (Android and four files), as the link and the device node take no blocks. With -a, "./"
  // and "../" add 8 and make it 28. The "./" line shows 3 links: its name in the parent, its own
  // "." and the ".." inside Android.
  const std::vector<Case> cases = {
      // toybox: link count, ISO date, "1,   3" device nodes, " -> " links
      {{},
       "ls -l /sdcard/lstest",
       {"total 20", "drwxrwx--x 2 system sdcard_rw   4096 2019-03-01 12:30 Android",
        "-rw-rw---- 1 root   sdcard_rw      5 2019-03-01 12:30 a b.txt",
        "-rw-r--r-- 1 root   root        1234 2019-03-01 12:30 init.rc",
        "crw-rw-rw- 1 root   root      1,   3 2019-03-01 12:30 null",
        "lrwxrwxrwx 1 root   root          21 2019-03-01 12:30 sdcard -> /storage/self/primary"}},
      // toybox time-zone column
      {{},
       "ls -l --full-time /sdcard/lstest/init.rc",
       {"-rw-r--r-- 1 root root 1234 2019-03-01 13:30:45.000000000 +0100 /sdcard/lstest/init.rc"},
       {"TZ=CET-1"}},
      // a device whose long listing shows the zone
      {{"--set", "lszone=yes"},
       "ls -l /sdcard/lstest/init.rc",
       {"-rw-r--r-- 1 root root 1234 2019-03-01 07:30 -0500 /sdcard/lstest/init.rc"},
       {"TZ=EST5"}},
      // toolbox: no link count, no size for folders and links, no total line
      {{"--preset", "toolbox"},
       "ls -l /sdcard/lstest",
       {"drwxrwx--x system   sdcard_rw          2019-03-01 12:30 Android",
        "-rw-rw---- root     sdcard_rw        5 2019-03-01 12:30 a b.txt",
        "-rw-r--r-- root     root         1234 2019-03-01 12:30 init.rc",
        "crw-rw-rw- root     root       1,   3 2019-03-01 12:30 null",
        "lrwxrwxrwx root     root              2019-03-01 12:30 sdcard -> /storage/self/primary",
        "-rwxr-xr-x shell    shell          17 2019-03-01 12:30 exe"}},
      // toolbox names a link given on the command line instead of listing it
      {{"--preset", "toolbox"},
       "ls -l /mnt/sdcard",
       {"lrwxrwxrwx root     root              " /* date varies */}},
      // busybox -e: weekday, month, day, h:m:s, year; names cut to 8 characters
      {{"--set", "busybox=yes"},
       "busybox ls -lp -a -e --color=never /sdcard/lstest",
       {"total 28", "drwxrwx--x    3 root     sdcard_r      4096 Fri Mar  1 12:30:45 2019 ./",
        "drwxrwx--x    2 system   sdcard_r      4096 Fri Mar  1 12:30:45 2019 Android/",
        "-rw-rw----    1 root     sdcard_r         5 Fri Mar  1 12:30:45 2019 a b.txt",
        "crw-rw-rw-    1 root     root        1,   3 Fri Mar  1 12:30:45 2019 null",
        "lrwxrwxrwx    1 root     root            21 Fri Mar  1 12:30:45 2019 sdcard -> "
        "/storage/self/primary/"}},
      // busybox colours: every name coloured, reset with ESC [ 0 m
      {{"--set", "busybox=yes"},
       "busybox ls -lp --color=always /sdcard/lstest",
       {"drwxrwx--x    2 system   sdcard_r      4096 Mar  1  2019 \033[1;34mAndroid\033[0m/",
        "-rw-r--r--    1 root     root          1234 Mar  1  2019 \033[0;0minit.rc\033[0m",
        "-rwxr-xr-x    1 shell    shell           17 Mar  1  2019 \033[1;32mexe\033[0m"}},
      // a device whose own ls is busybox's
      {{"--preset", "busyboxls"},
       "ls -l /sdcard/lstest/init.rc",
       {"-rw-r--r--    1 root     root          1234 Mar  1  2019 /sdcard/lstest/init.rc"}},
      // a device that colours and escapes by default
      {{"--set", "lscolor=yes", "--set", "lsescape=yes"},
       "ls -l /sdcard/lstest",
       {"-rw-rw---- 1 root   sdcard_rw      5 2019-03-01 12:30 a\\ b.txt",
        "drwxrwx--x 2 system sdcard_rw   4096 2019-03-01 12:30 \033[1;34mAndroid\033[0m",
        "-rw-r--r-- 1 root   root           1 2019-03-01 12:30 back\\\\slash"}},
  };
  // Declared outside the loop so that cases with equal builder arguments reuse one device.
  Roots roots;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " with " + testing::PrintToString(c.builder));
    const DeviceRoot& dev = roots.Get(c.builder);
    ASSERT_TRUE(dev.ok());
    RunOptions options;
    options.env = c.env;
    auto r = dev.Shell(c.command, options);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> got = Lines(r.output);
    for (const std::string& want : c.lines) {
      bool found = false;
      // An expected line needs to match just the start of an output line. That allows the toolbox
      // case for /mnt/sdcard, whose date varies, to stop before the date. Order and extra lines
      // are not checked.
      for (const std::string& line : got) found = found || line.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << "missing line: " << want << "\nin:\n" << r.output;
    }
  }
}

TEST(DeviceRootLs, ColourCanBeTurnedOff) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev({"--set", "lscolor=yes", "--set", "busybox=yes"});
  ASSERT_TRUE(dev.ok());
  MakeListingFolder(dev);
  // Both the device's own ls and the busybox applet must obey the option. The check looks for the
  // escape byte itself, so any colour or reset sequence would fail it.
  for (const char* command : {"ls -l --color=never /sdcard/lstest",
                              "busybox ls -lp -a -e --color=never /sdcard/lstest"}) {
    auto r = dev.Shell(command);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "\033")) << command << "\n" << r.output;
  }
  // The control for the loop: without the option this root does colour folders, so the missing
  // escapes above are the option's doing.
  EXPECT_TRUE(Contains(dev.Shell("busybox ls -l /sdcard/lstest").output, "\033[1;34m"));
}

TEST(DeviceRootLs, ErrorsAndRefusedOptions) {
  DEVROOT_REQUIRE_ROOT();
  struct Case {
    std::vector<std::string> builder;
    std::string command;
    std::string output;
  };
  // Output is compared whole and the status must be 1. The same option string fails differently by
  // tool: toybox accepts -p and stops at 'e', toolbox already stops at '-p', and busybox takes
  // them all, fails to open the folder and still prints a total.
  const Case cases[] = {
      {{}, "ls -l /nonexist", "ls: /nonexist: No such file or directory\n"},
      {{}, "ls -l /data", "ls: /data: Permission denied\n"},
      {{}, "ls -lp -a -e --color=never /sdcard", "ls: Unknown option 'e' (see \"ls --help\")\n"},
      {{"--set", "busybox=yes"},
       "busybox ls -lp -a -e --color=never /data/",
       "ls: can't open '/data/': Permission denied\ntotal 0\n"},
      {{"--preset", "toolbox"}, "ls -l /data", "opendir failed, Permission denied\n"},
      {{"--preset", "toolbox"},
       "ls -lp -a -e --color=never /",
       "ls: Unknown option '-p'. Aborting.\n"},
      {{"--preset", "toolbox"}, "ls -l /nonexist", "/nonexist: No such file or directory\n"},
  };
  Roots roots;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const DeviceRoot& dev = roots.Get(c.builder);
    ASSERT_TRUE(dev.ok());
    auto r = dev.Shell(c.command);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, 1);
  }
  // Root reads what the shell user cannot.
  const DeviceRoot& rooted = roots.Get({"--preset", "rooted"});
  ASSERT_TRUE(rooted.ok());
  // Two shells parse this. The outer one strips the outer quotes and turns \" into a quote, so the
  // shell started by su sees ls -l "/data/".
  auto r = rooted.Shell("su -c \"ls -l \\\"/data/\\\"\"");
  EXPECT_EQ(r.status, 0) << r.output;
  // The blank before and the newline after make "app" a complete name at the end of a line, not
  // part of a longer one.
  EXPECT_TRUE(Contains(r.output, " app\n")) << r.output;
}
