// logcat: prints the device's canned log (/emu/content/logcat.txt) in the
// output formats of -v, to standard output or to the file of -f; -d dumps
// and exits (without it the program keeps waiting for new lines, as the real
// one does), -c clears the log for the rest of the device's life.
// The canned log holds one entry per line:
//   buffer <TAB> MM-DD HH:MM:SS.mmm <TAB> pid <TAB> tid <TAB> level <TAB> tag <TAB> message
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DeviceEnv.h"

using namespace emu;

namespace {

// One parsed line of the canned log, every column kept as text. LoadLog fills it by position, the
// buffer column decides selection and banners in main, level and tag drive the filter expressions,
// and FormatEntry lays out the remaining columns.
struct LogEntry {
  std::string buffer, time, pid, tid, level, tag, message;
};

const char* kClearedFile = "/emu/state/logcat-cleared";

// Yields the entries in file order, with no sorting. A cleared marker holding anything but
// whitespace gives an empty log, as does an unreadable log file; a missing or blank marker leaves
// the log visible.
std::vector<LogEntry> LoadLog() {
  std::vector<LogEntry> entries;
  auto cleared = ReadFile(kClearedFile);
  if (cleared && !Trim(*cleared).empty()) return entries;
  auto text = ReadFile(std::string(kContentDir) + "/logcat.txt");
  if (!text) return entries;
  for (const std::string& line : Split(*text, '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // Blank lines and lines with fewer than seven columns are dropped, so the indexing below stays
    // in range.
    if (f.size() < 7) continue;
    entries.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
  }
  return entries;
}

// The rank is the letter's position in kLevels: V is 0, W is 3, S is 6. Only the first character
// counts, and an empty or unknown level ranks as V.
int LevelRank(const std::string& level) {
  static const std::string kLevels = "VDIWEFS";
  size_t pos = level.empty() ? std::string::npos : kLevels.find(level[0]);
  return pos == std::string::npos ? 0 : static_cast<int>(pos);
}

std::string FormatEntry(const LogEntry& e, const std::string& format) {
  char pid[16], tid[16];
  // Ids are right-aligned to five columns, so pid 812 in brief format gives "I/Tag(  812): text".
  std::snprintf(pid, sizeof pid, "%5s", e.pid.c_str());
  std::snprintf(tid, sizeof tid, "%5s", e.tid.c_str());
  if (format == "brief") return e.level + "/" + e.tag + "(" + pid + "): " + e.message;
  if (format == "process") return e.level + "(" + pid + ") " + e.message + "  (" + e.tag + ")";
  if (format == "tag") return e.level + "/" + e.tag + ": " + e.message;
  if (format == "thread") return e.level + "(" + pid + ":" + tid + ") " + e.message;
  if (format == "raw") return e.message;
  if (format == "time") return e.time + " " + e.level + "/" + e.tag + "(" + pid + "): " + e.message;
  if (format == "long") {
    return "[ " + e.time + " " + pid + ":" + tid + " " + e.level + "/" + e.tag + " ]\n" +
           e.message + "\n";
  }
  // Reached for threadtime, since main rejects unknown format names before any entry is formatted.
  return e.time + " " + pid + " " + tid + " " + e.level + " " + e.tag + ": " + e.message;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string format = "threadtime", file;
  bool dump = false, clear = false, silent = false;
  long tail = -1;
  std::vector<std::string> buffers, filters;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes an option's value from the same argument ("-vtime") or from the next one ("-v time").
    // The second form advances i, so the loop does not read the value as a filter; a missing value
    // ends the program with status 1.
    auto value = [&](const char* option) -> std::string {
      if (a.size() > 2) return a.substr(2);
      if (i + 1 < args.size()) return args[++i];
      Err(std::string("logcat: option requires an argument -- '") + option + "'\n");
      exit(1);
    };
    if (StartsWith(a, "-v"))
      format = value("v");
    else if (StartsWith(a, "-f"))
      file = value("f");
    else if (StartsWith(a, "-b"))
      buffers.push_back(value("b"));
    else if (StartsWith(a, "-t") || StartsWith(a, "-T")) {
      tail = std::atol(value("t").c_str());
      dump = true;
    } else if (StartsWith(a, "-r") || StartsWith(a, "-n"))
      value("r");
    else if (a == "-d")
      dump = true;
    else if (a == "-c")
      clear = true;
    else if (a == "-s")
      silent = true;
    else if (a == "-g") {
      Out("main: ring buffer is 256Kb (12Kb consumed), max entry is 5120b, max payload is 4068b\n"
          "system: ring buffer is 256Kb (3Kb consumed), max entry is 5120b, max payload is "
          "4068b\n");
      Record("logcat", RecordText(args, "sizes"));
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      Err("logcat: invalid option -- '" + a.substr(1) + "'\n");
      Record("logcat", RecordText(args, "error"));
      return 1;
    } else {
      filters.push_back(a);
    }
  }
  static const char* kFormats[] = {"brief", "process", "tag",  "thread",
                                   "raw",   "time",    "long", "threadtime"};
  bool known = false;
  for (const char* f : kFormats) known = known || format == f;
  if (!known) {
    Err("Invalid parameter \"" + format + "\" to -v\n");
    return 1;
  }
  if (clear) {
    WriteFile(kClearedFile, "1\n", 0666);
    Record("logcat", RecordText(args, "cleared"));
    return 0;
  }
  // Filter expressions TAG:LEVEL; -s silences every tag that no expression names.
  auto wanted = [&](const LogEntry& e) {
    int minimum = silent ? LevelRank("S") : 0;
    for (const std::string& expr : filters) {
      size_t colon = expr.find(':');
      std::string tag = expr.substr(0, colon);
      std::string level = colon == std::string::npos ? "V" : expr.substr(colon + 1);
      if (tag == "*") minimum = LevelRank(level);
    }
    for (const std::string& expr : filters) {
      size_t colon = expr.find(':');
      std::string level = colon == std::string::npos ? "V" : expr.substr(colon + 1);
      if (expr.substr(0, colon) == e.tag) return LevelRank(e.level) >= LevelRank(level);
    }
    // The second test makes a minimum of S silence everything, even an entry whose own level is S.
    return LevelRank(e.level) >= minimum && minimum < LevelRank("S");
  };
  std::vector<LogEntry> entries;
  for (const LogEntry& e : LoadLog()) {
    // Without -b the main, system and crash buffers are shown; with it, only the named ones, or
    // every buffer for "all".
    bool in_buffer = buffers.empty()
                         ? (e.buffer == "main" || e.buffer == "system" || e.buffer == "crash")
                         : false;
    for (const std::string& b : buffers) in_buffer = in_buffer || b == "all" || b == e.buffer;
    if (in_buffer && wanted(e)) entries.push_back(e);
  }
  // Runs after filtering, so -t counts entries that would be printed: with 10 matches, -t 3 erases
  // the first 7. The initial -1 means no limit, and 0 erases everything.
  if (tail >= 0 && static_cast<size_t>(tail) < entries.size())
    entries.erase(entries.begin(), entries.end() - tail);
  std::string out, current_buffer;
  for (const LogEntry& e : entries) {
    // A banner appears at each change of buffer, so one returning after another gets its banner
    // again. The empty starting value gives the first entry one too.
    if (e.buffer != current_buffer) {
      current_buffer = e.buffer;
      out += "--------- beginning of " + e.buffer + "\n";
    }
    // The long format already ends in a newline, so this one leaves a blank line between its
    // entries.
    out += FormatEntry(e, format) + "\n";
  }
  int fd = STDOUT_FILENO;
  if (!file.empty()) {
    fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Saved at once, because printing the message may overwrite errno before it is recorded.
      int err = errno;
      Err("couldn't open output file\n");
      Record("logcat", RecordText(args, std::strerror(err)));
      return 1;
    }
  }
  WriteAll(fd, out);
  if (fd != STDOUT_FILENO) close(fd);
  // Must come before the wait below, which never returns.
  Record("logcat", RecordText(args, std::to_string(entries.size()) + " entries"));
  if (!dump) {
    for (;;) pause();  // a live logcat waits for new entries until it is killed
  }
  return 0;
}
