// The device profile: key=value lines read from the device root's
// emu/profile, each missing key taking its default. Part of adbemu.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

class Profile {
 public:
  // Reads Path; a missing file gives the defaults. Lines without "=" and
  // lines starting with "#" are ignored. The shell's environment comes from
  // ShellEnvPath when that file exists (one NAME=value a line).
  static Profile Load(const std::string& path, const std::string& shell_env_path = "");
  // Parses profile text.
  static Profile Parse(std::string_view text);

  // The value of Key, or Default when the profile does not set it.
  std::string Get(const std::string& key, const std::string& default_value) const;
  int GetInt(const std::string& key, int default_value) const;
  bool Is(const std::string& key, const std::string& value,
          const std::string& default_value) const {
    return Get(key, default_value) == value;
  }

  // The values the daemon uses, with their defaults.
  bool SyncOld() const { return Is("sync", "old", "normal"); }
  bool SyncAsRoot() const { return Is("sync", "root", "normal"); }
  bool Unauthorized() const { return Is("auth", "unauthorized", "none"); }
  bool EmulatorTransport() const { return Is("transport", "emulator", "network"); }
  bool SystemReadOnly() const { return Is("system", "ro", "rw"); }
  bool ExternalStorageEnv() const { return Is("extenv", "set", "set"); }
  std::string Backup() const { return Get("backup", "accept"); }
  // The connection banner with the product names and the features.
  std::string Banner() const;
  // The features the banner names: "stat_v2" unless the daemon is old.
  std::string Features() const;
  // The environment the device root gives its shells; empty for the
  // daemon's own default.
  const std::vector<std::string>& ShellEnv() const { return shell_env_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> shell_env_;
};

}  // namespace emu
