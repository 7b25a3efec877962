/*
 * Gathers helpers for paths, temporary files, disk space, version texts and host names, plus one
 * setting made at load. Most work only on their arguments; the state kept here is the start-up
 * flag and the counter for temporary names. GetSysPath picks a folder and lets NormalizePath end
 * it with a slash, which is why a name can be appended to it directly. Versions are compared by
 * packing their parts into one number, with the suffix word deciding only between equal numbers.
 */
#include "system/SystemPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "core/AnsiStringList.h"
#include "core/StringEncodings.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/ThreadRandom.h"

namespace sys {

// ---------------------------------------------------------------------------
// Start-up

namespace {

std::atomic<bool> g_unit_started{false};

// The unit's load-time work (the one thing this unit does at load).
struct SystemUnitStartup {
  SystemUnitStartup() { InitializeSystemUnit(); }
};
const SystemUnitStartup g_startup;

}  // namespace

void InitializeSystemUnit() {
  // The exchange lets only the first call through, so a later call does not undo a line-break
  // style chosen since.
  if (g_unit_started.exchange(true)) return;
  core::DefaultLineBreakStyle.store(core::TLineEndingCRLF);
}

std::string LocalTimeStamp() {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  // The tm record counts years from 1900 and months from 0. Zero padding gives 14 digits for a
  // four-digit year.
  char buf[32];
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value in upper-case hexadecimal with an even number of digits, filled
// to four and then cut to its last four.
std::string Hex4(uint64_t value) {
  char buf[24];
  // 0x1A becomes 1A and is filled to 001A; 0x12345 becomes 012345 and is cut to 2345.
  int n = snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  std::string s(buf, size_t(n));
  if (s.size() % 2 != 0) s.insert(0, 1, '0');
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s.substr(s.size() - 4);
}

std::atomic<uint64_t> g_temp_counter{0};

// The name part after the directory: stamp, counter, random, ".tmp".
std::string UniqueTempPart() {
  // Each call draws its own counter value, but only its last four hex digits reach the name, so
  // that part repeats after 65536 names; the stamp and the random part tell such names apart.
  const uint64_t counter = g_temp_counter.fetch_add(1) + 1;
  return LocalTimeStamp() + Hex4(counter) + Hex4(uint64_t(ThreadRandom(2147483647))) + ".tmp";
}

}  // namespace

std::string NormalizePath(std::string_view Path, bool IncludeTrailingDelimiter, bool ToBackslashes,
                          bool BackslashesToSlashes, bool CollapseSlashes, bool UnixStyle) {
  std::string result(Path);
  if (result.empty()) return result;
  if (!UnixStyle && ToBackslashes)
    for (char& c : result)
      if (c == '/') c = '\\';
  if (BackslashesToSlashes)
    for (char& c : result)
      if (c == '\\') c = '/';
  // The slash is added before collapsing, so the result ends in exactly one and pop_back below can
  // remove it: a//b becomes a//b/, then a/b/, then a/b.
  if (result.back() != '/') result.push_back('/');
  if (CollapseSlashes) {
    std::string collapsed;
    collapsed.reserve(result.size());
    for (char c : result)
      if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/')) collapsed.push_back(c);
    result.swap(collapsed);
  }
  if (!IncludeTrailingDelimiter) result.pop_back();
  return result;
}

std::u16string NormalizePathW(std::u16string_view Path, bool IncludeTrailingDelimiter,
                              bool ToBackslashes) {
  // Converted to bytes and back so that both forms share one set of rules; here repeated slashes
  // are collapsed and backslashes are left alone.
  const std::string bytes = core::WideToAnsi(Path);
  return core::AnsiToWide(
      NormalizePath(bytes, IncludeTrailingDelimiter, ToBackslashes, false, true, true));
}

bool IsAbsolutePath(std::string_view Path) {
  // A leading slash of either kind counts; a drive letter such as C: does not.
  return !Path.empty() && (Path.front() == '/' || Path.front() == '\\');
}

bool ForceDirectories(std::string_view Dir, bool) {
  if (Dir.empty() || !IsUsablePath(Dir)) return false;
  std::string path(Dir);
  if (IsDirectory(path)) return true;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Every parent from the top down, then the directory itself; parts that
  // exist already fail with EEXIST, which is what we want.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // In a//b the second slash would only name the parent a once more.
    if (path[slash - 1] == '/') continue;
    // For /a/b/c this gives /a and then /a/b; the search starts at index 1, so the root itself is
    // never tried.
    const std::string parent = path.substr(0, slash);
    mkdir(parent.c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
  // The answer comes from looking at the path, not from mkdir: a directory that another process
  // made meanwhile counts, while a plain file of that name gives false.
  return IsDirectory(path);
}

std::string ReplaceInvalidChars(std::string_view Text, char ReplaceChar,
                                const core::TSetOfAnsiChar& ExtraChars, int32_t Kind) {
  const core::TSetOfAnsiChar file_chars(std::string_view("\"*/<>?|"));
  const core::TSetOfAnsiChar path_chars(std::string_view("\"*<>?|"));
  // The two tables differ only in the slash, which a path may hold and a file name may not. Any
  // Kind other than 1 is treated as a file name.
  const core::TSetOfAnsiChar& table = Kind == 1 ? path_chars : file_chars;
  std::string result;
  result.reserve(Text.size());
  for (char c : Text) {
    if (table.Contains(c) || ExtraChars.Contains(c)) {
      // A ReplaceChar of NUL drops the character: a?b becomes ab, while with an underscore it
      // becomes a_b.
      if (ReplaceChar != '\0') result.push_back(ReplaceChar);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string ConvertPathDelimiters(std::string_view Path, bool FromBackslash) {
  std::string result(Path);
  if (FromBackslash)
    for (char& c : result)
      if (c == '\\') c = '/';
  return result;
}

char PathDelimiterFor(bool UnixStyle) {
  return UnixStyle ? '/' : '\\';
}

std::string GetExeDir() {
  std::string buf(PATH_MAX, '\0');
  // readlink does not end its text with a NUL, so the returned count alone tells where the path
  // stops.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "";
  buf.resize(size_t(n));
  const size_t slash = buf.rfind('/');
  return slash == std::string::npos ? "" : buf.substr(0, slash + 1);
}

std::string GetSysPath(TSysPath Kind, bool NoExeDirFallback) {
  // Only spTemp has a fixed folder. The other kinds start empty and get the program's folder, or
  // stay empty with NoExeDirFallback.
  std::string result = Kind == spTemp ? "/tmp/" : "";
  if (result.empty() && !NoExeDirFallback) result = GetExeDir();
  if (!result.empty()) result = NormalizePath(result, true, false, false, true, true);
  return result;
}

std::string GetTempDir(bool NoExeDirFallback) {
  return GetSysPath(spTemp, NoExeDirFallback);
}
std::string GetWindowsDir(bool NoExeDirFallback) {
  return GetSysPath(spWindows, NoExeDirFallback);
}
std::string GetSystemDir(bool NoExeDirFallback) {
  return GetSysPath(spSystem, NoExeDirFallback);
}

std::string GetUniqueTempFileName(bool NoExeDirFallback) {
  // Only builds a name and creates nothing; CreateUniqueTempFile is the one that also claims it.
  return GetTempDir(NoExeDirFallback) + UniqueTempPart();
}

std::string CreateUniqueTempFile(std::string_view Dir, int* Handle) {
  // Set first, so every failing return leaves -1 in the handle.
  if (Handle != nullptr) *Handle = -1;
  std::string dir = Dir.empty() ? GetTempDir() : std::string(Dir);
  if (dir.back() != '/') dir.push_back('/');
  // A name is taken again only while another entry holds it; each try draws
  // a new counter and random value, so a few tries always do.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = dir + UniqueTempPart();
    if (!IsUsablePath(name)) {
      errno = ENAMETOOLONG;
      return "";
    }
    // O_EXCL makes testing for the name and creating it a single step, so two processes can never
    // both get the same file. Mode 0600 keeps it to its owner.
    const int fd = SafeOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (Handle != nullptr) {
        *Handle = fd;
      } else {
        SafeClose(fd);
      }
      return name;
    }
    // Only a taken name is worth another try; for other errors errno is left for the caller.
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

int64_t GetDiskFreeSpace(std::string_view Path, uint64_t* FsId) {
  const std::string path = Path.empty() ? GetExeDir() : std::string(Path);
  if (path.empty() || !IsUsablePath(path)) return 0;
  struct statfs info {};
  if (SafeStatFs(path.c_str(), &info) != 0) return 0;
  if (FsId != nullptr) {
    int words[2];
    static_assert(sizeof words == sizeof info.f_fsid);
    // Copied as raw bytes because the field is an opaque type. The casts below go through uint32_t
    // so that a negative word cannot spread its sign into the other half; words 1 and 2 give
    // 0x0000000100000002.
    __builtin_memcpy(words, &info.f_fsid, sizeof words);
    *FsId = (uint64_t(uint32_t(words[0])) << 32) | uint32_t(words[1]);
  }
  // f_bavail counts the blocks open to ordinary users, without those reserved for root. Both
  // factors are widened first so that the product is formed in 64 bits.
  return int64_t(info.f_bsize) * int64_t(info.f_bavail);
}

int64_t GetDiskSize(std::string_view Path) {
  const std::string path = Path.empty() ? GetExeDir() : std::string(Path);
  if (path.empty() || !IsUsablePath(path)) return 0;
  struct statfs info {};
  if (SafeStatFs(path.c_str(), &info) != 0) return 0;
  return int64_t(info.f_bsize) * int64_t(info.f_blocks);
}

// ---------------------------------------------------------------------------
// Versions

namespace {

// A trimmed decimal number (an optional "+", then digits only), at most
// 4294967295; 0 for anything else.
uint64_t VersionPart(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
    // Held at 4294967296, the value cannot overflow however many digits follow, and the loop still
    // runs on to find a character that makes the whole part 0.
    if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull + 1;  // saturate below
  }
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFull : value;
}

uint64_t SaturatingMulAdd(uint64_t sum, uint64_t value, uint64_t factor) {
  uint64_t product;
  // A first part of 4294967295 times 10 to the 12th does not fit in 64 bits. Once the sum is at
  // the maximum, later parts leave it there.
  if (__builtin_mul_overflow(value, factor, &product)) return UINT64_MAX;
  uint64_t result;
  if (__builtin_add_overflow(sum, product, &result)) return UINT64_MAX;
  return result;
}

bool StartsWithTextRC(std::string_view s) {
  return s.size() >= 2 && (s[0] == 'r' || s[0] == 'R') && (s[1] == 'c' || s[1] == 'C');
}

// A suffix word counts only when it begins with "rc" or "(".
std::string SuffixWord(std::string_view version) {
  std::string word = core::GetToken(version, 1, ' ');
  if (StartsWithTextRC(word) || (!word.empty() && word[0] == '(')) return word;
  return "";
}

bool HasX64Tag(std::string_view s) {
  // Written as i + 3 because size() - 3 would wrap round for texts shorter than three characters.
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if ((s[i] == 'x' || s[i] == 'X') && s[i + 1] == '6' && s[i + 2] == '4') return true;
  return false;
}

}  // namespace

uint64_t VersionToNumber(std::string_view Version, bool WithBuild) {
  // The third part may carry a dash number. 4.2.1-3.7 with its build gives 4020103000007. Numbers
  // order correctly while the second, third and dash parts stay below 100 and the build below
  // 1000000.
  const std::string item2 = core::GetToken(Version, 2, '.');
  uint64_t result = 0;
  result = SaturatingMulAdd(result, VersionPart(core::GetToken(Version, 0, '.')), 1000000000000ull);
  result = SaturatingMulAdd(result, VersionPart(core::GetToken(Version, 1, '.')), 10000000000ull);
  result = SaturatingMulAdd(result, VersionPart(core::GetToken(item2, 0, '-')), 100000000ull);
  result = SaturatingMulAdd(result, VersionPart(core::GetToken(item2, 1, '-')), 1000000ull);
  if (WithBuild) result = SaturatingMulAdd(result, VersionPart(core::GetToken(Version, 3, '.')), 1);
  return result;
}

bool IsVersionAtLeast(std::string_view Version, std::string_view MinVersion, bool CompareSuffix,
                      bool WithBuild) {
  const uint64_t n1 = VersionToNumber(core::GetToken(Version, 0, ' '), WithBuild);
  const uint64_t n2 = VersionToNumber(core::GetToken(MinVersion, 0, ' '), WithBuild);
  if (!CompareSuffix || n1 != n2) return n1 >= n2;
  const std::string s1 = SuffixWord(Version);
  const std::string s2 = SuffixWord(MinVersion);
  // No suffix ranks highest, as a finished release: 3.2 is at least 3.2 rc4, but not the other way
  // round.
  if (s1.empty()) return true;
  if (s2.empty()) return false;
  const bool rc1 = StartsWithTextRC(s1);
  const bool rc2 = StartsWithTextRC(s2);
  // With equal numbers, an rc suffix ranks above one in brackets.
  if (rc1 != rc2) return rc1;
  if (!rc1) return s1 >= s2;  // both begin with "("
  // Compared as numbers, because as text rc10 would sort before rc9.
  return VersionPart(core::GetToken(s1.substr(2), 0, ' ')) >=
         VersionPart(core::GetToken(s2.substr(2), 0, ' '));
}

bool IsReleaseCandidate(std::string_view Version) {
  return StartsWithTextRC(core::GetToken(Version, 1, ' '));
}

std::string TruncateVersion(std::string_view Version, int64_t Count) {
  core::TAnsiStringArray items;
  core::SplitToArray(core::GetToken(Version, 0, ' '), '.', items);
  // A negative Count keeps nothing, and one beyond the number of parts keeps them all; 1.2.3 rc1
  // cut to 2 gives 1.2.
  if (Count < int64_t(items.size())) items.resize(size_t(std::max<int64_t>(Count, 0)));
  return core::JoinArray(items, ".");
}

std::string MainVersionPrefix(std::string_view Version) {
  core::TAnsiStringArray items;
  core::SplitToArray(Version, '.', items);
  // Needs at least three parts: 4.2.1 gives 4 with its dot, while 4.2 gives an empty text.
  return items.size() > 2 ? items[0] + "." : "";
}

bool SameMainVersion(std::string_view A, std::string_view B) {
  try {
    return MainVersionPrefix(A) == MainVersionPrefix(B);
  } catch (...) {
    return false;
  }
}

bool CompareArchitectureTag(std::string_view Version, std::string_view Other, bool Flag) {
  if (Version == Other) return false;
  if (Version.empty() || Other.empty()) return true;
  const bool v = HasX64Tag(Version);
  const bool o = HasX64Tag(Other);
  if (v && !o) return true;
  // Flag matters only here, where Other alone carries the tag.
  if (!v && o) return !Flag;
  return false;
}

// ---------------------------------------------------------------------------
// Host names

namespace {

// Second-level suffixes under which names are registered at the third level.
constexpr std::string_view kTwoLabelSuffixes =
    " co.uk org.uk ac.uk me.uk co.jp ne.jp or.jp com.au net.au org.au co.nz com.br co.za com.cn "
    "co.in ";

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The text after the N-th "." (1-based) of S.
std::string AfterDot(const std::string& s, size_t n) {
  // With n = 2, a.b.co.uk gives co.uk; a text with fewer than n dots comes back whole.
  size_t pos = std::string::npos;
  for (size_t i = 0, seen = 0; i < s.size(); ++i)
    if (s[i] == '.' && ++seen == n) {
      pos = i;
      break;
    }
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

}  // namespace

std::string GetHostFromURL(std::string_view URL) {
  const size_t slashes = URL.find("//");
  if (slashes == std::string_view::npos) return "";
  std::string_view rest = URL.substr(slashes + 2);
  // The path is cut off before the @ is looked for, so an @ inside the path is not taken for the
  // end of a user name. A port stays: u@h:80/p gives h:80.
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) rest = rest.substr(0, slash);
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(rest);
}

void CleanHostName(std::string& S) {
  for (char& c : S)
    if (!IsAlnum(c) && c != '-' && c != '.') c = '.';
  // A dash in the last label becomes a dot, as top-level names are taken to have none: a.b-c turns
  // into a.b.c.
  const size_t last_dash = S.rfind('-');
  const size_t last_dot = S.rfind('.');
  if (last_dash != std::string::npos && (last_dot == std::string::npos || last_dash > last_dot))
    S[last_dash] = '.';
  // Each round removes one dot and searches again from the start, so longer runs shrink to one as
  // well.
  for (size_t pos = S.find(".."); pos != std::string::npos; pos = S.find("..")) S.erase(pos, 1);
}

std::string GetMainDomain(std::string_view Host, const TDomainSuffixTest& IsTwoLabelSuffix,
                          const TDomainSuffixTest& IsThreeLabelSuffix) {
  std::string result(Host);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  if (result.size() <= 1) return result;

  const size_t scheme = result.find("://");
  // Scheme, path, user and port go in this order, so that an @ or a colon in the path cannot be
  // mistaken for a user or port mark.
  if (scheme != std::string::npos) result.erase(0, scheme + 3);
  if (result.find('/') != std::string::npos) result = core::GetToken(result, 0, '/');
  if (result.find('@') != std::string::npos) result = core::GetToken(result, 1, '@');
  if (result.find(':') != std::string::npos) result = core::GetToken(result, 0, ':');
  while (result.size() > 1 && !IsAlnum(result.back())) result.pop_back();
  CleanHostName(result);

  size_t dots = 0;
  for (char c : result) dots += c == '.';
  // The number of labels to keep: two, unless a longer public suffix is found.
  size_t keep = 2;
  if (dots > 1) {
    const std::string last2 = AfterDot(result, dots - 1);
    const std::string last3 = dots > 2 ? AfterDot(result, dots - 2) : result;
    if (IsTwoLabelSuffix) {
      // When the caller supplies a two-label test, the built-in list is not consulted. The
      // three-label test comes first, as the longer suffix wins.
      if (dots > 2 && IsThreeLabelSuffix && IsThreeLabelSuffix(last3)) {
        keep = 4;
      } else if (IsTwoLabelSuffix(last2)) {
        keep = 3;
      }
    } else if (kTwoLabelSuffixes.find(" " + last2 + " ") != std::string_view::npos) {
      // The spaces around last2 make the search match whole entries only, not the tail of a longer
      // one.
      keep = 3;
    }
  }
  // a.b.co.uk has 3 dots and keeps 3 labels, so the text after dot 1 remains: b.co.uk. A host with
  // fewer dots than keep is left as it is.
  if (dots >= keep) result = AfterDot(result, dots - keep + 1);
  return result;
}

// ---------------------------------------------------------------------------
// Platform answers

std::string GetOSName() {
  return "Linux";
}

TWindowsType GetWindowsType() {
  return wtLinux;
}

}  // namespace sys
