/*
 * Parses the command line of mount and then does one of three things: lists the mounts, remounts
 * an existing one, or makes a new mount. Listing and remounting both start from the parsed lines
 * of /proc/mounts, while a new mount goes straight to the system call. A remount finds its line by
 * mount point or device and changes the flags of that mount only. The two mounting paths leave a
 * record of their outcome, and the busybox switch affects wording, not behaviour.
 */
#include "MountTool.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceEnv.h"

namespace emu {

namespace {

// One line of /proc/mounts; device and point are unescaped, type and options stand as read.
struct MountLine {
  std::string device, point, type, options;
};

// "\040" and the other octal escapes of /proc/mounts.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    // All three digits must lie inside the field. For "a\040b" the sum is 0 * 64 + 4 * 8 + 0 = 32,
    // a blank, and the loop then steps over the digits.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Also hands back the unparsed text in raw, which the busybox listing prints as it is. An
// unreadable file gives an empty text and no mounts.
std::vector<MountLine> ReadMounts(std::string& raw) {
  std::vector<MountLine> mounts;
  raw = ReadFile("/proc/mounts").value_or(std::string());
  for (const std::string& line : Split(raw, '\n')) {
    std::vector<std::string> f = Split(line, ' ');
    if (f.size() < 4) continue;
    mounts.push_back({Unescape(f[0]), Unescape(f[1]), f[2], f[3]});
  }
  return mounts;
}

// A bind remount replaces the whole set of per-mount flags, so those in force must be named again
// or the remount would clear them. Read-only is left out on purpose, as the caller decides it; a
// failing statvfs gives no flags.
unsigned long KeptFlags(const std::string& point) {
  struct statvfs vfs;
  if (statvfs(point.c_str(), &vfs) != 0) return 0;
  unsigned long flags = 0;
  if (vfs.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (vfs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (vfs.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (vfs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

int Remount(bool busybox, const std::string& target, bool read_only) {
  std::string raw;
  std::vector<MountLine> mounts = ReadMounts(raw);
  // Points into mounts, which must stay unchanged while found is in use.
  const MountLine* found = nullptr;
  for (const MountLine& m : mounts)  // the last match is the one on top
    if (m.point == target || m.device == target) found = &m;
  std::string what = std::string(read_only ? "ro" : "rw") + " " + target;
  if (!found) {
    if (busybox)
      Err("mount: can't find " + target + " in /proc/mounts\n");
    else
      Err("mount: '" + target + "' not in /proc/mounts\n");
    Record("mount", "remount," + what + " -> not mounted");
    return 1;
  }
  // With MS_BIND the remount touches this mount point alone and not the file system beneath it,
  // which other mounts may share.
  unsigned long flags = MS_REMOUNT | MS_BIND | KeptFlags(found->point);
  if (read_only) flags |= MS_RDONLY;
  if (mount(nullptr, found->point.c_str(), nullptr, flags, nullptr) != 0) {
    // Saved at once, since building and writing the message may change errno.
    int err = errno;
    if (busybox && (err == EPERM || err == EACCES))
      Err("mount: permission denied (are you root?)\n");
    else if (busybox)
      Err("mount: mounting " + found->device + " on " + found->point +
          " failed: " + std::strerror(err) + "\n");
    else
      Err("mount: '" + found->device + "'->'" + found->point + "': " + std::strerror(err) + "\n");
    Record("mount", "remount," + what + " -> " + std::strerror(err));
    return 1;
  }
  Record("mount", "remount," + what + " -> ok");
  return 0;
}

}  // namespace

int RunMount(bool busybox, const std::vector<std::string>& args) {
  // All option sources end up in one comma-separated list in command-line order: "-o remount -w
  // /system" gives "remount,rw" and one positional word.
  std::string options, type;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" && i + 1 < args.size()) {
      options += (options.empty() ? "" : ",") + args[++i];
    } else if (StartsWith(a, "-o") && a.size() > 2) {
      options += (options.empty() ? "" : ",") + a.substr(2);
    } else if (a == "-t" && i + 1 < args.size()) {
      type = args[++i];
    } else if (a == "-r") {
      options += (options.empty() ? "" : ",") + std::string("ro");
    } else if (a == "-w") {
      options += (options.empty() ? "" : ",") + std::string("rw");
    } else if (!a.empty() && a[0] == '-') {
      continue;  // -a, -f, -n, -v and the like change nothing here
    } else {
      positional.push_back(a);
    }
  }
  // Flags that are skipped above do not count, so "mount -v" lists as well, and so does a lone "-t
  // TYPE".
  if (positional.empty() && options.empty()) {
    std::string raw;
    std::vector<MountLine> mounts = ReadMounts(raw);
    if (busybox) {
      Out(raw);
    } else {
      std::string out;
      for (const MountLine& m : mounts)
        out += m.device + " on " + m.point + " type " + m.type + " (" + m.options + ")\n";
      Out(out);
    }
    return 0;
  }
  bool remount = false, read_only = false;
  for (const std::string& o : Split(options, ',')) {
    if (o == "remount")
      remount = true;
    else if (o == "ro")
      read_only = true;
    else if (o == "rw")
      read_only = false;
  }
  if (remount) {
    if (positional.empty()) {
      Err("mount: remount needs a mount point\n");
      return 1;
    }
    // The last word is the mount point in both the short form and the form "DEVICE POINT".
    return Remount(busybox, positional.back(), read_only);
  }
  // A new mount: only root may, and the emulated device has nothing to mount
  // but what the caller names.
  if (positional.size() < 2) {
    Err("mount: can't find " + positional[0] + " in /etc/fstab\n");
    return 1;
  }
  unsigned long flags = read_only ? MS_RDONLY : 0;
  // Without -t the kernel gets a null type.
  if (mount(positional[0].c_str(), positional[1].c_str(), type.empty() ? nullptr : type.c_str(),
            flags, nullptr) != 0) {
    int err = errno;
    if (busybox && err == EPERM)
      Err("mount: permission denied (are you root?)\n");
    else
      Err("mount: '" + positional[0] + "'->'" + positional[1] + "': " + std::strerror(err) + "\n");
    Record("mount", JoinArgs(args) + " -> " + std::strerror(err));
    return 1;
  }
  Record("mount", JoinArgs(args) + " -> ok");
  return 0;
}

}  // namespace emu
