// su: the device's superuser tool, installed set-user-id root. The profile
// key "su" decides: root (the default here) runs the command as uid 0,
// denied prints "Permission denied" (a superuser manager that refuses the
// shell), absent is handled by the builder, which installs no su at all.
//   su [-] [-l] [-m|-p] [-s SHELL] [USER] [-c COMMAND] [COMMAND [ARGS...]]
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DeviceEnv.h"

using namespace emu;

namespace {

// uid of a user name or number; -1 when unknown.
long UserId(const std::string& name) {
  char* end = nullptr;
  long id = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0') return id;
  if (auto text = ReadFile("/etc/passwd")) {
    for (const std::string& line : Split(*text, '\n')) {
      std::vector<std::string> f = Split(line, ':');
      if (f.size() >= 3 && f[0] == name) return std::atol(f[2].c_str());
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool denied = Profile::Get().Value("su", "root") != "root" && getuid() != 0;
  Record("su", RecordText(args, denied ? "denied" : "granted"));
  if (denied) {
    Err("Permission denied\n");
    return 1;
  }
  std::string shell = "/system/bin/sh", command, user = "0";
  bool have_command = false, user_given = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!rest.empty() || (user_given && !a.empty() && a[0] != '-')) {
      rest.push_back(a);
    } else if (a == "-c" || a == "--command") {
      if (i + 1 >= args.size()) {
        Err("su: option requires an argument -- 'c'\n");
        return 1;
      }
      command = args[++i];
      have_command = true;
    } else if (a == "-s" || a == "--shell") {
      if (i + 1 < args.size()) shell = args[++i];
    } else if (a == "-" || a == "-l" || a == "--login" || a == "-m" || a == "-p" ||
               a == "--preserve-environment" || a == "-mm" || a == "--mount-master") {
      continue;
    } else if (a == "--") {
      continue;
    } else if (!a.empty() && a[0] == '-') {
      Err("su: invalid option -- '" + a.substr(1) + "'\n");
      return 1;
    } else {
      user = a;
      user_given = true;
    }
  }
  long uid = UserId(user);
  if (uid < 0) {
    Err("su: unknown user " + user + "\n");
    return 1;
  }
  gid_t gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0) {
    Err(std::string("su: setuid failed: ") + std::strerror(errno) + "\n");
    return 1;
  }
  if (!rest.empty()) {
    // "su 0 ls -l": the remaining words are the command.
    std::string joined = have_command ? command : std::string();
    for (const std::string& w : rest) joined += (joined.empty() ? "" : " ") + w;
    command = joined;
    have_command = true;
  }
  std::vector<char*> exec_args;
  exec_args.push_back(const_cast<char*>(shell.c_str()));
  if (have_command) {
    exec_args.push_back(const_cast<char*>("-c"));
    exec_args.push_back(command.data());
  }
  exec_args.push_back(nullptr);
  execv(shell.c_str(), exec_args.data());
  Err("su: exec failed for " + shell + ": " + std::strerror(errno) + "\n");
  return 1;
}
