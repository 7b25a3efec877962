// Moving, copying and deleting files and directory trees, and the exclusive
// creation of files and temporaries beside a target. System services
// (FileUnit); include system/FileUnit.h for the whole unit.
//
// Directory walks never follow symbolic links: a link inside a tree is
// deleted, copied or moved as a link, and its target is never entered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Object.h"

namespace sys {

// The suffix of safe-copy temporaries.
inline constexpr std::string_view SafeCopySuffix = ".cpy";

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
