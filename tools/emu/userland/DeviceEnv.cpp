/*
 * Reads the device's settings and id tables, appends to its action logs and supplies the file,
 * descriptor and text routines the device's programs build on. ReadFile and Split sit under the
 * profile and the id tables, which are each loaded on first use and then kept for the life of the
 * process, so later edits to those files go unseen. WriteAll carries the descriptor output, from
 * log lines and whole files to standard output. Failures come back as false, nullopt or an empty
 * table, except in Record, Out and Err, which drop them.
 */
#include "DeviceEnv.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// One name=id table of /etc/passwd or /etc/group.
std::vector<std::pair<std::string, unsigned>> LoadIdTable(const char* path) {
  std::vector<std::pair<std::string, unsigned>> table;
  auto text = ReadFile(path);
  if (!text) return table;
  for (const std::string& line : Split(*text, '\n')) {
    std::vector<std::string> fields = Split(line, ':');
    // Both files keep the id in the third colon-separated field, as in "root:x:0:". Shorter lines,
    // including the empty piece after the last newline, and lines without a name are passed over.
    if (fields.size() < 3 || fields[0].empty()) continue;
    char* end = nullptr;
    unsigned long id = std::strtoul(fields[2].c_str(), &end, 10);
    // The field has to be a number from start to end: an empty one leaves end at its start, and
    // "12x" leaves it at the "x". Either way the line is skipped.
    if (end == fields[2].c_str() || *end != '\0') continue;
    table.emplace_back(fields[0], static_cast<unsigned>(id));
  }
  return table;
}

// A plain scan in file order, so when two names share an id the earlier line wins.
std::optional<std::string> LookUp(const std::vector<std::pair<std::string, unsigned>>& table,
                                  unsigned id) {
  for (const auto& [name, value] : table)
    if (value == id) return name;
  return std::nullopt;
}

bool IsPlainArgChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-_./:=,+%@", c) != nullptr;
}

}  // namespace

const Profile& Profile::Get() {
  // The function-local static runs this loader once, on the first call. When the file cannot be
  // read the list stays empty and each lookup gives its fallback.
  static const Profile profile = [] {
    Profile p;
    if (auto text = ReadFile(kProfileFile)) {
      for (const std::string& raw : Split(*text, '\n')) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // Only the first "=" separates, so a value may hold more of them: "a = b=c" gives key "a"
        // and value "b=c". A line without any is ignored.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        p.values_.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
      }
    }
    return p;
  }();
  return profile;
}

// A key that is set to nothing, as in "key=", counts as set: the result is the empty string and
// not the fallback.
std::string Profile::Value(std::string_view key, std::string_view fallback) const {
  // The last line of a key wins, as --set lines are appended.
  for (auto it = values_.rbegin(); it != values_.rend(); ++it)
    if (it->first == key) return it->second;
  return std::string(fallback);
}

void Record(std::string_view log, std::string_view text) {
  std::string path = std::string(kRecordsDir) + "/" + std::string(log);
  // The suffix is added only when it is missing, so "bugreport" and "bugreport.log" name the same
  // file.
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".log") != 0) path += ".log";
  // Open without O_CREAT first: files made by another user in a shared folder
  // stay appendable whatever fs.protected_regular says.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes the creation fail when another process made the file since the first open. The
    // plain open below then picks up that file.
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // The umask can take bits away from the 0666 given to open, so the creator sets them again for
    // programs that run as other users.
    if (fd >= 0)
      fchmod(fd, 0666);
    else
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return;
  std::string line = std::to_string(NowMs()) + " uid=" + std::to_string(getuid()) + " ";
  line += text;
  // An argument may contain a newline. Turning it into a blank keeps the rule of one record per
  // line, so the real newline is added after this loop.
  for (char& c : line)
    if (c == '\n') c = ' ';
  line += '\n';
  // WriteAll may need several writes for one line. The lock keeps lines of programs that record at
  // the same time from mixing.
  flock(fd, LOCK_EX);
  WriteAll(fd, line);
  flock(fd, LOCK_UN);
  close(fd);
}

std::string RecordText(const std::vector<std::string>& args, std::string_view outcome) {
  std::string text = JoinArgs(args);
  if (!outcome.empty()) {
    if (!text.empty()) text += ' ';
    text += "-> ";
    text += outcome;
  }
  return text;
}

// An argument's own single quote closes the quoting, is written escaped and opens it again, so {"a
// b", "it's"} becomes 'a b' 'it'\''s'. An empty argument is not plain and shows as ''.
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    if (!out.empty()) out += ' ';
    bool plain = !arg.empty();
    for (char c : arg) plain = plain && IsPlainArgChar(c);
    if (plain) {
      out += arg;
      continue;
    }
    out += '\'';
    for (char c : arg) {
      if (c == '\'')
        out += "'\\''";
      else
        out += c;
    }
    out += '\'';
  }
  return out;
}

std::optional<std::string> UserName(uid_t uid) {
  static const auto table = LoadIdTable("/etc/passwd");
  return LookUp(table, uid);
}

std::optional<std::string> GroupName(gid_t gid) {
  static const auto table = LoadIdTable("/etc/group");
  return LookUp(table, gid);
}

// An empty file gives an empty string, which differs from nullopt. An error halfway discards what
// was read, so callers do not get part of a file.
std::optional<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

bool WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write. Its own error counts too, as some file systems report a failed write only then.
  return close(fd) == 0 && ok;
}

// The temporary file lies in the same folder, so rename replaces the target in one step and
// readers see the old or the new content. The process id keeps two programs from sharing a
// temporary file.
bool ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  std::string temp = path + ".new" + std::to_string(getpid());
  if (!WriteFile(temp, data, mode)) {
    unlink(temp.c_str());
    return false;
  }
  // The mode passed to open is narrowed by the umask, so it is set in full before the file appears
  // under its final name.
  chmod(temp.c_str(), mode);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  // Starting at 1 skips the leading slash. "/a/b" makes "/a" at the second slash and "/a/b" at the
  // end of the string.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so only this check tells
  // that the result is a folder.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is treated as a failure; otherwise the loop could spin forever on
    // the same bytes.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Out(std::string_view text) {
  // Text still waiting in the stdio buffer goes out first, so direct writes and buffered output
  // keep their order.
  std::fflush(stdout);
  WriteAll(STDOUT_FILENO, text);
}

void Err(std::string_view text) {
  std::fflush(stdout);
  WriteAll(STDERR_FILENO, text);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // Two hex digits make one byte, so "%41" gives 4 * 16 + 1 = 65, "A". An incomplete or
      // invalid sequence such as "%4" at the end or "%zz" is copied as it stands.
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The first pair with the name wins. Only the value is decoded; the name is compared as it stands
// in the query. A name without "=" gives an empty string, just like a missing one.
std::string UrlParameter(std::string_view query, std::string_view name) {
  for (const std::string& pair : Split(query, '&')) {
    size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    if (key != name) continue;
    return eq == std::string::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
  }
  return std::string();
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The result has at least one piece: empty text gives one empty string, and "a\n" split at the
// newline gives "a" and "". Callers that read lines have to skip that last empty piece.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Everything up to the blank counts as space, control characters included. The unsigned comparison
// keeps bytes above 127, as in UTF-8 text, from looking negative and being cut.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace emu
