// The device root builder and the device's basics: layout, profiles and
// presets, the shell, users and groups, su, and the shell environment.
#include "tests/tools/DeviceRootTest.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <regex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace devroot {

namespace {

// Builds a device tree on the host with an external builder, runs shell commands inside it and
// checks what comes back. RunHost and DeviceRoot::Shell each fork a child that writes to a pipe,
// and Collect drains that pipe, enforces the time limit and turns the wait status into a
// RunResult. Shell also sets up mounts, the chroot and the user id before the exec, and that order
// matters. The tests judge a run by its merged output, its status and the files under the root,
// which they read from the host side. Each test checks ok() before it uses a root.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the child's part of a run and reports the output of fd until it closes
// or the time is up; returns the result of the child pid.
RunResult Collect(pid_t pid, int fd, int timeout_ms) {
  RunResult result;
  // One deadline covers the whole run, so a child that keeps printing cannot extend its time. The
  // steady clock keeps it unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The only place where time runs out: a poll that returns 0 loops back to here. Output read so
    // far is kept in the result.
    if (left <= 0) {
      result.timed_out = true;
      // The group kill also reaches programs the shell started. The second kill covers a child
      // that has not yet run setpgid, when no group with its number exists.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that every holder of the write end has closed it, background programs
    // included, not just that the child has exited.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3, and a death by SIGKILL gives 128 + 9 = 137, the form a shell uses. A
  // timed-out run can therefore carry 137 as well as timed_out.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

// Runs in the forked child after its stderr is on the pipe, so the message ends up in
// RunResult::output. It must follow the failed call directly, because it reads errno.
[[noreturn]] void ChildFail(const char* what) {
  std::string text = std::string("device runner: ") + what + ": " + std::strerror(errno) + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  // _exit skips the exit handlers and the stdio buffers copied from the test process, which would
  // otherwise run or be flushed a second time.
  _exit(126);
}

}  // namespace

bool RunningAsRoot() {
  return geteuid() == 0;
}

// argv must hold at least the program name. A program that cannot be started shows up as status
// 126 with a "device runner:" line in the output.
RunResult RunHost(const std::vector<std::string>& argv, int timeout_ms) {
  int fds[2];
  // Close-on-exec drops the two original pipe ends in the new program, while the dup2 copies below
  // do not inherit the flag and stay open. Without a pipe the result is the default one, with
  // status -1.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The exec family finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    ChildFail(argv[0].c_str());
  }
  // The parent must give up its write end before it reads, or Collect would not see the end of the
  // output and would wait for the deadline.
  close(fds[1]);
  return Collect(pid, fds[0], timeout_ms);
}

DeviceRoot::DeviceRoot(const std::vector<std::string>& builder_args) {
  std::vector<std::string> argv = {QUILL_MAKE_DEVICE_ROOT, dir_.path()};
  argv.insert(argv.end(), builder_args.begin(), builder_args.end());
  RunResult r = RunHost(argv);
  ok_ = r.status == 0 && !r.timed_out;
  // A constructor cannot use the ASSERT macros, which return from the function. The failure is
  // recorded here and the test has to stop itself by checking ok().
  EXPECT_TRUE(ok_) << "make-device-root failed (" << r.status << "): " << r.output;
}

// Each call gets a fresh mount namespace, so mounts and remounts last for one run, while changes
// to files stay in the root for later runs.
RunResult DeviceRoot::Shell(const std::string& command, const RunOptions& options) const {
  // Everything the child needs is prepared before the fork.
  // The extra settings first: the first of two equal names counts.
  std::vector<std::string> env_text = options.env;
  // The file is read on each call and its lines are the base environment. execve receives just
  // this list, so nothing leaks in from the environment of the test process.
  std::istringstream env_file(Slurp(HostPath("/emu/shell-env")));
  for (std::string line; std::getline(env_file, line);)
    if (!line.empty()) env_text.push_back(line);
  env_text.push_back("TZ=UTC");
  std::vector<char*> envp;
  // The pointers refer to the strings in env_text, so nothing may be added to env_text from here
  // on.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // These are host paths, made for the mounts that take place before the chroot.
  std::string root = path(), system = HostPath("/system"), proc = HostPath("/proc");
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  // setgroups replaces the whole list, so a non-root run loses the supplementary groups of the
  // test process. The id check below expects to see 1015 as sdcard_rw.
  const gid_t groups[] = {1007, 1011, 1015, 3003};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (unshare(CLONE_NEWNS) != 0) ChildFail("unshare");
    // On hosts where / is a shared mount, a new namespace still passes its mounts back. Making the
    // tree private first keeps the proc and /system mounts below out of the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail("mount private");
    if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      ChildFail("mount proc");
    if (options.read_only_system) {
      // A bind of /system onto itself turns the directory into a mount of its own, which the next
      // call needs as its target. Linux ignores the read-only flag on the first bind, hence two
      // steps.
      if (mount(system.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) != 0)
        ChildFail("bind /system");
      if (mount(nullptr, system.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        ChildFail("remount /system");
    }
    // chroot leaves the working directory where it was, so chdir must follow to bring it inside
    // the new root.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) ChildFail("chroot");
    if (options.uid != 0) {
      // Groups first, then the group id, then the user id: once the user id is no longer 0, the
      // process may not change the other two.
      if (setgroups(sizeof groups / sizeof groups[0], groups) != 0) ChildFail("setgroups");
      if (setresgid(options.uid, options.uid, options.uid) != 0) ChildFail("setresgid");
      if (setresuid(options.uid, options.uid, options.uid) != 0) ChildFail("setresuid");
    }
    execve("/system/bin/sh", const_cast<char**>(argv), envp.data());
    ChildFail("exec /system/bin/sh");
  }
  close(fds[1]);
  return Collect(pid, fds[0], options.timeout_ms);
}

std::string DeviceRoot::Records(const std::string& name) const {
  return Slurp(HostPath("/emu/records/" + name + ".log"));
}

std::string DeviceRoot::ReadDeviceFile(const std::string& device_path) const {
  return Slurp(HostPath(device_path));
}

void DeviceRoot::WriteDeviceFile(const std::string& device_path, const std::string& data,
                                 mode_t mode, uid_t uid, gid_t gid) const {
  std::string host = HostPath(device_path);
  quilltest::WriteFileBytes(host, data);
  // Owner before mode, since a change of owner can clear the set-user-id and set-group-id bits
  // that mode may ask for. A failed ASSERT leaves this method but not the calling test.
  ASSERT_EQ(chown(host.c_str(), uid, gid), 0) << host;
  ASSERT_EQ(chmod(host.c_str(), mode), 0) << host;
}

std::string DeviceRoot::ProfileValue(const std::string& key) const {
  std::string value;
  // The "=" belongs to the prefix, so the key bugreport does not pick up the line
  // "bugreportdelay=12". The loop runs to the end, so the last of several equal keys wins.
  for (const std::string& line : Lines(Slurp(HostPath("/emu/profile"))))
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  return value;
}

bool MakeApk(const std::string& out, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUILL_MAKE_APK, out};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = RunHost(argv);
  EXPECT_EQ(r.status, 0) << "make-apk failed: " << r.output;
  return r.status == 0;
}

bool FullMatch(const std::string& text, const std::string& ere) {
  regex_t re;
  // The parentheses anchor an expression with alternatives as a whole: "a|b" becomes "^(a|b)$",
  // where "^a|b$" would also accept "ax".
  if (regcomp(&re, ("^(" + ere + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad expression " << ere;
    return false;
  }
  bool match = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives three lines, the middle one empty, and an empty text gives none. Callers must
  // check the size before they index.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace devroot

using devroot::DeviceRoot;
using devroot::RunOptions;

namespace {

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : devroot::Lines(text))
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(DeviceRootBuilder, DefaultRootIsAnUnrootedModernDevice) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot dev;
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev.ProfileValue("su"), "denied");
  EXPECT_EQ(dev.ProfileValue("busybox"), "no");
  EXPECT_EQ(dev.ProfileValue("ls"), "toybox");
  EXPECT_EQ(dev.ProfileValue("pm"), "android11");

  // The shell is mksh running as the shell user with Android's names.
  auto r =
      dev.Shell("echo $KSH_VERSION; id; echo $EXTERNAL_STORAGE; ls -ld /data/local/tmp /sdcard");
  ASSERT_EQ(r.status, 0) << r.output;
  auto lines = devroot::Lines(r.output);
  // One line each from the version, id and the variable, then two from ls. The ASSERT guards the
  // indexing below.
  ASSERT_EQ(lines.size(), 5u) << r.output;
  EXPECT_NE(lines[0].find("MIRBSD KSH"), std::string::npos) << lines[0];
  // The first 47 characters end inside the first group name, which leaves the order of the
  // remaining groups open.
  EXPECT_EQ(lines[1].substr(0, 47), "uid=2000(shell) gid=2000(shell) groups=2000(she");
  EXPECT_NE(lines[1].find("1015(sdcard_rw)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "/sdcard");
  EXPECT_TRUE(devroot::FullMatch(lines[3], "drwxrwx--x +[0-9]+ shell +shell .*")) << lines[3];
  EXPECT_TRUE(devroot::FullMatch(lines[4], "drwxrwx--x +[0-9]+ root +sdcard_rw .*")) << lines[4];

  // su is set-user-id root even where it refuses; busybox is absent.
  struct stat st;
  ASSERT_EQ(stat(dev.HostPath("/system/bin/su").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(st.st_mode & S_ISUID);
  EXPECT_NE(stat(dev.HostPath("/system/xbin/busybox").c_str(), &st), 0);
  r = dev.Shell("busybox ls /");
  EXPECT_NE(r.output.find("not found"), std::string::npos) << r.output;

  // Every record file exists and is writable by any user.
  for (const char* log : {"am", "pm", "su", "reboot", "logcat", "dmesg", "bugreport", "mount"}) {
    ASSERT_EQ(stat(dev.HostPath(std::string("/emu/records/") + log + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << log;
  }
}

TEST(DeviceRootBuilder, PresetsAndSettings) {
  DEVROOT_REQUIRE_ROOT();
  // A case names just the profile keys it checks. The two flags tell whether the program file
  // exists, which differs from permission: "denied" still installs su, "absent" does not.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> profile;
    bool su, busybox;
  };
  const Case cases[] = {
      {{"--preset", "rooted"}, {{"su", "root"}}, true, false},
      {{"--preset", "unrooted"}, {{"su", "denied"}}, true, false},
      {{"--preset", "nosu"}, {{"su", "absent"}}, false, false},
      {{"--preset", "nobusybox"}, {{"busybox", "no"}}, true, false},
      {{"--preset", "rosystem"}, {{"system", "ro"}, {"su", "root"}}, true, false},
      {{"--preset", "olddaemon"}, {{"sync", "old"}}, true, false},
      {{"--preset", "toolbox"}, {{"ls", "toolbox"}}, true, false},
      {{"--preset", "busyboxls"}, {{"ls", "busybox"}, {"busybox", "yes"}}, true, true},
      // --set comes after the preset, and new keys are kept.
      {{"--preset", "rooted", "--set", "su=denied", "--set", "busybox=yes", "--set", "custom=1"},
       {{"su", "denied"}, {"busybox", "yes"}, {"custom", "1"}},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    DeviceRoot dev(c.args);
    ASSERT_TRUE(dev.ok());
    for (const auto& [key, value] : c.profile) EXPECT_EQ(dev.ProfileValue(key), value) << key;
    struct stat st;
    EXPECT_EQ(stat(dev.HostPath("/system/bin/su").c_str(), &st) == 0, c.su);
    EXPECT_EQ(stat(dev.HostPath("/system/xbin/busybox").c_str(), &st) == 0, c.busybox);
  }
}

TEST(DeviceRootBuilder, RefusesBadArguments) {
  DEVROOT_REQUIRE_ROOT();
  quilltest::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  ASSERT_EQ(mkdir(dir.file("busy").c_str(), 0755), 0);
  quilltest::WriteFileBytes(dir.file("busy/file"), "x");
  const Case cases[] = {
      {{dir.file("a"), "--preset", "flying"}, "unknown preset 'flying'"},
      {{dir.file("b"), "--set", "ls=gnu"}, "profile key ls takes one of: toybox toolbox busybox"},
      {{dir.file("c"), "--set", "novalue"}, "is not key=value"},
      {{dir.file("busy")}, "is not empty"},
      {{dir.file("d"), "--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    // Runs the builder directly, because DeviceRoot would report the expected refusal as a test
    // failure.
    std::vector<std::string> argv = {QUILL_MAKE_DEVICE_ROOT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = devroot::RunHost(argv);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST(DeviceRootShell, SuByProfile) {
  DEVROOT_REQUIRE_ROOT();
  // The status is that of su, the last command of the run; 127 is the shell's own answer for a
  // command it cannot find.
  struct Case {
    std::string preset;
    std::string expected;  // text in the output of su -c id
    int status;
  };
  const Case cases[] = {
      {"rooted", "uid=0(root) gid=0(root)", 0},
      {"unrooted", "Permission denied", 1},
      {"nosu", "su: inaccessible or not found", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    DeviceRoot dev({"--preset", c.preset});
    ASSERT_TRUE(dev.ok());
    auto r = dev.Shell("su -c \"id\"");
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_EQ(r.status, c.status) << r.output;
    if (c.preset == "rooted") {
      // The command after the user, and root's access to what the shell cannot read.
      r = dev.Shell(
          "su 0 id -u; ls /data/app >/dev/null && echo shell-read; "
          "su -c 'ls /data/app' | wc -l");
      EXPECT_EQ(r.output.find("shell-read"), std::string::npos) << r.output;
      auto lines = devroot::Lines(r.output);
      ASSERT_GE(lines.size(), 3u) << r.output;
      EXPECT_EQ(lines[0], "0");
      EXPECT_NE(lines[1].find("Permission denied"), std::string::npos) << r.output;
      // The count from wc: root sees three entries in /data/app, the directory whose listing was
      // refused to the shell user one line earlier.
      EXPECT_EQ(lines[2], "3");
    }
    if (c.preset != "nosu") {
      // A refused call is recorded too, with the caller's uid 2000 rather than the uid asked for.
      // Without su there is no program to write a record.
      std::string records = dev.Records("su");
      EXPECT_NE(records.find(" uid=2000 -c id -> "), std::string::npos) << records;
    }
  }
}

TEST(DeviceRootShell, ExternalStorageVariableAndPaths) {
  DEVROOT_REQUIRE_ROOT();
  DeviceRoot unset({"--set", "extenv=unset"});
  ASSERT_TRUE(unset.ok());
  auto r = unset.Shell(
      "echo \"[$EXTERNAL_STORAGE]\"; echo hi > /mnt/sdcard/x; cat /sdcard/x; "
      "cat /storage/emulated/0/x");
  // The empty brackets show the unset variable. The two equal lines show that a file written under
  // /mnt/sdcard is the same one under /sdcard and /storage/emulated/0.
  EXPECT_EQ(r.output, "[]\nhi\nhi\n");
  EXPECT_TRUE(HasLine(unset.ReadDeviceFile("/emu/shell-env"),
                      "PATH=/sbin:/system/sbin:/system/bin:/system/xbin:/vendor/bin"));
}
