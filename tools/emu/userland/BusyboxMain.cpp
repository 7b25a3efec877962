// /system/xbin/busybox of the profiles with busybox: "ls" and "mount" are the
// device's own (ls in busybox's format, with -e and --color); pkill and pgrep,
// which Debian's build leaves out, are toybox's; every other applet is
// Debian's busybox-static (/emu/bin/busybox).
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceEnv.h"
#include "ListFiles.h"
#include "MountTool.h"

using namespace emu;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string applet = BaseName(argv[0]);
  if (applet == "busybox") {
    applet = args.empty() ? std::string() : args[0];
    if (!args.empty()) args.erase(args.begin());
  }
  Record("busybox", JoinArgs(std::vector<std::string>(argv + 1, argv + argc)));
  if (applet == "ls") return RunLs(lsBusybox, args);
  if (applet == "mount") return RunMount(true, args);
  if (applet == "pkill" || applet == "pgrep") {
    std::vector<char*> toy_args;
    toy_args.push_back(applet.data());
    for (std::string& a : args) toy_args.push_back(a.data());
    toy_args.push_back(nullptr);
    execv("/system/bin/toybox", toy_args.data());
    Err("busybox: " + applet + ": " + std::strerror(errno) + "\n");
    return 127;
  }
  std::vector<char*> exec_args;
  exec_args.push_back(const_cast<char*>("busybox"));
  if (!applet.empty()) exec_args.push_back(applet.data());
  for (std::string& a : args) exec_args.push_back(a.data());
  exec_args.push_back(nullptr);
  execv("/emu/bin/busybox", exec_args.data());
  Err("busybox: " + applet + ": " + std::strerror(errno) + "\n");
  return 127;
}
