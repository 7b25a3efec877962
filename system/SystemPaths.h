// Paths, versions and temporary names of the system unit: normalising paths
// and creating directory chains, the well-known directories, unique temporary
// file names (and exclusively created temporary files), disk space, version
// texts and their comparison, the registrable domain of a host name, the
// fixed platform answers and the unit's start-up. System services
// (SystemUnit).
//
// Paths are byte strings (UTF-8 by convention) and are never cut: a path the
// kernel cannot take (longer than 4095 bytes, or holding a zero byte) makes the
// operation fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/StringTokens.h"

namespace sys {

enum TSysPath : int32_t { spTemp = 0, spWindows = 1, spSystem = 2, spCSIDL = 3 };

enum TPlatform : int32_t { pWindows = 0, pLinux = 1 };

// The platform the system runs on.
constexpr TPlatform CurrentPlatform = pLinux;

enum TWindowsType : int32_t {
  wtAnyNT,
  wt95,
  wt98,
  wtME,
  wtNT,
  wt2000,
  wtXP,
  wt2003,
  wtVistaOrServer2008,
  wtWin7OrServer2008R2,
  wtWin8OrServer2012,
  wtWin81OrServer2012R2,
  wtWin10OrServer2016TP,
  wtLinux,
};

// ---------------------------------------------------------------------------
// Start-up

// The unit's start-up: the process-wide default line break
// (core::DefaultLineBreakStyle) becomes CR LF, so every string list made
// afterwards writes CR LF. Runs once when the library is loaded (a load-time
// initialiser of this unit); calling it again does nothing. Programs that
// need the start-up state without using this unit call it themselves.
void InitializeSystemUnit();

// ---------------------------------------------------------------------------
// Paths

// Path normalised: empty for an empty Path; otherwise, in this order, / turned
// into \ (ToBackslashes without UnixStyle), \ turned into / (BackslashesToSlashes),
// a / appended when Path does not end in one, runs of / shrunk to one
// (CollapseSlashes), and the last character dropped unless
// IncludeTrailingDelimiter (so "/" normalises to "").
std::string NormalizePath(std::string_view Path, bool IncludeTrailingDelimiter, bool ToBackslashes,
                          bool BackslashesToSlashes, bool CollapseSlashes, bool UnixStyle);
// NormalizePath over UTF-16 text, with BackslashesToSlashes false and
// CollapseSlashes and UnixStyle true (through the native conversions).
std::u16string NormalizePathW(std::u16string_view Path, bool IncludeTrailingDelimiter,
                              bool ToBackslashes);
// True when the first character is / or \ (false for "").
bool IsAbsolutePath(std::string_view Path);
// Creates Dir with every missing parent (0777 minus the umask). True when Dir
// exists as a directory afterwards (or already did); false for an empty Dir,
// a path the kernel cannot take, or a part that cannot be created (for
// example a file in the way). Never raises.
bool ForceDirectories(std::string_view Dir, bool UTF8 = false);
// Text with every byte of the table of Kind (0, file names: the double quote
// and * / < > ? |; 1, paths: the same without /) or of ExtraChars replaced by
// ReplaceChar, or deleted when ReplaceChar is 0.
std::string ReplaceInvalidChars(std::string_view Text, char ReplaceChar,
                                const core::TSetOfAnsiChar& ExtraChars, int32_t Kind);
// With FromBackslash every \ becomes /; otherwise Path unchanged.
std::string ConvertPathDelimiters(std::string_view Path, bool FromBackslash);
// '/' for UnixStyle, '\\' otherwise.
char PathDelimiterFor(bool UnixStyle);

// The directory of the running executable, ending in "/" ("" when it cannot
// be read).
std::string GetExeDir();
// spTemp gives "/tmp/", the other kinds nothing; nothing becomes the
// executable's directory unless NoExeDirFallback. A result that is not empty
// ends in one "/" with runs of "/" collapsed.
std::string GetSysPath(TSysPath Kind, bool NoExeDirFallback = false);
std::string GetTempDir(bool NoExeDirFallback = false);
std::string GetWindowsDir(bool NoExeDirFallback = false);
std::string GetSystemDir(bool NoExeDirFallback = false);

// A temporary file name that no earlier call of this process gave: GetTempDir
// + the local date and time "yyyymmddhhnnss" + H(counter) + H(random number
// below 2147483647) + ".tmp", where H is four upper-case hexadecimal digits
// (the low four of the value). The counter is process-wide and atomic; the
// random number comes from the calling thread's generator. The file is not
// created: code that creates temporary files uses CreateUniqueTempFile.
std::string GetUniqueTempFileName(bool NoExeDirFallback = false);
// The current local time as "yyyymmddhhnnss", the stamp of temporary names.
std::string LocalTimeStamp();
// Creates a new, empty temporary file with a name of the GetUniqueTempFileName
// form, in Dir (which gets a trailing "/" when missing; empty: GetTempDir),
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600: an existing entry or
// symbolic link of that name is never opened), taking a new name while the
// name exists. Returns the name; "" when no file could be made (errno set).
// With Handle given, *Handle receives the open descriptor (read and write,
// close-on-exec), which the caller closes; otherwise the file is closed.
std::string CreateUniqueTempFile(std::string_view Dir = {}, int* Handle = nullptr);

// Bytes available to unprivileged users on the file system of Path (empty:
// the executable's directory); 0 when it cannot be asked. FsId, when given,
// receives the file-system id (its first 32-bit word in the upper half).
int64_t GetDiskFreeSpace(std::string_view Path, uint64_t* FsId = nullptr);
// Total bytes of the file system of Path (empty: the executable's
// directory); 0 when it cannot be asked.
int64_t GetDiskSize(std::string_view Path);

// ---------------------------------------------------------------------------
// Versions

// "a.b.c-d.e" as a×10^12 + b×10^10 + c×10^8 + d×10^6 (+ e WithBuild). Each part
// is a trimmed decimal number (anything else counts 0), taken at most
// 4294967295; the sum saturates at the largest 64-bit unsigned value.
uint64_t VersionToNumber(std::string_view Version, bool WithBuild);
// VersionToNumber of the first blank-separated word of Version >= that of
// MinVersion. With CompareSuffix and equal numbers the second words decide
// (only words beginning with "rc", any case, or "(" count): none beats any;
// an "rc" word beats a "(" word; two "(" words compare as bytes; two "rc"
// words by their numbers.
bool IsVersionAtLeast(std::string_view Version, std::string_view MinVersion, bool CompareSuffix,
                      bool WithBuild);
// The second blank-separated word begins with "rc" (any case).
bool IsReleaseCandidate(std::string_view Version);
// The first Count items of the first word of Version split at ".", joined
// with ".".
std::string TruncateVersion(std::string_view Version, int64_t Count);
// The first item of Version and "." when Version has more than two items
// split at "."; empty otherwise.
std::string MainVersionPrefix(std::string_view Version);
// The two MainVersionPrefix values are equal.
bool SameMainVersion(std::string_view A, std::string_view B);
// False for equal texts; true when they differ and one is empty; otherwise by
// the tag "x64" (any case): Version tagged and Other not gives true, only
// Other tagged gives not Flag, both or neither false.
bool CompareArchitectureTag(std::string_view Version, std::string_view Other, bool Flag);

// ---------------------------------------------------------------------------
// Host names

// Tells whether a two- or three-label text is a registry suffix.
using TDomainSuffixTest = std::function<bool(const std::string& Suffix)>;

// The host of URL: the text after the first "//" up to the next "/", without
// everything up to and including an "@"; empty without "//".
std::string GetHostFromURL(std::string_view URL);
// The registrable domain of Host (a host name or URL): lower-cased, scheme,
// path, user and port dropped, cleaned (CleanHostName), and cut to its last
// two labels, or three under a two-label registry suffix (IsTwoLabelSuffix, or
// the built-in list when none is given), or four under a three-label one
// (IsThreeLabelSuffix).
std::string GetMainDomain(std::string_view Host, const TDomainSuffixTest& IsTwoLabelSuffix = {},
                          const TDomainSuffixTest& IsThreeLabelSuffix = {});
// Every byte other than a letter, digit, "-" or "." becomes "."; a last "-"
// after the last "." becomes "."; then ".." shrinks until none is left.
void CleanHostName(std::string& S);

// ---------------------------------------------------------------------------
// Platform answers

// "Linux".
std::string GetOSName();
// wtLinux.
TWindowsType GetWindowsType();

}  // namespace sys
