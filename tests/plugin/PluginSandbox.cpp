/*
 * Prepares what a plug-in test runs against and turns the host's printed output back into values.
 * The constructor makes the folders that the other methods rely on. Each start of the terminal
 * stub happens in another process and reaches the test only as a record file, which TerminalStarts
 * reads back. Run passes the host a script, ListedEntries parses what that run printed, and
 * EntryNames and FindEntry build on the parsed entries. HostWord escapes text on its way into a
 * script, and Unquote undoes the escapes of text that comes out.
 */
#include "tests/plugin/PluginSandbox.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quilltest {

namespace {

// Makes each parent before its child. The search starts at 1, so the leading slash of an absolute
// path does not yield an empty name. A folder that already exists makes mkdir fail, which is
// ignored.
void MakeDirs(const std::string& Path) {
  for (size_t slash = Path.find('/', 1); slash != std::string::npos;
       slash = Path.find('/', slash + 1))
    ::mkdir(Path.substr(0, slash).c_str(), 0755);
  ::mkdir(Path.c_str(), 0755);
}

// Undoes the escapes wfxhost writes into a quoted text: \\ \" \n \r \t \xHH.
std::string Unquote(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (Text[i] != '\\' || i + 1 == Text.size()) {
      out += Text[i];
      continue;
    }
    const char next = Text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 't') {
      out += '\t';
    } else if (next == 'x' && i + 2 < Text.size()) {
      // Here i stands on the x, and two more characters are known to follow: \x41 gives the byte
      // 0x41, and i then skips both digits.
      out += char(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

}  // namespace

std::string HostWord(const std::string& Text) {
  std::string word = "\"";
  for (char c : Text) {
    if (c == '\\' || c == '"') {
      word += '\\';
      word += c;
    } else if (c == '\n') {
      word += "\\n";
    } else if (c == '%') {
      // A single percent sign would begin a host variable such as %t, so "100%" is written as
      // "100%%".
      word += "%%";
    } else {
      word += c;
    }
  }
  return word + "\"";
}

TPluginSandbox::TPluginSandbox(std::string Dir) : dir_(std::move(Dir)) {
  MakeDirs(PluginDir() + "bin");
  MakeDirs(dir_ + "/terminal-starts");
}

void TPluginSandbox::WriteSettings(const std::vector<std::string>& Lines) const {
  std::string text = "[Quillfs]\n";
  for (const std::string& line : Lines) text += line + "\n";
  WriteFileBytes(IniPath(), text);
}

void TPluginSandbox::WriteScript(const std::string& Path, const std::string& Body) {
  WriteFileBytes(Path, "#!/bin/sh\n" + Body);
  ::chmod(Path.c_str(), 0755);
}

void TPluginSandbox::WriteToolStub(const std::string& Path, int Status) {
  WriteScript(Path, "exit " + std::to_string(Status) + "\n");
}

std::string TPluginSandbox::TerminalStub() const {
  const std::string path = dir_ + "/terminal";
  const std::string records = dir_ + "/terminal-starts";
  // The record gets its final name only once it is complete, so a reader skips unfinished ones by
  // their .tmp. The name begins with the time in nanoseconds, and the process number keeps
  // simultaneous starts apart.
  WriteScript(path, "out='" + records + "'/$(date +%s%N)-$$\n" +
                        "for arg in \"$@\"; do printf '%s\\0' \"$arg\"; done > \"$out.tmp\"\n" +
                        "mv \"$out.tmp\" \"$out\"\n");
  return path;
}

std::vector<std::vector<std::string>> TPluginSandbox::TerminalStarts() const {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir((dir_ + "/terminal-starts").c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] != '.' && name.find(".tmp") == std::string::npos) files.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting the names, which begin with the time, gives the order of
  // the starts.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> starts;
  for (const std::string& file : files) {
    const std::string bytes = ReadFileBytes(dir_ + "/terminal-starts/" + file);
    std::vector<std::string> args;
    size_t start = 0;
    // The zero byte ends an argument rather than separating two, so an empty argument is kept as
    // an empty string.
    for (size_t zero = bytes.find('\0'); zero != std::string::npos;
         zero = bytes.find('\0', start)) {
      args.push_back(bytes.substr(start, zero - start));
      start = zero + 1;
    }
    starts.push_back(std::move(args));
  }
  return starts;
}

bool TPluginSandbox::WaitForTerminalStarts(size_t Count) const {
  const bool started = Eventually([&] { return TerminalStarts().size() >= Count; }, 10000);
  // The stub ends right after it wrote its record.
  SleepMs(50);
  return started;
}

WfxHostRun TPluginSandbox::Run(const std::string& Script,
                               const std::vector<std::string>& ExtraArgs) const {
  WfxHostOptions options;
  options.Args = {"--ini", IniPath()};
  options.Args.insert(options.Args.end(), ExtraArgs.begin(), ExtraArgs.end());
  options.WorkDir = dir_;
  return RunWfxHost(WFXHOST_PATH, QUILLFS_PATH, Script, options);
}

std::vector<TListedEntry> ListedEntries(const WfxHostRun& Run) {
  std::vector<TListedEntry> entries;
  for (const std::string& line : Run.Lines()) {
    const std::string prefix = "entry name=\"";
    const size_t start = line.find(prefix);
    // Accepts the prefix at the start of the line or after a thread's tag such as "[t1] "; the
    // same text inside some other line is no entry.
    if (start == std::string::npos || (start != 0 && line[0] != '[')) continue;
    const size_t begin = start + prefix.size();
    // Stepping over an escape takes two characters, so an escaped quote does not end the name.
    size_t end = begin;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    TListedEntry entry;
    entry.Name = Unquote(line.substr(begin, end - begin));
    // The fields after the name are key=value words (values without blanks).
    size_t at = end + 1;
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      // After the last word find returns npos, which min turns into the end of the line.
      const size_t word_end = std::min(line.find(' ', at), line.size());
      const std::string word = line.substr(at, word_end - at);
      const size_t equals = word.find('=');
      if (equals != std::string::npos)
        entry.Fields[word.substr(0, equals)] = word.substr(equals + 1);
      at = word_end;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

TListedEntry FindEntry(const std::vector<TListedEntry>& Entries, const std::string& Name) {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
    if (it->Name == Name) return *it;
  TListedEntry missing;
  missing.Name = "(missing)";
  return missing;
}

std::vector<std::string> EntryNames(const WfxHostRun& Run) {
  std::vector<std::string> names;
  for (const TListedEntry& entry : ListedEntries(Run)) names.push_back(entry.Name);
  return names;
}

}  // namespace quilltest
