/*
 * Starts and waits for child programs, and does the text work on file names and paths. The path
 * functions work on "/"-separated strings and do not ask the file system whether an entry exists;
 * only the current directory is read, when a relative name has to be anchored. Expansion is thus
 * purely lexical, and symbolic links are not resolved. The name makers at the end build on the
 * extraction helpers and pass the extension through a character filter before using it.
 */
#include "system/FileNames.h"

#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "system/DateUtils.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/ThreadRandom.h"

namespace sys {

namespace {

// Falls back to "/" when getcwd() fails, so callers still get an absolute base. The buffer is cut
// at the terminating zero; otherwise the result would carry the zero padding.
std::string CurrentDir() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(strlen(buf.c_str()));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Programs

core::TAnsiStringArray SplitCommandLine(std::string_view CommandLine) {
  // A backslash takes the next character literally, inside quotes too, and quotes group without
  // being kept. Each unquoted space ends a token, so two spaces in a row give an empty argument:
  // a, two spaces, "b c" yields a, an empty string and b c. An empty last token is dropped, and an
  // unclosed quote runs to the end.
  core::TAnsiStringArray args;
  std::string token;
  bool escape = false, quoted = false;
  for (char c : CommandLine) {
    if (escape) {
      token.push_back(c);
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      args.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) args.push_back(std::move(token));
  return args;
}

pid_t ForkExecute(const std::string& Program, const std::string& Parameters,
                  const std::string& WorkingDir, bool NoWait, TStdIOBehavior StdIO,
                  int32_t* ExitStatus, const TExecuteFileError& OnError) {
  // Gives 0 when no child was started. A failed exec is only reported through OnError: the pid is
  // still returned, and the child is still waited for unless NoWait.
  TChildStartOptions options;
  options.Program = Program;
  // By convention argv[0] is the program itself; the split parameters follow it.
  options.Arguments.push_back(Program);
  for (std::string& arg : SplitCommandLine(Parameters)) options.Arguments.push_back(std::move(arg));
  options.NewSession = true;
  options.WorkingDir = WorkingDir;
  switch (StdIO) {
    case siobCloseAll:
      options.StdIn.Action = options.StdOut.Action = options.StdErr.Action = chDevNull;
      break;
    case siobRedirectOutput:
      options.StdOut.Action = options.StdErr.Action = chDevNull;
      break;
    default:
      break;
  }
  const TChildStartResult started = StartChild(options);
  if (started.Pid <= 0) return 0;
  if (started.ExecErrno != 0 && OnError) {
    try {
      OnError("Executing " + Program + " failed with errno " + std::to_string(started.ExecErrno));
    } catch (...) {
      // The callback's failure does not undo the start.
    }
  }
  if (!NoWait) {
    int status = 0;
    SafeWaitPid(started.Pid, &status, 0);
    // This is the raw wait status, not the exit code: take it apart with WIFEXITED and
    // WEXITSTATUS. With NoWait it is left untouched.
    if (ExitStatus != nullptr) *ExitStatus = status;
  }
  return started.Pid;
}

bool WaitForChildExit(pid_t Pid, int32_t TimeoutSeconds) {
  // Computed in 64 bits, since seconds times 1000 can overflow 32. The budget counts pauses, not
  // elapsed time: 1 second gives five polls 200 ms apart. Zero or a negative timeout returns false
  // without polling.
  int64_t budget = int64_t(TimeoutSeconds) * 1000;
  if (budget > std::numeric_limits<int32_t>::max()) budget = std::numeric_limits<int32_t>::max();
  while (budget > 0) {
    int status = 0;
    const pid_t rc = SafeWaitPid(Pid, &status, WNOHANG);
    // A wait error counts as finished, as when the child has already been reaped.
    if (rc < 0) return true;
    if (rc == Pid && WIFEXITED(status)) return true;
    // Set anew on each pass because select() may overwrite the timeout with the time left.
    timeval pause{0, 200000};
    SafeSelect(0, nullptr, nullptr, nullptr, &pause);
    budget -= 200;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Names and paths

std::string ConvertFileName(const std::string& FileName, bool) {
  return FileName;
}

std::string ExpandFileNameUTF8(const std::string& FileName) {
  const std::string full =
      !FileName.empty() && FileName[0] == '/' ? FileName : CurrentDir() + "/" + FileName;
  // The parts are views into full, which must stay alive and unchanged until the result is joined.
  std::vector<std::string_view> parts;
  const std::string_view text(full);
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(start, slash - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored. "/a/./b//../c/" leaves a and c,
      // giving "/a/c/" with its trailing slash kept.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result;
  for (std::string_view part : parts) result.append("/").append(part);
  if (result.empty()) return "/";
  if (!FileName.empty() && FileName.back() == '/') result.push_back('/');
  return result;
}

std::string ExtractFileNameEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::string ExtractFilePathEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
}

std::string ExtractFileExtEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  const size_t dot = FileName.rfind('.');
  // A dot before the last slash belongs to a directory, so "dir.d/file" has no extension. The
  // result includes the dot, and ".profile" is all extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return FileName.substr(dot);
}

std::string ChangeFileExtEx(const std::string& FileName, const std::string& Extension, bool) {
  const size_t slash = FileName.rfind('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return FileName + Extension;
  return FileName.substr(0, dot) + Extension;
}

std::string ExpandDotPath(const std::string& Path) {
  if (Path.rfind("./", 0) != 0) return Path;
  return NormalizePath(CurrentDir(), true, false, false, true, true) + Path.substr(2);
}

std::string GetRelativePath(const std::string& Base, const std::string& Path) {
  // Cuts by length alone without comparing the text, so the caller must know that Path starts with
  // Base. "/a" and "/a/b" give "b"; a Path no longer than Base gives an empty string.
  std::string result = Base.size() < Path.size() ? Path.substr(Base.size()) : "";
  if (!result.empty() && result[0] == '/') result.erase(0, 1);
  return result;
}

bool IsPathInDirectory(const std::string& Dir, const std::string& Path, char Delimiter) {
  std::string dir = Dir;
  std::string path = Path;
  if (dir.empty() || dir == ".") {
    dir = CurrentDir();
    if (path.empty() || path[0] != '/') path = ExpandFileNameUTF8(path);
  }
  // Ending both in the delimiter makes the prefix test stop at whole components: "/a/" does not
  // match "/ab/". A directory therefore also counts as being in itself.
  if (dir.empty() || dir.back() != Delimiter) dir.push_back(Delimiter);
  if (path.empty() || path.back() != Delimiter) path.push_back(Delimiter);
  return path.compare(0, dir.size(), dir) == 0;
}

bool IsDirectChild(const std::string& Dir, const std::string& Path, char Delimiter) {
  if (Path.empty()) return false;
  std::string dir = Dir;
  std::string path = Path;
  if (dir.empty() || dir.back() != Delimiter) dir.push_back(Delimiter);
  if (path.back() != Delimiter) path.push_back(Delimiter);
  if (path.size() <= dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i)
    if (core::LowerChar(path[i]) != core::LowerChar(dir[i])) return false;
  const size_t next = path.find(Delimiter, dir.size());
  // The first delimiter after the directory must be the closing one: for "/a", "/a/b" passes and
  // "/a/b/c" does not.
  return next == path.size() - 1;
}

bool IsSubPath(const std::string& Dir, const std::string& Path, bool Strict, bool DotMeansAll) {
  if (DotMeansAll && Dir == ".") return !(Strict && Path == ".");
  std::string path = Path;
  // Doubled trailing slashes must not make Path look longer: with Dir "/a/", "/a//" shrinks to
  // "/a/" and is refused as equal.
  if (Strict) {
    while (path.size() >= 2 && path.ends_with("//")) path.pop_back();
    if (path.size() <= Dir.size()) return false;
  } else if (path.size() < Dir.size()) {
    return false;
  }
  if (path.compare(0, Dir.size(), Dir) != 0) return false;
  // The match must end at a "/": at the end of Path, after a Dir that ends in
  // one, or before one in Path.
  return path.size() == Dir.size() || Dir.empty() || Dir.back() == '/' || path[Dir.size()] == '/';
}

std::string StripInvalidFileNameChars(std::string_view S) {
  std::string result;
  result.reserve(S.size());
  for (char c : S) {
    // Without the cast, bytes of 128 and up would be negative where char is signed, and UTF-8
    // names would lose them.
    if (uint8_t(c) < 32) continue;
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        continue;
      default:
        result.push_back(c);
    }
  }
  return result;
}

std::string GetSafeFileExt(const std::string& FileName, bool DefaultUnknown) {
  std::string ext;
  try {
    ext = StripInvalidFileNameChars(ExtractFileExtEx(FileName));
  } catch (...) {
    ext.clear();
  }
  if (ext.empty() && DefaultUnknown) return std::string(UnknownExtension);
  return ext;
}

namespace {

std::string Decimal4(int64_t value) {
  char buf[32];
  // Four digits is a minimum, not a limit: 7 gives "0007", 12345 stays "12345".
  snprintf(buf, sizeof buf, "%.4lld", static_cast<long long>(value));
  return buf;
}

}  // namespace

std::string MakeUniqueFileName(const std::string& FileName, int32_t Counter,
                               const std::string& Prefix) {
  // Only the extension of FileName is used. Names made within the same time stamp differ only by
  // Counter, so the caller has to vary it.
  return Prefix + LocalTimeStamp() + Decimal4(Counter) + GetSafeFileExt(FileName, true);
}

std::string MakeRandomFileName(const std::string& FileName, const std::string& Suffix) {
  const std::string name = ExtractFileNameEx(FileName);
  const std::string base = ChangeFileExtEx(name, "");
  const std::string suffix = Suffix.empty() ? Decimal4(ThreadRandom(9999)) : Suffix;
  // The directory is dropped: "dir/a.txt" with suffix "_x" gives "a_x.txt". Nothing checks whether
  // that name is taken.
  return base + suffix + GetSafeFileExt(FileName, false);
}

std::string ExpandDateTemplate(const std::string& Template, char Quote, core::TDateTime DT) {
  std::string result = Template;
  size_t from = 0;
  for (size_t open = result.find(Quote, from); open != std::string::npos;
       open = result.find(Quote, from)) {
    // The clock is read at most once, at the first quoted section, so all sections show the same
    // moment.
    if (DT == 0) DT = Now();
    const size_t close = result.find(Quote, open + 1);
    // An unclosed quote takes the rest of the string as its section. In "log_'yyyy'.txt" with ' as
    // Quote, open is 4, close 9 and end 10, so both quotes are replaced along with the four
    // letters.
    const size_t end = close == std::string::npos ? result.size() : close + 1;
    const std::string section =
        result.substr(open + 1, (close == std::string::npos ? result.size() : close) - open - 1);
    std::string text = section;
    try {
      text = core::FormatDateTimeStr(section, DT);
    } catch (...) {
      // A section that cannot be formatted stays as plain text, without its quotes.
      text = section;
    }
    result.replace(open, end - open, text);
    from = open + text.size();  // the inserted text is never scanned again
  }
  return result;
}

}  // namespace sys
