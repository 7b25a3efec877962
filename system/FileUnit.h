// The file library: moving, copying and deleting files and directory trees,
// opening untyped and text files with the system's locking and I/O-result
// rules, reading lines through a caller-held buffer, starting a program
// detached from the caller, file facts, DOS date and time values, and small
// path and name routines. System services (FileUnit).
//
// Names are byte strings holding UTF-8; the UTF8 flags change nothing on this
// platform. Paths are never cut: one the kernel cannot take fails.
// Directory walks (delete, copy, emptiness) never follow symbolic links: a
// link inside a tree is deleted, copied or moved as a link, and its target is
// never entered (see system/DirectorySearch.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/Object.h"
#include "core/TypesUnit.h"
#include "system/ChildStart.h"
#include "system/DirectorySearch.h"
#include "system/FileLayer.h"

namespace sys {

// The suffix of safe-copy temporaries and the extension of unknown types.
inline constexpr std::string_view SafeCopySuffix = ".cpy";
inline constexpr std::string_view UnknownExtension = ".unknown";

// Counters of DeleteDirRec; the caller owns the object.
class TDeleteDirProgress : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDeleteDirProgress)
  TDeleteDirProgress() = default;

  int64_t DirCount = 0;   // directories processed
  int64_t FileCount = 0;  // files processed
};

// ---------------------------------------------------------------------------
// Moving, copying, deleting

// Moves Source to Dest. First rename(); that failing, only a move across file
// systems (EXDEV) is done by copying, unless RenameOnly: the entry (a file
// with its data, permission bits and modification time; a symbolic link as a
// link; a directory as a whole tree, links kept as links) is copied to a new
// temporary name beside Dest, then Source is removed, then the copy is
// renamed over Dest. When Source cannot be removed, the copy is removed again
// and Dest stays as it was; a failed copy removes only what it made. A Dest
// inside a Source directory is refused. A directory moves only onto a missing
// Dest or an empty directory, a file not onto a directory (as rename()
// allows). True when Source is now at Dest. QuietCopy keeps copy failures out
// of the error log. Never raises.
bool MoveFile(const std::string& Source, const std::string& Dest, bool UTF8 = false,
              bool QuietCopy = false, bool RenameOnly = false);
// MoveFile(Source, Dest, UTF8, false, false).
bool MoveFileSimple(const std::string& Source, const std::string& Dest, bool UTF8 = false);
// MoveFile with the same flags.
bool MoveFileEx(const std::string& Source, const std::string& Dest, bool UTF8, bool QuietCopy,
                bool RenameOnly);

// Copies the file Source to Dest.
// Safe: false when FailIfExists and Dest exists; otherwise the directory of
// Dest is created, the data goes to a new temporary file beside Dest (made
// exclusively) and is renamed over Dest, so Dest is never seen half-written
// and an earlier Dest survives any failure.
// Not safe (a direct copy; FailIfExists is not consulted): Dest is created or
// truncated, Source's size at that moment is copied, and Dest gets Source's
// permission bits and modification time; a failure leaves a partly written
// Dest as it is.
// Failures give false and, unless Quiet, the error log line "Copying file " +
// Source + " to " + Dest + " failed with exception: " CR LF + the exception's
// text. Never raises.
bool CopyFile(const std::string& Source, const std::string& Dest, bool FailIfExists = false,
              bool UTF8 = false, bool Safe = false, bool Quiet = false);
// Copies (or with Move moves) the entries of SourceRoot + SubPath into
// DestRoot + SubPath (both roots end in "/", SubPath is empty or ends in "/"),
// creating the target directory first; with Recursive also the
// subdirectories. Symbolic links are re-created as links (never entered);
// devices, FIFOs and sockets are not copied (a failure). SkipExisting leaves
// entries whose target exists. With ErrorText given and UTF8 clear, each
// failure appends SubPath + Name + ": " + the decimal errno + CR LF. With Move
// the emptied source directories stay. True when every entry went well.
bool CopyDirectory(const std::string& SourceRoot, const std::string& DestRoot,
                   const std::string& SubPath, bool Recursive, bool Move, bool UTF8,
                   std::string* ErrorText, bool SkipExisting);
// Copies Count bytes from position Offset of Source (opened read-only, no
// lock) into Dest (created or truncated), in blocks of at most 65535 bytes,
// until Count bytes are written or Source ends. True when both files opened
// and no read or write failed. Never raises.
bool CopyFilePart(const std::string& Source, const std::string& Dest, int64_t Offset, int64_t Count,
                  bool UTF8 = false);
// Appends Separator (when not empty) and the whole of SourceFile to DestFile
// (created when missing). True; any failure gives false. Never raises.
bool AppendFile(const std::string& DestFile, const std::string& SourceFile,
                const std::string& Separator);
// Deletes the entries of Dir matching Mask (empty: "*"), with Recursive also
// inside subdirectories (the mask decides which are entered), then unless
// KeepDir removes Dir itself. With KeepDir and Recursive the UTF-8 walk
// (UTF8 set) keeps every directory, the plain walk keeps only Dir. Links are
// deleted as links, never entered; a Dir that is itself a link loses only the
// link. Files that cannot be deleted are logged when LogErrors
// ("DeleteDirRec: Could not delete file " + path). Progress (when given)
// counts every file and directory processed. Result: false for an empty Dir;
// with KeepDir true; otherwise whether Dir itself is gone. Never raises.
bool DeleteDirRec(const std::string& Dir, const std::string& Mask, bool Recursive, bool UTF8,
                  bool KeepDir, bool LogErrors, TDeleteDirProgress* Progress);

// unlink(); true on success.
bool DeleteFileEx(const std::string& FileName, bool UTF8 = false);
// The entry exists (directories included; a dangling link does not count).
bool FileExistsEx(const std::string& FileName, bool UTF8 = false);
// The entry exists and is a directory (or a link to one).
bool DirectoryExistsEx(const std::string& DirName, bool UTF8 = false);
// Creates one directory (no parents); true on success.
bool CreateDirEx(const std::string& DirName, bool UTF8 = false);
// Removes one empty directory; true on success.
bool RemoveDirEx(const std::string& DirName, bool UTF8 = false);
// True for an empty name, or when Dir holds nothing but ".", ".." and
// subdirectories (a symbolic link counts as an entry). A directory that
// cannot be listed counts as empty.
bool IsDirectoryEmpty(const std::string& Dir);
// True for an empty name; otherwise false at the first entry that is not "."
// or ".." (subdirectories count unless IgnoreSubdirs). A directory that
// cannot be listed counts as empty.
bool IsDirectoryEmptyNative(const std::string& Dir, bool IgnoreSubdirs);
// The existing directory whose path equals Path when ASCII case is ignored
// component by component (the exact path first); RealPath gets it (with a
// trailing "/" when Path has one). False, RealPath empty, when there is none.
bool FindDirectoryIgnoreCase(const std::string& Path, std::string& RealPath);
bool DirectoryExistsIgnoreCase(const std::string& Path);

// ---------------------------------------------------------------------------
// File facts (status queries of the exact name; wildcard characters in names
// are ordinary bytes)

// The size of the entry the name leads to; -1 when there is none.
int64_t GetFileSize(const std::string& FileName, bool UTF8 = false);
int64_t GetFileSizeNative(const std::string& FileName, bool UTF8 = false);
// ByteSizeToStr of GetFileSize.
std::string GetFileSizeText(const std::string& FileName);
// The attribute bits (system/DirectorySearch.h) of the entry the name leads
// to (a trailing "/" is ignored); -1 when there is none.
int32_t GetFileAttr(const std::string& FileName, bool UTF8 = false);
int32_t GetFileAttrNative(const std::string& FileName, bool UTF8 = false);
// The last modification as Unix seconds (64-bit); -1 for a missing entry or
// a directory.
int64_t FileAgeEx64(const std::string& FileName);
// FileAgeEx64 saturated to 32 bits.
int32_t FileAgeEx(const std::string& FileName);
// FileAgeEx as a local date-time (a missing file: Unix time -1).
core::TDateTime GetFileDateTime(const std::string& FileName);
// With UTF8: the modification time of the entry (directories too), 0 when
// missing; without: FileAgeEx (-1 when missing). Saturated to 32 bits.
int32_t GetFileAge(const std::string& FileName, bool UTF8);
int32_t GetFileAgeNative(const std::string& FileName, bool UTF8);
// GetFileAge with UTF8.
int32_t GetFileAgeUTF8(const std::string& FileName);
// Rec.Time saturated to 32 bits.
int32_t SearchRecTime(const TSearchRecord& Rec);
// Sets access and modification time to Age (Unix seconds; 64-bit, so signed
// and unsigned 32-bit ages both pass unchanged). True on success.
bool SetFileAge(const std::string& FileName, int64_t Age, bool UTF8 = false);
// The modification time of a directory; -1 when Path is no directory or
// cannot be asked. Saturated to 32 bits.
int32_t GetDirectoryAge(const std::string& Path);
// GetDirectoryAge of Dir without trailing "/" (runs of "/" collapsed); 0
// instead of -1.
int32_t GetDirectoryAgeNormalized(const std::string& Dir);
// GetDirectoryAgeNormalized as a local date-time (0 for 0).
core::TDateTime GetDirectoryDate(const std::string& Dir);
// The user name of the file's owner; empty when it cannot be found.
std::string GetFileOwnerName(const std::string& FileName);
// "major.minor.release.build" from the version resource of a Windows PE
// file; empty for anything else (every read and offset is bounds-checked, at
// most three directory levels are followed). Never raises.
std::string GetPEFileVersion(const std::string& FileName);

// ---------------------------------------------------------------------------
// Opening and reading files

// Binds FileName to F (see AssignFile: an unusable name leaves F unbound, and
// the open that follows gives I/O result 102).
void AssignFileEx(TUntypedFile& F, const std::string& FileName, bool UTF8 = false);
void AssignTextFile(TTextFile& T, const std::string& FileName, bool UTF8 = false);
// Opens the existing bound file with access Mode (0 read, 1 write, 2 both)
// and records of RecSize bytes. Every mode but 0 also takes a non-blocking
// exclusive flock, held until the file is closed: a lock another holder has
// (in any process, or another open of this one) leaves I/O result 107 and F
// closed. The outcome is the pending I/O result.
void ResetFile(TUntypedFile& F, uint8_t Mode, uint32_t RecSize, bool UTF8 = false);
// Creates or truncates the bound file for writing; no lock. The outcome is
// the pending I/O result.
void RewriteFile(TUntypedFile& F, uint32_t RecSize);
// Open a bound text file for reading, appending, or anew for writing; each
// does nothing while an I/O result is pending.
void ResetTextFile(TTextFile& T);
void AppendTextFile(TTextFile& T);
void RewriteTextFile(TTextFile& T);
// Size, position and seek in records; an I/O error raises core::EInOutError.
int64_t FileSizeOf(TUntypedFile& F);
int64_t FilePosOf(TUntypedFile& F);
void SeekFile(TUntypedFile& F, int64_t Position);
// False while BufLen > 0, else the end-of-file state of F.
bool EofEx(TUntypedFile& F, int64_t BufLen);
// Text output and input; any I/O error raises core::EInOutError. ReadText
// reads the rest of the line without its end, ReadTextLine also consumes the
// end; the Short forms deliver at most 255 bytes (ReadTextLineShort skips the
// rest of the line).
void WriteText(TTextFile& T, std::string_view S);
void WriteTextLine(TTextFile& T, std::string_view S);
void ReadText(TTextFile& T, std::string& S);
void ReadTextLine(TTextFile& T, std::string& S);
void ReadTextShort(TTextFile& T, std::string& S);
void ReadTextLineShort(TTextFile& T, std::string& S);
// One line from F through the caller's Buffer (its length is the capacity,
// BufLen the count of valid bytes at its front, 0 at the start). Line gets the
// bytes before the next LF, without the LF and the CRs right before it unless
// KeepLineEnd; a line longer than the buffer arrives in pieces with NoLineEnd
// set, as does a last line without LF. False at the end of the data. I/O
// errors of the read stay pending in the I/O result.
bool ReadLineFromFile(TUntypedFile& F, std::string& Line, std::string& Buffer, int64_t& BufLen,
                      bool KeepLineEnd, bool* NoLineEnd);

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

// ---------------------------------------------------------------------------
// DOS date and time

// (year - 1980) shl 25 or month shl 21 or day shl 16 or hour shl 11 or
// minute shl 5 or second div 2; 0 for a year outside 1980..2107 and for any
// failure.
uint32_t DateTimeToDosDateTime(core::TDateTime DT);
// The same without the guard (an invalid DT raises core::EConvertError).
uint32_t PackDosDateTime(core::TDateTime DT);
// The date-time of a DOS value; 0 when its fields form no valid date and time.
core::TDateTime DosDateTimeToDateTime(uint32_t Value);
// The same without the guard (raises core::EConvertError).
core::TDateTime UnpackDosDateTime(uint32_t Value);

// ---------------------------------------------------------------------------
// Exclusive creation

// Opens FileName for reading and writing only when it does not exist yet
// (O_CREAT | O_EXCL | O_NOFOLLOW, close-on-exec) with Mode (before the
// umask); the descriptor, or -1 with errno (EEXIST when an entry, a symbolic
// link included, is in the way).
int CreateFileExclusive(const std::string& FileName, mode_t Mode);
// Creates a new file beside Base (TempNameBeside(Base, Suffix), a new name
// while one exists) with CreateFileExclusive; the descriptor and the name, or
// -1 with errno.
int CreateTempBeside(const std::string& Base, std::string_view Suffix, mode_t Mode,
                     std::string& Name);
// Base + the current Unix seconds + a random number + Suffix: a name for a
// temporary beside Base (create it with CreateFileExclusive, taking a new
// name on EEXIST).
std::string TempNameBeside(const std::string& Base, std::string_view Suffix);

namespace detail {
// The rename() that MoveFile calls; tests put in one that reports EXDEV.
// Returns the previous one.
using TRenameCall = int (*)(const char*, const char*);
TRenameCall SetRenameCallForTesting(TRenameCall Call);
// The unlink() with which MoveFile removes a copied Source; tests put in one
// that fails. Returns the previous one.
using TUnlinkCall = int (*)(const char*);
TUnlinkCall SetUnlinkCallForTesting(TUnlinkCall Call);
}  // namespace detail

}  // namespace sys
