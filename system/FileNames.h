// File names and paths by their text (expansion, parts, containment, safe
// and unique names, date templates) and the detached start of programs.
// System services (FileUnit); include system/FileUnit.h for the whole unit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/TypesUnit.h"
#include "system/ChildStart.h"

namespace sys {

// The extension of files of unknown type.
inline constexpr std::string_view UnknownExtension = ".unknown";

// ---------------------------------------------------------------------------
// Programs

// Splits CommandLine at blanks outside double quotes: quotes are dropped, a
// backslash makes the next byte literal, every blank outside quotes ends an
// argument (so two blanks give an empty one), and a final empty argument is
// not added.
core::TAnsiStringArray SplitCommandLine(std::string_view CommandLine);
// Starts Program (a path; a bare name is looked up in $PATH as execvp does,
// so pass absolute paths) with the arguments of SplitCommandLine(Parameters),
// in a new session, in WorkingDir when not empty (a failure is ignored), with
// the standard descriptors as StdIO says and every other descriptor closed.
// Unless NoWait, waits for it and stores its raw wait status in ExitStatus.
// When the program cannot be executed, OnError receives "Executing " +
// Program + " failed with errno " + the errno (in this process) and the
// child ends by SIGKILL. Returns the child's pid, 0 when none could be made.
pid_t ForkExecute(const std::string& Program, const std::string& Parameters,
                  const std::string& WorkingDir, bool NoWait, TStdIOBehavior StdIO,
                  int32_t* ExitStatus, const TExecuteFileError& OnError);
// Waits up to TimeoutSeconds for the child Pid to exit, looking every 200 ms:
// true when it exited normally or is no child (any more); false when the time
// ran out (at once for 0).
bool WaitForChildExit(pid_t Pid, int32_t TimeoutSeconds);

// ---------------------------------------------------------------------------
// Names and paths

// FileName (the UTF-8 conversion is the identity here).
std::string ConvertFileName(const std::string& FileName, bool UTF8);
// The absolute form of FileName: relative to the current directory, "." and
// ".." resolved and runs of "/" collapsed, by the text alone (links are not
// resolved).
std::string ExpandFileNameUTF8(const std::string& FileName);
// The name after the last "/".
std::string ExtractFileNameEx(const std::string& FileName, bool UTF8 = false);
// The directory part up to and including the last "/" (never cut).
std::string ExtractFilePathEx(const std::string& FileName, bool UTF8 = false);
// The extension from the last "." after the last "/", dot included.
std::string ExtractFileExtEx(const std::string& FileName, bool UTF8 = false);
// FileName with its extension replaced by Extension (added when none).
std::string ChangeFileExtEx(const std::string& FileName, const std::string& Extension,
                            bool UTF8 = false);
// A Path beginning with "./" becomes the current directory (trailing "/",
// runs collapsed) + the rest; any other Path comes back unchanged.
std::string ExpandDotPath(const std::string& Path);
// Path without its first length(Base) bytes and then one leading "/" (Path
// is not checked to begin with Base).
std::string GetRelativePath(const std::string& Base, const std::string& Path);
// Whether Path lies in Dir: both get a trailing Delimiter, and Path must begin
// with Dir, compared case-sensitively. An empty Dir and "." stand for the
// current directory (and a relative Path is then taken from it, "." and ".."
// resolved).
bool IsPathInDirectory(const std::string& Dir, const std::string& Path, char Delimiter = '/');
// Path is one level below Dir (both with a trailing Delimiter, ASCII case
// ignored): longer, beginning with Dir, the rest holding one Delimiter, at its
// end. False for an empty Path.
bool IsDirectChild(const std::string& Dir, const std::string& Path, char Delimiter = '/');
// Path lies in Dir, case-sensitively, at a "/" boundary ("/a/bc" is not in
// "/a/b"). With DotMeansAll a Dir of "." contains everything (with Strict
// not "." itself). Strict: trailing doubled "/" of Path are reduced and Path
// must be longer than Dir; otherwise Path may equal Dir.
bool IsSubPath(const std::string& Dir, const std::string& Path, bool Strict, bool DotMeansAll);
// S without bytes below 32, the double quote and * / : < > ? \ |.
std::string StripInvalidFileNameChars(std::string_view S);
// The extension of FileName with invalid characters stripped; when that is
// empty, ".unknown" with DefaultUnknown, else empty.
std::string GetSafeFileExt(const std::string& FileName, bool DefaultUnknown);
// Prefix + local "yyyymmddhhnnss" + Counter as "%.4d" + GetSafeFileExt(FileName, true).
std::string MakeUniqueFileName(const std::string& FileName, int32_t Counter,
                               const std::string& Prefix);
// The name of FileName without directory and extension + Suffix (empty: a
// random number 0..9998 as "%.4d") + GetSafeFileExt(FileName, false).
std::string MakeRandomFileName(const std::string& FileName, const std::string& Suffix);
// Template with every section between two Quote bytes replaced by DT (0: now,
// local) formatted with the section as the date-time pattern; a section that
// cannot be formatted stays as it was.
std::string ExpandDateTemplate(const std::string& Template, char Quote, core::TDateTime DT);

}  // namespace sys
