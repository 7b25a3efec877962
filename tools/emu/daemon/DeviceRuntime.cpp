/*
 * Builds a container for the device from Linux namespaces and runs a given function in it.
 * RunAsDevice forks a child that becomes PID 1 of a new PID namespace; this child sets up the
 * mounts, limits capabilities, enters the root folder and forks the daemon that calls the
 * function. Exit codes return along the same path. The order of the setup matters, since paths
 * outside the root are out of reach after chroot. Other helpers switch the calling thread to the
 * shell user, either fully or for file access alone.
 */
#include "tools/emu/daemon/DeviceRuntime.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace emu {

namespace {

// The capabilities that the device's root never holds.
constexpr int kDroppedCapabilities[] = {CAP_SYS_BOOT, CAP_SYS_TIME, CAP_SYSLOG, CAP_SYS_MODULE};

// Zero means that there is no child yet. StopDevice must not pass it to kill, which would then
// signal its own process group.
volatile sig_atomic_t g_device_pid = 0;
// Set before the daemon is forked, so the daemon inherits the open descriptor; in the outer
// process this stays -1.
int g_external_storage_backing = -1;

void StopDevice(int) {
  if (g_device_pid > 0) ::kill(pid_t(g_device_pid), SIGKILL);
}

// Reads errno, so it belongs right after the failed call. The fixed false result lets callers
// return it directly.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "adbemu: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool MakeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  return Fail("mkdir " + path);
}

bool Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
           const char* data) {
  if (::mount(source, target.c_str(), type, flags, data) == 0) return true;
  return Fail("mount " + target);
}

bool MakeDev(const std::string& dev) {
  // MS_NODEV is left out because the device nodes made below could not be opened with it.
  if (!Mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m")) return false;
  struct Node {
    const char* name;
    unsigned major;
    unsigned minor;
  };
  const Node nodes[] = {{"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
                        {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
  for (const Node& node : nodes) {
    std::string path = dev + "/" + node.name;
    // The umask can clear bits of the mode given to mknod, so chmod sets 0666 again.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)) != 0) {
      return Fail("mknod " + path);
    }
    ::chmod(path.c_str(), 0666);
  }
  if (!MakeDir(dev + "/pts", 0755)) return false;
  if (!Mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC,
             "newinstance,ptmxmode=0666,mode=0620")) {
    return false;
  }
  const char* links[][2] = {{"pts/ptmx", "ptmx"},
                            {"/proc/self/fd", "fd"},
                            {"/proc/self/fd/0", "stdin"},
                            {"/proc/self/fd/1", "stdout"},
                            {"/proc/self/fd/2", "stderr"}};
  for (auto& link : links) {
    std::string path = dev + "/" + link[1];
    if (::symlink(link[0], path.c_str()) != 0) return Fail("symlink " + path);
  }
  return true;
}

// External storage: every file readable and writable by the shell user,
// shown as owned by root and the group sdcard_rw, files rw-rw---- and
// folders rwxrwx--x; changes of owner and mode are ignored.
bool MountExternalStorage(const RuntimeOptions& options, const std::string& sdcard) {
  struct stat before {};
  if (::stat(sdcard.c_str(), &before) != 0) return Fail("stat " + sdcard);
  // Opened before bindfs covers the folder: the descriptor keeps naming the directory underneath,
  // while the path leads to the bindfs view after the mount.
  g_external_storage_backing = ::open(sdcard.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (g_external_storage_backing < 0) return Fail("open " + sdcard);
  pid_t pid = ::fork();
  if (pid < 0) return Fail("fork");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    // With -f bindfs stays in the foreground, so the forked pid remains its own and the waitpid
    // below notices an early end. The zero timeouts keep the kernel from caching names and
    // attributes, so changes made underneath show at once.
    const char* argv[] = {options.bindfs.c_str(),
                          "-f",
                          "--multithreaded",
                          "-u",
                          "0",
                          "-g",
                          "1015",
                          "-p",
                          "ug=rwD:o=D",
                          "--chown-ignore",
                          "--chgrp-ignore",
                          "--chmod-ignore",
                          "-o",
                          "big_writes,attr_timeout=0,entry_timeout=0,negative_timeout=0",
                          sdcard.c_str(),
                          sdcard.c_str(),
                          nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    std::fprintf(stderr, "adbemu: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  // Mounted once the folder's device number changes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat now {};
    if (::stat(sdcard.c_str(), &now) == 0 && now.st_dev != before.st_dev) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "adbemu: bindfs for %s ended early\n", sdcard.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::fprintf(stderr, "adbemu: bindfs did not mount %s\n", sdcard.c_str());
  return false;
}

bool PrepareRoot(const RuntimeOptions& options, const Profile& profile) {
  const std::string& root = options.root;
  // Private propagation comes first; without it, the mounts below could spread to the host's mount
  // namespace.
  if (!Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) return false;
  // The root is a mount of its own, so that "/" can be remounted inside.
  if (!Mount(root.c_str(), root, nullptr, MS_BIND | MS_REC, nullptr)) return false;
  for (const char* dir : {"/proc", "/dev", "/sdcard", "/system", "/data", "/data/local"}) {
    if (!MakeDir(root + dir, 0755)) return false;
  }
  // A proc mount shows the PID namespace of the process that mounts it, so this has to run in the
  // new child.
  if (!Mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr)) {
    return false;
  }
  if (!MakeDev(root + "/dev")) return false;
  const std::string system = root + "/system";
  if (!Mount(system.c_str(), system, nullptr, MS_BIND | MS_REC, nullptr)) return false;
  // Creating a bind mount does not apply MS_RDONLY, so a second call sets it. MS_BIND with
  // MS_REMOUNT limits the change to this mount point and leaves the file system underneath as it
  // was.
  if (profile.SystemReadOnly() &&
      !Mount(nullptr, system, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)) {
    return false;
  }
  if (!MountExternalStorage(options, root + "/sdcard")) return false;
  if (::sethostname("localhost", 9) != 0) return Fail("sethostname");
  // Dropping these from the bounding set keeps a program started later by root from gaining them
  // through exec. The sets already held do not change; DropOwnCapabilities clears those in the
  // daemon.
  for (int cap : kDroppedCapabilities) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return Fail("drop capability");
  }
  if (::chroot(root.c_str()) != 0) return Fail("chroot " + root);
  // chroot does not move the working directory, so without this step relative paths would still
  // start outside the root.
  if (::chdir("/") != 0) return Fail("chdir /");
  return true;
}

// Drops the capabilities from this thread's own sets as well.
bool DropOwnCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return Fail("capget");
  for (int cap : kDroppedCapabilities) {
    // The version 3 layout uses two 32-bit words. CAP_SYSLOG is 34, so it is bit 2 of data[1];
    // CAP_SYS_BOOT is 22, bit 22 of data[0].
    uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &header, data) != 0) return Fail("capset");
  return true;
}

[[noreturn]] void RunInit(const RuntimeOptions& options, const Profile& profile, int parent_alive,
                          const std::function<int()>& body) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent holds the write end of this pipe. If it died before prctl took effect, no death
  // signal comes, but the closed pipe makes poll report a hang-up.
  pollfd pfd{parent_alive, POLLIN, 0};
  if (::poll(&pfd, 1, 0) > 0) ::_exit(1);  // the parent went away before the line above
  ::close(parent_alive);
  if (!PrepareRoot(options, profile)) ::_exit(1);
  pid_t daemon = ::fork();
  if (daemon < 0) ::_exit(1);
  if (daemon == 0) {
    if (!DropOwnCapabilities()) ::_exit(1);
    ::_exit(body());
  }
  // The first process of the PID namespace reaps every orphan; the device
  // ends with its daemon.
  while (true) {
    int status = 0;
    pid_t pid = ::wait(&status);
    // When PID 1 exits, the kernel kills what is left in the namespace, including bindfs. A daemon
    // ended by a signal is reported as 1.
    if (pid == daemon) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    if (pid < 0 && errno == ECHILD) ::_exit(1);
  }
}

}  // namespace

// Raw system calls change the calling thread alone, whereas the C library's wrappers change all
// threads. The groups go before the user id, because a thread that has stopped being root may no
// longer change them.
bool SwitchThreadToShellUser() {
  const gid_t groups[] = {kSdcardRwGid};
  if (::syscall(SYS_setgroups, 1, groups) != 0) return false;
  if (::syscall(SYS_setresgid, kShellGid, kShellGid, kShellGid) != 0) return false;
  if (::syscall(SYS_setresuid, kShellUid, kShellUid, kShellUid) != 0) return false;
  return true;
}

// The real and effective ids stay as they are, so UseRootForFiles can switch back. The id -1 is
// invalid and changes nothing, which makes those last calls pure queries.
bool UseShellUserForFiles() {
  const gid_t groups[] = {kSdcardRwGid};
  if (::syscall(SYS_setgroups, 1, groups) != 0) return false;
  ::syscall(SYS_setfsgid, kShellGid);
  ::syscall(SYS_setfsuid, kShellUid);
  // setfsuid answers the previous id; the current one is read back.
  return ::syscall(SYS_setfsuid, uid_t(-1)) == long(kShellUid) &&
         ::syscall(SYS_setfsgid, gid_t(-1)) == long(kShellGid);
}

bool UseRootForFiles() {
  ::syscall(SYS_setfsuid, 0);
  ::syscall(SYS_setfsgid, 0);
  return ::syscall(SYS_setfsuid, uid_t(-1)) == 0;
}

int ExternalStorageBackingFd() {
  return g_external_storage_backing;
}

std::vector<std::string> ShellEnvironment(const Profile& profile) {
  std::vector<std::string> env = profile.ShellEnv();
  if (!env.empty()) {
    // The root's own environment, with the user's names added where missing.
    for (const char* name : {"USER=shell", "LOGNAME=shell", "SHELL=/system/bin/sh"}) {
      // The key keeps its equals sign: "USER=shell" gives "USER=", which does not match
      // "USERNAME=x". An entry already present keeps its value.
      std::string key = std::string(name).substr(0, std::string(name).find('=') + 1);
      bool present = false;
      for (const std::string& entry : env) present = present || entry.rfind(key, 0) == 0;
      if (!present) env.push_back(name);
    }
    return env;
  }
  env = {
      "PATH=/sbin:/system/sbin:/system/bin:/system/xbin:/vendor/bin:/vendor/xbin",
      "ANDROID_ROOT=/system",
      "ANDROID_DATA=/data",
      "ANDROID_STORAGE=/storage",
      "ANDROID_ASSETS=/system/app",
      "HOME=/",
      "USER=shell",
      "LOGNAME=shell",
      "SHELL=/system/bin/sh",
      "TMPDIR=/data/local/tmp",
      "HOSTNAME=localhost",
  };
  if (profile.ExternalStorageEnv()) env.push_back("EXTERNAL_STORAGE=/sdcard");
  return env;
}

int RunAsDevice(const RuntimeOptions& options, const Profile& profile,
                const std::function<int()>& body) {
  // A new PID namespace takes in later children, not the caller, so the fork below is what creates
  // its PID 1.
  if (::unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID) != 0) {
    Fail("unshare (the device needs root and namespaces)");
    return 1;
  }
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) {
    Fail("pipe");
    return 1;
  }
  pid_t init = ::fork();
  if (init < 0) {
    Fail("fork");
    return 1;
  }
  if (init == 0) {
    ::close(alive[1]);
    // The child closes its copy of the write end first; otherwise the parent's death would not
    // show as a hang-up.
    RunInit(options, profile, alive[0], body);
  }
  ::close(alive[0]);
  // The pid is stored before the handlers go in, so a signal finds its target. Installing them
  // after the fork keeps them out of the child.
  g_device_pid = init;
  struct sigaction action {};
  action.sa_handler = StopDevice;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  int status = 0;
  // A handled signal can interrupt this wait with EINTR; waiting again collects the child that
  // StopDevice has killed.
  while (::waitpid(init, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  // StopDevice uses SIGKILL, so that ending counts as a normal stop and gives 0; other signals
  // give 1.
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? 0 : 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace emu
