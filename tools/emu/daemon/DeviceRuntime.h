// The device's run-time world: its own mount, PID, UTS and IPC namespaces,
// the mounts inside the device root (/proc, a small /dev, /system, the
// external storage at /sdcard), the chroot, the capabilities the device's
// root may not have, and the shell user. Part of adbemu.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/emu/daemon/Profile.h"

namespace emu {

constexpr uid_t kShellUid = 2000;
constexpr gid_t kShellGid = 2000;
constexpr gid_t kSdcardRwGid = 1015;

// Makes the calling thread (only that thread) the shell user: uid and gid
// 2000, supplementary group sdcard_rw. Safe to call in a forked child.
// False when the kernel refused.
bool SwitchThreadToShellUser();

// File access of the calling thread only: UseShellUserForFiles checks every
// file operation as the shell user (file-system ids 2000, group sdcard_rw)
// while the thread stays root otherwise; UseRootForFiles goes back. The
// thread must have started as root. False when the kernel refused.
bool UseShellUserForFiles();
bool UseRootForFiles();

// A descriptor (O_PATH) of the external storage's backing folder, opened
// before the storage view was mounted over it; -1 outside a device.
int ExternalStorageBackingFd();

// The environment of the device's shell for Profile.
std::vector<std::string> ShellEnvironment(const Profile& profile);

struct RuntimeOptions {
  std::string root;  // the device root on the host
  std::string bindfs = "/usr/bin/bindfs";
};

// Runs Body as the device: enters new namespaces, mounts, drops the
// capabilities and chroots into Options.root, all in a child process that is
// the namespaces' first process; Body runs in a grandchild. This process
// waits and returns the device's exit code; SIGTERM, SIGINT or SIGHUP stop
// the whole device. Returns 1 with a message on stderr when the device
// cannot be set up.
int RunAsDevice(const RuntimeOptions& options, const Profile& profile,
                const std::function<int()>& body);

}  // namespace emu
