// Shared helpers of the emulated device's own programs: the profile, the
// action records, Android's user and group names, and small text and file
// routines. Every program runs inside the device root, so the paths are
// absolute paths of the device.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// Files of the emulator inside the device root.
inline constexpr const char* kProfileFile = "/emu/profile";
inline constexpr const char* kRecordsDir = "/emu/records";
inline constexpr const char* kStateDir = "/emu/state";
inline constexpr const char* kContentDir = "/emu/content";

// The device profile: key=value lines, read once per process. A missing file
// or key gives the fallback.
class Profile {
 public:
  static const Profile& Get();
  // The value of key, or fallback when the profile does not set it.
  std::string Value(std::string_view key, std::string_view fallback) const;
  // True when key has exactly value (a missing key compares as fallback).
  bool Is(std::string_view key, std::string_view value, std::string_view fallback) const {
    return Value(key, fallback) == value;
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// Appends one line "<epoch-ms> uid=<real uid> <text>" to /emu/records/<log>.
// The file is created world-writable when missing; failures are ignored (a
// record never changes what the program answers).
void Record(std::string_view log, std::string_view text);

// The text of one record: the arguments (JoinArgs) and "-> outcome" when an
// outcome is given.
std::string RecordText(const std::vector<std::string>& args, std::string_view outcome);

// The arguments joined by blanks, each one quoted in single quotes when it
// holds anything but letters, digits and "-_./:=,+%@".
std::string JoinArgs(const std::vector<std::string>& args);

// Android's names of users and groups, from /etc/passwd and /etc/group.
std::optional<std::string> UserName(uid_t uid);
std::optional<std::string> GroupName(gid_t gid);

// Whole-file helpers. ReadFile returns nullopt when the file cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
// Writes data to path (created with mode when missing, truncated otherwise).
bool WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// Writes data to a new file beside path and renames it over path.
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// mkdir -p; true when the folder exists afterwards.
bool MakeDirs(const std::string& path, mode_t mode = 0755);

// Writes all bytes to a descriptor (retrying on EINTR and short writes).
bool WriteAll(int fd, std::string_view data);
// Writes text to standard output / standard error unbuffered.
void Out(std::string_view text);
void Err(std::string_view text);

// Milliseconds since the epoch.
int64_t NowMs();

// Percent-encoding of everything but A-Z a-z 0-9 "-_.~", and its inverse
// (which also turns "+" into a blank).
std::string UrlEncode(std::string_view text);
std::string UrlDecode(std::string_view text);
// The decoded value of name in "a=1&b=2" (empty when missing).
std::string UrlParameter(std::string_view query, std::string_view name);

// Escapes & < > " for XML text.
std::string XmlEscape(std::string_view text);

// Splits text at sep (empty pieces kept).
std::vector<std::string> Split(std::string_view text, char sep);
std::string Trim(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);

// The last component of a path.
std::string BaseName(std::string_view path);

}  // namespace emu
