/*
 * Turns profile text into a key-to-value map and answers lookups from it, with the caller
 * supplying the default. Load reads the profile through Parse and then adds the shell's
 * environment lines from a second file. The banner and feature list are built from the same
 * lookups on each call, so they follow the loaded values.
 */
#include "tools/emu/daemon/Profile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace emu {

namespace {

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
    --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

Profile Profile::Load(const std::string& path, const std::string& shell_env_path) {
  Profile profile;
  if (std::ifstream in(path, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    // Replaces the whole object, so the environment lines must be added after this step or they
    // would be lost.
    profile = Parse(text.str());
  }
  if (std::ifstream env(shell_env_path, std::ios::binary); !shell_env_path.empty() && env) {
    std::string line;
    while (std::getline(env, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Environment lines stay untrimmed apart from a trailing carriage return, because blanks may
      // belong to a value.
      if (line.find('=') != std::string::npos && line[0] != '#') profile.shell_env_.push_back(line);
    }
  }
  return profile;
}

Profile Profile::Parse(std::string_view text) {
  Profile profile;
  size_t pos = 0;
  // At pos equal to the size the pass sees an empty line and moves pos past the end, which stops
  // the loop.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so "a = b=c" stores "b=c" under "a". A repeated key keeps its last
    // value.
    profile.values_[Trim(trimmed.substr(0, eq))] = Trim(trimmed.substr(eq + 1));
  }
  return profile;
}

std::string Profile::Get(const std::string& key, const std::string& default_value) const {
  auto it = values_.find(key);
  // A key set to nothing returns the empty string, not the default; GetInt differs and takes the
  // default then.
  return it == values_.end() ? default_value : it->second;
}

int Profile::GetInt(const std::string& key, int default_value) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return default_value;
  char* end = nullptr;
  long value = std::strtol(it->second.c_str(), &end, 10);
  // The whole value must be a number: "24" is taken, "24px" gives the default.
  return (end && *end == '\0') ? int(value) : default_value;
}

std::string Profile::Features() const {
  return SyncOld() ? "" : "stat_v2";
}

std::string Profile::Banner() const {
  return "device::ro.product.name=" + Get("name", "quill_emu") +
         ";ro.product.model=" + Get("model", "Quill_Emulator") +
         ";ro.product.device=" + Get("device", "quill_x86_64") + ";features=" + Features();
}

}  // namespace emu
